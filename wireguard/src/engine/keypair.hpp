// One transport session: its keys, indices, send counter and the sliding replay window.
#pragma once

#include <kestrovan/wireguard/secret.hpp>

#include <array>
#include <chrono>
#include <cstdint>

#include "noise.hpp"

namespace kestrovan_wireguard::engine {

// Accepts each counter once, within a window of recent counters behind the highest seen.
class ReplayWindow {
  public:
    static constexpr std::uint64_t window = 8192 - 64;

    // Records the counter; false when it was seen, is too old or reaches `limit`.
    bool accept(std::uint64_t counter, std::uint64_t limit);

  private:
    static constexpr std::size_t blocks = 8192 / 64;
    std::array<std::uint64_t, blocks> ring_{};
    std::uint64_t last_ = 0;
};

struct Keypair {
    using Clock = std::chrono::steady_clock;

    Keypair(SessionKeys keys, Clock::time_point created)
        : send(keys.send),
          receive(keys.receive),
          local_index(keys.local_index),
          remote_index(keys.remote_index),
          initiator(keys.initiator),
          created(created) {}

    SecretKey send;
    SecretKey receive;
    std::uint32_t local_index;
    std::uint32_t remote_index;
    bool initiator;
    Clock::time_point created;
    std::uint64_t send_counter = 0;
    ReplayWindow replay;
};

}  // namespace kestrovan_wireguard::engine
