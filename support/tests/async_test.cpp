#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <deque>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kestrovan/support/alarm.hpp"
#include "kestrovan/support/async_mutex.hpp"
#include "kestrovan/support/cancellation.hpp"
#include "kestrovan/support/guarded_table.hpp"
#include "kestrovan/support/notifier.hpp"
#include "kestrovan/support/oneshot.hpp"
#include "kestrovan/support/queue.hpp"
#include "kestrovan/support/runtime.hpp"
#include "kestrovan/support/wake_signal.hpp"

namespace async_test {

using namespace kestrovan::support;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

// Runs one coroutine on a fresh runtime and returns its value.
template <class T>
T run(Runtime& runtime, asio::awaitable<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    asio::co_spawn(runtime.executor(), std::move(task), [&](std::exception_ptr error, T value) {
        if (error)
            promise.set_exception(error);
        else
            promise.set_value(std::move(value));
    });
    return future.get();
}

TEST(Queue, FullQueueIsReportedWithoutWaiting) {
    Runtime runtime(1);
    auto [sender, receiver] = queue::make_queue<int>(runtime.executor(), 2);
    auto other = sender;
    EXPECT_EQ(sender.try_send(1), queue::SendResult::sent);
    EXPECT_EQ(sender.try_send(2), queue::SendResult::sent);
    EXPECT_EQ(sender.try_send(3), queue::SendResult::full);
    auto first = run(runtime, receiver.receive());
    EXPECT_EQ(first, 1);
    // One sender's close ends the queue for every sender, though another is still there.
    sender.close();
    EXPECT_EQ(other.try_send(4), queue::SendResult::closed);
    EXPECT_TRUE(receiver.senders_gone());
    // A value queued before the close is still delivered, then the end.
    EXPECT_EQ(run(runtime, receiver.receive()), 2);
    EXPECT_EQ(run(runtime, receiver.receive()), std::nullopt);
}

TEST(Queue, ClosingTheReceiverHandsBackWhatWasQueuedAndEndsAWaitingReceive) {
    Runtime runtime(2);
    auto [sender, receiver] = queue::make_queue<int>(runtime.executor(), 4);
    auto [idle_sender, idle] = queue::make_queue<int>(runtime.executor(), 1);
    // A receive already waiting when its receiver is closed ends with nothing.
    std::promise<std::optional<int>> waited;
    asio::co_spawn(runtime.executor(), idle.receive(),
                   [&](std::exception_ptr, std::optional<int> value) { waited.set_value(value); });
    auto outcome = waited.get_future();
    EXPECT_EQ(outcome.wait_for(50ms), std::future_status::timeout);
    (void)idle.close();
    EXPECT_EQ(outcome.get(), std::nullopt);
    EXPECT_EQ(idle_sender.try_send(1), queue::SendResult::closed);

    EXPECT_EQ(sender.try_send(7), queue::SendResult::sent);
    EXPECT_EQ(sender.try_send(8), queue::SendResult::sent);
    auto refused = receiver.close();
    EXPECT_EQ(refused, (std::deque<int>{7, 8}));
    EXPECT_FALSE(sender.receiver_open());
    EXPECT_EQ(sender.try_send(9), queue::SendResult::closed);
}

TEST(Queue, ReceiveBeforeADeadline) {
    Runtime runtime(2);
    auto [sender, receiver] = queue::make_queue<int>(runtime.executor(), 2);
    auto far = std::chrono::steady_clock::now() + 1h;
    // A value already there, and one that comes while the receive waits.
    EXPECT_EQ(sender.try_send(1), queue::SendResult::sent);
    auto first = run(runtime, receiver.receive_before(far));
    EXPECT_EQ(first.value, 1);
    EXPECT_FALSE(first.late);
    std::promise<queue::Receiver<int>::Received> waited;
    asio::co_spawn(runtime.executor(), receiver.receive_before(far),
                   [&](std::exception_ptr, queue::Receiver<int>::Received received) {
                       waited.set_value(std::move(received));
                   });
    EXPECT_EQ(sender.try_send(2), queue::SendResult::sent);
    auto second = waited.get_future().get();
    EXPECT_EQ(second.value, 2);
    EXPECT_FALSE(second.late);
    // Nothing by the deadline.
    auto passed = run(runtime, receiver.receive_before(std::chrono::steady_clock::now()));
    EXPECT_EQ(passed.value, std::nullopt);
    EXPECT_TRUE(passed.late);
    // A queue that ended is not a late answer.
    sender.close();
    auto ended = run(runtime, receiver.receive_before(far));
    EXPECT_EQ(ended.value, std::nullopt);
    EXPECT_FALSE(ended.late);
}

namespace {

// Sends `value` after `delay`.
asio::awaitable<void> send_later(queue::Sender<int> sender, int value,
                                 std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    (void)sender.try_send(value);
}

}  // namespace

// Waits in turn on one strand sharing one alarm: each answers as a wait with a timer of
// its own would, whatever deadline the alarm's timer was last set for.
TEST(Queue, ReceiveBeforeDeadlinesKeptByOneAlarm) {
    Runtime runtime(2);
    auto strand = asio::make_strand(runtime.executor());
    auto [sender, receiver] = queue::make_queue<int>(runtime.executor(), 2);
    using Clock = std::chrono::steady_clock;
    struct Answer {
        std::optional<int> value;
        bool late = false;
        Clock::duration waited{};
    };
    // Each wait: its deadline from its start, and a value sent 20 ms into it (0: none).
    struct Wait {
        Clock::duration deadline;
        int send;
    };
    const std::vector<Wait> waits{
        {1h, 1},     // answered; the alarm's timer stays set for an hour
        {0ms, 0},    // a deadline before the timer's: late at once
        {60ms, 2},   // answered; the timer stays set for 60 ms from this wait's start
        {200ms, 0},  // the timer fires before this deadline, and is set again for it
    };
    auto wait_in_turn = [&]() -> asio::awaitable<std::vector<Answer>> {
        Alarm alarm(co_await asio::this_coro::executor);
        std::vector<Answer> answers;
        for (const auto& wait : waits) {
            auto start = Clock::now();
            if (wait.send != 0)
                asio::co_spawn(runtime.executor(), send_later(sender, wait.send, 20ms),
                               asio::detached);
            auto got = co_await receiver.receive_before(start + wait.deadline, alarm);
            answers.push_back({got.value, got.late, Clock::now() - start});
        }
        co_return answers;
    };
    std::promise<std::vector<Answer>> done;
    asio::co_spawn(strand, wait_in_turn(), [&](std::exception_ptr, std::vector<Answer> answers) {
        done.set_value(std::move(answers));
    });
    auto answers = done.get_future().get();
    ASSERT_EQ(answers.size(), waits.size());
    EXPECT_EQ(answers[0].value, 1);
    EXPECT_FALSE(answers[0].late);
    EXPECT_EQ(answers[1].value, std::nullopt);
    EXPECT_TRUE(answers[1].late);
    EXPECT_LT(answers[1].waited, 30min);
    EXPECT_EQ(answers[2].value, 2);
    EXPECT_FALSE(answers[2].late);
    EXPECT_EQ(answers[3].value, std::nullopt);
    EXPECT_TRUE(answers[3].late);
    EXPECT_GE(answers[3].waited, 200ms);
}

TEST(OneShot, DeliversOnceAndReportsAClosedSender) {
    Runtime runtime(1);
    OneShot<std::string> shot(runtime.executor());
    EXPECT_TRUE(shot.send("answer"));
    EXPECT_FALSE(shot.send("again"));
    EXPECT_EQ(run(runtime, shot.receive()), "answer");

    OneShot<std::string> dropped(runtime.executor());
    dropped.close();
    EXPECT_EQ(run(runtime, dropped.receive()), std::nullopt);
}

// A wait that loses a race is cancelled; a wake-up sent after that, before the next wait
// starts, must still be kept for it.
TEST(WakeSignal, KeepsAWakeUpSentAfterACancelledWait) {
    Runtime runtime(1);
    WakeSignal signal(runtime.executor());
    WakeSignal other(runtime.executor());
    other.wake();
    auto lost_race = [&]() -> asio::awaitable<bool> {
        auto first = co_await (signal.wait() || other.wait());
        co_return first.index() == 1;
    };
    ASSERT_TRUE(run(runtime, lost_race()));
    signal.wake();
    auto woken = [&]() -> asio::awaitable<bool> {
        auto executor = co_await asio::this_coro::executor;
        // Only a guard against hanging: the kept wake-up answers at once.
        asio::steady_timer guard(executor, 10s);
        auto first = co_await (signal.wait() || guard.async_wait(asio::use_awaitable));
        co_return first.index() == 0;
    };
    EXPECT_TRUE(run(runtime, woken()));
}

TEST(Notifier, KeepsExactlyOneWakeUp) {
    Runtime runtime(1);
    Notifier notifier(runtime.executor());
    notifier.notify();
    notifier.notify();
    EXPECT_TRUE(run(runtime, notifier.wait()));
    EXPECT_FALSE(notifier.try_take());
}

TEST(Cancellation, EndsAWaitPromptlyAndPropagatesToChildren) {
    Runtime runtime(2);
    CancellationToken token;
    auto child = token.child();
    auto waited = std::async(std::launch::async, [&] {
        return run(runtime, [](CancellationToken t) -> asio::awaitable<bool> {
            auto executor = co_await asio::this_coro::executor;
            asio::steady_timer long_wait(executor, 1h);
            auto which = co_await (long_wait.async_wait(asio::use_awaitable) || t.wait());
            co_return which.index() == 1;
        }(child));
    });
    std::this_thread::sleep_for(20ms);
    token.cancel();
    EXPECT_TRUE(waited.get());
    EXPECT_TRUE(child.is_cancelled());

    int calls = 0;
    auto late = token.on_cancel([&] { ++calls; });
    EXPECT_EQ(calls, 1);
}

TEST(Cancellation, DroppedRegistrationDoesNotFire) {
    CancellationToken token;
    int calls = 0;
    {
        auto registration = token.on_cancel([&] { ++calls; });
    }
    token.cancel();
    EXPECT_EQ(calls, 0);
}

TEST(AsyncMutex, SerialisesTasksAndReleasesOnGuardDrop) {
    Runtime runtime(4);
    AsyncMutex mutex(runtime.executor());
    int inside = 0, most = 0;
    std::atomic<int> done{0};
    std::promise<void> all;
    for (int i = 0; i < 8; ++i) {
        runtime.spawn([&]() -> asio::awaitable<void> {
            auto guard = co_await mutex.lock();
            most = std::max(most, ++inside);
            auto executor = co_await asio::this_coro::executor;
            asio::steady_timer pause(executor, 2ms);
            co_await pause.async_wait(asio::use_awaitable);
            --inside;
            // Let go before the last one says so: the test then tries the lock itself.
            guard = AsyncMutex::Guard();
            if (++done == 8) all.set_value();
        });
    }
    all.get_future().wait();
    EXPECT_EQ(most, 1);
    EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(GuardedTable, BecomesUnusableAfterAThrowInside) {
    GuardedTable<std::vector<int>> table("Connection state is unavailable.");
    ASSERT_TRUE(table.with([](auto& t) { t.push_back(1); }));
    auto broken = table.with([](auto&) -> int { throw std::runtime_error("boom"); });
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "Connection state is unavailable.");
    auto later = table.with([](auto& t) { return t.size(); });
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), "Connection state is unavailable.");
    // Salvaging still reaches the contents, and leaves the table unusable for the rest.
    auto reached = table.salvage([](auto& t) {
        t.push_back(2);
        return t.size();
    });
    ASSERT_TRUE(reached);
    EXPECT_EQ(*reached, 2u);
    EXPECT_FALSE(table.usable());
    auto thrown = table.salvage([](auto&) -> int { throw std::runtime_error("again"); });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error(), "Connection state is unavailable.");
}

TEST(Runtime, BlockingWorkResumesOnTheRuntime) {
    Runtime runtime(1, 1);
    auto value = run(runtime, [&]() -> asio::awaitable<int> {
        co_return co_await runtime.blocking([] { return 41 + 1; });
    }());
    EXPECT_EQ(value, 42);
}

// Tearing a runtime down destroys tasks still waiting on signals; a destructor in such a
// task that wakes another waited-on signal, or drops a mutex guard somebody waits for, must
// not crash.
TEST(Runtime, TeardownWithTasksWaitingOnSignalsThatWakeEachOther) {
    struct WakesOnDestruction {
        std::shared_ptr<WakeSignal> other;
        std::optional<AsyncMutex::Guard> guard;
        ~WakesOnDestruction() {
            if (other) other->wake();
        }
    };
    auto waiter = [](std::shared_ptr<WakeSignal> signal,
                     std::shared_ptr<WakesOnDestruction> held) -> asio::awaitable<void> {
        co_await signal->wait();
        (void)held;
    };
    auto locker = [](AsyncMutex mutex) -> asio::awaitable<void> {
        auto held = co_await mutex.lock();
        (void)held;
    };
    {
        Runtime runtime(1, 1);
        auto first = std::make_shared<WakeSignal>(runtime.executor());
        auto second = std::make_shared<WakeSignal>(runtime.executor());
        AsyncMutex mutex(runtime.executor());
        auto on_first = std::make_shared<WakesOnDestruction>();
        on_first->other = second;
        on_first->guard = mutex.try_lock();
        auto on_second = std::make_shared<WakesOnDestruction>();
        on_second->other = first;
        runtime.spawn(waiter(first, std::move(on_first)));
        runtime.spawn(waiter(second, std::move(on_second)));
        runtime.spawn(locker(mutex));
        // Let the three tasks reach their waits before the runtime goes.
        std::promise<void> posted;
        asio::post(runtime.executor(), [&] { posted.set_value(); });
        posted.get_future().wait();
        std::this_thread::sleep_for(50ms);
    }
    SUCCEED();
}

}  // namespace

}  // namespace async_test
