// Servers that limit or end a login the way real sites configure them: limits of tries
// and of time that hang up, methods the application does not offer, and algorithm lists
// that share nothing with the application's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "kestrovan/ssh/testing/account.hpp"
#include "kestrovan/ssh/testing/dropbear_fixture.hpp"
#include "kestrovan/ssh/testing/process.hpp"
#include "kestrovan/ssh/testing/relay.hpp"
#include "live_session.hpp"

namespace login_limits_test {

using namespace kestrovan_ssh;
using namespace kestrovan_ssh::testing;
using kestrovan::support::Runtime;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Steps = std::vector<std::string>;

namespace {

constexpr const char* kTransportLostError = R"({"type":"error","message":"ssh-transport-lost"})";

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

std::string last_but_one(const std::vector<std::string>& list) {
    return list.size() < 2 ? std::string() : list[list.size() - 2];
}

// Each test starts the servers it needs; the known-hosts file lives in a private folder.
class LoginLimits : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto reason = Sshd::skip_reason()) GTEST_SKIP() << *reason;
        char pattern[] = "/tmp/kestrovan-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        if (!folder.empty()) fs::remove_all(folder);
    }
    fs::path known_hosts() const { return folder / "known-hosts.json"; }

    Runtime runtime{2};
    fs::path folder;
};

// sshd ends the connection on the failed try that reaches MaxAuthTries. The old session
// waited for an answer until the 30-second login limit.
TEST_F(LoginLimits, ServerThatHangsUpOnAWrongPasswordAsksForItAndIsNotRetried) {
    SshdConfig config;
    config.extra_lines = {"MaxAuthTries 1"};
    Sshd server(config);
    ASSERT_TRUE(server.running()) << server.error();
    auto started = Clock::now();
    LiveSession session(runtime, password_options(server.port(), known_hosts(), "not-it"),
                        Acks::correct);
    ASSERT_TRUE(session.wait_finished());
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(session.types(), (Steps{"verifying", "host_key", "authenticating",
                                      "password_required", "error", "closed"}));
    EXPECT_EQ(last_but_one(session.json()), kTransportLostError);
    ASSERT_TRUE(session.closed());
    EXPECT_FALSE(session.closed()->retryable);
}

// LoginGraceTime runs out while the user still looks at the host key: sshd has hung up
// before any credentials went out, so the lost link is the reason, and it may be retried.
TEST_F(LoginLimits, ServerThatHangsUpBeforeTheLoginEndsItAsALostLink) {
    SshdConfig config;
    config.extra_lines = {"LoginGraceTime 5"};
    Sshd server(config);
    ASSERT_TRUE(server.running()) << server.error();
    Clock::time_point answered;
    auto late = [&](const event::HostKey&) -> std::optional<TrustDecision> {
        // The user answers after sshd gave up on the login: its process for the connection
        // has gone.
        auto limit = Clock::now() + std::chrono::seconds(30);
        while (!descendants(server.pid()).empty() && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        answered = Clock::now();
        return TrustDecision::Trust;
    };
    auto outcome = run_pipeline(runtime, password_options(server.port(), known_hosts()), late);
    EXPECT_LT(Clock::now() - answered, std::chrono::seconds(15));
    EXPECT_EQ(outcome.error, "ssh-transport-lost");
    EXPECT_EQ(outcome.steps, (Steps{"verifying", "host_key", "authenticating"}));
}

// dropbear -T 1 hangs up on the first wrong password. A connected tab whose password was
// changed on the server loses its link: the one reconnection that follows meets the
// hang-up and must not be retried, or each retry would be one more failed login.
TEST(DropbearLoginLimit, ReconnectionWithAStalePasswordIsTriedOnce) {
    if (auto reason = Dropbear::skip_reason()) GTEST_SKIP() << *reason;
    TestAccount account;
    ASSERT_EQ(account.error(), "");
    Dropbear server({"-T", "1"});
    ASSERT_TRUE(server.running()) << server.error();
    Relay relay(server.port());
    ASSERT_NE(relay.port(), 0);
    Runtime runtime(2);
    auto options = [&](bool reconnecting) {
        auto made = password_options(relay.port(), server.folder() / "known-hosts.json");
        made.username = account.name();
        made.reconnecting = reconnecting;
        return made;
    };

    LiveSession first(runtime, options(false), Acks::correct);
    ASSERT_TRUE(first.wait_connected()) << server.log();
    ASSERT_TRUE(account.set_password("Kv-changed-password-8")) << account.error();
    relay.cut();
    ASSERT_TRUE(first.wait_finished());
    EXPECT_EQ(last_but_one(first.json()), kTransportLostError);
    ASSERT_TRUE(first.closed());
    EXPECT_TRUE(first.closed()->retryable);

    auto started = Clock::now();
    LiveSession again(runtime, options(true), Acks::correct);
    ASSERT_TRUE(again.wait_finished());
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(again.types(),
              (Steps{"verifying", "authenticating", "password_required", "error", "closed"}));
    EXPECT_EQ(last_but_one(again.json()), kTransportLostError);
    ASSERT_TRUE(again.closed());
    EXPECT_FALSE(again.closed()->retryable);
    EXPECT_EQ(count(server.log(), "Bad password attempt"), 1u) << server.log();
}

// Servers that want a method the application does not offer turn the method down, not
// the (right) password: the session ends with the reason, without asking for it again.
TEST_F(LoginLimits, ServerThatWantsAnotherMethodIsNotAPasswordRefusal) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        bool with_key;
    };
    for (const auto& c : std::vector<Case>{
             {"keyboard-interactive only",
              {"UsePAM yes", "PasswordAuthentication no", "KbdInteractiveAuthentication yes"},
              false},
             {"key and password, password sent",
              {"AuthenticationMethods publickey,password"},
              false},
             {"key and password, key sent", {"AuthenticationMethods publickey,password"}, true},
         }) {
        SCOPED_TRACE(c.name);
        SshdConfig config;
        config.extra_lines = c.lines;
        Sshd server(config);
        ASSERT_TRUE(server.running()) << server.error();
        auto options = password_options(server.port(), known_hosts());
        if (c.with_key) {
            auto key = server.generate_key("ed25519");
            server.authorize(key.public_line);
            options = key_options(server.port(), known_hosts(), key.private_text);
        }
        auto outcome = run_pipeline(runtime, std::move(options));
        EXPECT_EQ(outcome.error, kAuthenticationRejected);
        EXPECT_EQ(outcome.steps, (Steps{"verifying", "host_key", "authenticating"}));
        fs::remove(known_hosts());
    }
}

TEST(DropbearTwoFactor, PasswordAloneIsNotAPasswordRefusal) {
    if (auto reason = Dropbear::skip_reason()) GTEST_SKIP() << *reason;
    TestAccount account;
    ASSERT_EQ(account.error(), "");
    Dropbear server({"-t"});
    ASSERT_TRUE(server.running()) << server.error();
    Runtime runtime(2);
    auto options = password_options(server.port(), server.folder() / "known-hosts.json");
    options.username = account.name();
    auto outcome = run_pipeline(runtime, std::move(options));
    EXPECT_EQ(outcome.error, kAuthenticationRejected) << server.log();
    EXPECT_EQ(outcome.steps, (Steps{"verifying", "host_key", "authenticating"}));
}

// A server whose algorithms the application lacks fails the same way every time: not
// retried, and the connection log names what each side offered.
TEST_F(LoginLimits, AlgorithmMismatchIsNotRetriedAndNamesBothLists) {
    struct Case {
        const char* name;
        std::vector<std::string> host_keys;
        std::string line;
        std::string server_list;
        std::string client_algorithm;
    };
    for (const auto& c : std::vector<Case>{
             {"key exchange",
              {"ed25519"},
              "KexAlgorithms sntrup761x25519-sha512@openssh.com",
              "server [sntrup761x25519-sha512@openssh.com",
              "curve25519-sha256"},
             {"host key", {"rsa"}, "HostKeyAlgorithms ssh-rsa", "server [ssh-rsa]", "ssh-ed25519"},
         }) {
        SCOPED_TRACE(c.name);
        SshdConfig config;
        config.host_key_types = c.host_keys;
        config.extra_lines = {c.line};
        Sshd server(config);
        ASSERT_TRUE(server.running()) << server.error();
        LiveSession session(runtime, password_options(server.port(), known_hosts()), Acks::correct);
        ASSERT_TRUE(session.wait_finished());
        EXPECT_EQ(session.types(), (Steps{"verifying", "diagnostic", "error", "closed"}));
        auto json = session.json();
        ASSERT_EQ(json.size(), 4u);
        EXPECT_NE(json[1].find(c.server_list), std::string::npos) << json[1];
        EXPECT_NE(json[1].find("client ["), std::string::npos) << json[1];
        EXPECT_NE(json[1].find(c.client_algorithm), std::string::npos) << json[1];
        EXPECT_EQ(json[2], R"({"type":"error","message":"ssh-negotiation-failed"})");
        ASSERT_TRUE(session.closed());
        EXPECT_FALSE(session.closed()->retryable);
    }
}

}  // namespace

}  // namespace login_limits_test
