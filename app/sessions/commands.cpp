/*
 * Carries out a terminal view's requests on its registered session. Most go through `on_session`,
 * which finds the entry, checks its window and runs the body under the registry lock; the body
 * then offers a message to one of the session's queues with `try_send` and turns a refusal into an
 * error text. Disconnecting works on the map directly, since it may remove several entries.
 */
#include "sessions/commands.hpp"

#include <variant>

#include "kestrovan/ssh/options.hpp"
#include "kestrovan/support/hop_trace.hpp"

namespace kestrovan::sessions {

namespace {

using support::fail;
using support::Status;
namespace control = kestrovan_ssh::control;
using support::queue::SendResult;

// Runs `body(active)` on the calling window's session under the registry lock.
// "The connection is unavailable." for an unusable registry and "The connection is
// already closed." for an unknown session or one of another window.
template <class F>
Status on_session(Backend& backend, const std::string& window, const std::string& id, F&& body) {
    auto done = backend.with([&](SessionMap& map) -> Status {
        auto it = map.find(id);
        if (it == map.end() || it->second.window != window) return fail(text::kAlreadyClosed);
        return body(it->second);
    });
    // Two results are nested here: the outer one fails when the registry is unusable, the inner
    // one is the answer of the lookup or the body.
    if (!done) return fail(registry::kConnectionUnavailable);
    return std::move(*done);
}

}  // namespace

Status trust(Backend& backend, const std::string& window, const std::string& id,
             kestrovan_ssh::TrustDecision decision) {
    return on_session(backend, window, id, [&](Active& active) -> Status {
        if (active.moving) return fail(text::kMoving);
        if (!active.trust) return fail(text::kHandled);
        // The slot and the pending question are gone whatever the send reports.
        auto sender = std::move(*active.trust);
        // Emptied before the send, so a second answer to the same question gets `kHandled` even
        // when the first one failed.
        active.trust.reset();
        active.host_key.reset();
        if (sender.try_send(decision) != SendResult::sent) return fail(text::kExpired);
        return {};
    });
}

Status input(Backend& backend, const std::string& window, const std::string& id,
             std::optional<bool> human, std::vector<std::uint8_t> data,
             const std::function<void()>& codex_changed) {
    // Exactly 65536 bytes still pass; 65537 are refused before the registry is locked.
    if (data.size() > kMaxInput) return fail(text::kInputTooLarge);
    return on_session(backend, window, id, [&](Active& active) -> Status {
        if (active.moving) return fail(text::kMoving);
        // Human keystrokes take control back from the agent on a share it controls.
        if (!data.empty() && human.value_or(true) && active.codex.human_typed() && codex_changed)
            codex_changed();
        if (active.control.try_send(control::Input{std::move(data)}) != SendResult::sent)
            return fail(text::kInputBusy);
        return {};
    });
}

Status resize(Backend& backend, const std::string& window, const std::string& id,
              std::uint32_t columns, std::uint32_t rows) {
    // A bad size is refused first, whatever the state of the session.
    if (auto valid = kestrovan_ssh::validate_size(columns, rows); !valid) return valid;
    return on_session(backend, window, id, [&](Active& active) -> Status {
        if (active.moving) return fail(text::kMoving);
        if (active.control.try_send(control::Resize{columns, rows}) != SendResult::sent)
            return fail(text::kResizeBusy);
        return {};
    });
}

Status acknowledge(Backend& backend, const std::string& window, const std::string& id,
                   std::uint64_t sequence) {
    // Taken during a move as well: output already on its way still needs its answer.
    return on_session(backend, window, id, [&](Active& active) -> Status {
        if (active.acks.try_send(sequence) != SendResult::sent)
            return fail(text::kStreamInterrupted);
        // Only the answer to the newest output ends the wait: with `last_sequence` 7, an
        // acknowledgement of 6 leaves `unanswered_since` set and 7 clears it.
        if (sequence == active.last_sequence) active.unanswered_since.reset();
        active.last_acknowledged = sequence;
        support::hop_trace::mark("ack_queued", sequence);
        return {};
    });
}

Status disconnect(Backend& backend, const std::string& window, const std::string& id,
                  std::optional<bool> retain_share, const std::optional<std::string>& tab) {
    bool retain = retain_share.value_or(false);
    auto done = backend.with([&](SessionMap& map) {
        // Without `retain`, every session of this window shared under the tab goes, not just the
        // one named by `id`.
        if (!retain && tab) {
            std::erase_if(map, [&](auto& entry) {
                auto& active = entry.second;
                if (active.window != window || !active.codex.shared_under(*tab)) return false;
                active.token.cancel();
                return true;
            });
        }
        // Looked up after the sweep, which may have removed this very entry. An id that is gone or
        // belongs to another window still counts as success.
        auto it = map.find(id);
        if (it == map.end() || it->second.window != window) return;
        if (retain && it->second.shared()) {
            // The entry stays in the map, so a later `reconnect` can find it and carry its share
            // over.
            it->second.keep_closed();
            return;
        }
        it->second.token.cancel();
        map.erase(it);
    });
    if (!done) return fail(registry::kConnectionUnavailable);
    return {};
}

}  // namespace kestrovan::sessions
