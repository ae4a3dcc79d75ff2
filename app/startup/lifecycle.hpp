// Start-up and shutdown of the desktop application, and the hooks it installs.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "core/restarting.hpp"
#include "kestrovan/platform/application.hpp"

namespace kestrovan::lifecycle {

// Runs the desktop application; returns the process exit status.
int run_desktop();

// Deletes the store an older version kept in "<data folder>/inventory". Every failure
// is ignored; a symbolic link named "inventory" is left alone.
void remove_legacy_statistics(const std::filesystem::path& data_folder);

// Allows a navigation exactly when it stays on the asset origin (scheme and host).
bool navigation_allowed(std::string_view uri);

// Gives the application handle the states every command body relies on.
void manage_states(App& app);

// Registers the commands whose bodies exist in this build.
void register_commands(dispatch::Dispatcher& dispatcher, App& app);

// The window-event hook.
void window_event(App& app, const platform::WindowEvent& event);

}  // namespace kestrovan::lifecycle
