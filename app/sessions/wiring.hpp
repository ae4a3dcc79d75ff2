// The session commands wired to the running application: its registry, its vault guard
// and readers, its windows and data folder, and the SSH engine as the session task.
#pragma once

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "sessions/commands.hpp"

namespace kestrovan::sessions {

// The services of the running application: its registry, its vault guard, its events.
Services application_services(App& app);

// Every session command of the running application, "ssh_connect" included.
void register_commands(dispatch::Dispatcher& dispatcher, App& app);

}  // namespace kestrovan::sessions
