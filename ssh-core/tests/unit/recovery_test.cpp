/*
 * Checks the limiter that spaces out connection attempts, along with endpoint normalising and the
 * pause lengths. acquire() hands out one permit at a time for an endpoint; calling connected() on
 * it reports success, and dropping it without that call counts as a failure that lengthens the
 * next pause. The limiter's table is shared by the whole process, so each limiter test uses host
 * names of its own.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <future>

#include "kestrovan/ssh/recovery.hpp"
#include "kestrovan/support/runtime.hpp"

namespace recovery_test {

using namespace kestrovan_ssh::recovery;
using kestrovan::support::Runtime;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

TEST(Endpoint, NormalisesAddressesAndTrailingDots) {
    EXPECT_EQ(make_endpoint("example.com.", 22, std::nullopt),
              make_endpoint("example.com", 22, std::nullopt));
    EXPECT_EQ(make_endpoint("example.com...", 22, std::nullopt).host, "example.com");
    EXPECT_EQ(make_endpoint("2001:db8:0:0:0:0:0:1", 22, std::nullopt).host, "2001:db8::1");
    EXPECT_EQ(make_endpoint("2001:DB8::0:1", 22, std::nullopt),
              make_endpoint("2001:db8::1", 22, std::nullopt));
    EXPECT_EQ(make_endpoint("10.0.0.1", 22, std::nullopt).host, "10.0.0.1");
    // The third argument is part of the identity: two different strings differ, and having none
    // differs from having one.
    EXPECT_FALSE(make_endpoint("10.0.0.1", 22, std::string("a")) ==
                 make_endpoint("10.0.0.1", 22, std::string("b")));
    EXPECT_FALSE(make_endpoint("10.0.0.1", 22, std::nullopt) ==
                 make_endpoint("10.0.0.1", 22, std::string("a")));
    EXPECT_FALSE(make_endpoint("10.0.0.1", 22, std::nullopt) ==
                 make_endpoint("10.0.0.1", 2222, std::nullopt));
}

// The pause doubles from 1000 ms after the first failure; a fourth would give 8000 ms and is cut
// to 5000. The largest 32-bit count must reach the same cap and not overflow on the way.
TEST(Pause, GrowsWithFailuresUpToFiveSeconds) {
    EXPECT_EQ(pause_for(0), 150ms);
    EXPECT_EQ(pause_for(1), 1000ms);
    EXPECT_EQ(pause_for(2), 2000ms);
    EXPECT_EQ(pause_for(3), 4000ms);
    EXPECT_EQ(pause_for(4), 5000ms);
    EXPECT_EQ(pause_for(4294967295u), 5000ms);
}

// Acquires a permit for `endpoint` on the runtime; the future is ready once it is held.
std::future<Permit> start_acquire(Runtime& runtime, const Endpoint& endpoint) {
    // The coroutine outlives this call, so it shares ownership of the promise. If acquire() fails,
    // the last owner goes away without setting a value, and get() on the future throws
    // broken_promise.
    auto promise = std::make_shared<std::promise<Permit>>();
    auto future = promise->get_future();
    // The inputs are parameters and not captures because the coroutine frame keeps parameters,
    // while captures would die with the lambda object.
    auto task = [](Endpoint endpoint,
                   std::shared_ptr<std::promise<Permit>> out) -> asio::awaitable<void> {
        auto permit = co_await acquire(endpoint);
        if (permit) out->set_value(std::move(*permit));
    };
    asio::co_spawn(runtime.executor(), task(endpoint, promise), asio::detached);
    return future;
}

TEST(Limiter, OneAttemptPerEndpointAndAPauseAfterIt) {
    Runtime runtime(2);
    auto endpoint = make_endpoint("limiter-one.test", 22, std::nullopt);
    auto first = start_acquire(runtime, endpoint);
    ASSERT_EQ(first.wait_for(1s), std::future_status::ready);
    auto held = first.get();
    // A second attempt for the same endpoint waits for the first; another endpoint does not.
    auto second = start_acquire(runtime, endpoint);
    auto other = start_acquire(runtime, make_endpoint("limiter-other.test", 22, std::nullopt));
    EXPECT_EQ(other.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
    held.connected();  // success: the next attempt waits the short pause only
    // The clock is read after connected() has started the 150 ms pause, so the measured gap can
    // fall slightly short; 140 ms leaves room for that.
    auto released = Clock::now();
    ASSERT_EQ(second.wait_for(2s), std::future_status::ready);
    EXPECT_GE(Clock::now() - released, 140ms);
    {
        auto failed = second.get();  // dropped without success: a failure
    }
    // One failure means pause_for(1), 1000 ms: still waiting after 500 ms, then granted within the
    // next two seconds.
    auto third = start_acquire(runtime, endpoint);
    EXPECT_EQ(third.wait_for(500ms), std::future_status::timeout);  // about one second
    ASSERT_EQ(third.wait_for(2s), std::future_status::ready);
    third.get().connected();
}

// A reconnect stopped during its pause made no attempt: neither the count of failures
// nor the next allowed moment moves.
TEST(Limiter, AnAttemptCancelledDuringItsPauseIsNotCounted) {
    Runtime runtime(2);
    auto endpoint = make_endpoint("limiter-cancelled.test", 22, std::nullopt);
    {
        auto first = start_acquire(runtime, endpoint);
        ASSERT_EQ(first.wait_for(2s), std::future_status::ready);
        auto failed = first.get();  // dropped without success: one failure
    }
    auto before = kestrovan_ssh::recovery::testing::state_of(endpoint);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->failures, 1u);

    std::promise<std::string> outcome;
    auto task = [](Endpoint endpoint, std::promise<std::string>& out) -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto executor = co_await asio::this_coro::executor;
        asio::steady_timer stop(executor, 50ms);  // well inside the one-second pause
        auto waiting = acquire(endpoint);
        auto stopping = stop.async_wait(asio::use_awaitable);
        // The operator starts both, cancels the loser and resumes once both have ended, so
        // acquire() has unwound before the outcome is set. Index 1 is the timer.
        auto first = co_await (std::move(waiting) || std::move(stopping));
        out.set_value(first.index() == 1 ? "stopped" : "granted");
    };
    asio::co_spawn(runtime.executor(), task(endpoint, outcome), asio::detached);
    ASSERT_EQ(outcome.get_future().get(), "stopped");

    auto after = kestrovan_ssh::recovery::testing::state_of(endpoint);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->failures, 1u);
    EXPECT_EQ(after->next_attempt, before->next_attempt);
}

// Nothing here repairs the table afterwards, so this test has to run after the limiter tests that
// need a working one.
TEST(LimiterZZ, BrokenTableRefusesEveryAcquire) {
    kestrovan_ssh::recovery::testing::break_table();
    Runtime runtime(1);
    std::promise<std::string> refused;
    auto task = [](std::promise<std::string>& out) -> asio::awaitable<void> {
        Endpoint endpoint = make_endpoint("limiter-broken.test", 22, std::nullopt);
        auto permit = co_await acquire(endpoint);
        out.set_value(permit ? std::string("granted") : permit.error());
    };
    asio::co_spawn(runtime.executor(), task(refused), asio::detached);
    EXPECT_EQ(refused.get_future().get(), "Recovery state is unavailable.");
}

}  // namespace

}  // namespace recovery_test
