// How a whole session ends when its owner lets go of it: cancellation at every wait of the
// connection pipeline, a window that closed its event queue, and a server that stopped
// answering the keep-alives.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "kestrovan/ssh/testing/process.hpp"
#include "kestrovan/ssh/testing/scripted_peer.hpp"
#include "kestrovan/support/delays.hpp"
#include "live_session.hpp"
#include "sshd_suite.hpp"

namespace session_lifecycle_test {

using namespace kestrovan_ssh;
using namespace kestrovan_ssh::testing;
using kestrovan::support::Runtime;
namespace fs = std::filesystem;

namespace {

class SessionLifecycle : public SshdSuite<SessionLifecycle> {
  protected:
    ConnectOptions options(std::uint16_t port) {
        return password_options(port, folder / "known-hosts.json");
    }
};

bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Waiting for the server's identification, and in the key exchange after it. (A server that
// sends garbage is no such wait: the library gives up on it at once, and a cancellation
// there only races that failure.)
TEST_F(SessionLifecycle, CancellationDuringTheHandshakeEndsAtOnce) {
    for (auto behaviour :
         {ScriptedPeer::Behaviour::silent, ScriptedPeer::Behaviour::mute_after_banner}) {
        ScriptedPeer peer(behaviour);
        LiveSession session(runtime, options(peer.port()), Acks::correct);
        ASSERT_TRUE(session.wait_step("verifying"));
        session.cancel();
        ASSERT_TRUE(session.wait_finished());
        EXPECT_EQ(session.json().back(), R"({"type":"closed","exit_code":null,"retryable":false})");
    }
}

TEST_F(SessionLifecycle, CancellationDuringAuthenticationEndsAtOnce) {
    // A wrong password: the server answers only after its failure delay, long enough to
    // cancel while the pipeline waits for it.
    LiveSession session(
        runtime, password_options(server->port(), folder / "known-hosts.json", "not-the-password"),
        Acks::correct);
    ASSERT_TRUE(session.wait_step("authenticating"));
    session.cancel();
    ASSERT_TRUE(session.wait_finished());
    EXPECT_FALSE(has(session.types(), "password_required"));
}

TEST_F(SessionLifecycle, ClosedEventQueueEndsTheSessionAtItsNextPhase) {
    ScriptedPeer peer(ScriptedPeer::Behaviour::silent);
    auto queues = std::make_shared<SessionQueues>(make_session_queues(runtime.executor()));
    queues->registry.events = {};  // the window went away
    std::promise<void> ended;
    auto session = [](ConnectOptions options, SessionChannels channels,
                      std::promise<void>& done) -> asio::awaitable<void> {
        co_await run(std::move(options), std::move(channels));
        done.set_value();
    };
    runtime.spawn(session(options(peer.port()), std::move(queues->session), ended));
    // Ends right after the connection was made, not after the handshake's long limit.
    EXPECT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    for (int tries = 0; peer.accepted() == 0 && tries < 100; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(peer.accepted(), 1);
}

TEST_F(SessionLifecycle, UnansweredKeepAlivesEndTheConnection) {
    LiveSession session(runtime, options(server->port()), Acks::correct);
    ASSERT_TRUE(session.wait_connected());
    // From here on 20 seconds become 600 milliseconds (connecting keeps its own limits).
    kestrovan::support::set_delay_scale_for_tests(0.03);
    // An idle session whose server answers the keep-alives stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    session.type("echo al''ive\n");
    ASSERT_TRUE(session.wait_output("alive"));

    auto frozen = descendants(server->pid());
    ASSERT_FALSE(frozen.empty());
    for (pid_t pid : frozen) kill(pid, SIGSTOP);
    bool finished = session.wait_finished();
    for (pid_t pid : frozen) kill(pid, SIGCONT);
    ASSERT_TRUE(finished);
    auto events = session.json();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], R"({"type":"error","message":"ssh-transport-lost"})");
    EXPECT_EQ(events.back(), R"({"type":"closed","exit_code":null,"retryable":true})");
}

}  // namespace

}  // namespace session_lifecycle_test
