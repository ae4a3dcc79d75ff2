/*
 * Exercises the events a session reports and the queues that join a session to its registry.
 * Events travel from the session side to the registry side, while control messages and the trust
 * decision travel the other way. The tests fill, drain, close and reset the two ends to pin down
 * when a send succeeds, waits or fails and when a receiver sees the end. Coroutines are started on
 * a runtime's executor and the test thread blocks on a future for their result.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <future>

#include "kestrovan/ssh/channels.hpp"
#include "kestrovan/support/runtime.hpp"

namespace channels_test {

using namespace kestrovan_ssh;
using namespace std::chrono_literals;
using kestrovan::support::Runtime;

namespace {

// The task stays in this frame until it has finished; the wrapper only borrows it.
template <class T>
T run(Runtime& runtime, asio::awaitable<T> task) {
    // Bridges a coroutine to the blocking test thread: the value or the exception goes into the
    // promise, and get() returns or rethrows it here. The calling thread is blocked until then, so
    // this must not be called from the thread that has to run the task.
    std::promise<T> promise;
    // Captures nothing and takes references instead, because a coroutine started from a capturing
    // lambda would reach its captures through the closure object. The references stay valid since
    // this frame does not return before the promise is set.
    auto wrapped = [](asio::awaitable<T>& inner, std::promise<T>& out) -> asio::awaitable<void> {
        try {
            T value = co_await std::move(inner);
            out.set_value(std::move(value));
        } catch (...) {
            out.set_exception(std::current_exception());
        }
    };
    asio::co_spawn(runtime.executor(), wrapped(task, promise), asio::detached);
    return promise.get_future().get();
}

// Compares whole strings, so key order, spacing and the spelling of absent values are all part of
// the expected format. An empty optional must appear as null and not be left out.
TEST(EventJson, WritesEachKindCompactlyWithKeysInOrder) {
    struct Case {
        Event event;
        std::string json;
    };
    std::vector<Case> cases;
    cases.push_back({event::Phase{Phase::passphrase_required},
                     R"({"type":"phase","phase":"passphrase_required"})"});
    cases.push_back({event::HostKey{"example.com", 2222, "ssh-ed25519", "SHA256:abc", std::nullopt},
                     R"({"type":"host_key","host":"example.com","port":2222,)"
                     R"("algorithm":"ssh-ed25519","fingerprint":"SHA256:abc","previous":null})"});
    cases.push_back(
        {event::HostKey{"h", 22, "ssh-rsa", "SHA256:new", HostKey{"ssh-ed25519", "SHA256:old"}},
         R"({"type":"host_key","host":"h","port":22,"algorithm":"ssh-rsa",)"
         R"("fingerprint":"SHA256:new","previous":{"algorithm":"ssh-ed25519",)"
         R"("fingerprint":"SHA256:old"}})"});
    cases.push_back({event::NetworkWaiting{"ssh-network-permission"},
                     R"({"type":"network_waiting","message":"ssh-network-permission"})"});
    cases.push_back(
        {event::Diagnostic{"say \"hi\""}, R"({"type":"diagnostic","message":"say \"hi\""})"});
    cases.push_back({event::Connected{}, R"({"type":"connected"})"});
    cases.push_back({event::Directory{std::nullopt}, R"({"type":"directory","path":null})"});
    cases.push_back({event::Directory{"/home/ü"}, R"({"type":"directory","path":"/home/ü"})"});
    // The largest 64-bit sequence number must come out digit for digit; passing through a double
    // would round it. The data bytes are written as an array of numbers, so 0 and 255 need no
    // escaping.
    cases.push_back({event::Data{18446744073709551615ull, {0, 255, 10}},
                     R"({"type":"data","sequence":18446744073709551615,"data":[0,255,10]})"});
    cases.push_back(
        {event::Error{"ssh-transport-lost"}, R"({"type":"error","message":"ssh-transport-lost"})"});
    cases.push_back({event::Closed{std::nullopt, true},
                     R"({"type":"closed","exit_code":null,"retryable":true})"});
    // 4294967295 is the largest 32-bit value, so the exit code must be written as unsigned and not
    // as -1.
    cases.push_back({event::Closed{4294967295u, false},
                     R"({"type":"closed","exit_code":4294967295,"retryable":false})"});
    for (const auto& c : cases) {
        auto json = to_json(c.event);
        ASSERT_TRUE(json) << json.error();
        EXPECT_EQ(*json, c.json);
    }
    EXPECT_FALSE(to_json(event::Error{"\xff\xfe"}));  // not UTF-8: cannot be written
}

// Matching is exact and case-sensitive: "Trust" and the empty string give no decision at all, not
// a default one.
TEST(TrustDecision, ReadsOnlyTheThreeNames) {
    EXPECT_EQ(parse_trust_decision("reject"), TrustDecision::Reject);
    EXPECT_EQ(parse_trust_decision("trust"), TrustDecision::Trust);
    EXPECT_EQ(parse_trust_decision("replace"), TrustDecision::Replace);
    EXPECT_EQ(parse_trust_decision("Trust"), std::nullopt);
    EXPECT_EQ(parse_trust_decision(""), std::nullopt);
}

// Only try_send is used, so each outcome comes back at once: full after kControlCapacity messages,
// sent again as soon as one is taken out.
TEST(SessionQueues, ControlQueueIsBoundedAndNeverWaits) {
    Runtime runtime(1);
    auto queues = make_session_queues(runtime.executor());
    for (std::size_t i = 0; i < kControlCapacity; ++i)
        EXPECT_EQ(queues.registry.control.try_send(control::RetryNetwork{}),
                  queue::SendResult::sent);
    EXPECT_EQ(queues.registry.control.try_send(control::RetryNetwork{}), queue::SendResult::full);
    EXPECT_TRUE(queues.session.control.try_receive());
    EXPECT_EQ(queues.registry.control.try_send(control::RetryNetwork{}), queue::SendResult::sent);
    // The queue has just been filled again, so the next result also shows that closed is reported
    // in preference to full.
    queues.session.control.close();
    EXPECT_EQ(queues.registry.control.try_send(control::RetryNetwork{}), queue::SendResult::closed);
}

TEST(SessionQueues, EventSendWaitsForRoomAndFailsOnceTheReceiverIsGone) {
    Runtime runtime(2);
    auto queues = make_session_queues(runtime.executor());
    auto events = queues.session.events;
    // The lambda is called on the spot and its coroutine uses captures by reference. The closure
    // lives until the end of this whole statement, and run() blocks within it, so the captures
    // outlast the coroutine.
    auto sent = run(runtime, [&]() -> asio::awaitable<int> {
        int count = 0;
        // Each send yields true once its event is queued, so the count reaches 8 only if all eight
        // found room without a receiver.
        for (int i = 0; i < 8; ++i) count += co_await events.send(event::Connected{});
        co_return count;
    }());
    EXPECT_EQ(sent, 8);
    // The ninth waits until the receiver takes one.
    std::promise<bool> ninth;
    // The handler writes to a promise in this frame, so the test has to wait for the result before
    // it returns.
    asio::co_spawn(runtime.executor(), events.send(event::Connected{}),
                   [&](std::exception_ptr, bool ok) { ninth.set_value(ok); });
    auto result = ninth.get_future();
    // A timeout here means the send is still pending. It neither failed nor squeezed a ninth event
    // into the full queue.
    EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);
    EXPECT_TRUE(queues.registry.events.try_receive());
    EXPECT_TRUE(result.get());
    // A receiver that goes away releases a waiting sender with failure.
    std::promise<bool> tenth;
    asio::co_spawn(runtime.executor(), events.send(event::Connected{}),
                   [&](std::exception_ptr, bool ok) { tenth.set_value(ok); });
    auto refused = tenth.get_future();
    EXPECT_EQ(refused.wait_for(50ms), std::future_status::timeout);
    queues.registry.events.close();
    EXPECT_FALSE(refused.get());
}

TEST(SessionQueues, ReceiverEndsOnceEverySenderIsGoneAndDrained) {
    Runtime runtime(1);
    auto queues = make_session_queues(runtime.executor());
    auto copy = queues.session.events;
    EXPECT_EQ(copy.try_send(event::Connected{}), queue::SendResult::sent);
    // Senders are counted per copy: with this one gone, `copy` still keeps the queue open, so the
    // receiver must not see the end yet.
    queues.session.events.reset();
    EXPECT_FALSE(queues.registry.events.senders_gone());
    copy.reset();
    // The event queued before the last sender left is still delivered; only the following receive
    // reports the end with an empty optional.
    auto first = run(runtime, queues.registry.events.receive());
    EXPECT_TRUE(first.has_value());
    auto end = run(runtime, queues.registry.events.receive());
    EXPECT_FALSE(end.has_value());
}

TEST(SessionQueues, TrustSlotCarriesOneDecisionAndSeesADroppedSender) {
    Runtime runtime(1);
    auto queues = make_session_queues(runtime.executor());
    EXPECT_EQ(queues.registry.trust.try_send(TrustDecision::Replace), queue::SendResult::sent);
    EXPECT_EQ(run(runtime, queues.session.trust.receive()), TrustDecision::Replace);

    auto other = make_session_queues(runtime.executor());
    // Dropping the sender without a decision must wake the receiver with nothing, so a session
    // waiting for an answer is not left hanging.
    other.registry.trust.reset();
    EXPECT_EQ(run(runtime, other.session.trust.receive()), std::nullopt);

    auto late = make_session_queues(runtime.executor());
    late.session.trust.close();
    EXPECT_EQ(late.registry.trust.try_send(TrustDecision::Trust), queue::SendResult::closed);
}

TEST(SessionQueues, WaitingSendEndsWhenItsTaskIsCancelled) {
    using namespace asio::experimental::awaitable_operators;
    Runtime runtime(1);
    auto queues = make_session_queues(runtime.executor());
    auto events = queues.session.events;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(events.try_send(event::Connected{}), queue::SendResult::sent);
    auto outcome = run(runtime, [&]() -> asio::awaitable<int> {
        auto executor = co_await asio::this_coro::executor;
        asio::steady_timer timer(executor, 30ms);
        // Whichever side finishes first cancels the other. The queue is full and nobody receives,
        // so the timer wins after 30 ms and the variant index is 1; a completed send would give 0.
        auto which =
            co_await (events.send(event::Connected{}) || timer.async_wait(asio::use_awaitable));
        co_return static_cast<int>(which.index());
    }());
    EXPECT_EQ(outcome, 1);
    // Cancelling one send must not count as losing the sender: `events` and the session's own copy
    // are still there.
    EXPECT_EQ(queues.registry.events.senders_gone(), false);
    int drained = 0;
    while (queues.registry.events.try_receive()) ++drained;
    EXPECT_EQ(drained, 8);  // the cancelled send left nothing behind
}

}  // namespace

}  // namespace channels_test
