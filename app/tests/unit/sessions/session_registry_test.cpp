/*
 * Plays the connection's side of registered sessions and checks what the registry makes of it.
 * Registering returns the session's channel ends; an event sent into them is carried by that
 * session's pump to the page, and the registry's record of the session is updated on the way.
 * Tests therefore wait for the page's message before they read the record, and poll where the pump
 * has work left after the message. Other tests change the record directly, or call the registry as
 * a window, a lock or a restart would. The restart flag and the delay scale outlive a test, so
 * they are put back.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/restarting.hpp"
#include "fixtures/session_page.hpp"
#include "kestrovan/support/delays.hpp"
#include "kestrovan/support/runtime.hpp"
#include "kestrovan/support/uuid.hpp"
#include "sessions/registry.hpp"

namespace session_registry_test {

using namespace kestrovan;
using namespace std::chrono_literals;
using kestrovan::testing::eventually;
using kestrovan::testing::SessionPage;
namespace event = kestrovan_ssh::event;
using kestrovan_ssh::Phase;

namespace {

// Every session of a test reports to the one page, so messages of different sessions arrive in one
// stream and a test must take them before it counts the next ones. The runtime is declared first
// and so destroyed last, after the page and the registry that use it.
class Registry : public ::testing::Test {
  protected:
    support::Runtime runtime{2};
    Backend backend;
    SessionPage page;

    // The flag is a global, not part of the fixture: left on by a test that stopped early, it
    // would make the next test's registrations fail with "update-busy".
    void TearDown() override { lifecycle::RESTARTING = false; }

    // The caller owns the returned channel ends and uses them as the connection would. With
    // `previous` set, the new session asks to replace the one with that id.
    Registration add(const std::string& window = "main",
                     const std::optional<std::string>& previous = std::nullopt) {
        auto registered =
            backend.register_replacing(runtime.executor(), window, page.channel(), previous);
        EXPECT_TRUE(registered) << (registered ? "" : registered.error());
        return std::move(*registered);
    }

    // A result of `sent` means only that the queue took the event; the pump handles it later on
    // the runtime. A failed assertion here leaves this helper, not the calling test.
    void send(Registration& session, kestrovan_ssh::Event event) {
        ASSERT_EQ(session.channels.events.try_send(std::move(event)),
                  support::queue::SendResult::sent);
    }

    // Reads a field of the session's record; nothing when it is gone.
    template <class F>
    auto read(const std::string& id, F&& field) {
        using R = std::decay_t<decltype(field(std::declval<Active&>()))>;
        // There are two ways to get nothing: the outer result is empty when the map is unusable,
        // the inner one when the id is not in it. The caller sees the same nullopt for both. The
        // field comes back as a copy, so a copied shared pointer still leads to the live flag.
        auto out = backend.with([&](SessionMap& map) -> std::optional<R> {
            auto it = map.find(id);
            if (it == map.end()) return std::nullopt;
            return field(it->second);
        });
        return out ? *out : std::nullopt;
    }

    // Needs a usable map, as the result is read without a check.
    bool registered(const std::string& id) {
        return *backend.with([&](SessionMap& map) { return map.contains(id); });
    }

    // Writes the share straight into the record, with agent input switched on. The id must be
    // registered: `at` throws otherwise, and a throw inside `with` leaves the map unusable for the
    // rest of the test.
    void share(const std::string& id, std::string tab = "tab-1") {
        ASSERT_TRUE(backend.with([&](SessionMap& map) {
            codex::Grant grant;
            grant.mode = "control";
            grant.tab_id = std::move(tab);
            grant.input_allowed->store(true);
            map.at(id).codex.grant = std::move(grant);
        }));
    }
};

TEST_F(Registry, ForwardsEventsInOrderAndForgetsTheSessionAfterClosed) {
    auto session = add();
    EXPECT_TRUE(support::is_uuid(session.id));
    EXPECT_EQ(session.id.size(), 36u);
    send(session, event::Phase{Phase::verifying});
    send(session, event::Connected{});
    send(session, event::Data{1, {'h', 'i'}});
    send(session, event::Directory{std::nullopt});
    send(session, event::Closed{0, false});

    EXPECT_EQ(*page.next_message(), (nlohmann::json{{"type", "phase"}, {"phase", "verifying"}}));
    EXPECT_EQ(*page.next_message(), (nlohmann::json{{"type", "connected"}}));
    auto data = page.next();
    ASSERT_TRUE(data);
    // Output travels as its own kind of frame, with the sequence next to the text, so it is
    // checked through the frame's accessors.
    EXPECT_EQ(data->kind, platform::FrameKind::channel_data);
    EXPECT_EQ(data->data_sequence(), 1u);
    EXPECT_EQ(data->data_text(), "hi");
    // Compared as raw text, which also fixes the order of the keys and that an unknown path is
    // sent as null, not left out.
    EXPECT_EQ(page.next()->text(), R"({"type":"directory","path":null})");
    EXPECT_EQ(page.next()->text(), R"({"type":"closed","exit_code":0,"retryable":false})");

    // Polled, because the entry goes only after the "closed" message has been handed to the page.
    EXPECT_TRUE(eventually([&] { return !registered(session.id); }));
    EXPECT_TRUE(session.channels.cancel.is_cancelled());
    // The session's queues are closed: nothing it sends is taken any more.
    EXPECT_TRUE(eventually([&] { return !session.channels.events.receiver_open(); }));
    EXPECT_EQ(*backend.live_count(), 0u);
}

// Each case ends in the state its last event leaves. A host key is kept through "verifying" and
// dropped by "authenticating"; a network wait is dropped by a phase or by "connected" but survives
// "closed". The phase stays empty where no phase event came.
TEST_F(Registry, RecordsTheSessionStateFromItsEvents) {
    struct Case {
        const char* name;
        std::vector<kestrovan_ssh::Event> events;
        bool host_key;
        bool network_wait;
        bool connected;
        std::string phase;
    };
    event::HostKey key{"example.test", 22, "ssh-ed25519", "SHA256:abc", std::nullopt};
    std::vector<Case> cases = {
        {"host key then authenticating",
         {key, event::Phase{Phase::authenticating}},
         false,
         false,
         false,
         "authenticating"},
        {"host key then verifying",
         {key, event::Phase{Phase::verifying}},
         true,
         false,
         false,
         "verifying"},
        {"wait then checking",
         {event::NetworkWaiting{"Allow access"}, event::Phase{Phase::network_checking}},
         false,
         false,
         false,
         "network_checking"},
        {"wait then connected",
         {event::NetworkWaiting{"Allow access"}, event::Connected{}},
         false,
         false,
         true,
         ""},
        {"wait then closed",
         {event::NetworkWaiting{"Allow access"}, event::Closed{}},
         false,
         true,
         false,
         ""},
    };
    for (auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto session = add();
        // A shared session stays after "closed", so its record can be read.
        share(session.id);
        for (auto& e : test.events) send(session, e);
        // One message comes per event, so once the last has arrived the record shows the effect of
        // the whole case. Taking them also leaves the page empty for the next case.
        for (std::size_t i = 0; i < test.events.size(); ++i) ASSERT_TRUE(page.next());
        EXPECT_EQ(*read(session.id, [](Active& a) { return a.host_key.has_value(); }),
                  test.host_key);
        EXPECT_EQ(*read(session.id, [](Active& a) { return a.network_wait.has_value(); }),
                  test.network_wait);
        EXPECT_EQ(*read(session.id, [](Active& a) { return a.connected; }), test.connected);
        EXPECT_EQ(*read(session.id, [](Active& a) { return a.phase; }), test.phase);
        // Removes the kept entry, which its share would otherwise hold in the registry into the
        // next case.
        ASSERT_TRUE(backend.close_all());
    }
}

// The first output carries 7 and 7 is recorded: the number is taken from the event, not counted
// up.
TEST_F(Registry, KeepsTheLastOutputSequence) {
    auto session = add();
    send(session, event::Data{7, {'x'}});
    ASSERT_TRUE(page.next());
    EXPECT_EQ(*read(session.id, [](Active& a) { return a.last_sequence; }), 7u);
}

// The limit is 64 entries. A 65th is let in only if it names a previous session that is already
// cancelled and belongs to the same window; the two refusals below each lack one of these
// conditions.
TEST_F(Registry, RefusesThe65thSessionUnlessItReplacesACancelledOne) {
    std::vector<Registration> sessions;
    for (int i = 0; i < 64; ++i) sessions.push_back(add());
    auto refused =
        backend.register_replacing(runtime.executor(), "main", page.channel(), std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Too many active SSH sessions.");

    // A reference into the vector, valid because nothing is added to it from here on.
    auto& previous = sessions.front();
    // Not yet cancelled: no allowance.
    EXPECT_FALSE(
        backend.register_replacing(runtime.executor(), "main", page.channel(), previous.id));
    previous.channels.cancel.cancel();
    // Of another window: no allowance.
    EXPECT_FALSE(
        backend.register_replacing(runtime.executor(), "terminal-x", page.channel(), previous.id));
    auto replacing =
        backend.register_replacing(runtime.executor(), "main", page.channel(), previous.id);
    ASSERT_TRUE(replacing);
    // The old entry stays until its pump ends.
    EXPECT_TRUE(registered(previous.id));
    // 64 old entries and the replacement: the cancelled one still counts until its pump has ended,
    // so the total passes the limit for a while.
    EXPECT_EQ(*backend.live_count(), 65u);
}

TEST_F(Registry, RefusesNewSessionsWhileARestartIsPrepared) {
    lifecycle::RESTARTING = true;
    auto refused =
        backend.register_replacing(runtime.executor(), "main", page.channel(), std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "update-busy");
    EXPECT_EQ(*backend.live_count(), 0u);

    // The flag has to be off while the registry is filled, or these registrations would be refused
    // themselves. It goes on again afterwards so that both reasons to refuse hold at once.
    lifecycle::RESTARTING = false;
    std::vector<Registration> sessions;
    for (int i = 0; i < 64; ++i) sessions.push_back(add());
    lifecycle::RESTARTING = true;
    // At the limit the limit answers first.
    EXPECT_EQ(backend.register_replacing(runtime.executor(), "main", page.channel(), std::nullopt)
                  .error(),
              "Too many active SSH sessions.");
}

// A retry arrives as a request in the session's control queue. Four sessions start out waiting;
// then one connects, one is marked as moving and one belongs to another window, which leaves a
// single session to be retried.
TEST_F(Registry, RetriesOnlySessionsOfTheWindowThatWaitForTheNetwork) {
    auto waiting = add();
    auto connected = add();
    auto moving = add();
    auto elsewhere = add("terminal-1");
    for (auto* s : {&waiting, &connected, &moving, &elsewhere})
        send(*s, event::NetworkWaiting{"Allow access"});
    send(connected, event::Connected{});
    // Four waits and one "connected" make five messages. After the fifth, the records are up to
    // date and the retry can be judged.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(page.next());
    ASSERT_TRUE(backend.with([&](SessionMap& map) { map.at(moving.id).moving = true; }));

    ASSERT_TRUE(backend.retry_network("main", std::nullopt));
    // Takes the request out of the queue, so a second look at the same session finds only what was
    // sent since.
    auto retried = [](Registration& s) {
        auto request = s.channels.control.try_receive();
        return request && std::holds_alternative<kestrovan_ssh::control::RetryNetwork>(*request);
    };
    EXPECT_TRUE(retried(waiting));
    EXPECT_FALSE(retried(connected));
    EXPECT_FALSE(retried(moving));
    EXPECT_FALSE(retried(elsewhere));

    // Only the session named, when one is named.
    auto other = add();
    send(other, event::NetworkWaiting{"Allow access"});
    ASSERT_TRUE(page.next());
    // The first session still waits and its earlier request was taken above, so finding its queue
    // empty shows that the named id kept it out.
    ASSERT_TRUE(backend.retry_network("main", other.id));
    EXPECT_TRUE(retried(other));
    EXPECT_FALSE(retried(waiting));
}

TEST_F(Registry, ClosingAWindowCancelsAndRemovesOnlyItsSessions) {
    auto mine = add("terminal-1");
    auto other = add("main");
    // Cancelling and removing are finished when the call returns, so the checks below need no
    // polling.
    backend.close_window("terminal-1");
    EXPECT_TRUE(mine.channels.cancel.is_cancelled());
    EXPECT_FALSE(registered(mine.id));
    EXPECT_FALSE(other.channels.cancel.is_cancelled());
    EXPECT_TRUE(registered(other.id));
    // With the entry gone nobody holds a sender for the control queue, and the session can see
    // that no further request will come.
    EXPECT_TRUE(mine.channels.control.senders_gone());
    // The pump of the removed session ends on its next event without delivering it.
    send(mine, event::Phase{Phase::verifying});
    EXPECT_TRUE(eventually([&] { return !mine.channels.events.receiver_open(); }));
    EXPECT_FALSE(page.next(100ms));
}

// Here a share does not keep the entry, unlike a session that ends by itself with "closed".
TEST_F(Registry, CloseAllCancelsEverySession) {
    auto a = add("main");
    auto b = add("terminal-1");
    share(b.id);
    ASSERT_TRUE(backend.close_all());
    EXPECT_TRUE(a.channels.cancel.is_cancelled());
    EXPECT_TRUE(b.channels.cancel.is_cancelled());
    EXPECT_EQ(*backend.live_count(), 0u);
}

// A page gone with its window open holds the sessions for the window's next page; one that
// never comes back ends them (a shared one stays, closed, with agent input off).
TEST_F(Registry, APageGoneForGoodEndsItsSessionsAfterTheWait) {
    // Shortens the registry's waits to a hundredth, so the time allowed for the next page runs out
    // within the test. The scale is set back at the end, as it would otherwise apply to later
    // tests.
    support::set_delay_scale_for_tests(0.01);
    auto plain = add();
    auto shared = add();
    share(shared.id);
    // Nobody tells the registry about the reload. It learns of it when the two events sent next
    // fail to reach the page.
    page.reload();
    send(plain, event::Phase{Phase::verifying});
    send(shared, event::Phase{Phase::verifying});
    // The order matters: the session is first marked orphaned and stays registered, and only when
    // the wait is over is it cancelled and removed. The shared one goes through the same wait but
    // keeps its entry, marked closed.
    EXPECT_TRUE(eventually(
        [&] { return read(plain.id, [](Active& a) { return a.orphaned; }).value_or(false); }));
    EXPECT_TRUE(eventually([&] { return !registered(plain.id); }));
    EXPECT_TRUE(plain.channels.cancel.is_cancelled());
    EXPECT_TRUE(eventually(
        [&] { return read(shared.id, [](Active& a) { return a.closed; }).value_or(false); }));
    EXPECT_TRUE(shared.channels.cancel.is_cancelled());
    EXPECT_FALSE(*read(shared.id, [](Active& a) { return a.codex.grant->input_allowed->load(); }));
    support::set_delay_scale_for_tests(1);
}

TEST_F(Registry, ASharedSessionStaysClosedAfterItsEnd) {
    auto session = add();
    share(session.id);
    ASSERT_TRUE(
        backend.with([&](SessionMap& map) { map.at(session.id).codex.grant->snapshot = "$ ls"; }));
    send(session, event::Connected{});
    ASSERT_TRUE(page.next());
    // Keeps hold of the flag as it was before the end. Checking both this one and the grant's
    // current one below shows that input is off for code that took the flag earlier, too.
    auto flag = *read(session.id, [](Active& a) { return a.codex.grant->input_allowed; });
    send(session, event::Closed{std::nullopt, true});
    ASSERT_TRUE(page.next());
    // The end is written to the record after the "closed" message has gone out, so the test waits
    // for the snapshot's revision to move before it reads the other fields.
    EXPECT_TRUE(eventually([&] {
        return read(session.id, [](Active& a) {
                   return a.codex.grant->snapshot_revision;
               }).value_or(0) == 2;
    }));
    EXPECT_TRUE(*read(session.id, [](Active& a) { return a.closed; }));
    EXPECT_FALSE(*read(session.id, [](Active& a) { return a.connected; }));
    EXPECT_EQ(*read(session.id, [](Active& a) { return a.codex.grant->snapshot; }), "");
    EXPECT_FALSE(flag->load());
    EXPECT_FALSE(*read(session.id, [](Active& a) { return a.codex.grant->input_allowed->load(); }));
    // A kept entry still counts.
    EXPECT_EQ(*backend.live_count(), 1u);
}

// Agent input the session never wrote is noted when it ends; an end without any is not.
TEST_F(Registry, AnEndThatLeftAgentInputUnsentSaysSoInTheJournal) {
    // Lists the actions in the order they were recorded; a session that is gone gives an empty
    // list.
    auto journal = [&](const std::string& id) {
        auto entries = read(id, [](Active& a) { return a.codex.journal->entries(); });
        std::vector<std::string> actions;
        for (const auto& entry : entries.value_or(std::vector<codex::execution::Entry>{}))
            actions.push_back(entry.action);
        return actions;
    };
    // With 0 unsent the journal stays at "input"; with 2 it reads "input", "cancelled". It gets
    // one entry for the end, not one per unsent input.
    for (std::size_t unsent : {std::size_t{0}, std::size_t{2}}) {
        auto session = add();
        share(session.id);
        send(session, event::Connected{});
        ASSERT_TRUE(page.next());
        ASSERT_TRUE(backend.with(
            [&](SessionMap& map) { map.at(session.id).codex.journal->record("input"); }));
        send(session, event::Closed{std::nullopt, true, unsent});
        ASSERT_TRUE(page.next());
        ASSERT_TRUE(eventually(
            [&] { return read(session.id, [](Active& a) { return a.closed; }).value_or(false); }));
        std::vector<std::string> expected{"input"};
        if (unsent > 0) expected.push_back("cancelled");
        EXPECT_EQ(journal(session.id), expected) << unsent;
    }
}

TEST_F(Registry, ConnectedGivesAStoppedShareANewInputFlag) {
    auto session = add();
    share(session.id);
    // A carried share comes with its input stopped.
    ASSERT_TRUE(
        backend.with([&](SessionMap& map) { map.at(session.id).codex.grant->stop_input(); }));
    // The stopped flag is replaced, not switched on again: input queued under the old one stays
    // refused after the reconnect, while new input runs under the new flag.
    auto old_flag = *read(session.id, [](Active& a) { return a.codex.grant->input_allowed; });
    send(session, event::Connected{});
    ASSERT_TRUE(page.next());
    auto new_flag = *read(session.id, [](Active& a) { return a.codex.grant->input_allowed; });
    EXPECT_NE(old_flag, new_flag);
    EXPECT_FALSE(old_flag->load());
    EXPECT_TRUE(new_flag->load());

    // A flag still set stays: input queued under it still goes.
    auto kept = add();
    share(kept.id);
    auto flag = *read(kept.id, [](Active& a) { return a.codex.grant->input_allowed; });
    send(kept, event::Connected{});
    ASSERT_TRUE(page.next());
    // Compares the pointers, so this is the same flag and not a new one that happens to be on.
    EXPECT_EQ(*read(kept.id, [](Active& a) { return a.codex.grant->input_allowed; }), flag);
    EXPECT_TRUE(flag->load());

    // Paused or private shares get a flag that is off.
    auto quiet = add();
    share(quiet.id);
    // The share starts with its input on; private output has to be set before "connected" comes,
    // since that is when the flag is decided.
    ASSERT_TRUE(
        backend.with([&](SessionMap& map) { map.at(quiet.id).codex.private_output = true; }));
    send(quiet, event::Connected{});
    ASSERT_TRUE(page.next());
    EXPECT_FALSE(*read(quiet.id, [](Active& a) { return a.codex.grant->input_allowed->load(); }));
}

TEST_F(Registry, HoldsEventsWhileTheSessionMoves) {
    auto session = add();
    ASSERT_TRUE(backend.with([&](SessionMap& map) { map.at(session.id).moving = true; }));
    send(session, event::Phase{Phase::verifying});
    send(session, event::Phase{Phase::authenticating});
    EXPECT_FALSE(page.next(200ms));

    // Ending a move takes both steps: the cleared mark lets the events through, and the
    // notification wakes the pump that is waiting. The held events then arrive in the order they
    // were sent.
    ASSERT_TRUE(backend.with([&](SessionMap& map) {
        auto& active = map.at(session.id);
        active.moving = false;
        active.resume->notify();
    }));
    EXPECT_EQ((*page.next_message())["phase"], "verifying");
    EXPECT_EQ((*page.next_message())["phase"], "authenticating");
}

TEST_F(Registry, ClosingTheWindowDuringAMoveDropsTheHeldEvent) {
    auto session = add();
    ASSERT_TRUE(backend.with([&](SessionMap& map) { map.at(session.id).moving = true; }));
    send(session, event::Phase{Phase::verifying});
    // The pump holds the event; then the window goes.
    EXPECT_FALSE(page.next(100ms));
    // No notification is given here: closing the window must be enough to wake the waiting pump.
    backend.close_window("main");
    // The pump ends without delivering and lets go of the event queue.
    EXPECT_TRUE(eventually([&] { return !session.channels.events.receiver_open(); }));
    EXPECT_FALSE(page.next(100ms));
}

// Held pumps woken from two threads at once (the move ends and the session is cancelled):
// each pump's two waits complete on its own strand, so every pump ends cleanly (and
// ThreadSanitizer sees no race between the two completions).
TEST_F(Registry, AHeldPumpWokenFromTwoThreadsAtOnceEnds) {
    // A runtime of its own with more threads, so that pumps really run side by side. It is
    // destroyed before the fixture's registry and page, and the last loop waits for each pump to
    // end before that.
    support::Runtime busy{4};
    std::vector<Registration> sessions;
    for (int i = 0; i < 32; ++i) {
        auto registered =
            backend.register_replacing(busy.executor(), "main", page.channel(), std::nullopt);
        ASSERT_TRUE(registered);
        sessions.push_back(std::move(*registered));
    }
    // The mark is set before the event is sent, so the pump finds the session moving and waits
    // instead of delivering.
    for (auto& session : sessions) {
        ASSERT_TRUE(backend.with([&](SessionMap& map) { map.at(session.id).moving = true; }));
        send(session, event::Closed{});
    }
    std::vector<std::shared_ptr<support::Notifier>> resumes;
    std::vector<support::CancellationToken> tokens;
    // Copies the notifiers and tokens out in one go, so the two threads wake the pumps without
    // taking turns at the map. The mark is cleared here too, or a notified pump would still find
    // its session moving.
    ASSERT_TRUE(backend.with([&](SessionMap& map) {
        for (auto& session : sessions) {
            resumes.push_back(map.at(session.id).resume);
            tokens.push_back(map.at(session.id).token);
            map.at(session.id).moving = false;
        }
    }));
    // Both threads walk the sessions in the same order, which brings the two wake-ups of a pump
    // close together.
    std::thread resuming([&] {
        for (auto& resume : resumes) resume->notify();
    });
    std::thread cancelling([&] {
        for (auto& token : tokens) token.cancel();
    });
    resuming.join();
    cancelling.join();
    for (auto& session : sessions)
        EXPECT_TRUE(eventually([&] { return !session.channels.events.receiver_open(); }));
}

// A connected session survives the lock with its share paused and agent input off; one that is
// still connecting is cancelled.
TEST_F(Registry, LockingPausesSharesAndCancelsUnconnectedSessions) {
    auto connected = add();
    auto connecting = add();
    share(connected.id);
    send(connected, event::Connected{});
    ASSERT_TRUE(page.next());
    backend.pause_for_lock();
    EXPECT_FALSE(connected.channels.cancel.is_cancelled());
    EXPECT_TRUE(connecting.channels.cancel.is_cancelled());
    EXPECT_TRUE(*read(connected.id, [](Active& a) { return a.codex.grant->paused; }));
    EXPECT_FALSE(
        *read(connected.id, [](Active& a) { return a.codex.grant->input_allowed->load(); }));
    // A single entry: pausing is noted once, and "connected" before it left nothing in the
    // journal.
    auto journal = *read(connected.id, [](Active& a) { return a.codex.journal->entries(); });
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].action, "paused");
}

TEST_F(Registry, AnUnusableMapAnswersWithItsOwnTexts) {
    auto session = add();
    // The exception does not leave `with`; it comes back as a failed result. From then on the map
    // counts as unusable, and each call below answers with its own text for that.
    auto broken = backend.with([](SessionMap&) -> int { throw std::runtime_error("fault"); });
    ASSERT_FALSE(broken);

    auto registered =
        backend.register_replacing(runtime.executor(), "main", page.channel(), std::nullopt);
    EXPECT_EQ(registered.error(), "Connection state is unavailable.");
    EXPECT_EQ(backend.retry_network("main", std::nullopt).error(),
              "The connection is unavailable.");
    EXPECT_EQ(backend.close_all().error(), "update-state");
    // No value at all, so an unusable map cannot be mistaken for an empty one.
    EXPECT_FALSE(backend.live_count());
    // These three have no result to report through, so they return quietly, and the check after
    // them shows that the session was left alone.
    backend.close_window("main");
    backend.finish_session(session.id);
    backend.pause_for_lock();
    EXPECT_FALSE(session.channels.cancel.is_cancelled());
    // The pump finds the map unusable and ends.
    send(session, event::Connected{});
    EXPECT_TRUE(eventually([&] { return !session.channels.events.receiver_open(); }));
    EXPECT_FALSE(page.next(100ms));
}

}  // namespace

}  // namespace session_registry_test
