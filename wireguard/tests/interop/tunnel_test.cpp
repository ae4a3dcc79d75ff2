// TCP streams through our tunnel (engine and user-space stack) to servers behind wireguard-go.
#include <gtest/gtest.h>

#include <kestrovan/support/runtime.hpp>
#include <kestrovan/support/testing/held_name_server.hpp>
#include <kestrovan/wireguard/transport.hpp>

#include <sodium.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/address.hpp>
#include <asio/use_future.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <asio/steady_timer.hpp>

#include "peer_namespace.hpp"
#include "tcp_server.hpp"

namespace tunnel_test {

namespace {

using namespace std::chrono_literals;
using kestrovan::support::Result;
using kestrovan::support::testing::HeldNameServer;
using kestrovan_wireguard::config::Address;
using kestrovan_wireguard::config::Config;
using kestrovan_wireguard::testing_support::PeerNamespace;
using kestrovan_wireguard::testing_support::PeerOptions;
using kestrovan_wireguard::testing_support::TcpServer;
using kestrovan_wireguard::transport::Stream;
using kestrovan_wireguard::transport::Target;
using kestrovan_wireguard::transport::Tunnel;

// Encodes exactly 32 bytes, the size of the private and public keys passed in, so `bytes` must
// point to at least that many. The buffer's size counts the closing zero: 44 characters and one
// more, 45 in all.
std::string base64(const std::uint8_t* bytes) {
    char out[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(out, sizeof out, bytes, 32, sodium_base64_VARIANT_ORIGINAL);
    return out;
}

// Writes all of `bytes`; a failure is left in `error`.
asio::awaitable<void> write_all(Stream& stream, std::string bytes,
                                std::shared_ptr<std::string> error) {
    // Points into the coroutine's own copy of `bytes`, which lives in its frame, so a detached run
    // can outlast the caller's string. `stream` is only a reference and has to stay alive until
    // the writing is over.
    const auto* data = reinterpret_cast<const std::byte*>(bytes.data());
    for (std::size_t at = 0; at < bytes.size();) {
        // One write may take only part of what it is offered, so each pass offers the rest from
        // `at` onwards and moves on by the count taken.
        auto wrote = co_await stream.write(std::span(data + at, bytes.size() - at));
        if (!wrote) {
            *error = wrote.error().message();
            co_return;
        }
        at += *wrote;
    }
}

// Gives each test its own pair of namespaces, a running wireguard-go, a TCP server and a runtime.
// A test first calls `serve` to listen on the peer's side, then `run` with a coroutine that opens
// a tunnel from `config` and connects to `target`. Test names and ports are free to repeat between
// tests because googletest builds a new fixture for each one.
class TunnelInterop : public testing::Test {
  protected:
    // A machine that cannot make namespaces skips the test; once they exist, a peer or runtime
    // that does not start is a failure. The order matters: the peer needs our public key to be
    // configured, and the runtime needs our namespace.
    void SetUp() override {
        if (auto why = PeerNamespace::unavailable()) GTEST_SKIP() << "skipped: " << *why;
        std::string why;
        if (!net_.create(why)) GTEST_SKIP() << "skipped: cannot create namespaces: " << why;
        kestrovan_wireguard::SecretKey secret;
        randombytes_buf(secret.data(), 32);
        // The public half is computed from the 32 random bytes, and the same bytes go into the
        // profile as base64. The multiplication clamps its own copy of the scalar, so the raw
        // bytes can be written out as they are.
        crypto_scalarmult_curve25519_base(public_.data(), secret.data());
        private_text_ = base64(secret.data());
        PeerOptions options;
        // `our_endpoint` stays unset, so the peer does not know where to reach us and the first
        // handshake has to come from our tunnel.
        options.our_public = public_;
        ASSERT_TRUE(net_.start_peer(options, why)) << why;
        // The runtime's threads are born inside our namespace, so are the tunnel's sockets.
        ASSERT_TRUE(net_.inside_ours([&] { runtime_.emplace(1, 1); }));
    }

    void TearDown() override {
        // googletest also calls this after a skipped or failed SetUp, when `runtime_` is still
        // empty. The slow lookup test shuts the runtime down itself, so this can be the second
        // call.
        if (runtime_) runtime_->shutdown();
    }

    // Every call gives the same identity and peer, so two profiles made from it compete for one
    // identity. The addresses are written out and must match the tunnel and underlay constants of
    // PeerNamespace for index 0. AllowedIPs covers the peer's two tunnel addresses and leaves out
    // targets such as 10.201.0.1.
    Config config() {
        auto parsed = Config::parse(
            "[Interface]\nPrivateKey = " + private_text_ +
            "\nAddress = 10.200.2.1/32, fd00:200::1/128\n[Peer]\nPublicKey = " +
            base64(net_.peer_public().data()) +
            "\nAllowedIPs = 10.200.2.0/24, fd00:200::/64\nEndpoint = 10.200.1.2:51820\n");
        EXPECT_TRUE(parsed) << parsed.error();
        return *parsed;
    }

    template <class F>
    auto run(F task) {
        // Blocks the test's thread until the coroutine has finished and throws again whatever it
        // threw. That wait is what lets the tests' lambdas capture locals by reference; calling
        // this from a runtime thread could wait for itself.
        return asio::co_spawn(runtime_->executor(), std::move(task), asio::use_future).get();
    }

    bool serve(unsigned short port, TcpServer::Handler handler,
               const char* address = PeerNamespace::peer_tunnel) {
        bool listening = false;
        // A socket belongs to the namespace it was made in, so only `listen` has to run inside the
        // peer's; the accepting thread can then start from outside. `listening` stays false if the
        // namespace cannot be entered. The fixture has one server, so a test calls this once.
        net_.inside_peer([&] { listening = server_.listen(address, port); });
        if (listening) server_.serve(std::move(handler));
        return listening;
    }

    static Target target(unsigned short port) {
        return {*Address::parse(PeerNamespace::peer_tunnel), port};
    }

    // Members are destroyed in reverse order: the runtime goes first, then the server, which joins
    // its threads, and the namespaces last, when nothing of the test uses them any more. Keep
    // `net_` ahead of the other two.
    PeerNamespace net_;
    TcpServer server_;
    // Optional because its threads must be started by a thread that is inside our namespace, which
    // does not exist yet when the fixture is constructed.
    std::optional<kestrovan::support::Runtime> runtime_;
    kestrovan_wireguard::PublicKey public_{};
    std::string private_text_;
};

TEST_F(TunnelInterop, StreamEchoesThroughTheTunnel) {
    ASSERT_TRUE(serve(2222, TcpServer::echo));
    // The repeating alphabet makes lost or swapped pieces show up in the comparison, unless they
    // shift the text by a multiple of 26. The amount is many times the 16384 bytes the echo server
    // reads at once.
    std::string sent(200'000, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 26);
    const std::string echoed = run([&]() -> asio::awaitable<std::string> {
        auto tunnel = co_await kestrovan_wireguard::shared("profile-echo", config());
        if (!tunnel) co_return "shared: " + tunnel.error();
        auto stream = co_await (*tunnel)->connect(target(2222));
        if (!stream) co_return "connect: " + stream.error();
        // Writing and reading run side by side, as a session's two directions do.
        auto writing = std::make_shared<std::string>();
        auto executor = co_await asio::this_coro::executor;
        // The echo server stops reading while its own write is blocked. If we sent everything
        // before reading, both directions could fill up and wait for each other, so the writing
        // gets a coroutine of its own. It reports a failure through the shared string, since a
        // detached coroutine has no one to return to.
        asio::co_spawn(executor, write_all(*stream, sent, writing), asio::detached);
        std::string back;
        std::vector<std::byte> buffer(8192);
        while (back.size() < sent.size()) {
            auto got = co_await stream->read(buffer);
            // An error and an early end of stream are treated alike; the text of a failed write is
            // added, as that is the likely cause.
            if (!got || *got == 0) co_return "read ended early " + *writing;
            back.append(reinterpret_cast<const char*>(buffer.data()), *got);
        }
        co_return back;
    });
    // On failure the coroutine returns a short message in place of the data, so the sizes differ
    // and the start of the text tells why. The next check uses EXPECT_TRUE so that a mismatch does
    // not print both 200,000 byte strings.
    ASSERT_EQ(echoed.size(), sent.size()) << echoed.substr(0, 200);
    EXPECT_TRUE(echoed == sent);
}

TEST_F(TunnelInterop, ServerClosingAfterDataGivesDataThenEndOfStream) {
    // The handler returns right after writing, and the server then shuts the connection down, so
    // the data is followed at once by an orderly end.
    ASSERT_TRUE(serve(2223, [](int client) {
        const char text[] = "goodbye from the peer";
        (void)::write(client, text, sizeof text - 1);
    }));
    const std::string outcome = run([&]() -> asio::awaitable<std::string> {
        auto tunnel = co_await kestrovan_wireguard::shared("profile-close", config());
        if (!tunnel) co_return "shared: " + tunnel.error();
        auto stream = co_await (*tunnel)->connect(target(2223));
        if (!stream) co_return "connect: " + stream.error();
        std::string text;
        std::vector<std::byte> buffer(4096);
        for (;;) {
            auto got = co_await stream->read(buffer);
            if (!got) co_return "read: " + got.error().message();
            // A read of zero bytes is the end of the stream, and the "|end" mark proves it was
            // seen. A reset would give "read: ..." instead, and any text already received would
            // not be reported.
            if (*got == 0) co_return text + "|end";
            text.append(reinterpret_cast<const char*>(buffer.data()), *got);
        }
    });
    EXPECT_EQ(outcome, "goodbye from the peer|end");
}

TEST_F(TunnelInterop, RefusedPortAndOutsideAllowedIps) {
    const std::string outcome = run([&]() -> asio::awaitable<std::string> {
        auto tunnel = co_await kestrovan_wireguard::shared("profile-refused", config());
        if (!tunnel) co_return "shared: " + tunnel.error();
        auto refused = co_await (*tunnel)->connect(target(2299));
        auto outside = co_await (*tunnel)->connect({*Address::parse("10.201.0.1"), 22});
        auto v6 = co_await (*tunnel)->connect({*Address::parse("fd01::1"), 22});
        co_return (refused ? "open" : refused.error()) + "|" +
            (outside ? "open" : outside.error()) + "|" + (v6 ? "open" : v6.error());
    });
    EXPECT_EQ(outcome,
              "WireGuard transport is unavailable|The server IP is outside WireGuard "
              "AllowedIPs|The server IP is outside WireGuard AllowedIPs");
}

TEST_F(TunnelInterop, CheckSeesTheHandshakeResponse) {
    const auto status =
        run([&]() -> asio::awaitable<std::optional<kestrovan_wireguard::transport::CheckStatus>> {
            auto tunnel = co_await kestrovan_wireguard::shared("profile-check", config());
            if (!tunnel) co_return std::nullopt;
            const auto executor = co_await asio::this_coro::executor;
            kestrovan_wireguard::transport::CheckRequest request{
                kestrovan::support::OneShot<kestrovan_wireguard::transport::CheckStatus>(executor),
                // Nobody reads the progress here.
                kestrovan::support::queue::make_queue<kestrovan_wireguard::transport::CheckStatus>(
                    executor, 2)
                    .first,
                {},
                8s};
            // Copied before the request is handed over: the final status put into the request's
            // OneShot is received through this copy.
            auto result = request.result;
            if (!co_await (*tunnel)->submit(request)) co_return std::nullopt;
            co_return co_await result.receive();
        });
    // An empty status stands for three cases: the tunnel was not made, the request was not
    // accepted, or the result closed without a value.
    ASSERT_TRUE(status) << "no final status";
    EXPECT_TRUE(status->connected);
    EXPECT_TRUE(status->finished);
    // A WireGuard handshake initiation is 148 bytes long and its response 92. These are lower
    // bounds, so repeated initiations do not fail the test.
    EXPECT_GE(status->sent, 148u);
    EXPECT_GE(status->received, 92u);
}

TEST_F(TunnelInterop, SharedTableReusesAndRefusesIdentities) {
    const std::string outcome = run([&]() -> asio::awaitable<std::string> {
        auto first = co_await kestrovan_wireguard::shared("one", config());
        auto again = co_await kestrovan_wireguard::shared("one", config());
        auto other = co_await kestrovan_wireguard::shared("two", config());
        // Two calls with the same profile name and config must give the very same Tunnel object,
        // so the pointers are compared.
        std::string out = (first && again && first->get() == again->get()) ? "same" : "different";
        out += "|" + (other ? std::string("built") : other.error());
        // Both holders have to let go before the identity is free. That "two" is refused before
        // this and built after it shows that the table itself does not keep a tunnel alive.
        first->reset();
        again->reset();
        auto later = co_await kestrovan_wireguard::shared("two", config());
        out += "|" + (later ? std::string("built") : later.error());
        Config broken = config();
        broken.private_key = kestrovan_wireguard::SecretText("nonsense");
        // The config now has two faults, a bad key and a host name that cannot resolve. The
        // expected message is the one about the key, so that fault must be reported ahead of any
        // lookup failure.
        broken.endpoint = "unresolvable.invalid:51820";
        auto invalid = co_await kestrovan_wireguard::shared("three", broken);
        out += "|" + (invalid ? std::string("built") : invalid.error());
        co_return out;
    });
    EXPECT_EQ(outcome,
              "same|This WireGuard identity is already active in another profile|built|Invalid "
              "WireGuard key");
}

}  // namespace

namespace {

// What the server saw of one connection: the client's port and how reading ended.
struct Seen {
    // Guards both vectors, which the server's worker threads fill while the test reads them. The
    // handlers hold the struct through a shared_ptr, so it lives as long as any of them.
    std::mutex mutex;
    std::condition_variable changed;
    // The test that shuts down the writing stores the number of bytes received here instead of a
    // port.
    std::vector<unsigned short> ports;
    std::vector<int> endings;  // 0: end of stream, else errno
};

TEST_F(TunnelInterop, PortsCountUpAndReleasingAStreamResetsTheConnection) {
    auto seen = std::make_shared<Seen>();
    ASSERT_TRUE(serve(2224, [seen](int client) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        getpeername(client, reinterpret_cast<sockaddr*>(&peer), &size);
        {
            std::lock_guard lock(seen->mutex);
            seen->ports.push_back(ntohs(peer.sin_port));
        }
        seen->changed.notify_all();
        char byte;
        // The client never sends anything, so this blocks until the connection ends: 0 means an
        // orderly close, and -1 leaves ECONNRESET in errno after a reset.
        const ssize_t got = ::read(client, &byte, 1);
        std::lock_guard lock(seen->mutex);
        seen->endings.push_back(got == 0 ? 0 : errno);
        seen->changed.notify_all();
    }));
    const std::string outcome = run([&]() -> asio::awaitable<std::string> {
        auto tunnel = co_await kestrovan_wireguard::shared("profile-ports", config());
        if (!tunnel) co_return "shared: " + tunnel.error();
        auto first = co_await (*tunnel)->connect(target(2224));
        auto second = co_await (*tunnel)->connect(target(2224));
        if (!first || !second) co_return "failed";
        // Hold both until the server has seen them; releasing them then resets both.
        for (int i = 0; i < 200; ++i) {
            {
                // Polled with a timer, for at most about 2 seconds, because waiting on `changed`
                // would block a runtime thread. The lock is released before the coroutine
                // suspends.
                std::lock_guard lock(seen->mutex);
                if (seen->ports.size() == 2) break;
            }
            auto executor = co_await asio::this_coro::executor;
            asio::steady_timer pause(executor, 10ms);
            co_await pause.async_wait(asio::use_awaitable);
        }
        // Returning destroys the coroutine's locals, `second` and `first` before `tunnel`, and
        // this release is what the server must see as two resets.
        co_return "open";
    });
    ASSERT_EQ(outcome, "open");
    std::unique_lock lock(seen->mutex);
    // The condition is checked before waiting, so endings recorded earlier are not missed. The
    // lock stays held for the checks below.
    ASSERT_TRUE(seen->changed.wait_for(lock, 5s, [&] { return seen->endings.size() == 2; }));
    // Each connection is reported by its own thread, so the order of arrival is not fixed even
    // though the connections were opened one after the other.
    std::sort(seen->ports.begin(), seen->ports.end());
    EXPECT_EQ(seen->ports, (std::vector<unsigned short>{40001, 40002}));
    EXPECT_EQ(seen->endings, (std::vector<int>{ECONNRESET, ECONNRESET}));
}

TEST_F(TunnelInterop, SixtyFifthConnectionIsRefusedUntilOneIsReleased) {
    ASSERT_TRUE(serve(2225, TcpServer::echo));
    const std::string outcome = run([&]() -> asio::awaitable<std::string> {
        auto tunnel = co_await kestrovan_wireguard::shared("profile-limit", config());
        if (!tunnel) co_return "shared: " + tunnel.error();
        std::vector<Stream> streams;
        for (int i = 0; i < 64; ++i) {
            auto stream = co_await (*tunnel)->connect(target(2225));
            if (!stream) co_return "connection " + std::to_string(i) + ": " + stream.error();
            streams.push_back(std::move(*stream));
        }
        // The message is the same as for a port that refuses, so it does not prove the limit by
        // itself. The connection that opens after one release does: the server was listening all
        // along.
        auto refused = co_await (*tunnel)->connect(target(2225));
        std::string out = refused ? "65th open" : refused.error();
        streams.pop_back();
        // The worker removes the released connection on its next pass.
        auto executor = co_await asio::this_coro::executor;
        asio::steady_timer pause(executor, 100ms);
        co_await pause.async_wait(asio::use_awaitable);
        auto again = co_await (*tunnel)->connect(target(2225));
        out += "|" + (again ? std::string("open") : again.error());
        co_return out;
    });
    EXPECT_EQ(outcome, "WireGuard transport is unavailable|open");
}

}  // namespace

namespace {

using kestrovan_wireguard::transport::CheckRequest;
using kestrovan_wireguard::transport::CheckStatus;

// Keeps only the first half of the progress queue; the other half is dropped here, so a check made
// this way is followed through `result` alone.
CheckRequest check_request(asio::any_io_executor executor, std::chrono::milliseconds limit) {
    return CheckRequest{kestrovan::support::OneShot<CheckStatus>(executor),
                        kestrovan::support::queue::make_queue<CheckStatus>(executor, 2).first,
                        {},
                        limit};
}

TEST_F(TunnelInterop, CheckOnASilentPortFinishesUnconnectedAndCancelledGetsNothing) {
    const std::string outcome = run([&]() -> asio::awaitable<std::string> {
        Config silent = config();
        silent.endpoint = "10.200.1.2:51999";  // nothing listens: port-unreachable replies
        auto tunnel = co_await kestrovan_wireguard::shared("profile-silent", silent);
        if (!tunnel) co_return "shared: " + tunnel.error();
        const auto executor = co_await asio::this_coro::executor;

        auto cancelled = check_request(executor, 1s);
        // Cancelled before it is submitted, so `receive` must come back empty rather than wait for
        // a status; the outcome shows this as "closed".
        cancelled.token.cancel();
        auto cancelled_result = cancelled.result;
        co_await (*tunnel)->submit(cancelled);
        const auto nothing = co_await cancelled_result.receive();

        auto timed = check_request(executor, 1500ms);
        auto timed_result = timed.result;
        co_await (*tunnel)->submit(timed);
        // With no answer from the port, the status arrives when the 1500 ms run out: finished, but
        // not connected.
        const auto final = co_await timed_result.receive();
        if (!final) co_return "no final status";
        // The refusals did not end the worker: a second check is still served.
        auto again = check_request(executor, 300ms);
        auto again_result = again.result;
        co_await (*tunnel)->submit(again);
        const auto second = co_await again_result.receive();
        co_return std::string(nothing ? "status" : "closed") + "|" +
            (final->connected ? "connected" : "unconnected") + "|" +
            (final->finished ? "finished" : "running") + "|" + (second ? "served" : "gone");
    });
    EXPECT_EQ(outcome, "closed|unconnected|finished|served");
}

}  // namespace

namespace {

TEST_F(TunnelInterop, StreamOverIpv6InsideTheTunnel) {
    // Only the inner connection is IPv6. The tunnel's own datagrams still go to the IPv4 endpoint
    // from `config`.
    ASSERT_TRUE(serve(2226, TcpServer::echo, PeerNamespace::peer_tunnel6));
    const std::string outcome = run([&]() -> asio::awaitable<std::string> {
        auto tunnel = co_await kestrovan_wireguard::shared("profile-six", config());
        if (!tunnel) co_return "shared: " + tunnel.error();
        auto stream =
            co_await (*tunnel)->connect({*Address::parse(PeerNamespace::peer_tunnel6), 2226});
        if (!stream) co_return "connect: " + stream.error();
        const std::string text = "over six";
        auto wrote = co_await stream->write(
            std::span(reinterpret_cast<const std::byte*>(text.data()), text.size()));
        if (!wrote) co_return "write: " + wrote.error().message();
        std::string back;
        std::vector<std::byte> buffer(64);
        while (back.size() < text.size()) {
            auto got = co_await stream->read(buffer);
            if (!got || *got == 0) co_return "read ended: " + back;
            back.append(reinterpret_cast<const char*>(buffer.data()), *got);
        }
        co_return back;
    });
    EXPECT_EQ(outcome, "over six");
}

}  // namespace

namespace {

TEST_F(TunnelInterop, ShuttingDownTheWritingResetsTheWholeConnection) {
    auto seen = std::make_shared<Seen>();
    ASSERT_TRUE(serve(2227, [seen](int client) {
        char buffer[16];
        ssize_t got = 0;
        std::string text;
        while ((got = ::read(client, buffer, sizeof buffer)) > 0) text.append(buffer, got);
        std::lock_guard lock(seen->mutex);
        // Both values are pushed under one lock, so whoever finds an ending also finds the byte
        // count that belongs to it.
        seen->endings.push_back(got == 0 ? 0 : errno);
        seen->ports.push_back(static_cast<unsigned short>(text.size()));
        seen->changed.notify_all();
    }));
    const std::string outcome = run([&]() -> asio::awaitable<std::string> {
        auto tunnel = co_await kestrovan_wireguard::shared("profile-shutdown", config());
        if (!tunnel) co_return "shared: " + tunnel.error();
        auto stream = co_await (*tunnel)->connect(target(2227));
        if (!stream) co_return "connect: " + stream.error();
        const std::byte data[] = {std::byte{'h'}, std::byte{'i'}};
        (void)co_await stream->write(data);
        (void)co_await stream->shutdown();
        // The stream stays held; the shutdown alone ends the connection.
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard lock(seen->mutex);
                if (!seen->endings.empty()) break;
            }
            auto executor = co_await asio::this_coro::executor;
            asio::steady_timer pause(executor, 10ms);
            co_await pause.async_wait(asio::use_awaitable);
        }
        std::byte buffer[8];
        auto read = co_await stream->read(buffer);
        // A failed read also gives "still open", so the test passes only if our side sees a clean
        // end of stream while the server sees a reset.
        co_return read&&* read == 0 ? "end of stream" : "still open";
    });
    EXPECT_EQ(outcome, "end of stream");
    std::lock_guard lock(seen->mutex);
    ASSERT_EQ(seen->endings.size(), 1u);
    EXPECT_EQ(seen->endings[0], ECONNRESET);  // a reset, not a FIN
    EXPECT_EQ(seen->ports[0], 2u);            // the bytes before the shutdown arrived
}

}  // namespace

namespace {

// Opens a stream, sends `text` and reads as many bytes back.
asio::awaitable<std::string> echo_once(std::shared_ptr<Tunnel> tunnel, Target target,
                                       std::string text) {
    // All parameters are taken by value, so this can run detached. Failures come back as text in
    // place of the echo, and callers compare the result with what they sent. It writes everything
    // before reading, which suits short texts only.
    auto stream = co_await tunnel->connect(target);
    if (!stream) co_return "connect: " + stream.error();
    auto error = std::make_shared<std::string>();
    co_await write_all(*stream, text, error);
    if (!error->empty()) co_return "write: " + *error;
    std::string back;
    std::vector<std::byte> buffer(256);
    while (back.size() < text.size()) {
        auto got = co_await stream->read(buffer);
        if (!got || *got == 0) co_return "read ended early";
        back.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    co_return back;
}

}  // namespace

// A firewall on the peer's side rejects our datagrams for a while with ICMP
// "administratively prohibited" (a hard error on our socket); once the rule is lifted,
// the same tunnel carries new connections again.
TEST_F(TunnelInterop, AnAdministrativelyProhibitedRejectDoesNotEndTheTunnel) {
    ASSERT_TRUE(serve(2222, TcpServer::echo));
    std::shared_ptr<Tunnel> tunnel;
    const std::string before = run([&]() -> asio::awaitable<std::string> {
        auto made = co_await kestrovan_wireguard::shared("profile-prohibited", config());
        if (!made) co_return "shared: " + made.error();
        // Kept outside the coroutine so that all three phases use the same tunnel; otherwise it
        // would be released when this run returns.
        tunnel = *made;
        co_return co_await echo_once(tunnel, target(2222), "before");
    });
    ASSERT_EQ(before, "before");

    // Our UDP to the peer now meets a prohibiting rule ahead of local delivery; with
    // forwarding on, the peer answers ICMP type 3 code 13.
    const std::string rejecting =
        "sh -c 'sysctl -qw net.ipv4.ip_forward=1 && "
        "ip rule add pref 10 lookup local && ip rule del pref 0 && "
        "ip rule add pref 5 from " +
        std::string(PeerNamespace::our_underlay) + " ipproto udp prohibit'";
    // Rules are tried from the lowest number up, and local delivery normally sits at 0, where
    // nothing can precede it. It is added again at 10 before the one at 0 is removed, so it never
    // lapses, and the prohibiting rule at 5 then comes first. That rule matches only UDP from our
    // underlay address.
    ASSERT_EQ(net_.run_in_peer(rejecting), 0);
    // Exits with 0 once the peer's namespace has counted at least one outgoing "destination
    // unreachable" message. The dollar sign is escaped because the awk program stands in double
    // quotes inside the inner shell.
    const std::string rejected_count =
        "sh -c 'test \"$(nstat -az IcmpOutDestUnreachs | awk \"/IcmpOutDestUnreachs/ {print "
        "\\$2}\")\" -gt 0'";
    // A connection attempt sends datagrams into the reject; it does not complete meanwhile.
    bool reject_seen = false;
    const std::string during = run([&]() -> asio::awaitable<std::string> {
        auto executor = co_await asio::this_coro::executor;
        auto opening = std::make_shared<std::string>();
        asio::co_spawn(
            executor,
            [tunnel, opening]() -> asio::awaitable<void> {
                *opening = co_await echo_once(tunnel, target(2222), "during");
            },
            asio::detached);
        // Asks up to 100 times with 50 ms between, so a missing reject ends the wait after 5
        // seconds plus the time the commands take.
        for (int i = 0; i < 100 && !reject_seen; ++i) {
            asio::steady_timer pause(executor, 50ms);
            co_await pause.async_wait(asio::use_awaitable);
            reject_seen = net_.run_in_peer(rejected_count) == 0;
        }
        // Let the ICMP error reach our socket's pending receive.
        asio::steady_timer settle(executor, 200ms);
        co_await settle.async_wait(asio::use_awaitable);
        // Still empty if the attempt is pending, or an error text if it failed; either differs
        // from "during". The attempt may go on after this run, which is why it owns copies of the
        // tunnel and the string.
        co_return *opening;
    });
    ASSERT_TRUE(reject_seen) << "the peer sent no ICMP reject";
    EXPECT_NE(during, "during");

    // Undoes the change in the order that keeps local delivery in place: the rule at 0 returns
    // before the one at 10 goes.
    ASSERT_EQ(net_.run_in_peer("sh -c 'ip rule del pref 5 && ip rule add pref 0 lookup local && "
                               "ip rule del pref 10'"),
              0);
    const std::string after = run([&]() -> asio::awaitable<std::string> {
        co_return co_await echo_once(tunnel, target(2222), "after");
    });
    EXPECT_EQ(after, "after");
    // Drops the test's reference while the runtime still runs; TearDown stops it afterwards.
    tunnel.reset();
}

namespace {

// The system's IPv4 name servers, when none is on this machine itself.
std::vector<std::string> remote_name_servers() {
    std::ifstream in("/etc/resolv.conf");
    std::vector<std::string> out;
    std::string word, address;
    while (in >> word) {
        if (word != "nameserver" || !(in >> address)) continue;
        asio::error_code error;
        auto parsed = asio::ip::make_address(address, error);
        if (error || !parsed.is_v4()) continue;
        // One loopback server empties the whole list, even after usable entries: its queries would
        // stay on this machine and never reach the peer's namespace. The caller skips the test on
        // an empty list, which a missing file gives too.
        if (parsed.is_loopback()) return {};
        out.push_back(address);
    }
    return out;
}

// Runs in the namespace of the calling thread and discards the output. Gives -1 when the shell
// could not be run or was ended by a signal.
int shell(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// A profile whose endpoint host name meets a name server that never answers: the lookup
// neither holds up another profile's tunnel nor outlives the caller's cancellation.
TEST_F(TunnelInterop, ASlowEndpointLookupIsCancellableAndKeepsNoOtherProfileWaiting) {
    const auto servers = remote_name_servers();
    if (servers.empty()) GTEST_SKIP() << "skipped: no remote IPv4 name server configured";
    // The name servers' addresses now live in the peer's namespace, where a socket takes
    // the queries and never answers; our lookups get there through the veth.
    std::vector<std::unique_ptr<HeldNameServer>> silent;
    for (const auto& server : servers) {
        // The address has to exist in the peer's namespace before the silent server can bind to
        // it, and the route has to exist in ours before the first lookup.
        ASSERT_EQ(net_.run_in_peer("ip addr add " + server + "/32 dev lo"), 0);
        ASSERT_EQ(shell("ip netns exec " + net_.our_namespace() + " ip route add " + server +
                        "/32 via " + net_.peer_underlay_address()),
                  0);
        net_.inside_peer([&] { silent.push_back(std::make_unique<HeldNameServer>(server)); });
        ASSERT_TRUE(silent.back()->bound()) << "could not bind a name server's port";
    }
    // Long enough that nothing here ends by the resolver giving up.
    ::setenv("RES_OPTIONS", "timeout:30 attempts:1", 1);

    // An identity of its own: a profile waits for another one's creation only when both
    // use the same identity.
    kestrovan_wireguard::SecretKey own;
    // The peer is never told this key. That does not matter, as this profile is not meant to get
    // past its name lookup.
    randombytes_buf(own.data(), 32);
    auto parsed = Config::parse(
        "[Interface]\nPrivateKey = " + base64(own.data()) +
        "\nAddress = 10.200.2.1/32\n[Peer]\nPublicKey = " + base64(net_.peer_public().data()) +
        "\nAllowedIPs = 10.200.2.0/24\n"
        "Endpoint = slow-endpoint.kestrovan-test.invalid:51820\n");
    ASSERT_TRUE(parsed) << parsed.error();
    Config slow = *parsed;
    kestrovan::support::CancellationToken stop;
    // Spawned directly instead of through `run`, which would block here. The coroutine refers to
    // `slow` and `stop`, so both must live until the future is ready.
    auto slow_open = asio::co_spawn(
        runtime_->executor(),
        [&]() -> asio::awaitable<std::string> {
            using namespace asio::experimental::awaitable_operators;
            auto opening = kestrovan_wireguard::shared("profile-slow-lookup", slow);
            auto stopping = stop.wait();
            // Whichever side finishes first cancels the other, but the result comes only when both
            // have ended. So "stopped" also shows that the pending `shared` call gave way to
            // cancellation.
            auto first = co_await (std::move(opening) || std::move(stopping));
            if (first.index() == 1) co_return "stopped";
            auto& opened = std::get<0>(first);
            co_return opened ? std::string("opened") : "failed: " + opened.error();
        },
        asio::use_future);

    // Another profile opens and carries data while the lookup is still waiting.
    ASSERT_TRUE(serve(2222, TcpServer::echo));
    const std::string other = run([&]() -> asio::awaitable<std::string> {
        auto made = co_await kestrovan_wireguard::shared("profile-beside-slow", config());
        if (!made) co_return "shared: " + made.error();
        co_return co_await echo_once(*made, target(2222), "beside");
    });
    EXPECT_EQ(other, "beside");
    EXPECT_EQ(slow_open.wait_for(0s), std::future_status::timeout)
        << "the lookup ended before the other profile opened";

    // Cancelling ends the wait at once, long before the resolver would give up.
    stop.cancel();
    // Ten seconds is generous for a cancellation, yet well under the resolver's 30, so giving up
    // cannot be mistaken for it. The check below does not leave the test, so the held lookups are
    // still answered if it fails.
    const bool ended = slow_open.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the lookup could not be cancelled";
    // The held lookup ends now, and the runtime's shutdown joins its thread while the name
    // servers still answer, instead of waiting out the resolver.
    for (const auto& server : silent) server->answer();
    EXPECT_EQ(slow_open.get(), "stopped");
    // Not left to TearDown, because `silent` is destroyed when the body ends. The environment
    // variable is removed only after the runtime's threads have stopped using it.
    runtime_->shutdown();
    ::unsetenv("RES_OPTIONS");
}

}  // namespace tunnel_test
