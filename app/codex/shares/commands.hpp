// The page's commands for its shares: "codex_share", "codex_access", "codex_privacy_ready",
// "codex_pause_all", "codex_copy_prompt" (the prompt goes to the system clipboard) and
// "codex_publish"; and the event that tells every window the shares changed.
#pragma once

#include "core/app.hpp"
#include "core/dispatcher.hpp"

namespace kestrovan::codex {

void register_share_commands(dispatch::Dispatcher& dispatcher, App& app);

// Tells every window that the agent's shares changed ("codex-changed", no payload).
void notify(App& app);

}  // namespace kestrovan::codex
