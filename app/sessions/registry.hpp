// The registry of live terminal sessions: one map from session id to the session's
// record behind one mutex, at most 64 entries. Registration allots each session its
// queues, trust slot and cancellation token and starts its event pump, which carries the
// session's events in order to the terminal view that owns it.
//
// The registry's mutex is the last lock of the application: callers holding the security
// state, the picked-key table, the agent state or the WireGuard checks may take it, never
// the other way round. It is held for one operation and never across a wait.
#pragma once

#include <asio/any_io_executor.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/platform/channel.hpp"
#include "kestrovan/ssh/channels.hpp"
#include "kestrovan/support/guarded_table.hpp"
#include "kestrovan/support/result.hpp"
#include "sessions/live_session.hpp"

namespace kestrovan {

namespace registry {
inline constexpr std::size_t kLimit = 64;
inline constexpr const char* kStateUnavailable = manifest::rejections::kConnectionStateUnavailable;
inline constexpr const char* kConnectionUnavailable = manifest::rejections::kConnectionUnavailable;
inline constexpr const char* kTooMany = manifest::rejections::kTooManySessions;
inline constexpr const char* kUpdateBusy = manifest::rejections::kUpdateBusy;
inline constexpr const char* kUpdateState = manifest::rejections::kUpdateState;
}  // namespace registry

using SessionMap = std::unordered_map<std::string, Active>;

// What registration hands to the caller: the new id and the session task's ends.
struct Registration {
    std::string id;
    kestrovan_ssh::SessionChannels channels;
};

// A shared handle: copies reach the same map.
class Backend {
  public:
    Backend();

    // Enters a new session for `window` posting to `channel` and starts its event pump on
    // a strand of `executor`. `previous` is the session the tab held before; when it belongs to the
    // window, is not connected and is already cancelled it does not count against the
    // limit (it is not touched here). Fails with "Connection state is unavailable.",
    // "Too many active SSH sessions." or "update-busy".
    support::Result<Registration> register_replacing(asio::any_io_executor executor,
                                                     const std::string& window,
                                                     platform::Channel channel,
                                                     const std::optional<std::string>& previous);

    // Called by the event pump when it ends: forgets the session, or keeps it closed
    // while the agent shares it.
    void finish_session(const std::string& id);

    // Offers a network retry, without waiting, to the window's sessions (or the one
    // named) that wait for network access; "The connection is unavailable." when the
    // map is unusable.
    support::Status retry_network(const std::string& window, const std::optional<std::string>& id);

    // Cancels and removes every session of the window.
    void close_window(const std::string& window);

    // Cancels and removes every session; "update-state" when the map is unusable.
    support::Status close_all();

    // On locking: pauses the agent share of every session and cancels the sessions not
    // connected; nothing when the map is unusable.
    void pause_for_lock();

    // The number of registered sessions; "Connection state is unavailable." when the map
    // is unusable.
    support::Result<std::size_t> live_count();

    // One operation on the map under its lock. Nothing (an error) when the map is
    // unusable; an exception escaping `operation` makes it unusable for good.
    template <class F>
    auto with(F&& operation) {
        return table_->with(std::forward<F>(operation));
    }

    // The same on a map an earlier failure left unusable (its contents stay readable):
    // only for withdrawing the agent's access and cancelling sessions, which must not
    // depend on it.
    template <class F>
    auto salvage(F&& operation) {
        return table_->salvage(std::forward<F>(operation));
    }

  private:
    std::shared_ptr<support::GuardedTable<SessionMap>> table_;
};

}  // namespace kestrovan
