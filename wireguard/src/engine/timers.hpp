// The protocol's timers in pull form: events arm and disarm deadlines, `expire` reports
// which have passed.
#pragma once

#include <kestrovan/wireguard/engine.hpp>

#include <optional>

namespace kestrovan_wireguard::engine {

class Timers {
  public:
    enum Action : unsigned {
        retransmit = 1,     // send a new initiation, the handshake is still wanted
        give_up = 2,        // no response within the attempt time: drop staged packets
        keepalive = 4,      // data came in and nothing went out
        new_handshake = 8,  // data went out and nothing came back
        zero_keys = 16,     // no new session for three times the reject time
        persistent = 32,    // the persistent keepalive interval passed quietly
    };

    Timers(const Timing& timing, std::uint16_t persistent_seconds);

    void handshake_initiated(Clock::time_point now);
    void handshake_complete();
    void session_derived(Clock::time_point now);
    void data_sent(Clock::time_point now);
    void data_received(Clock::time_point now);
    void any_sent();
    void any_received();
    void traversal(Clock::time_point now);
    void reset_attempts() { attempts_ = 0; }
    void stop_all();

    bool retransmitting() const { return retransmit_.has_value(); }
    unsigned expire(Clock::time_point now);

  private:
    Clock::duration jitter() const;

    Timing timing_;
    Clock::duration persistent_;
    unsigned attempts_ = 0;
    bool another_keepalive_ = false;
    std::optional<Clock::time_point> retransmit_;
    std::optional<Clock::time_point> keepalive_;
    std::optional<Clock::time_point> new_handshake_;
    std::optional<Clock::time_point> zero_;
    std::optional<Clock::time_point> persistent_at_;
};

}  // namespace kestrovan_wireguard::engine
