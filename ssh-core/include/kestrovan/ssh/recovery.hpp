// Pacing of automatic reconnections: one attempt per endpoint at a time, spaced by a
// pause that grows with the consecutive failures, plus up to 250 ms of jitter.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestrovan/support/async_mutex.hpp"
#include "kestrovan/support/result.hpp"

namespace kestrovan_ssh::recovery {

struct Endpoint {
    std::string host;
    std::optional<std::string> profile;
    std::uint16_t port = 0;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// The endpoint of a validated host: IP addresses in canonical form, names without
// trailing dots.
Endpoint make_endpoint(const std::string& host, std::uint16_t port,
                       std::optional<std::string> profile);

struct RetryState {
    std::chrono::steady_clock::time_point next_attempt;
    std::uint32_t failures = 0;
};

// The pause after an attempt that left `failures` consecutive failures (jitter not included).
std::chrono::milliseconds pause_for(std::uint32_t failures);

struct Slot;

// The exclusive right to attempt a connection to one endpoint. Released without
// `connected`, it records a failed attempt.
class Permit {
  public:
    Permit(kestrovan::support::AsyncMutex::Guard guard, std::shared_ptr<Slot> slot);
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&&) noexcept = default;
    ~Permit();

    // Records a successful attempt and releases the endpoint.
    void connected();

  private:
    void settle(bool success);

    kestrovan::support::AsyncMutex::Guard guard_;
    std::shared_ptr<Slot> slot_;
};

inline constexpr const char* kCancelled = "The reconnection was cancelled.";

// Waits until the endpoint is free and its pause has passed; or fails at once with
// "Recovery state is unavailable." when the table is broken, or with kCancelled when the
// wait is cancelled (which leaves the endpoint's count of failures as it was).
asio::awaitable<kestrovan::support::Result<Permit>> acquire(const Endpoint& endpoint);

namespace testing {
// Breaks the table as an abnormal failure inside it would.
void break_table();
std::size_t table_size();
// The endpoint's pacing while nobody holds it; nothing when unknown or held.
std::optional<RetryState> state_of(const Endpoint& endpoint);
}  // namespace testing

}  // namespace kestrovan_ssh::recovery
