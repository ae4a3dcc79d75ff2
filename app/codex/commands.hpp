// The page's commands of the agent bridge: the shares' own commands, "codex_status" and
// "codex_configure".
#pragma once

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "sessions/wiring.hpp"

namespace kestrovan::codex {

void register_commands(dispatch::Dispatcher& dispatcher, App& app);

// What the agent side hands the session commands: the automation's say on each
// connection and the announcement of changed shares.
sessions::AgentHooks session_hooks(App& app);

}  // namespace kestrovan::codex
