// Fuzz target: the engine's handling of incoming datagrams, at any state. The input is a
// script of steps: a real peer engine makes genuine handshake initiations, responses,
// cookie replies and transport data, which reach the engine under test with bytes changed
// where the script says; raw datagrams, packets of our own, load and the passing of time
// move the engine between states.
#include <kestrovan/wireguard/engine.hpp>

#include <sodium.h>

#include "crypto.hpp"
#include "openssl_pool.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace {

using namespace kestrovan_wireguard;
using engine::Clock;
using engine::Engine;
using engine::Kind;
using engine::Output;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t max_pending = 16;

// Reads the script; past its end every read gives zeros.
struct Script {
    const std::uint8_t* data;
    std::size_t size;
    std::uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    Bytes bytes(std::size_t count) {
        if (count > size) count = size;
        Bytes out(data, data + count);
        data += count;
        size -= count;
        return out;
    }
    bool done() const { return size == 0; }
};

struct Side {
    SecretKey secret;
    PublicKey public_key{};
    explicit Side(std::uint8_t seed) {
        for (std::size_t i = 0; i < 32; ++i) secret[i] = static_cast<std::uint8_t>(seed + i);
        public_key = crypto::public_of(secret);
    }
};

// The same two key pairs for every input: they are fixed, and working them out anew was
// a good part of each run.
const Side& own_side() {
    static const Side side{1};
    return side;
}
const Side& other_side() {
    static const Side side{101};
    return side;
}

// Where the engines write what they hand out: one buffer for every input, cleared for
// each. A fresh 64 KiB allocation per input cost more than the run itself under the
// sanitizers' allocator (new pages, faulted in, every time).
std::span<std::uint8_t> scratch() {
    static Bytes buffer(65536 + 64);
    // One call into the C library rather than a loop checked byte by byte by the sanitizer.
    std::memset(buffer.data(), 0, buffer.size());
    return buffer;
}

// The engines' random source, replaced for fuzzing: the same stream for every run of an
// input, so a crash found replays, and no system call per key and index.
constexpr std::uint64_t random_seed = 0x9e3779b97f4a7c15ULL;
std::uint64_t random_state = random_seed;

void restart_random() {
    random_state = random_seed;
}

std::uint32_t next_random() {
    // xorshift64*: plenty for keys and indices that only need to differ.
    random_state ^= random_state >> 12;
    random_state ^= random_state << 25;
    random_state ^= random_state >> 27;
    return static_cast<std::uint32_t>((random_state * 0x2545f4914f6cdd1dULL) >> 32);
}

void random_bytes(void* out, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(out);
    for (std::size_t i = 0; i < size; i += 4) {
        const std::uint32_t word = next_random();
        std::memcpy(bytes + i, &word, std::min<std::size_t>(4, size - i));
    }
}

const char* random_name() {
    return "fuzz";
}

randombytes_implementation fuzz_random = {random_name, next_random,  nullptr,
                                          nullptr,     random_bytes, nullptr};

// Datagrams on their way to one engine. The buffers stay from input to input: allocating
// them afresh was a good part of a short run.
class Queue {
  public:
    void clear() { head_ = count_ = 0; }
    bool empty() const { return count_ == 0; }
    void push(std::span<const std::uint8_t> bytes) {
        if (count_ == max_pending) return;
        slots_[(head_ + count_++) % max_pending].assign(bytes.begin(), bytes.end());
    }
    // Swaps the oldest datagram into `into`, whose old buffer takes its slot.
    void pop(Bytes& into) {
        std::swap(into, slots_[head_]);
        head_ = (head_ + 1) % max_pending;
        --count_;
    }

  private:
    std::array<Bytes, max_pending> slots_;
    std::size_t head_ = 0, count_ = 0;
};

Queue& fresh_queue(int which) {
    static std::array<Queue, 2> queues;
    queues[which].clear();
    return queues[which];
}

Bytes& taken_buffer(int which) {
    static std::array<Bytes, 2> buffers;
    return buffers[which];
}

struct World {
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1000);
    const Side& own = own_side();
    const Side& other = other_side();
    Engine ours = make(own, other);
    Engine peer = make(other, own);
    Queue& to_ours = fresh_queue(0);
    Queue& to_peer = fresh_queue(1);
    std::span<std::uint8_t> buffer = scratch();
    const config::Address sender = *config::Address::parse("192.0.2.1");
    // A handshake costs both engines several Diffie-Hellman steps: an input may force a
    // few and let time pass a few times (timers start handshakes too), enough for every
    // state; more only made long inputs slow.
    int forced_left = 3;
    int time_steps_left = 8;

    Engine make(const Side& self, const Side& remote) {
        engine::Settings settings;
        settings.private_key = self.secret;
        settings.peer = remote.public_key;
        settings.keepalive = 10;
        settings.wall = [this] {
            return std::chrono::system_clock::time_point{} +
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(
                       now.time_since_epoch());
        };
        auto made = Engine::create(std::move(settings));
        if (!made) std::abort();
        return std::move(*made);
    }

    static void keep(const Output& output, Queue& into) {
        if (output.kind == Kind::network) into.push(output.bytes);
    }

    // Hands a datagram to an engine, then what it had queued.
    void deliver(Engine& engine, std::span<const std::uint8_t> datagram, Queue& replies) {
        keep(engine.decapsulate(datagram, sender, now, buffer), replies);
        for (int i = 0; i < 8; ++i) {
            auto queued = engine.decapsulate({}, sender, now, buffer);
            if (queued.kind == Kind::done) break;
            keep(queued, replies);
        }
    }

    // The peer answers whatever reached it, unchanged.
    void settle_peer() {
        Bytes& datagram = taken_buffer(0);
        while (!to_peer.empty()) {
            to_peer.pop(datagram);
            deliver(peer, datagram, to_ours);
        }
    }

    static Bytes packet(Script& script) {
        Bytes body = script.bytes(script.byte());
        Bytes packet(20 + body.size(), 0);
        packet[0] = (script.byte() & 1) ? 0x60 : 0x45;
        packet[2] = static_cast<std::uint8_t>(packet.size() >> 8);
        packet[3] = static_cast<std::uint8_t>(packet.size());
        std::copy(body.begin(), body.end(), packet.begin() + 20);
        return packet;
    }

    void step(Script& script) {
        switch (script.byte() % 8) {
            case 0:  // a datagram of the script's own bytes
                deliver(ours, script.bytes(script.byte()), to_peer);
                break;
            case 1:
                if (forced_left == 0) break;
                --forced_left;
                keep(peer.format_handshake_initiation(now, buffer, true), to_ours);
                break;
            case 2:
                if (forced_left == 0) break;
                --forced_left;
                keep(ours.format_handshake_initiation(now, buffer, true), to_peer);
                break;
            case 3:
                keep(peer.encapsulate(packet(script), now, buffer), to_ours);
                break;
            case 4:
                keep(ours.encapsulate(packet(script), now, buffer), to_peer);
                break;
            case 5: {  // time passes; both engines run their timers
                const auto passed = std::chrono::milliseconds(script.byte()) * 1000 +
                                    std::chrono::milliseconds(script.byte());
                if (time_steps_left == 0) break;
                --time_steps_left;
                now += passed;
                keep(ours.update_timers(now, buffer), to_peer);
                keep(peer.update_timers(now, buffer), to_ours);
                break;
            }
            case 6: {
                const std::uint8_t load = script.byte();
                ours.set_under_load(load & 1);
                peer.set_under_load(load & 2);
                break;
            }
            case 7: {  // the next genuine datagram reaches us, maybe changed
                if (to_ours.empty()) break;
                Bytes& datagram = taken_buffer(1);
                to_ours.pop(datagram);
                const std::uint8_t at = script.byte(), flip = script.byte(), cut = script.byte();
                if (at < datagram.size()) datagram[at] ^= flip;
                if (cut < datagram.size() && (cut & 0x80)) datagram.resize(cut & 0x7f);
                deliver(ours, datagram, to_peer);
                break;
            }
        }
        settle_peer();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kestrovan_wireguard::fuzz::use_openssl_pool();
    static const bool ready =
        randombytes_set_implementation(&fuzz_random) == 0 && sodium_init() >= 0;
    if (!ready) std::abort();
    restart_random();
    World world;
    Script script{data, size};
    for (int steps = 0; steps < 64 && !script.done(); ++steps) world.step(script);
    (void)world.ours.stats();
    return 0;
}
