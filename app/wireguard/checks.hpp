// The running WireGuard connectivity checks, at most one per window: its request id and
// cancellation token, so that the page, the window's closing, the lock and an update
// install can cancel it. A check's guard removes its entry when the check's command ends.
// Each window's check runs also form a chain: a run starts only once the window's previous
// run let go of its tunnel, which may hold the same WireGuard identity.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/cancellation.hpp"
#include "kestrovan/support/guarded_table.hpp"
#include "kestrovan/support/result.hpp"

namespace kestrovan::wireguard {

namespace code {
inline constexpr const char* check_unavailable = manifest::rejections::kWireguardCheckUnavailable;
inline constexpr const char* check_cancelled = manifest::rejections::kWireguardCheckCancelled;
inline constexpr const char* check_timeout = manifest::rejections::kWireguardCheckTimeout;
}  // namespace code

class Checks {
  public:
    // Registers the window's check, cancelling the one it replaces. Refused with
    // "wireguard-check-cancelled" when this very request was cancelled before it came.
    support::Result<support::CancellationToken> start(const std::string& label,
                                                      const std::string& request_id);
    // Without a request id: removes and cancels the window's check. With one: cancels the
    // window's check of that request, leaving a cancelled entry when none is registered
    // yet so that the request never runs.
    void cancel_window(const std::string& label, const std::optional<std::string>& request_id);
    // Removes and cancels every check.
    void cancel_all();
    // What a check's guard does when its command ends.
    void release(const std::string& label, const std::string& request_id);
    // Entries in the table (tests).
    std::size_t size();

    // A check run of the window: fire `ended` once it holds no tunnel any more, and start
    // only after `previous` fired (already fired when there is none).
    struct Run {
        support::CancellationToken ended;
        support::CancellationToken previous;
    };
    support::Result<Run> begin_run(const std::string& label);

  private:
    struct Entry {
        std::string request_id;
        support::CancellationToken token;
    };
    struct State {
        std::unordered_map<std::string, Entry> checks;
        // The newest run of each window, until it ended.
        std::unordered_map<std::string, support::CancellationToken> runs;
    };
    support::GuardedTable<State> table_{code::check_unavailable};
};

// Fires its run's `ended` when it goes, however the run ends.
class RunEnd {
  public:
    explicit RunEnd(support::CancellationToken ended) : ended_(std::move(ended)) {}
    RunEnd(RunEnd&& other) noexcept : ended_(std::exchange(other.ended_, std::nullopt)) {}
    RunEnd(const RunEnd&) = delete;
    RunEnd& operator=(const RunEnd&) = delete;
    RunEnd& operator=(RunEnd&&) = delete;
    ~RunEnd() {
        if (ended_) ended_->cancel();
    }

  private:
    std::optional<support::CancellationToken> ended_;
};

// Removes its check's entry when it goes, on every path of the check command.
class CheckGuard {
  public:
    CheckGuard(Checks& checks, std::string label, std::string request_id)
        : checks_(&checks), label_(std::move(label)), request_id_(std::move(request_id)) {}
    CheckGuard(const CheckGuard&) = delete;
    CheckGuard& operator=(const CheckGuard&) = delete;
    ~CheckGuard() { checks_->release(label_, request_id_); }

  private:
    Checks* checks_;
    std::string label_;
    std::string request_id_;
};

}  // namespace kestrovan::wireguard
