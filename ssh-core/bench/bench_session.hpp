// One live session task driven the way a terminal view drives it: every output chunk is
// acknowledged the moment it arrives. Counts the bytes and times when a watched text or a
// byte total arrives, without keeping the output itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kestrovan/ssh/terminal.hpp"
#include "kestrovan/support/runtime.hpp"

namespace kestrovan_ssh::bench {

using Clock = std::chrono::steady_clock;

class BenchSession {
  public:
    // `first_marker`, when given, is watched from the very first output on.
    BenchSession(kestrovan::support::Runtime& runtime, ConnectOptions options,
                 std::string first_marker = {});
    ~BenchSession();
    BenchSession(const BenchSession&) = delete;
    BenchSession& operator=(const BenchSession&) = delete;

    bool wait_connected(std::chrono::milliseconds limit);
    bool wait_finished(std::chrono::milliseconds limit);
    // False when the control queue is full or gone.
    bool type(std::string_view text);
    void cancel();

    // Watches the output from now on for `marker`. With `bytes_after`, the byte total that
    // ends `bytes_after` bytes behind the marker is awaited as well (see wait_total).
    void watch(std::string marker, std::uint64_t bytes_after = 0);
    struct Seen {
        Clock::time_point at;
        std::uint64_t offset = 0;  // bytes received up to the marker's end
    };
    std::optional<Seen> wait_marker(std::chrono::milliseconds limit);

    // Awaits `total` received bytes; the arrival time of the chunk that completed them.
    void expect_total(std::uint64_t total);
    std::optional<Clock::time_point> wait_total(std::chrono::milliseconds limit);

    std::uint64_t received() const;
    // The session's "error" text, if it sent one.
    std::string error() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace kestrovan_ssh::bench
