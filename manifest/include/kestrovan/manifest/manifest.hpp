// The built-in application configuration as plain data: identity, the declared window,
// the content security policy, which windows may call which commands, the updater
// settings and the embedded front end. The application adapts it to the shell.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovan/support/result.hpp"

namespace kestrovan::manifest {

struct Version {
    unsigned major = 0, minor = 0, patch = 0;
    std::string text;
};

// Parses "MAJOR.MINOR.PATCH" with an optional pre-release or build suffix.
support::Result<Version> parse_version(std::string_view text);

// Build settings (KESTROVAN_UPDATE_ORIGIN, KESTROVAN_UPDATE_PUBKEY); the default build
// carries no key, so its checks answer "update-key-missing".
struct UpdaterSettings {
    std::string origin;                  // https origin of the update server, no path
    std::vector<std::string> endpoints;  // templates with {{target}}, {{arch}}, {{current_version}}
    std::string public_key;              // base64 of the signature scheme's public-key file
    bool require_signed_version = true;
};

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
};

// A window as the application declares it.
struct WindowDescription {
    std::string label;
    std::string page = "index.html";
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool visible = true;
    bool focus = true;
    bool overlay_title_bar = false;  // the page draws the title bar; the system draws none
    int buttons_x = 16;              // native window buttons inside an overlay title bar
    int buttons_y = 20;
    Color background;
    bool dark = false;
};

struct Context {
    std::string product_name;
    std::string identifier;
    Version version;
    std::vector<WindowDescription> windows;  // the first is "main"
    UpdaterSettings updater;
};

// Builds the context; fails when one of the built-in values does not parse.
support::Result<Context> build_context();

// Whether the page of the window `label` may call the application's commands and the
// shell's window operations (dragging, maximising). Every application command is granted
// to the same windows; a name that is no command is left to the dispatcher to refuse.
bool permitted(std::string_view label);

// The policy sent with every asset, with the script hashes of this build.
std::string content_security_policy();

// One file of the web build, stored brotli-compressed under its request path.
struct EmbeddedAsset {
    std::string_view path;  // "/index.html", "/assets/..."
    std::string_view mime;
    std::span<const std::uint8_t> compressed;
};

// The embedded front end, one entry per file.
std::span<const EmbeddedAsset> embedded_assets();

// The application icon as a PNG file of 32 x 32 pixels: the windows' default icon.
std::span<const std::uint8_t> window_icon();

}  // namespace kestrovan::manifest
