/*
 * Decides when to retry a handshake, send a keepalive or drop keys. Each deadline is an optional
 * time point, empty while unarmed. Sent data waits for any received packet and received data for
 * any sent one. expire hands the due actions back as bits and sends nothing, so after retransmit
 * the caller has to report handshake_initiated, or no further retry is armed.
 */
#include "timers.hpp"

#include <kestrovan/support/delays.hpp>

#include "crypto.hpp"

namespace kestrovan_wireguard::engine {

Timing Timing::standard() {
    using namespace std::chrono_literals;
    using kestrovan::support::scaled;
    Timing timing;
    timing.rekey_after_time = scaled(120s);
    timing.reject_after_time = scaled(180s);
    timing.rekey_attempt_time = scaled(90s);
    timing.rekey_timeout = scaled(5s);
    timing.keepalive_timeout = scaled(10s);
    timing.cookie_refresh = scaled(120s);
    timing.max_jitter = scaled(333ms);
    return timing;
}

Timers::Timers(const Timing& timing, std::uint16_t persistent_seconds)
    : timing_(timing), persistent_(std::chrono::seconds(persistent_seconds)) {}

Clock::duration Timers::jitter() const {
    std::uint32_t value = 0;
    crypto::random({reinterpret_cast<std::uint8_t*>(&value), sizeof value});
    const auto span = timing_.max_jitter.count();
    return span > 0 ? Clock::duration(value % span) : Clock::duration(0);
}

void Timers::handshake_initiated(Clock::time_point now) {
    retransmit_ = now + timing_.rekey_timeout + jitter();
}

void Timers::handshake_complete() {
    retransmit_.reset();
    attempts_ = 0;
}

void Timers::session_derived(Clock::time_point now) {
    zero_ = now + 3 * timing_.reject_after_time;
}

void Timers::data_sent(Clock::time_point now) {
    // Only the first unanswered packet arms this; later ones must not push the deadline back, or
    // steady sending would hide a dead peer.
    if (!new_handshake_) {
        new_handshake_ = now + timing_.keepalive_timeout + timing_.rekey_timeout + jitter();
    }
}

void Timers::data_received(Clock::time_point now) {
    if (!keepalive_) {
        keepalive_ = now + timing_.keepalive_timeout;
    } else {
        another_keepalive_ = true;
    }
}

void Timers::any_sent() {
    keepalive_.reset();
}

void Timers::any_received() {
    new_handshake_.reset();
}

void Timers::traversal(Clock::time_point now) {
    if (persistent_.count() > 0) persistent_at_ = now + persistent_;
}

void Timers::stop_all() {
    retransmit_.reset();
    keepalive_.reset();
    new_handshake_.reset();
    zero_.reset();
    persistent_at_.reset();
    attempts_ = 0;
    another_keepalive_ = false;
}

unsigned Timers::expire(Clock::time_point now) {
    const auto due = [now](std::optional<Clock::time_point>& at) {
        // A deadline that fires is disarmed at once, so it is reported a single time.
        if (!at || *at > now) return false;
        at.reset();
        return true;
    };
    unsigned actions = 0;
    if (due(retransmit_)) {
        // With 90 s and 5 s this is 18: the first 17 expiries retransmit, the 18th gives up.
        const auto most = static_cast<unsigned>(timing_.rekey_attempt_time / timing_.rekey_timeout);
        if (attempts_ + 1 >= most) {
            actions |= give_up;
            keepalive_.reset();
            // A deadline set by an earlier session is kept, so failed handshakes cannot prolong
            // its keys.
            if (!zero_) zero_ = now + 3 * timing_.reject_after_time;
        } else {
            ++attempts_;
            actions |= retransmit;
        }
    }
    if (due(keepalive_)) {
        actions |= keepalive;
        // Data arrived while a keepalive was already waiting, so one more interval follows.
        if (another_keepalive_) {
            another_keepalive_ = false;
            keepalive_ = now + timing_.keepalive_timeout;
        }
    }
    if (due(new_handshake_)) actions |= new_handshake;
    if (due(zero_)) actions |= zero_keys;
    if (due(persistent_at_)) actions |= persistent;
    return actions;
}

}  // namespace kestrovan_wireguard::engine
