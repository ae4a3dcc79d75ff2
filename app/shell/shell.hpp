// The window shell: per-window tables, the native menu and window readiness.
#pragma once

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "kestrovan/support/result.hpp"

namespace kestrovan::shell {

// The window shell's state (layouts, tab strips, focus order, pending windows).
struct Shell {};

// Last step of the set-up hook: builds the native menu; an error aborts start-up.
support::Status setup(App& app);

// Keeps the per-window tables up to date with the windows' events.
void window_event(App& app, const platform::WindowEvent& event);

void register_commands(dispatch::Dispatcher& dispatcher, App& app);

}  // namespace kestrovan::shell
