// The page's commands of the agent bridge: the shares' own commands, "codex_status" and
// "codex_configure".
#pragma once

#include "core/app.hpp"
#include "core/dispatcher.hpp"

namespace kestrovan::codex {

void register_commands(dispatch::Dispatcher& dispatcher, App& app);

}  // namespace kestrovan::codex
