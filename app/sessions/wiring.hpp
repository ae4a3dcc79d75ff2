// The session commands wired to the running application: its registry, its vault guard
// and readers, its windows and data folder, and the SSH engine as the session task.
#pragma once

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "sessions/commands.hpp"
#include "sessions/connect_options.hpp"

namespace kestrovan::sessions {

// What the agent side hands the session commands of the running application.
struct AgentHooks {
    AgentCheck check;               // its say on each connection
    std::function<void()> changed;  // announces "codex-changed" to every window
};

// The services of the running application: its registry, its vault guard, its events.
Services application_services(App& app, std::function<void()> codex_changed);

// Every session command of the running application, "ssh_connect" included.
void register_commands(dispatch::Dispatcher& dispatcher, App& app, AgentHooks agent);

}  // namespace kestrovan::sessions
