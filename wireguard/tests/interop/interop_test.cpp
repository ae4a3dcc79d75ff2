// Our engine against wireguard-go in a network namespace made by the test.
#include <gtest/gtest.h>

#include <kestrovan/support/delays.hpp>
#include <kestrovan/support/runtime.hpp>
#include <kestrovan/wireguard/engine.hpp>
#include <kestrovan/wireguard/udp_link.hpp>

#include <sodium.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "ip_packets.hpp"
#include "peer_namespace.hpp"

namespace interop_test {

namespace {

using namespace std::chrono_literals;
using kestrovan_wireguard::SecretKey;
using kestrovan_wireguard::engine::Engine;
using kestrovan_wireguard::engine::Kind;
using kestrovan_wireguard::engine::UdpLink;
using kestrovan_wireguard::testing_support::Echo;
using kestrovan_wireguard::testing_support::icmp_echo;
using kestrovan_wireguard::testing_support::Ip4;
using kestrovan_wireguard::testing_support::parse_echo;
using kestrovan_wireguard::testing_support::PeerNamespace;
using kestrovan_wireguard::testing_support::PeerOptions;

// Addresses inside the tunnel, not those of the veth pair that carries the UDP traffic. They have
// to agree with the tunnel addresses PeerNamespace configures, because the peer accepts inner
// packets only from its allowed addresses.
constexpr Ip4 ours = {10, 200, 2, 1};
constexpr Ip4 theirs = {10, 200, 2, 2};
// Fixed rather than chosen by the system, because start_peer writes it into the peer's
// configuration before open_link has opened the socket.
constexpr unsigned short our_port = 51821;

// The link delivers packets through received(), which stores them under mutex_ and signals
// arrived_; the test thread waits on that condition. Each test starts the peer first and then
// opens the link.
class Interop : public testing::Test {
  protected:
    void SetUp() override {
        // A missing tool or privilege skips the test instead of failing it. GTEST_SKIP returns
        // from SetUp, but TearDown still runs.
        if (auto why = PeerNamespace::unavailable()) GTEST_SKIP() << "skipped: " << *why;
        // Our own timers run ten times faster so that re-handshakes happen within seconds.
        kestrovan::support::set_delay_scale_for_tests(0.1);
        std::string why;
        if (!net_.create(why)) GTEST_SKIP() << "skipped: cannot create namespaces: " << why;
        randombytes_buf(secret_.data(), 32);
        // The public key has to be derived before start_peer, which passes it to the peer.
        crypto_scalarmult_curve25519_base(public_.data(), secret_.data());
    }

    void TearDown() override {
        // The link is null when SetUp was skipped. It is closed before the runtime that carries
        // its work, and the delay scale is put back because it is global and would affect later
        // tests.
        if (link_) link_->close();
        runtime_.shutdown();
        kestrovan::support::set_delay_scale_for_tests(1.0);
    }

    void start_peer(bool knows_us) {
        PeerOptions options;
        options.our_public = public_;
        // Without an endpoint the peer cannot start a handshake and learns our address from our
        // first message. With one it can begin by itself.
        if (knows_us) {
            options.our_endpoint =
                std::string(PeerNamespace::our_underlay) + ":" + std::to_string(our_port);
        }
        std::string why;
        ASSERT_TRUE(net_.start_peer(options, why)) << why;
    }

    void open_link() {
        kestrovan_wireguard::engine::Settings settings;
        settings.private_key = secret_;
        settings.peer = net_.peer_public();
        auto engine = Engine::create(std::move(settings));
        ASSERT_TRUE(engine);
        const asio::ip::udp::endpoint peer(asio::ip::make_address(PeerNamespace::peer_underlay),
                                           PeerNamespace::peer_port);
        // Holds an error to begin with, as the real value is assigned inside the lambda below.
        kestrovan::support::Result<std::shared_ptr<UdpLink>> opened =
            kestrovan::support::fail("not opened");
        // A socket belongs to the network namespace of the thread that creates it and stays there,
        // so only the opening has to happen inside ours.
        ASSERT_TRUE(net_.inside_ours([&] {
            opened = UdpLink::open(runtime_.executor(), std::move(*engine), peer, our_port,
                                   [this](Kind kind, std::span<const std::uint8_t> packet) {
                                       received(kind, packet);
                                   });
        }));
        ASSERT_TRUE(opened) << opened.error();
        link_ = *opened;
    }

    void received(Kind kind, std::span<const std::uint8_t> packet) {
        // 28 is a 20-byte IPv4 header plus 8 bytes of UDP header, and protocol 17 is UDP. A
        // datagram without payload is not recorded; it falls through to the echo parser, which
        // rejects it.
        if (kind == Kind::tunnel_v4 && packet.size() > 28 && packet[9] == 17) {
            std::lock_guard lock(mutex_);
            datagrams_.emplace_back(packet.begin() + 28, packet.end());
            arrived_.notify_all();
            return;
        }
        auto echo = kind == Kind::tunnel_v4 ? parse_echo(packet) : std::nullopt;
        if (!echo) return;
        std::lock_guard lock(mutex_);
        echoes_.push_back(*echo);
        arrived_.notify_all();
    }

    // Sends echo requests until the peer's kernel answers one, or the time is up.
    std::optional<Echo> ping(std::uint16_t id, std::chrono::milliseconds limit) {
        const std::vector<std::uint8_t> payload = {'k', 'e', 's', 't', 'r', 'o', 'v', 'a', 'n'};
        const auto end = std::chrono::steady_clock::now() + limit;
        for (std::uint16_t sequence = 1; std::chrono::steady_clock::now() < end; ++sequence) {
            link_->send(icmp_echo(ours, theirs, 8, id, sequence, payload));
            std::unique_lock lock(mutex_);
            // Waits without a predicate, so another packet or a spurious wakeup may end it early.
            // That only leads to a scan of the replies and another request. On a silent link a 5 s
            // limit allows about 17 requests.
            arrived_.wait_for(lock, 300ms);
            // echoes_ is never emptied, so each ping in a test needs an id of its own; otherwise a
            // reply to an earlier one would count.
            for (const auto& echo : echoes_) {
                if (echo.type == 0 && echo.id == id && echo.source == theirs) return echo;
            }
        }
        return std::nullopt;
    }

    PeerNamespace net_;
    kestrovan::support::Runtime runtime_{1, 1};
    SecretKey secret_;
    kestrovan_wireguard::PublicKey public_{};
    std::shared_ptr<UdpLink> link_;
    // Destroyed before link_ and runtime_, since members go in reverse order. TearDown must
    // therefore have stopped both, or a late packet would lock a mutex that no longer exists.
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Echo> echoes_;
    std::deque<std::string> datagrams_;
};

TEST_F(Interop, WeInitiateAndThePeerAnswersAnEcho) {
    start_peer(false);
    open_link();
    const auto reply = ping(0x4b31, 5s);
    ASSERT_TRUE(reply) << "no echo reply through wireguard-go";
    EXPECT_EQ(reply->destination, ours);
    EXPECT_EQ(std::string(reply->payload.begin(), reply->payload.end()), "kestrovan");
    // A lower bound, because the shortened timers may bring a further handshake before this line
    // is reached.
    EXPECT_GE(link_->handshakes(), 1u);
}

TEST_F(Interop, PeerInitiatesAndBothDirectionsCarry) {
    start_peer(true);
    open_link();
    // A datagram from the peer's side makes wireguard-go start the handshake; we respond.
    ASSERT_EQ(net_.run_in_peer("bash -c 'echo kestrovan-peer > /dev/udp/10.200.2.1/7777'"), 0);
    {
        // The inner scope releases the lock before ping() takes the same mutex, which would
        // otherwise deadlock. The predicate covers a datagram that arrived before the wait began.
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(arrived_.wait_for(lock, 5s, [&] { return !datagrams_.empty(); }))
            << "the peer's datagram did not come through the tunnel";
        // The newline is added by the shell's echo.
        EXPECT_EQ(datagrams_.front(), "kestrovan-peer\n");
    }
    EXPECT_EQ(link_->handshakes(), 1u);
    // The session the peer started carries our traffic too, without a handshake of our own.
    ASSERT_TRUE(ping(0x0404, 3s));
    EXPECT_EQ(link_->handshakes(), 1u);
}

TEST_F(Interop, NewHandshakeAfterThePeerRestarts) {
    start_peer(false);
    open_link();
    ASSERT_TRUE(ping(0x0101, 5s));
    // Ends the process but keeps the namespaces and the peer's keys, so the peer started below has
    // the same identity without the old session.
    net_.stop_peer();
    // With the peer gone our datagrams meet a closed port; the refusals must not end the link.
    for (std::uint16_t i = 0; i < 3; ++i) {
        // Nothing waits for this id; the packets only provoke the refusals.
        link_->send(icmp_echo(ours, theirs, 8, 0x0202, i, {}));
        std::this_thread::sleep_for(100ms);
    }
    start_peer(false);
    // Allows more time than the first ping, because our engine still holds the old session and has
    // to notice missing answers before it starts a new handshake.
    const auto reply = ping(0x0303, 10s);
    ASSERT_TRUE(reply) << "no echo reply after the peer restarted";
    EXPECT_TRUE(link_->serving());
    EXPECT_GE(link_->handshakes(), 2u);
}

}  // namespace

}  // namespace interop_test
