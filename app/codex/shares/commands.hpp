// The page's commands for its shares: "codex_share", "codex_access", "codex_privacy_ready",
// "codex_pause_all", "codex_copy_prompt" (the prompt goes to the system clipboard) and
// "codex_publish"; the event that tells every window the shares changed; and the pause-all
// key for a page that does not answer.
#pragma once

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "kestrovan/platform/application.hpp"

namespace kestrovan::codex {

void register_share_commands(dispatch::Dispatcher& dispatcher, App& app);

// The pause-all key (Control or Super, with Shift and Escape) pressed in a window, seen
// before its page: taken, and every share in control mode paused, when that page cannot
// be trusted to answer it; otherwise left to the page. Main thread: it never waits for
// the security lock, and while the vault is locked (every share paused already) the key
// stays the page's.
bool pause_key(App& app, const platform::WindowKey& key);

// Tells every window that the agent's shares changed ("codex-changed", no payload).
void notify(App& app);

}  // namespace kestrovan::codex
