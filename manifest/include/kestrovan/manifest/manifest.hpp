// The built-in application configuration: identity, the declared window, the content
// security policy, which windows may call which commands, the updater settings and
// the embedded front end.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovan/platform/assets.hpp"
#include "kestrovan/platform/window_config.hpp"
#include "kestrovan/support/result.hpp"

namespace kestrovan::manifest {

struct Version {
    unsigned major = 0, minor = 0, patch = 0;
    std::string text;
};

// Parses "MAJOR.MINOR.PATCH" with an optional pre-release or build suffix.
support::Result<Version> parse_version(std::string_view text);

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // templates with {{target}}, {{arch}}, {{current_version}}
    std::string public_key;              // base64 of the signature scheme's public-key file
    bool require_signed_version = true;
};

struct Context {
    std::string product_name;
    std::string identifier;
    Version version;
    std::vector<platform::WindowConfig> windows;  // the first is "main"
    UpdaterSettings updater;
};

// Builds the context; fails when one of the built-in values does not parse.
support::Result<Context> build_context();

// The names of the 82 application commands in the catalogue, in alphabetical order.
std::span<const std::string_view> application_commands();

// Whether the page of the window `label` may call the application's commands and the
// shell's window operations (dragging, maximising). Every application command is granted
// to the same windows; a name that is no command is left to the dispatcher to refuse.
bool permitted(std::string_view label);

// The policy sent with every asset, with the script hashes of this build.
std::string content_security_policy();

// The embedded front end.
const platform::AssetSource& assets();

}  // namespace kestrovan::manifest
