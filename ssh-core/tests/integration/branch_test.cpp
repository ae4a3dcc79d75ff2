// Channels on a shared authenticated connection against a real sshd.
#include <gtest/gtest.h>

#include <thread>

#include "kestrovan/ssh/known_hosts.hpp"
#include "session_harness.hpp"

namespace branch_test {

using namespace kestrovan_ssh;
using namespace kestrovan_ssh::testing;
using kestrovan::support::Runtime;
using namespace std::chrono_literals;

namespace {

// Runs `branch::open` on the runtime and blocks the calling thread until it ends. On failure the
// result is empty and `error` holds the reason.
std::optional<branch::Opened> open_channel(Runtime& runtime,
                                           std::shared_ptr<branch::Transport> transport,
                                           std::string& error) {
    std::promise<std::optional<branch::Opened>> done;
    auto task = [](std::shared_ptr<branch::Transport> transport, std::string& error,
                   std::promise<std::optional<branch::Opened>>& out) -> asio::awaitable<void> {
        auto opened = co_await branch::open(transport);
        if (opened) {
            out.set_value(std::move(*opened));
        } else {
            // Written before the promise is set, so the caller can read it once the future is
            // ready.
            error = opened.error();
            out.set_value(std::nullopt);
        }
    };
    // The coroutine refers to `done` and `error` by reference; waiting on the future below keeps
    // this frame in place until the result is set.
    asio::co_spawn(runtime.executor(), task(transport, error, done), asio::detached);
    return done.get_future().get();
}

// Polls every 10 ms, because a weak pointer cannot signal its expiry. Returns early once the
// connection has gone.
bool expires_within(const std::weak_ptr<Connection>& connection, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!connection.expired() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    return connection.expired();
}

TEST(SharedConnection, StaysOpenWhileAnyChannelOrBranchHoldsIt) {
    if (auto reason = Sshd::skip_reason()) GTEST_SKIP() << *reason;
    Sshd server;
    ASSERT_TRUE(server.running()) << server.error();
    // A writable array, since mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/kestrovan-branch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::filesystem::path folder = pattern;
    Runtime runtime(2);

    auto outcome = run_pipeline(runtime, password_options(server.port(), folder / "k.json"));
    ASSERT_EQ(outcome.error, "");
    // Weak, so that watching the connection does not itself keep it open.
    std::weak_ptr<Connection> connection = outcome.transport->handle();

    std::string error;
    auto first = open_channel(runtime, outcome.transport, error);
    ASSERT_TRUE(first) << error;
    auto second = open_channel(runtime, outcome.transport, error);
    ASSERT_TRUE(second) << error;
    // A duplication answer keeps the connection as well.
    branch::Branch duplicate{outcome.transport, "/home"};
    outcome.transport.reset();

    first.reset();
    second.reset();
    // Only the branch is left as a holder the test knows of; this check waits the full 300 ms when
    // it passes.
    EXPECT_FALSE(expires_within(connection, 300ms));
    {
        // The lock is a strong reference, so it must end with this block or the connection could
        // not expire below.
        auto alive = connection.lock();
        ASSERT_TRUE(alive);
        EXPECT_FALSE(alive->ended());
    }

    // The last holder going closes the channels' connection within about a second.
    duplicate.transport.reset();
    EXPECT_TRUE(expires_within(connection, 3000ms));
    std::filesystem::remove_all(folder);
}

}  // namespace

}  // namespace branch_test
