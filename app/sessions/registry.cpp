/*
 * Enters, counts and ends the live sessions in one shared map. register_replacing splits a new
 * session's queues three ways: the map keeps the controlling ends and the token, the caller gets
 * the session task's ends, and the event pump gets the events. Whatever drops a record cancels its
 * token in the same operation, so no task goes on unregistered without having been told to stop.
 * Methods that return a result report an unusable map; the others then do nothing.
 */
#include "sessions/registry.hpp"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <exception>

#include "core/restarting.hpp"
#include "kestrovan/support/runtime.hpp"
#include "kestrovan/support/uuid.hpp"
#include "sessions/event_pump.hpp"

namespace kestrovan {

Backend::Backend()
    : table_(std::make_shared<support::GuardedTable<SessionMap>>(registry::kStateUnavailable)) {}

support::Result<Registration> Backend::register_replacing(
    asio::any_io_executor executor, const std::string& window, platform::Channel channel,
    const std::optional<std::string>& previous) {
    // Filled inside the map operation and used after it, so the pump starts with the lock released
    // and the session's record already in place.
    std::optional<support::queue::Receiver<kestrovan_ssh::Event>> events;
    auto registered = table_->with([&](SessionMap& map) -> support::Result<Registration> {
        std::size_t allowance = 0;
        if (previous) {
            auto it = map.find(*previous);
            // All three must hold: a session that is connected, still running or another window's
            // keeps its place in the count.
            if (it != map.end() && it->second.window == window && !it->second.connected &&
                it->second.token.is_cancelled())
                allowance = 1;
        }
        // With 64 entries and a cancelled predecessor 63 are counted and the new session gets in,
        // so the map may hold 65 until the old record goes. Without a predecessor 64 reaches the
        // limit.
        std::size_t counted = map.size() > allowance ? map.size() - allowance : 0;
        if (counted >= registry::kLimit) return support::fail(registry::kTooMany);
        // The limit answers first, also during a restart.
        if (lifecycle::RESTARTING.load()) return support::fail(registry::kUpdateBusy);

        // emplace leaves an existing entry alone, so a repeated id would be handed out while it
        // still named the other session.
        std::string id = support::new_uuid_v4();
        while (map.contains(id)) id = support::new_uuid_v4();
        auto queues = kestrovan_ssh::make_session_queues(executor);
        Active active;
        active.window = window;
        active.token = queues.registry.cancel;
        active.control = std::move(queues.registry.control);
        active.trust.emplace(std::move(queues.registry.trust));
        active.acks = std::move(queues.registry.acks);
        active.page_held = queues.registry.page_held;
        active.channel = std::move(channel);
        active.resume = std::make_shared<support::Notifier>(executor);
        map.emplace(id, std::move(active));
        events.emplace(std::move(queues.registry.events));
        return Registration{std::move(id), std::move(queues.session)};
    });
    // The outer failure is the unusable map; the inner one carries the refusal chosen above.
    if (!registered) return support::fail(registry::kStateUnavailable);
    if (!*registered) return support::fail(std::move(*registered).error());
    Registration out = std::move(**registered);
    // A strand of its own: the pump combines waits with the awaitable operators. It takes
    // the session's events as a continuation of the sender: an event queued on a runtime
    // thread is passed on by that thread once it is free, which the session is as soon as
    // it waits for the chunk's acknowledgement, instead of waking another thread each time.
    auto continuing =
        asio::prefer(support::unstranded(executor), asio::execution::relationship.continuation);
    asio::co_spawn(asio::make_strand(asio::any_io_executor(continuing)),
                   sessions::pump::run(*this, out.id, std::move(*events)),
                   [](std::exception_ptr) {});
    return out;
}

void Backend::finish_session(const std::string& id) {
    (void)table_->with([&](SessionMap& map) {
        auto it = map.find(id);
        // The record may be gone already, removed by close_window or close_all before the pump
        // ended.
        if (it == map.end()) return;
        // A shared session stays in the map, so it still counts towards the limit and in
        // live_count.
        if (it->second.shared()) {
            it->second.keep_closed();
            return;
        }
        it->second.token.cancel();
        map.erase(it);
    });
}

support::Status Backend::retry_network(const std::string& window,
                                       const std::optional<std::string>& id) {
    auto done = table_->with([&](SessionMap& map) {
        for (auto& [key, active] : map) {
            // An id that is unknown or belongs to another window matches nothing, and the call
            // still succeeds.
            if (active.window != window || (id && key != *id)) continue;
            if (active.connected || active.moving || !active.network_wait) continue;
            // A full or closed queue already holds a reason to look again, or no one reads.
            (void)active.control.try_send(kestrovan_ssh::control::RetryNetwork{});
        }
    });
    if (!done) return support::fail(registry::kConnectionUnavailable);
    return {};
}

void Backend::close_window(const std::string& window) {
    (void)table_->with([&](SessionMap& map) {
        std::erase_if(map, [&](auto& entry) {
            if (entry.second.window != window) return false;
            entry.second.token.cancel();
            return true;
        });
    });
}

support::Status Backend::close_all() {
    auto done = table_->with([](SessionMap& map) {
        SessionMap taken;
        // The swap empties the shared map in one step; the records live on in `taken` until every
        // token is cancelled.
        taken.swap(map);
        for (auto& entry : taken) entry.second.token.cancel();
    });
    if (!done) return support::fail(registry::kUpdateState);
    return {};
}

void Backend::pause_for_lock() {
    (void)table_->with([](SessionMap& map) {
        for (auto& [id, active] : map) {
            active.codex.pause_for_lock();
            // Connected sessions outlive the lock. A cancelled one keeps its record until
            // finish_session or one of the closing calls removes it.
            if (!active.connected) active.token.cancel();
        }
    });
}

support::Result<std::size_t> Backend::live_count() {
    auto count = table_->with([](SessionMap& map) { return map.size(); });
    if (!count) return support::fail(registry::kStateUnavailable);
    return *count;
}

}  // namespace kestrovan
