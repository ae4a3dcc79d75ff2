// SSH sessions of the SSH engine through our user-space tunnel to an OpenSSH sshd that
// listens on the tunnel address behind wireguard-go, in namespaces made by the test.
#include <gtest/gtest.h>

#include <kestrovan/ssh/pipeline.hpp>
#include <kestrovan/ssh/transport.hpp>
#include <kestrovan/support/delays.hpp>
#include <kestrovan/wireguard/transport.hpp>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <poll.h>
#include <unistd.h>

#include <filesystem>

#include "ssh_site.hpp"

namespace {

using namespace std::chrono_literals;
using kestrovan::support::Runtime;
using kestrovan_tunnel_ssh::testing::Site;
using kestrovan_tunnel_ssh::testing::TunnelSession;
namespace fs = std::filesystem;

constexpr const char* kProfile = "6f1c2a40-0d4e-4b8e-9a51-1d2c3b4a5e6f";
constexpr const char* kOtherProfile = "0b7e5d1a-2c3f-4e6a-8b9c-0d1e2f3a4b5c";

class SshTunnel : public testing::Test {
  protected:
    void SetUp() override {
        if (auto why = Site::unavailable()) GTEST_SKIP() << "skipped: " << *why;
        kestrovan::support::set_delay_scale_for_tests(1.0);
        std::string why;
        ASSERT_TRUE(site_.start(why, nullptr, peer_knows_us())) << why;
        char pattern[] = "/tmp/kestrovan-ssh-tunnel-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // The runtime's threads are born inside our namespace, so are the tunnel's sockets.
        ASSERT_TRUE(site_.net.inside_ours([&] { runtime_.emplace(2, 1); }));
    }

    void TearDown() override {
        if (runtime_) {
            EXPECT_TRUE(site_.settle(*runtime_)) << "a tunnel outlived its sessions";
            runtime_->shutdown();
        }
        kestrovan::support::set_delay_scale_for_tests(1.0);
        if (!folder_.empty()) fs::remove_all(folder_);
    }

    virtual bool peer_knows_us() const { return false; }

    // A session to the first site that reaches its shell and answers `echo`.
    void expect_shell(TunnelSession& session, const std::string& word) {
        ASSERT_TRUE(session.wait_connected()) << session.error();
        ASSERT_TRUE(session.type("echo " + word + "-''ok\n"));
        EXPECT_TRUE(session.wait_output(word + "-ok")) << session.output();
    }

    Site site_;
    fs::path folder_;
    std::optional<Runtime> runtime_;
};

// The peer knows our endpoint (fixed listen port), so it may start handshakes itself.
class SshTunnelPeerKnowsUs : public SshTunnel {
  protected:
    bool peer_knows_us() const override { return true; }
};

TEST_F(SshTunnel, ShellThroughTheTunnelAndTwoSessionsShareIt) {
    TunnelSession first(*runtime_, site_.options(kProfile, folder_));
    expect_shell(first, "hello");
    auto steps = first.steps();
    steps.resize(std::min<std::size_t>(steps.size(), 6));
    EXPECT_EQ(steps, (std::vector<std::string>{"wireguard", "verifying", "host_key",
                                               "authenticating", "opening", "connected"}));
    // The host key was remembered in the profile's own file.
    EXPECT_TRUE(fs::exists(folder_ / (std::string("known-hosts-wireguard-") + kProfile + ".json")));

    TunnelSession second(*runtime_, site_.options(kProfile, folder_));
    expect_shell(second, "second");
    // Same profile, no second host-key question, and only one tunnel for the identity.
    const auto second_steps = second.steps();
    EXPECT_EQ(std::count(second_steps.begin(), second_steps.end(), "host_key"), 0);
    auto probe = [&]() -> asio::awaitable<std::string> {
        auto getting = kestrovan_wireguard::shared("another-profile", site_.config());
        auto other = co_await std::move(getting);
        co_return other ? std::string("built") : other.error();
    };
    auto answered = asio::co_spawn(runtime_->executor(), probe(), asio::use_future);
    ASSERT_EQ(answered.wait_for(10s), std::future_status::ready) << "the tunnel table hangs";
    const std::string identity = answered.get();
    EXPECT_EQ(identity, "This WireGuard identity is already active in another profile");

    // Bulk output in both sessions at once keeps every byte in order.
    ASSERT_TRUE(first.type("seq 1 20000 | md5sum; echo sum-''done\n"));
    ASSERT_TRUE(second.type("seq 1 20000 | tail -n 1; echo tail-''done\n"));
    EXPECT_TRUE(first.wait_output("sum-done"));
    EXPECT_TRUE(second.wait_output("tail-done"));
    EXPECT_NE(second.output().find("20000"), std::string::npos);

    ASSERT_TRUE(first.type("exit 4\n"));
    ASSERT_TRUE(first.wait_finished());
    EXPECT_EQ(first.steps().back(), "closed");
    // The other session goes on after the first one's connection has gone.
    expect_shell(second, "still");
}

// Quitting the application stops the runtime under whatever still runs: a live session
// through a tunnel, busy with output, must then go down without a crash or a hang.
TEST_F(SshTunnel, StoppingTheRuntimeUnderALiveSessionEndsCleanly) {
    {
        TunnelSession session(*runtime_, site_.options(kProfile, folder_));
        expect_shell(session, "live");
        session.keep_output(false);
        ASSERT_TRUE(session.type("yes\n"));
        std::this_thread::sleep_for(200ms);
        runtime_->shutdown();
        session.runtime_gone();
    }
    runtime_.reset();
}

TEST_F(SshTunnel, TunnelFailuresEndTheConnectionWithTheirTexts) {
    struct Case {
        const char* name;
        std::string host;
        std::uint16_t port;
        const char* error;
    };
    const Case cases[] = {
        {"host name", "server.invalid", 2222,
         "WireGuard requires a server IP address, not a hostname."},
        {"outside AllowedIPs", "10.201.0.1", 2222, "ssh-vpn-unavailable"},
        {"IPv6 without an IPv6 address", "fd00:200::2", 2222, "ssh-vpn-unavailable"},
        {"refused port", site_.net.peer_tunnel, 2, "ssh-vpn-unavailable"},
    };
    for (const auto& c : cases) {
        auto options = site_.options(kProfile, folder_);
        options.host = c.host;
        options.port = c.port;
        TunnelSession session(*runtime_, std::move(options));
        ASSERT_TRUE(session.wait_finished()) << c.name;
        EXPECT_EQ(session.error(), c.error) << c.name;
        auto steps = session.steps();
        EXPECT_EQ(steps, (std::vector<std::string>{"wireguard", "error", "closed"})) << c.name;
    }
    // An address inside AllowedIPs that nobody answers: the open gives up at its limit
    // (20 seconds, run 20 times faster here) and the half-open connection is dropped.
    {
        kestrovan::support::set_delay_scale_for_tests(0.05);
        auto options = site_.options(kProfile, folder_);
        options.host = "10.200.2.77";
        TunnelSession session(*runtime_, std::move(options));
        ASSERT_TRUE(session.wait_finished());
        EXPECT_EQ(session.error(), "ssh-vpn-unavailable");
        kestrovan::support::set_delay_scale_for_tests(1.0);
    }
    // A broken profile key fails the same way, before anything is sent.
    auto options = site_.options(kOtherProfile, folder_);
    auto broken = site_.config();
    broken.private_key = kestrovan_wireguard::SecretText("not a key");
    options.opener = kestrovan_tunnel_ssh::opener(
        kOtherProfile, std::make_shared<const kestrovan_wireguard::config::Config>(broken));
    TunnelSession session(*runtime_, std::move(options));
    ASSERT_TRUE(session.wait_finished());
    EXPECT_EQ(session.error(), "ssh-vpn-unavailable");
}

TEST_F(SshTunnel, GuardEndsTheStreamThatTheSshLibraryHolds) {
    // The descriptor the SSH library would get: it carries the server's bytes, and releasing
    // the guard ends it while the descriptor is still open.
    auto open = [&]() -> asio::awaitable<std::optional<kestrovan_ssh::transport::Stream>> {
        auto executor = co_await asio::this_coro::executor;
        auto queues = kestrovan_ssh::make_session_queues(executor);
        auto options = site_.options(kProfile, folder_);
        auto connecting = kestrovan_ssh::transport::connect(options, queues.session);
        auto stream = co_await std::move(connecting);
        if (!stream) co_return std::nullopt;
        co_return std::move(*stream);
    };
    auto opened = asio::co_spawn(runtime_->executor(), open(), asio::use_future);
    ASSERT_EQ(opened.wait_for(10s), std::future_status::ready);
    auto stream = opened.get();
    ASSERT_TRUE(stream);
    auto fd = stream->io->take_native_socket();
    ASSERT_TRUE(fd);
    auto read_some = [&](int timeout_ms) -> std::string {
        pollfd ready{*fd, POLLIN, 0};
        if (::poll(&ready, 1, timeout_ms) != 1) return "(nothing)";
        char buffer[512];
        const ssize_t got = ::read(*fd, buffer, sizeof buffer);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "(end)";
    };
    EXPECT_EQ(read_some(5000).rfind("SSH-2.0-OpenSSH", 0), 0u);
    stream->guard.release();
    EXPECT_EQ(read_some(5000), "(end)");
    ::close(*fd);
    stream.reset();
}

TEST_F(SshTunnel, TwoProfilesToTwoPeersWithTheSameAddresses) {
    // The second peer has the same tunnel addresses and sshd port: in the one user-space
    // stack both connections would share a four-tuple unless the second takes another port.
    Site other(1);
    std::string why;
    ASSERT_TRUE(other.start(why, &site_)) << why;
    {
        TunnelSession first(*runtime_, site_.options(kProfile, folder_));
        TunnelSession second(*runtime_, other.options(kOtherProfile, folder_));
        expect_shell(first, "one");
        expect_shell(second, "two");
        // Each shell sees its own client port on 10.200.2.1.
        ASSERT_TRUE(first.type("echo \"at $SSH_CONNECTION\"\n"));
        ASSERT_TRUE(second.type("echo \"at $SSH_CONNECTION\"\n"));
        ASSERT_TRUE(first.wait_output("at 10.200.2.1 "));
        ASSERT_TRUE(second.wait_output("at 10.200.2.1 "));
        auto port_of = [](const std::string& output) {
            auto at = output.rfind("at 10.200.2.1 ");
            return output.substr(at + 14, output.find(' ', at + 14) - at - 14);
        };
        EXPECT_NE(port_of(first.output()), port_of(second.output()));
        // Each profile has its own known-hosts file and its own host key.
        EXPECT_TRUE(fs::exists(folder_ /
                               (std::string("known-hosts-wireguard-") + kOtherProfile + ".json")));
        ASSERT_TRUE(second.type("exit\n"));
        ASSERT_TRUE(second.wait_finished());
        // Once the second tunnel is gone, the first one's connection is still there.
        ASSERT_TRUE(other.settle(*runtime_));
        expect_shell(first, "alone");
    }
    EXPECT_TRUE(other.settle(*runtime_));
}

TEST_F(SshTunnel, PeerRestartMeansANewHandshakeAndSessionsGoOn) {
    // Our engine's timers run five times faster, so it re-handshakes within seconds.
    kestrovan::support::set_delay_scale_for_tests(0.2);
    TunnelSession session(*runtime_, site_.options(kProfile, folder_));
    expect_shell(session, "before");
    site_.net.stop_peer();
    // Keystrokes now meet a closed UDP port; the refusals must not end the tunnel.
    ASSERT_TRUE(session.type("echo during-''gap\n"));
    std::this_thread::sleep_for(500ms);
    std::string why;
    ASSERT_TRUE(site_.start_peer(why, false)) << why;
    EXPECT_TRUE(session.wait_output("during-gap", 20s)) << session.output();
    expect_shell(session, "after");
    TunnelSession fresh(*runtime_, site_.options(kProfile, folder_));
    expect_shell(fresh, "fresh");
}

TEST_F(SshTunnelPeerKnowsUs, PeerStartsTheNewHandshakeAfterItRestarts) {
    TunnelSession session(*runtime_, site_.options(kProfile, folder_, true));
    expect_shell(session, "before");
    // Output that the server sends on its own after the restart: the new peer has data for
    // us and no session, so it starts the handshake. We send nothing meanwhile, and our own
    // engine would not re-handshake for at least 15 seconds.
    ASSERT_TRUE(session.type("sleep 3; echo peer-''first\n"));
    std::this_thread::sleep_for(300ms);
    site_.net.stop_peer();
    std::string why;
    ASSERT_TRUE(site_.start_peer(why, true)) << why;
    EXPECT_TRUE(session.wait_output("peer-first", 9s)) << session.output();
    expect_shell(session, "after");
}

}  // namespace
