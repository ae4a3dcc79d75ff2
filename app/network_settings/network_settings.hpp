// "open_network_settings": opens the desktop's network settings. On Linux no settings pane
// grants local-network access, so the desktop's own network settings are the nearest place.
// The program runs without a shell, with the application's environment, detached in a session
// of its own: a settings window may stay open for long, and the call answers at once.
#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/runtime.hpp"
#include "security/state.hpp"

namespace kestrovan::network_settings {

inline constexpr const char* kUnavailable = manifest::rejections::kNetworkSettingsUnavailable;

// The command line that opens the settings: program (looked up in PATH when it has no
// slash) and its arguments.
struct Opener {
    std::vector<std::string> argv;
};

// KESTROVAN_NETWORK_SETTINGS_OPENER (a program run without arguments) when set; otherwise
// the settings program of the desktop named in XDG_CURRENT_DESKTOP; otherwise
// "nm-connection-editor".
Opener default_opener();

// Starts the opener detached: success once it runs; "network-settings-unavailable" when it
// cannot be started.
support::Status run_opener(const Opener& opener);

// Null, "vault-locked" (nothing is started) or "network-settings-unavailable".
asio::awaitable<dispatch::Reply> open_network_settings(security::Security& security,
                                                       support::Runtime& runtime, Opener opener);

void register_commands(dispatch::Dispatcher& dispatcher, App& app);

}  // namespace kestrovan::network_settings
