// The page's commands of the agent bridge: "codex_share", "codex_access",
// "codex_privacy_ready", "codex_pause_all", "codex_copy_prompt" (the prompt goes to the
// system clipboard), "codex_publish", "codex_status" and "codex_configure".
#pragma once

#include "core/app.hpp"
#include "core/dispatcher.hpp"

namespace kestrovan::codex {

void register_commands(dispatch::Dispatcher& dispatcher, App& app);

}  // namespace kestrovan::codex
