// The user's side of sharing: the page's commands that share a terminal tab with the agent
// in "control" or "view" mode, make it private, pause, resume or revoke it, publish what
// the agent may read, copy a prompt naming shares, and the status of every share. The bodies expect
// the vault-access guard around them (all but `publish`) and take the registry lock themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex/bridge/integration.hpp"
#include "kestrovan/support/result.hpp"
#include "sessions/registry.hpp"

namespace kestrovan::codex {

inline constexpr std::size_t kSnapshotLimit = 131072;

// Whether a session can still be read and take input: connected and not closing.
bool connected(const Active& session);

struct ShareRequest {
    std::string id;  // session id
    std::string title;
    std::string tab_id;
    std::string mode;
    std::string snapshot;
};

// Shares a connected session of `window` (or changes the mode of its share).
support::Status share(Backend& backend, const Integration& integration, const std::string& window,
                      const ShareRequest& request);

// "private", "public", "pause", "resume" or "revoke" one share. For "public" the owning
// window is told through `privacy_reset(window, payload)`.
support::Status access(
    Backend& backend, const std::string& share_id, const std::string& action,
    const std::function<void(const std::string&, const nlohmann::json&)>& privacy_reset);

// The page confirms that a share may leave private mode.
support::Status privacy_ready(Backend& backend, const std::string& window, const std::string& id,
                              const std::string& share_id, std::uint64_t epoch);

// Pauses every share in control mode.
support::Status pause_all(Backend& backend);

// The pause-all key, pressed in a window whose page may not be able to take it: pauses
// every share in control mode when that page's web process is known dead or stuck
// (`page_answering` false) or some page has left output unanswered too long; true then.
// Otherwise nothing changes and the key is the page's.
support::Result<bool> pause_all_unanswered(Backend& backend, bool page_answering,
                                           std::chrono::steady_clock::time_point now);

// Checks a prompt that names shares (1 to 100 ids, each in `text`, `text` at most 65536
// bytes, every id a live share) and hands it to `write` while the registry stays locked.
support::Status copy_prompt(Backend& backend, const std::vector<std::string>& share_ids,
                            const std::string& text,
                            const std::function<bool(const std::string&)>& write);

// Stores the rendered terminal text that the agent may read.
support::Status publish(Backend& backend, const std::string& window, const std::string& id,
                        std::uint64_t epoch, const std::string& snapshot);

// Drops every share.
support::Status drop_all(Backend& backend);

// {"enabled", "shares", "error"}: rows ordered by title, then id. `limited`: the policy's
// approved-commands-only mode.
support::Result<nlohmann::ordered_json> status(Backend& backend, const Integration& integration,
                                               bool limited = false);

}  // namespace kestrovan::codex
