/*
 * Holds each share as an optional grant inside its registry session and changes it in one piece of
 * work on the registry, so the checks and the change they allow belong together. Two values guard
 * against late arrivals. The grant's input flag is shared with input already queued, so turning it
 * off refuses that input too; the session's privacy epoch makes text published for an earlier
 * period unacceptable. Leaving private mode therefore takes two steps: the access call asks the
 * owning window, and the window's confirmation with the same epoch ends it.
 */
#include "codex/shares/sharing.hpp"
#include "codex/bridge/protocol.hpp"

#include <algorithm>

#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/uuid.hpp"

namespace kestrovan::codex {

using nlohmann::json;
using nlohmann::ordered_json;
using support::fail;

namespace {

// Also answers for a wrong window, a moving session or an unknown share, so the caller does not
// learn which of these it was.
constexpr const char* kClosed = manifest::rejections::kCodexSessionClosed;
constexpr std::size_t kPromptLimit = 65536;
constexpr std::size_t kPromptShares = 100;

// Runs `work` on the registry; a poisoned registry is the bridge's error.
template <class F>
support::Status on_registry(Backend& backend, F&& work) {
    // The outer result tells whether the registry could be used, the inner one is the status of
    // the work itself.
    auto outcome = backend.with(std::forward<F>(work));
    if (!outcome) return fail(manifest::rejections::kCodexBridgeError);
    return std::move(*outcome);
}

// Needs a grant to be present. The paused mark turns away new input, while stopping the flag
// reaches input that is already queued; one without the other would leave a gap.
void pause(Active& session) {
    Grant& grant = *session.codex.grant;
    grant.stop_input();
    grant.paused = true;
    session.codex.journal->record("paused");
}

// The revision rises with the clearing, so a reader that compares revisions sees that the text it
// holds is out of date.
void empty_published(Grant& grant) {
    grant.snapshot.clear();
    ++grant.snapshot_revision;
}

}  // namespace

// A cancelled token counts as closed even while the connected mark is still set.
bool connected(const Active& session) {
    return session.connected && !session.token.is_cancelled();
}

support::Status share(Backend& backend, const Integration& integration, const std::string& window,
                      const ShareRequest& request) {
    // Sizes are in bytes and the limits themselves are accepted: a title of 1024 bytes passes, one
    // of 1025 is refused. All this is settled before the registry is taken.
    if ((request.mode != "control" && request.mode != "view") || request.title.size() > 1024 ||
        request.tab_id.size() > 128 || request.snapshot.size() > kSnapshotLimit)
        return fail(kInvalidRequest);
    if (!integration.enabled()) return fail(manifest::rejections::kCodexDisabled);
    return on_registry(backend, [&](SessionMap& map) -> support::Status {
        auto it = map.find(request.id);
        if (it == map.end() || it->second.window != window || !connected(it->second) ||
            it->second.moving)
            return fail(kClosed);
        Active& session = it->second;
        Session& agent = session.codex;
        Grant grant;
        // Sharing again keeps the id, so a prompt that already names this share still finds it.
        grant.share_id = agent.grant ? agent.grant->share_id : support::new_uuid_v4();
        grant.tab_id = request.tab_id;
        grant.title = request.title;
        grant.mode = request.mode;
        // A change of mode does not lift a pause: a paused control share that is shared again as
        // "view" stays paused.
        grant.paused = session.codex.private_output || (agent.grant && agent.grant->paused);
        // The request carries no epoch, so once the session has been private its text cannot be
        // matched to a period. The share then starts empty and waits for a publish with the
        // current epoch.
        grant.snapshot = agent.privacy_epoch == 0 ? request.snapshot : std::string();
        grant.snapshot_revision = 1;
        grant.shared_order = next_share_order();
        if (agent.grant && agent.grant->mode == grant.mode && !grant.paused &&
            agent.grant->input_allowed->load()) {
            // Nothing changes for the agent's input: what it already queued still goes.
            grant.input_allowed = agent.grant->input_allowed;
        } else {
            grant.input_allowed = std::make_shared<std::atomic<bool>>(!grant.paused);
            // Must come before the new grant replaces the old one. On a switch from "control" to
            // "view" the new flag starts true, while input queued under "control" holds the old
            // flag and is refused.
            if (agent.grant) agent.grant->stop_input();
        }
        agent.operation_id.reset();
        agent.grant = std::move(grant);
        ++agent.share_counter;
        return {};
    });
}

support::Status access(Backend& backend, const std::string& share_id, const std::string& action,
                       const std::function<void(const std::string&, const json&)>& privacy_reset) {
    return on_registry(backend, [&](SessionMap& map) -> support::Status {
        // The map is keyed by session id, so a share id has to be searched for.
        auto it = std::find_if(map.begin(), map.end(), [&](const auto& entry) {
            return entry.second.codex.grant && entry.second.codex.grant->share_id == share_id;
        });
        if (it == map.end()) return fail(kClosed);
        Active& session = it->second;
        Session& agent = session.codex;
        Grant& grant = *agent.grant;
        if (action == "private") {
            session.codex.private_output = true;
            // From here on a publish that still carries the earlier epoch is refused, even after
            // private mode ends.
            ++agent.privacy_epoch;
            pause(session);
            empty_published(grant);
            agent.journal->record("private");
        } else if (action == "pause") {
            pause(session);
        } else if (action == "resume") {
            // A private share cannot be resumed directly; it has to leave private mode through the
            // page's confirmation first.
            if (session.moving || session.codex.private_output) return fail(kInvalidRequest);
            // Input queued before a pause stays refused; a share that was not paused keeps
            // its flag, and with it what the agent queued.
            if (grant.paused || !grant.input_allowed->load()) {
                grant.stop_input();
                // A new flag object is needed because queued input shares the old one: setting
                // that back to true would let the input through.
                grant.input_allowed = std::make_shared<std::atomic<bool>>(true);
            }
            grant.paused = false;
            agent.journal->record("idle");
        } else if (action == "public") {
            if (!session.codex.private_output) return fail(kInvalidRequest);
            // Changes nothing yet and returns before the share counter rises. The page gets the
            // current epoch and has to hand it back in its confirmation.
            privacy_reset(session.window, json{{"epoch", agent.privacy_epoch},
                                               {"sessionId", it->first},
                                               {"shareId", share_id}});
            return {};
        } else if (action == "revoke") {
            // Queued input keeps the flag alive beyond the grant, so it has to be turned off
            // before the grant goes. The private mark and the epoch belong to the session: a
            // private session that is revoked and shared again starts paused and empty.
            grant.stop_input();
            agent.grant.reset();
        } else {
            return fail(kInvalidRequest);
        }
        ++agent.share_counter;
        return {};
    });
}

support::Status privacy_ready(Backend& backend, const std::string& window, const std::string& id,
                              const std::string& share_id, std::uint64_t epoch) {
    return on_registry(backend, [&](SessionMap& map) -> support::Status {
        auto it = map.find(id);
        // The epoch must still be the current one. If the page was asked with epoch 1 and the user
        // chose "private" again, the epoch is 2 and the confirmation for 1 is refused.
        if (it == map.end() || it->second.window != window || !it->second.codex.private_output ||
            it->second.codex.privacy_epoch != epoch || !it->second.codex.grant ||
            it->second.codex.grant->share_id != share_id)
            return fail(kClosed);
        Active& session = it->second;
        // Moves on once more, so text rendered during the private period is refused as well: going
        // private turns 0 into 1, this turns 1 into 2, and a late publish with 0 or 1 fails.
        session.codex.privacy_epoch = epoch + 1;
        session.codex.private_output = false;
        empty_published(*session.codex.grant);
        pause(session);
        // A view share takes no input and can go on at once; a control share stays paused until
        // the user resumes it. The flag stays off here, and a later share call that finds it off
        // makes a new one.
        if (session.codex.grant->mode == "view") {
            session.codex.grant->paused = false;
            session.codex.journal->record("idle");
        }
        ++session.codex.share_counter;
        return {};
    });
}

support::Status pause_all(Backend& backend) {
    return on_registry(backend, [&](SessionMap& map) -> support::Status {
        for (auto& [id, session] : map) {
            // View shares take no input and are left alone. A control share that is already paused
            // is recorded and counted again.
            if (!session.codex.grant || session.codex.grant->mode != "control") continue;
            pause(session);
            ++session.codex.share_counter;
        }
        return {};
    });
}

support::Result<bool> pause_all_unanswered(Backend& backend, bool page_answering,
                                           std::chrono::steady_clock::time_point now) {
    auto paused = backend.with([&](SessionMap& map) {
        // A page known not to answer is enough by itself; otherwise one stalled page anywhere in
        // the map decides. The result is true even when there was no control share to pause.
        if (page_answering && !pages_stalled(map, now)) return false;
        for (auto& [id, session] : map) {
            if (!session.codex.grant || session.codex.grant->mode != "control") continue;
            pause(session);
            ++session.codex.share_counter;
        }
        return true;
    });
    if (!paused) return fail(manifest::rejections::kCodexBridgeError);
    return *paused;
}

support::Status copy_prompt(Backend& backend, const std::vector<std::string>& share_ids,
                            const std::string& text,
                            const std::function<bool(const std::string&)>& write) {
    if (text.size() > kPromptLimit || share_ids.empty() || share_ids.size() > kPromptShares)
        return fail(kInvalidRequest);
    // An empty id is refused explicitly because a search for it succeeds in every text.
    for (const auto& id : share_ids)
        if (id.empty() || text.find(id) == std::string::npos) return fail(kInvalidRequest);
    return on_registry(backend, [&](SessionMap& map) -> support::Status {
        for (const auto& id : share_ids) {
            bool shared = std::any_of(map.begin(), map.end(), [&](const auto& entry) {
                return entry.second.codex.grant && entry.second.codex.grant->share_id == id;
            });
            if (!shared) return fail(kClosed);
        }
        // Reached only when every id has a live share. As the registry is still held, no share can
        // be revoked between that check and the write.
        if (!write(text)) return fail(manifest::rejections::kCodexClipboardError);
        return {};
    });
}

support::Status publish(Backend& backend, const std::string& window, const std::string& id,
                        std::uint64_t epoch, const std::string& snapshot) {
    if (snapshot.size() > kSnapshotLimit) return fail(kInvalidRequest);
    return on_registry(backend, [&](SessionMap& map) -> support::Status {
        auto it = map.find(id);
        if (it == map.end() || it->second.window != window) return fail(kClosed);
        Active& session = it->second;
        // Needs both checks: the mark refuses text during the private period, the epoch refuses
        // text from before its end that arrives later.
        if (session.codex.private_output || epoch != session.codex.privacy_epoch)
            return fail(manifest::rejections::kCodexPrivateOutput);
        auto& grant = session.codex.grant;
        // Without a grant this is a quiet success, so a page may still publish just after a
        // revoke. Unchanged text keeps its revision, which therefore marks real changes.
        if (!grant || grant->snapshot == snapshot) return {};
        grant->snapshot = snapshot;
        ++grant->snapshot_revision;
        return {};
    });
}

support::Status drop_all(Backend& backend) {
    return on_registry(backend, [&](SessionMap& map) -> support::Status {
        for (auto& [id, session] : map) {
            if (!session.codex.grant) continue;
            // Turned off first for the same reason as in a revoke: queued input outlives the
            // grant.
            session.codex.grant->stop_input();
            session.codex.grant.reset();
            ++session.codex.share_counter;
        }
        return {};
    });
}

support::Result<ordered_json> status(Backend& backend, const Integration& integration,
                                     bool limited) {
    bool enabled = integration.enabled();
    // Rows are built as separate JSON values, so nothing refers to a grant once the registry is
    // released.
    auto rows = backend.with([&](SessionMap& map) {
        std::vector<ordered_json> out;
        for (const auto& [id, session] : map) {
            if (!session.codex.grant) continue;
            const Grant& grant = *session.codex.grant;
            ordered_json journal = ordered_json::array();
            for (const auto& entry : session.codex.journal->entries())
                journal.push_back({{"at", entry.at}, {"action", entry.action}});
            out.push_back({{"connected", connected(session)},
                           {"id", grant.share_id},
                           {"sessionId", id},
                           {"tabId", grant.tab_id},
                           {"title", grant.title},
                           {"mode", grant.mode},
                           {"paused", grant.paused},
                           {"private", session.codex.private_output},
                           {"privacyEpoch", session.codex.privacy_epoch},
                           {"limited", limited},
                           {"activity", session.codex.journal->activity(
                                            grant.paused, session.codex.private_output)},
                           {"journal", std::move(journal)}});
        }
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
            auto key = [](const ordered_json& row) {
                // Compares bytes, title first: "Z" comes before "a", and two shares with the same
                // title are ordered by id.
                return std::pair(row["title"].get<std::string>(), row["id"].get<std::string>());
            };
            return key(a) < key(b);
        });
        return out;
    });
    if (!rows) return fail(manifest::rejections::kCodexBridgeError);
    auto error = integration.error();
    ordered_json shares = ordered_json::array();
    for (auto& row : *rows) shares.push_back(std::move(row));
    return ordered_json{{"enabled", enabled},
                        {"shares", std::move(shares)},
                        {"error", error ? ordered_json(*error) : ordered_json(nullptr)}};
}

}  // namespace kestrovan::codex
