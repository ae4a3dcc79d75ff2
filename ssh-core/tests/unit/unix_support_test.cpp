// The connection's once-only answer to whether the server runs a Unix shell.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

#include "kestrovan/ssh/branch.hpp"

namespace unix_support_test {

using namespace kestrovan_ssh;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

// A check that takes `delay` and answers `answer`, counting its runs.
branch::Transport::UnixCheck slow_check(int& runs, bool answer, std::chrono::milliseconds delay) {
    // The coroutine reads its captures through this closure, so the closure must outlive the run,
    // and `runs`, held by reference, must outlive both.
    return [&runs, answer, delay]() -> asio::awaitable<bool> {
        // Counted before the wait, so a run that is abandoned halfway still counts.
        ++runs;
        auto executor = co_await asio::this_coro::executor;
        asio::steady_timer timer(executor, delay);
        co_await timer.async_wait(asio::use_awaitable);
        co_return answer;
    };
}

asio::awaitable<void> ask(branch::Transport& transport, branch::Transport::UnixCheck check,
                          std::optional<bool>& out) {
    // `transport` and `out` are references used across the suspension, so the caller keeps both
    // alive until the io_context has run.
    auto asking = transport.unix_support(std::move(check));
    out = co_await std::move(asking);
}

// Asks, but gives up after `patience`.
asio::awaitable<void> ask_briefly(branch::Transport& transport, branch::Transport::UnixCheck check,
                                  std::chrono::milliseconds patience) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, patience);
    auto asking = transport.unix_support(std::move(check));
    // Whichever wait ends first makes `||` cancel the other, so a check slower than `patience` is
    // dropped midway.
    auto limit = timer.async_wait(asio::use_awaitable);
    (void)co_await (std::move(asking) || std::move(limit));
}

TEST(UnixSupport, WorkedOutOnceWhileOthersWait) {
    asio::io_context io;
    branch::Transport transport(nullptr, transport::SocketGuard());
    int runs = 0;
    // Sized up front, because each task keeps a reference to its element and growth could move
    // them.
    std::vector<std::optional<bool>> answers(3);
    for (auto& answer : answers)
        asio::co_spawn(io, ask(transport, slow_check(runs, false, 30ms), answer), asio::detached);
    io.run();
    EXPECT_EQ(runs, 1);
    // An empty optional is not equal to false, so this also shows that every caller was answered.
    for (const auto& answer : answers) EXPECT_EQ(answer, false);

    // A later caller gets the stored answer, false included.
    std::optional<bool> later;
    // This check would answer true, so a false can only be the stored answer.
    asio::co_spawn(io, ask(transport, slow_check(runs, true, 1ms), later), asio::detached);
    // The first run ended for lack of work and left the context stopped; without a restart the
    // next run would return at once.
    io.restart();
    io.run();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(later, false);
    EXPECT_EQ(transport.unix_support(), false);
}

TEST(UnixSupport, ACallerThatGivesUpHandsTheCheckOn) {
    asio::io_context io;
    branch::Transport transport(nullptr, transport::SocketGuard());
    int runs = 0;
    std::optional<bool> waiting;
    // Spawned first so that its check is the one under way. At 20 ms it gives up on the 500 ms
    // check, and the second caller's own check then runs for 10 ms and answers true: two runs.
    asio::co_spawn(io, ask_briefly(transport, slow_check(runs, false, 500ms), 20ms),
                   asio::detached);
    asio::co_spawn(io, ask(transport, slow_check(runs, true, 10ms), waiting), asio::detached);
    io.run();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(waiting, true);
}

}  // namespace

}  // namespace unix_support_test
