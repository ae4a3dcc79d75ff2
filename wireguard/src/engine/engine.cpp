/*
 * Runs one WireGuard tunnel to one peer without doing any I/O: the caller passes in datagrams,
 * packets and the time, and sends on whatever each call returns. Packets that find no usable
 * session are staged while a handshake runs, then sealed once it completes. Datagrams that cannot
 * be returned directly wait in a queue, and each call hands out at most one, so the caller drains
 * the rest by calling decapsulate with an empty datagram. update_timers must be called regularly,
 * as retransmission, keepalives and key erasure happen only there.
 */
#include <kestrovan/wireguard/engine.hpp>

#include <cstring>
#include <deque>
#include <vector>

#include "cookie.hpp"
#include "crypto.hpp"
#include "keypair.hpp"
#include "messages.hpp"
#include "noise.hpp"
#include "timers.hpp"

namespace kestrovan_wireguard::engine {

namespace {

// When either buffer is full the oldest entry is dropped to make room for the new one.
constexpr std::size_t max_staged = 128;
constexpr std::size_t max_queued = 256;
// Handshake messages per second above which mac2 is demanded.
constexpr unsigned load_threshold = 16;

Output error(const char* why) {
    return {Kind::error, {}, why};
}

}  // namespace

// Sessions move through three slots. A responder's new session waits in `next` until the peer's
// first data message proves that the peer has the keys. `current` is the one used for sending, and
// `previous` is kept so that late datagrams still open.
struct Engine::State {
    State(Settings&& given)
        : timing(given.timing),
          wall(std::move(given.wall)),
          handshake(given.private_key, given.peer, given.preshared),
          cookies(handshake.own_public(), given.peer, given.timing.cookie_refresh),
          timers(given.timing, given.keepalive),
          index_base(given.index << 8) {}

    Timing timing;
    std::function<std::chrono::system_clock::time_point()> wall;
    // Must stay declared before cookies: members are built in declaration order, and cookies takes
    // the public key from the handshake.
    Handshake handshake;
    Cookies cookies;
    Timers timers;
    std::unique_ptr<Keypair> current;
    std::unique_ptr<Keypair> previous;
    std::unique_ptr<Keypair> next;
    std::deque<std::vector<std::uint8_t>> staged;  // IP packets waiting for a session
    std::deque<std::vector<std::uint8_t>> queued;  // datagrams waiting to be handed out
    std::uint32_t index_base;
    std::uint8_t index_counter = 0;
    std::optional<Clock::time_point> last_initiation;
    // Limits the rekey that on_data starts near the end of a session to one; cleared when a new
    // session is established.
    bool sent_last_minute = false;
    bool forced_load = false;
    Clock::time_point load_window{};
    unsigned load_count = 0;
    Stats stats;

    // The low byte counts and the rest is fixed for the engine. Index 5 gives 0x500, 0x501 and so
    // on to 0x5ff, then wraps to 0x500.
    std::uint32_t new_index() { return index_base | index_counter++; }

    void queue(std::vector<std::uint8_t> datagram) {
        if (queued.size() >= max_queued) queued.pop_front();
        queued.push_back(std::move(datagram));
    }

    Output emit(std::span<std::uint8_t> out) {
        if (queued.empty()) return {};
        std::vector<std::uint8_t> datagram = std::move(queued.front());
        // Removed before the size check, so a datagram that does not fit is dropped instead of
        // blocking those behind it.
        queued.pop_front();
        if (datagram.size() > out.size()) return error("output buffer too small");
        std::memcpy(out.data(), datagram.data(), datagram.size());
        return {Kind::network, out.first(datagram.size()), nullptr};
    }

    // Governs sending only; on_data checks the age of a receiving session itself.
    bool usable(const Keypair& keypair, Clock::time_point now) const {
        return now - keypair.created < timing.reject_after_time &&
               keypair.send_counter < timing.reject_after_messages;
    }

    // Initiation into the queue; rate limited to one per rekey timeout unless `anyway`.
    void send_initiation(Clock::time_point now, bool retry, bool anyway = false) {
        // Any start other than a retry resets the attempt count, even if the rate limit then holds
        // the message back.
        if (!retry) timers.reset_attempts();
        if (!anyway && last_initiation && now - *last_initiation < timing.rekey_timeout) return;
        last_initiation = now;
        std::vector<std::uint8_t> message(wire::initiation_size);
        handshake.initiate(message.data(), new_index(), wall());
        // The MACs cover the finished message, so stamping must follow initiate.
        cookies.stamp(message, now);
        queue(std::move(message));
        timers.traversal(now);
        timers.any_sent();
        timers.handshake_initiated(now);
    }

    // Seals a packet with the current session into `out`; gives the datagram size.
    std::size_t seal(Keypair& keypair, std::span<const std::uint8_t> packet,
                     std::span<std::uint8_t> out) {
        // Rounds up to a multiple of 16: 0 stays 0, 1 becomes 16, 100 becomes 112.
        const std::size_t padded = (packet.size() + 15) & ~std::size_t{15};
        const std::size_t size = wire::data_header + padded + crypto::aead_tag;
        // Zero can stand for "does not fit", because a real datagram has at least its tag. Nothing
        // has been written and the counter is unchanged.
        if (size > out.size()) return 0;
        wire::header(out.data(), wire::data);
        wire::store32(out.data() + wire::data_receiver, keypair.remote_index);
        wire::store64(out.data() + wire::data_counter, keypair.send_counter);
        // A packet that shares the output buffer must start no earlier than the body, since the
        // header has been written by now.
        std::uint8_t* body = out.data() + wire::data_header;
        // A keepalive is an empty packet, whose data pointer may be null.
        if (!packet.empty()) std::memmove(body, packet.data(), packet.size());
        std::memset(body + packet.size(), 0, padded - packet.size());
        crypto::seal(body, {keypair.send.data(), 32}, keypair.send_counter, {body, padded}, {});
        // Moves on after each sealing, so no nonce is used twice with this key.
        ++keypair.send_counter;
        return size;
    }

    void after_send(const Keypair& keypair, bool data, Clock::time_point now) {
        timers.any_sent();
        timers.traversal(now);
        if (data) timers.data_sent(now);
        // Only the initiator rekeys by age, which keeps both ends from starting a handshake at the
        // same moment. The message limit below applies to either end.
        const bool old = keypair.initiator && now - keypair.created > timing.rekey_after_time;
        if (old || keypair.send_counter > timing.rekey_after_messages) {
            send_initiation(now, false);
        }
    }

    // Sends a packet (empty: a keepalive) into the queue, or stages it behind a handshake.
    void send_packet(std::span<const std::uint8_t> packet, Clock::time_point now) {
        if (current && usable(*current, now)) {
            // The 16 spare bytes leave room for up to 15 bytes of padding; the vector is then cut
            // to the size seal returns.
            std::vector<std::uint8_t> datagram(wire::data_minimum + packet.size() + 16);
            datagram.resize(seal(*current, packet, datagram));
            queue(std::move(datagram));
            after_send(*current, !packet.empty(), now);
            return;
        }
        // A keepalive has nothing to deliver later, so it is not staged and only starts the
        // handshake.
        if (!packet.empty()) stage(packet);
        send_initiation(now, false);
    }

    void stage(std::span<const std::uint8_t> packet) {
        if (staged.size() >= max_staged) staged.pop_front();
        staged.emplace_back(packet.begin(), packet.end());
    }

    void flush_staged(Clock::time_point now) {
        std::deque<std::vector<std::uint8_t>> waiting;
        // send_packet may stage a packet again, which would change the deque during the loop, so
        // the loop runs over a swapped-out copy.
        waiting.swap(staged);
        for (const auto& packet : waiting) send_packet(packet, now);
    }

    void send_keepalive(Clock::time_point now) {
        // Staged packets do the job of a keepalive. With nothing staged and no usable session this
        // does nothing, whereas send_packet would start a handshake.
        if (!staged.empty()) {
            flush_staged(now);
        } else if (current && usable(*current, now)) {
            send_packet({}, now);
        }
    }

    // Datagrams already in the queue stay there, as do the statistics.
    void zero_all() {
        current.reset();
        previous.reset();
        next.reset();
        handshake.clear();
        staged.clear();
        timers.stop_all();
    }

    bool under_load(Clock::time_point now) {
        // The window starts with the first message counted after the last one ran out. The 17th
        // message within a second is the first to count as load. Each call counts one message, so
        // call this once per message.
        if (now - load_window >= std::chrono::seconds(1)) {
            load_window = now;
            load_count = 0;
        }
        ++load_count;
        return forced_load || load_count > load_threshold;
    }

    // mac1, and mac2 when under load; a cookie reply goes into `out` when mac2 is missing.
    std::optional<Output> check_macs(std::span<const std::uint8_t> message,
                                     const std::optional<config::Address>& sender,
                                     Clock::time_point now, std::span<std::uint8_t> out) {
        // Checked before the load count, so messages with a wrong mac1 do not push the engine into
        // the loaded state. nullopt tells the caller to go on; any Output ends the handling of the
        // message.
        if (!cookies.mac1_valid(message)) return error("invalid mac1");
        if (!under_load(now)) return std::nullopt;
        std::span<const std::uint8_t> source;
        if (sender) source = {sender->bytes.data(), sender->size()};
        if (cookies.mac2_valid(message, source, now)) return std::nullopt;
        if (out.size() < wire::cookie_reply_size) return error("output buffer too small");
        // Offset 4 holds the sender's own index, which goes back as the receiver so that the peer
        // can match the reply.
        cookies.reply(out.data(), wire::load32(message.data() + 4), message, source, now);
        return Output{Kind::network, out.first(wire::cookie_reply_size), nullptr};
    }

    Output on_initiation(std::span<const std::uint8_t> message,
                         const std::optional<config::Address>& sender, Clock::time_point now,
                         std::span<std::uint8_t> out) {
        if (auto refused = check_macs(message, sender, now, out)) return *refused;
        if (!handshake.consume_initiation(message.data(), now)) return error("handshake refused");
        timers.traversal(now);
        timers.any_received();
        // respond writes straight into `out`, so the space must be checked first.
        if (out.size() < wire::response_size) return error("output buffer too small");
        auto keys = handshake.respond(out.data(), new_index());
        if (!keys) return error("handshake refused");
        // Sending stays on `current` until the initiator uses the new keys. An earlier session
        // that was never confirmed is replaced here.
        next = std::make_unique<Keypair>(std::move(*keys), now);
        previous.reset();
        timers.session_derived(now);
        cookies.stamp(out.first(wire::response_size), now);
        timers.traversal(now);
        timers.any_sent();
        return {Kind::network, out.first(wire::response_size), nullptr};
    }

    Output on_response(std::span<const std::uint8_t> message,
                       const std::optional<config::Address>& sender, Clock::time_point now,
                       std::span<std::uint8_t> out) {
        if (auto refused = check_macs(message, sender, now, out)) return *refused;
        auto keys = handshake.consume_response(message.data());
        if (!keys) return error("handshake refused");
        timers.traversal(now);
        timers.any_received();
        // An unconfirmed session in `next` takes the `previous` slot, because the peer may already
        // be sending with it. The old `current` is then released by the assignment below.
        if (next) {
            previous = std::move(next);
        } else {
            previous = std::move(current);
        }
        current = std::make_unique<Keypair>(std::move(*keys), now);
        established(now);
        // The responder holds the session in its `next` slot until data arrives, so something must
        // be sent at once: the staged packets, or else a keepalive.
        if (staged.empty()) {
            send_packet({}, now);
        } else {
            flush_staged(now);
        }
        return emit(out);
    }

    // Reached by the initiator when the response is accepted, and by the responder on the first
    // valid data message.
    void established(Clock::time_point now) {
        timers.session_derived(now);
        timers.handshake_complete();
        sent_last_minute = false;
        stats.last_handshake = now;
        ++stats.handshakes;
    }

    Output on_cookie(std::span<const std::uint8_t> message, Clock::time_point now) {
        if (!cookies.consume_reply(message.data(), now)) return error("invalid cookie reply");
        // Nothing is sent now; the cookie takes effect when the next handshake message is stamped.
        return {};
    }

    // Searches every slot, because datagrams may arrive out of order around a change of session.
    Keypair* find(std::uint32_t index) {
        for (auto* keypair : {current.get(), previous.get(), next.get()}) {
            if (keypair && keypair->local_index == index) return keypair;
        }
        return nullptr;
    }

    Output on_data(std::span<const std::uint8_t> message, Clock::time_point now,
                   std::span<std::uint8_t> out) {
        Keypair* keypair = find(wire::load32(message.data() + wire::data_receiver));
        if (!keypair) return error("unknown session");
        if (now - keypair->created >= timing.reject_after_time) return error("expired session");
        const std::uint64_t counter = wire::load64(message.data() + wire::data_counter);
        const auto sealed = message.subspan(wire::data_header);
        // Cannot wrap below zero as long as decapsulate has checked the minimum size.
        const std::size_t size = sealed.size() - crypto::aead_tag;
        if (size > out.size()) return error("output buffer too small");
        if (!crypto::open(out.data(), {keypair->receive.data(), 32}, counter, sealed, {})) {
            return error("invalid data message");
        }
        // The counter is recorded only after the message has been authenticated; otherwise a
        // forged one could use up the counter of a genuine message.
        if (!keypair->replay.accept(counter, timing.reject_after_messages)) {
            return error("replayed data message");
        }
        // First data on the waiting session confirms it. Staged packets go to the queue, because
        // `out` already holds the plaintext of this message.
        if (keypair == next.get()) {
            previous = std::move(current);
            current = std::move(next);
            established(now);
            flush_staged(now);
        }
        timers.traversal(now);
        timers.any_received();
        // The initiator renews a session it only receives on, where after_send would not run. With
        // limits of 180, 10 and 5 seconds this starts once the session is older than 165 seconds.
        if (current && current->initiator && !sent_last_minute &&
            now - current->created >
                timing.reject_after_time - timing.keepalive_timeout - timing.rekey_timeout) {
            sent_last_minute = true;
            send_initiation(now, false);
        }
        // Returns before data_received, so a keepalive does not count as data.
        if (size == 0) return {};  // keepalive
        timers.data_received(now);
        return packet(out.first(size));
    }

    // Cuts the padding off by using the length in the IP header. The input must not be empty,
    // which on_data ensures.
    static Output packet(std::span<std::uint8_t> plain) {
        const auto be16 = [&](std::size_t at) {
            return static_cast<std::size_t>(plain[at]) << 8 | plain[at + 1];
        };
        const unsigned version = plain[0] >> 4;
        if (version == 4 && plain.size() >= 20) {
            // The IPv4 total length includes the header: a 100-byte packet padded to 112 is cut
            // back to 100.
            const std::size_t total = be16(2);
            if (total < 20 || total > plain.size()) return error("invalid IP packet");
            return {Kind::tunnel_v4, plain.first(total), nullptr};
        }
        if (version == 6 && plain.size() >= 40) {
            // The IPv6 length leaves out the fixed 40-byte header, so a value of 60 means 100
            // bytes in total.
            const std::size_t total = 40 + be16(4);
            if (total > plain.size()) return error("invalid IP packet");
            return {Kind::tunnel_v6, plain.first(total), nullptr};
        }
        return error("invalid IP packet");
    }
};

kestrovan::support::Result<Engine> Engine::create(Settings settings) {
    // Has to come first, since building State already hashes keys for the cookies.
    if (!crypto::initialise())
        return kestrovan::support::fail("WireGuard cryptography is unavailable");
    // State copies the keys; the ones left in `settings` are wiped by their destructors
    // when it goes at return.
    auto state = std::make_unique<State>(std::move(settings));
    if (!state->handshake.usable()) return kestrovan::support::fail(config::invalid_key);
    return Engine(std::move(state));
}

Engine::Engine(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Moving takes the state along, so a moved-from engine must not be called.
Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;
Engine::~Engine() = default;

Output Engine::decapsulate(std::span<const std::uint8_t> datagram,
                           std::optional<config::Address> sender, Clock::time_point now,
                           std::span<std::uint8_t> out) {
    State& s = *state_;
    if (datagram.empty()) return s.emit(out);
    if (datagram.size() < 4) return error("datagram too short");
    // A known type with the wrong length breaks out of the switch and ends in the same error as an
    // unknown type.
    switch (wire::load32(datagram.data())) {
        case wire::initiation:
            if (datagram.size() != wire::initiation_size) break;
            return s.on_initiation(datagram, sender, now, out);
        case wire::response:
            if (datagram.size() != wire::response_size) break;
            return s.on_response(datagram, sender, now, out);
        case wire::cookie_reply:
            if (datagram.size() != wire::cookie_reply_size) break;
            return s.on_cookie(datagram, now);
        case wire::data:
            if (datagram.size() < wire::data_minimum) break;
            return s.on_data(datagram, now, out);
        default:
            break;
    }
    return error("malformed datagram");
}

Output Engine::encapsulate(std::span<const std::uint8_t> packet, Clock::time_point now,
                           std::span<std::uint8_t> out) {
    State& s = *state_;
    if (s.current && s.usable(*s.current, now)) {
        // The usual path seals directly into `out` without the queue. If the buffer is too small,
        // no counter is used and the packet is not staged, so the caller can try again with more
        // room.
        const std::size_t size = s.seal(*s.current, packet, out);
        if (size == 0) return error("output buffer too small");
        s.after_send(*s.current, !packet.empty(), now);
        return {Kind::network, out.first(size), nullptr};
    }
    // What comes back is the oldest queued datagram, often the initiation; the packet itself
    // follows after the handshake.
    s.send_packet(packet, now);
    return s.emit(out);
}

Output Engine::format_handshake_initiation(Clock::time_point now, std::span<std::uint8_t> out,
                                           bool force) {
    State& s = *state_;
    // Without `force`, a handshake already in progress is left to its retransmission timer.
    // Otherwise the call skips the rate limit.
    if (!force && s.handshake.pending() && s.timers.retransmitting()) return {};
    s.send_initiation(now, false, true);
    return s.emit(out);
}

Output Engine::update_timers(Clock::time_point now, std::span<std::uint8_t> out) {
    State& s = *state_;
    const unsigned actions = s.timers.expire(now);
    // Keys go first, so the steps below cannot send on an erased session. Several actions may be
    // set at once; whatever they produce is queued and one datagram is returned.
    if (actions & Timers::zero_keys) s.zero_all();
    if (actions & Timers::give_up) s.staged.clear();
    // Passed as a retry, so the attempt count keeps running towards giving up.
    if (actions & Timers::retransmit) s.send_initiation(now, true);
    if (actions & Timers::new_handshake) s.send_initiation(now, false);
    if (actions & (Timers::keepalive | Timers::persistent)) s.send_keepalive(now);
    return s.emit(out);
}

void Engine::set_under_load(bool under_load) {
    // False does not rule out load; it returns the decision to the message count.
    state_->forced_load = under_load;
}

Stats Engine::stats() const {
    Stats out = state_->stats;
    // Tells that a session exists, even one too old to send on.
    out.session = state_->current != nullptr;
    return out;
}

}  // namespace kestrovan_wireguard::engine
