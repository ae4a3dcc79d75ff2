// Engine throughput and handshake cost in process, and a handshake round trip and TCP
// throughput against wireguard-go in test-made namespaces (those need root).
#include <benchmark/benchmark.h>

#include <kestrovan/support/runtime.hpp>
#include <kestrovan/wireguard/engine.hpp>
#include <kestrovan/wireguard/transport.hpp>

#include <sodium.h>
#include <asio/co_spawn.hpp>
#include <asio/ip/udp.hpp>
#include <asio/use_future.hpp>

#include <thread>
#include <vector>

#include "../tests/interop/peer_namespace.hpp"
#include "../tests/interop/tcp_server.hpp"

namespace {

using namespace std::chrono_literals;
using kestrovan_wireguard::PublicKey;
using kestrovan_wireguard::SecretKey;
using kestrovan_wireguard::engine::Clock;
using kestrovan_wireguard::engine::Engine;
using kestrovan_wireguard::engine::Kind;
using kestrovan_wireguard::engine::Settings;
using kestrovan_wireguard::testing_support::PeerNamespace;
using kestrovan_wireguard::testing_support::PeerOptions;
using kestrovan_wireguard::testing_support::TcpServer;
using Bytes = std::vector<std::uint8_t>;

struct Keys {
    SecretKey secret;
    PublicKey public_key{};
    Keys() {
        randombytes_buf(secret.data(), 32);
        crypto_scalarmult_curve25519_base(public_key.data(), secret.data());
    }
};

Engine make(const Keys& own, const PublicKey& peer) {
    Settings settings;
    settings.private_key = own.secret;
    settings.peer = peer;
    return *Engine::create(std::move(settings));
}

// Sets only the version and header length (0x45: IPv4, five 32-bit words) and the total length,
// big-endian: 1420 is 0x058C, so bytes 2 and 3 become 0x05 and 0x8C. The rest stays 0x5A,
// addresses and checksum included. The size must be at least 4.
Bytes ipv4(std::size_t size) {
    Bytes packet(size, 0x5A);
    packet[0] = 0x45;
    packet[2] = static_cast<std::uint8_t>(size >> 8);
    packet[3] = static_cast<std::uint8_t>(size);
    return packet;
}

// Two engines with a session between them.
struct Pair {
    // Declared before the engines because members are initialised in declaration order and make
    // reads both key pairs.
    Keys a, b;
    Engine alice = make(a, b.public_key);
    Engine bob = make(b, a.public_key);
    Bytes buffer = Bytes(65536);
    Clock::time_point now = Clock::now();

    // Runs the handshake through: alice's initiation, bob's response, then alice's keepalive. The
    // last step matters because a WireGuard responder may not send on a new session until a packet
    // from the initiator confirms it.
    Pair() {
        const auto initiation = alice.format_handshake_initiation(now, buffer);
        // Each output points into buffer, which the next call writes to, so the message is copied
        // before the other engine reads it.
        const Bytes first(initiation.bytes.begin(), initiation.bytes.end());
        const auto response = bob.decapsulate(first, std::nullopt, now, buffer);
        const Bytes second(response.bytes.begin(), response.bytes.end());
        const auto keepalive = alice.decapsulate(second, std::nullopt, now, buffer);
        const Bytes third(keepalive.bytes.begin(), keepalive.bytes.end());
        bob.decapsulate(third, std::nullopt, now, buffer);
    }
};

void Seal(benchmark::State& state) {
    Pair pair;
    const Bytes packet = ipv4(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // The time passed in stays at the moment of the handshake, so the session does not age
        // however many iterations run.
        benchmark::DoNotOptimize(pair.alice.encapsulate(packet, pair.now, pair.buffer));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(Seal)->Arg(64)->Arg(1280)->Arg(1420);

void SealOpen(benchmark::State& state) {
    Pair pair;
    const Bytes packet = ipv4(static_cast<std::size_t>(state.range(0)));
    // Kept apart from pair.buffer: the sealed message is still being read here while bob writes
    // the opened packet there.
    Bytes sealed(65536);
    for (auto _ : state) {
        const auto out = pair.alice.encapsulate(packet, pair.now, sealed);
        const auto in = pair.bob.decapsulate(out.bytes, std::nullopt, pair.now, pair.buffer);
        if (in.kind != Kind::tunnel_v4) state.SkipWithError("packet not delivered");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(SealOpen)->Arg(64)->Arg(1280)->Arg(1420);

// Initiation, response and the confirming keepalive, both sides' work.
void HandshakeInProcess(benchmark::State& state) {
    Keys a, b;
    auto now = Clock::now();
    Settings settings;
    settings.private_key = a.secret;
    settings.peer = b.public_key;
    // Timestamps follow the simulated clock, so each initiation is newer than the last.
    const auto start = std::chrono::system_clock::now();
    const auto origin = now;
    // Captures now by reference, so the wall clock moves with the simulated one: in the third
    // iteration now is 300 ms past origin and this gives start + 300 ms. The captured locals must
    // outlive alice, whose settings hold the function.
    settings.wall = [&] {
        return start +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(now - origin);
    };
    Engine alice = *Engine::create(std::move(settings));
    Engine bob = make(b, a.public_key);
    Bytes buffer(65536);
    for (auto _ : state) {
        now += 100ms;  // slower than the responder takes for load
        const auto initiation = alice.format_handshake_initiation(now, buffer, true);
        const Bytes first(initiation.bytes.begin(), initiation.bytes.end());
        const auto response = bob.decapsulate(first, std::nullopt, now, buffer);
        const Bytes second(response.bytes.begin(), response.bytes.end());
        const auto keepalive = alice.decapsulate(second, std::nullopt, now, buffer);
        // Alice answers a valid response with a keepalive to send, so another kind means the
        // handshake did not complete. The timed work ends here; bob does not open the keepalive.
        if (keepalive.kind != Kind::network) state.SkipWithError("handshake failed");
    }
}
BENCHMARK(HandshakeInProcess);

// The peer namespace with wireguard-go, made once for the benchmarks that need it.
struct Peer {
    PeerNamespace net;
    Keys ours;
    std::string why;
    bool ready = false;
    Peer() {
        if (auto unavailable = PeerNamespace::unavailable()) {
            why = *unavailable;
            return;
        }
        PeerOptions options;
        options.our_public = ours.public_key;
        // The && stops at the first step that fails, and both steps are given why to explain a
        // failure in the benchmarks' skip message.
        ready = net.create(why) && net.start_peer(options, why);
    }
};

Peer& peer() {
    // Built on first use, so a run limited to the in-process benchmarks makes no namespaces. Later
    // calls share the instance, even after a failed setup, which isn't tried again.
    static Peer instance;
    return instance;
}

// One handshake round trip with wireguard-go over UDP.
void HandshakeWithWireguardGo(benchmark::State& state) {
    Peer& p = peer();
    if (!p.ready) {
        state.SkipWithError(("needs root and namespaces: " + p.why).c_str());
        return;
    }
    asio::io_context io;
    // Empty until inside_ours runs, because a Linux socket belongs to the network namespace it is
    // opened in. It keeps that namespace, so the loop below can use it from outside.
    std::optional<asio::ip::udp::socket> socket;
    p.net.inside_ours([&] {
        socket.emplace(io, asio::ip::udp::v4());
        socket->connect(
            {asio::ip::make_address(PeerNamespace::peer_underlay), PeerNamespace::peer_port});
    });
    Engine engine = make(p.ours, p.net.peer_public());
    Bytes buffer(65536);
    Bytes received(65536);
    for (auto _ : state) {
        const auto initiation = engine.format_handshake_initiation(Clock::now(), buffer, true);
        socket->send(asio::buffer(initiation.bytes.data(), initiation.bytes.size()));
        const std::size_t size = socket->receive(asio::buffer(received));
        const auto result =
            engine.decapsulate(std::span(received).first(size), std::nullopt, Clock::now(), buffer);
        if (result.kind != Kind::network) state.SkipWithError("no handshake response");
        // Keeps the wait out of the measured time; over 40 iterations it adds up to one second.
        state.PauseTiming();
        std::this_thread::sleep_for(25ms);  // wireguard-go refuses initiations 20 ms apart
        state.ResumeTiming();
    }
}
BENCHMARK(HandshakeWithWireguardGo)->Unit(benchmark::kMicrosecond)->Iterations(40);

// Bytes through a tunnel stream to (range 0) or from (range 1) a server behind wireguard-go.
void TcpThroughTunnel(benchmark::State& state) {
    const bool download = state.range(0) == 1;
    Peer& p = peer();
    if (!p.ready) {
        state.SkipWithError(("needs root and namespaces: " + p.why).c_str());
        return;
    }
    constexpr std::size_t total = 8 << 20;
    TcpServer server;
    bool listening = false;
    const unsigned short port = download ? 2301 : 2300;
    // The listening socket has to be opened in the peer's namespace, where the tunnel address is.
    // It stays there, so serve can be called from outside.
    p.net.inside_peer([&] { listening = server.listen(PeerNamespace::peer_tunnel, port); });
    if (!listening) {
        state.SkipWithError("server did not start");
        return;
    }
    server.serve([download](int client) {
        std::vector<char> buffer(65536);
        if (download) {
            // Offers whole 64 KiB blocks, so after a short write it may send a little more than
            // total; the client stops reading once it has seen total.
            for (std::size_t sent = 0; sent < total;) {
                const ssize_t wrote = ::write(client, buffer.data(), buffer.size());
                if (wrote <= 0) return;
                sent += static_cast<std::size_t>(wrote);
            }
            return;
        }
        // Answers only after total bytes have arrived, so the client's time covers delivery and
        // not just the filling of send buffers.
        std::size_t seen = 0;
        while (seen < total) {
            const ssize_t got = ::read(client, buffer.data(), buffer.size());
            if (got <= 0) return;
            seen += static_cast<std::size_t>(got);
        }
        (void)::write(client, "k", 1);
    });
    std::optional<kestrovan::support::Runtime> runtime;
    // Made inside our namespace because a Linux thread inherits the network namespace of the
    // thread that starts it; threads started here open their sockets there.
    p.net.inside_ours([&] { runtime.emplace(1, 1); });
    char text[64];
    sodium_bin2base64(text, sizeof text, p.ours.secret.data(), 32, sodium_base64_VARIANT_ORIGINAL);
    char peer_text[64];
    sodium_bin2base64(peer_text, sizeof peer_text, p.net.peer_public().data(), 32,
                      sodium_base64_VARIANT_ORIGINAL);
    auto config = kestrovan_wireguard::config::Config::parse(
        std::string("[Interface]\nPrivateKey = ") + text +
        "\nAddress = 10.200.2.1/32\n[Peer]\nPublicKey = " + peer_text +
        "\nAllowedIPs = 10.200.2.0/24\nEndpoint = 10.200.1.2:51820\n");
    int round = 0;
    for (auto _ : state) {
        // Each round asks for a tunnel under a new name: bench-0, bench-1, bench-2. The request
        // and the connect run inside the timed loop, so the result covers them as well as the
        // transfer.
        const std::string key = "bench-" + std::to_string(round++);
        // Blocks the benchmark thread until the coroutine ends, so key, config and the other
        // locals it captures by reference stay alive while it runs.
        const bool ok =
            asio::co_spawn(
                runtime->executor(),
                [&]() -> asio::awaitable<bool> {
                    auto tunnel = co_await kestrovan_wireguard::shared(key, *config);
                    if (!tunnel) co_return false;
                    auto stream = co_await (*tunnel)->connect(
                        {*kestrovan_wireguard::config::Address::parse(PeerNamespace::peer_tunnel),
                         port});
                    if (!stream) co_return false;
                    if (download) {
                        std::vector<std::byte> in(65536);
                        for (std::size_t seen = 0; seen < total;) {
                            auto got = co_await stream->read(in);
                            if (!got || *got == 0) co_return false;
                            seen += *got;
                        }
                        co_return true;
                    }
                    std::vector<std::byte> chunk(65536, std::byte{0x42});
                    for (std::size_t sent = 0; sent < total;) {
                        // Cuts the last chunk so that exactly total bytes go out: if the first
                        // write took only 1000 bytes and the next 127 took 65536 each, the last
                        // one offers 64536.
                        auto wrote = co_await stream->write(
                            std::span(chunk).first(std::min(chunk.size(), total - sent)));
                        if (!wrote) co_return false;
                        sent += *wrote;
                    }
                    std::byte reply{};
                    auto got = co_await stream->read(std::span(&reply, 1));
                    co_return got&&* got == 1;
                },
                asio::use_future)
                .get();
        if (!ok) state.SkipWithError("transfer failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
    runtime->shutdown();
}
// Wall time is used because the work happens on other threads while the benchmark thread waits for
// the future; its own CPU time would leave that work out.
BENCHMARK(TcpThroughTunnel)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
