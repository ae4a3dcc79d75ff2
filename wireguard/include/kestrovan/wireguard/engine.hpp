// The WireGuard protocol engine for one peer: a state machine fed with datagrams, IP packets
// and the time, giving back one result per call. It owns no socket and no clock.
#pragma once

#include <kestrovan/support/result.hpp>
#include <kestrovan/wireguard/config.hpp>
#include <kestrovan/wireguard/secret.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace kestrovan_wireguard::engine {

using Clock = std::chrono::steady_clock;

// The protocol's timer constants. `standard()` gives the real values (scaled only when a
// test has set a delay scale).
struct Timing {
    Clock::duration rekey_after_time;
    Clock::duration reject_after_time;
    Clock::duration rekey_attempt_time;
    Clock::duration rekey_timeout;
    Clock::duration keepalive_timeout;
    Clock::duration cookie_refresh;
    Clock::duration max_jitter;
    std::uint64_t rekey_after_messages = std::uint64_t{1} << 60;
    std::uint64_t reject_after_messages = ~std::uint64_t{0} - (std::uint64_t{1} << 13);

    static Timing standard();
};

struct Settings {
    SecretKey private_key;
    PublicKey peer;
    std::optional<SecretKey> preshared;
    // Persistent keepalive interval in seconds; 0 turns it off.
    std::uint16_t keepalive = 0;
    // The high 24 bits of every local session index.
    std::uint32_t index = 1;
    Timing timing = Timing::standard();
    // Wall clock for handshake timestamps.
    std::function<std::chrono::system_clock::time_point()> wall = [] {
        return std::chrono::system_clock::now();
    };
};

enum class Kind { done, error, network, tunnel_v4, tunnel_v6 };

// One result: `bytes` lie in the caller's output buffer (a datagram for the network or an
// IP packet for the tunnel); `error` names why a datagram was refused.
struct Output {
    Kind kind = Kind::done;
    std::span<const std::uint8_t> bytes;
    const char* error = nullptr;
};

struct Stats {
    std::optional<Clock::time_point> last_handshake;
    bool session = false;
    std::uint64_t handshakes = 0;
};

class Engine {
  public:
    // Fails with "wireguard-invalid-key" when the keys give no usable shared secret.
    static kestrovan::support::Result<Engine> create(Settings settings);

    Engine(Engine&&) noexcept;
    Engine& operator=(Engine&&) noexcept;
    ~Engine();

    // Takes one datagram from the peer; `sender` is the address it came from. With an empty
    // datagram, hands out the next queued datagram (packets staged during a handshake).
    Output decapsulate(std::span<const std::uint8_t> datagram,
                       std::optional<config::Address> sender, Clock::time_point now,
                       std::span<std::uint8_t> out);
    // Encrypts one IP packet for the peer, or stages it and starts a handshake.
    Output encapsulate(std::span<const std::uint8_t> packet, Clock::time_point now,
                       std::span<std::uint8_t> out);
    // A handshake initiation; unless forced, nothing while a handshake is under way.
    Output format_handshake_initiation(Clock::time_point now, std::span<std::uint8_t> out,
                                       bool force = false);
    // Keepalives, handshake retries and session expiry.
    Output update_timers(Clock::time_point now, std::span<std::uint8_t> out);

    // Demand a cookie (mac2) on handshakes, as a responder under load does.
    void set_under_load(bool under_load);
    Stats stats() const;

  private:
    struct State;
    explicit Engine(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kestrovan_wireguard::engine
