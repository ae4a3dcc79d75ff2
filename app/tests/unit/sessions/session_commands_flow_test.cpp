#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <future>

#include "fixtures/page_call.hpp"
#include "fixtures/session_page.hpp"
#include "sessions/commands.hpp"

namespace session_commands_flow_test {

using namespace kestrovan;
using namespace std::chrono_literals;
using dispatch::Json;
using kestrovan::testing::eventually;
using kestrovan::testing::SessionPage;
namespace event = kestrovan_ssh::event;
namespace control = kestrovan_ssh::control;

namespace {

using fixtures::Answer;

// What the stand-in session saw.
struct Seen {
    // The session writes its lines on a runtime thread while the test reads them, so both sides
    // take the lock and lines() returns a copy.
    std::mutex mutex;
    std::vector<std::string> log;
    void add(std::string line) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(line));
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex);
        return log;
    }
};

// Sends through a named value: temporaries inside a co_await operand are not safe with
// every compiler.
asio::awaitable<void> emit(const support::queue::Sender<kestrovan_ssh::Event>& events,
                           kestrovan_ssh::Event event) {
    co_await events.send(std::move(event));
}

// Stands in for the SSH session task: asks about the host key, then echoes each input as
// one output chunk and sends the next only after the view acknowledged the last one;
// "exit" ends the shell.
asio::awaitable<void> echo_session(kestrovan_ssh::SessionChannels channels,
                                   std::shared_ptr<Seen> seen) {
    using namespace asio::experimental::awaitable_operators;
    auto& events = channels.events;
    {
        kestrovan_ssh::Event e = event::HostKey{"example.test", 22, "ssh-ed25519", "SHA256:k", {}};
        co_await emit(events, std::move(e));
    }
    // Nothing comes back if the queue closes without an answer. That case, Reject and also Replace
    // end the session below; only Trust goes on.
    auto decision = co_await channels.trust.receive();
    if (!decision || *decision != kestrovan_ssh::TrustDecision::Trust) {
        {
            kestrovan_ssh::Event e = event::Error{"ssh-host-key-rejected"};
            co_await emit(events, std::move(e));
        }
        {
            kestrovan_ssh::Event e = event::Closed{};
            co_await emit(events, std::move(e));
        }
        co_return;
    }
    {
        kestrovan_ssh::Event e = event::Phase{kestrovan_ssh::Phase::authenticating};
        co_await emit(events, std::move(e));
    }
    {
        kestrovan_ssh::Event e = event::Connected{};
        co_await emit(events, std::move(e));
    }
    std::uint64_t sequence = 0;
    for (;;) {
        // Waits for a request or the cancellation, whichever comes first, and drops the other
        // wait. Index 1 means cancelled; index 0 with an empty value means the control queue has
        // closed. Both leave the loop.
        auto next = co_await (channels.control.receive() || channels.cancel.wait());
        if (next.index() == 1 || !std::get<0>(next)) break;
        auto& request = *std::get<0>(next);
        if (auto* resize = std::get_if<control::Resize>(&request)) {
            seen->add("resize " + std::to_string(resize->columns) + "x" +
                      std::to_string(resize->rows));
        } else if (auto* input = std::get_if<control::Input>(&request)) {
            std::string text(input->bytes.begin(), input->bytes.end());
            seen->add("input " + text);
            // Returns at once with exit status 0, which skips the final Closed after the loop, so
            // the page hears of the end only once.
            if (text == "exit") {
                {
                    kestrovan_ssh::Event e = event::Closed{0, false};
                    co_await emit(events, std::move(e));
                }
                co_return;
            }
            {
                // The counter is raised before use, so the first chunk has number 1, the one the
                // page then acknowledges.
                kestrovan_ssh::Event e = event::Data{++sequence, input->bytes};
                co_await emit(events, std::move(e));
            }
            // While this waits, no further control request is taken, so a resize sent early stays
            // queued and is logged after the acknowledgement.
            auto ack = co_await channels.acks.receive();
            seen->add("ack " + (ack ? std::to_string(*ack) : std::string("none")));
        }
    }
    {
        // Reached by cancellation or a closed queue. There is no exit status then, unlike the 0
        // after "exit".
        kestrovan_ssh::Event e = event::Closed{std::nullopt, false};
        co_await emit(events, std::move(e));
    }
}

// Sets up the registered commands with a registry, a page and a guard that tests can make refuse.
// Sessions from add() have no task of their own, so whatever a command queues stays there until
// the test takes it out.
class SessionCommands : public ::testing::Test {
  protected:
    support::Runtime runtime{2};
    Backend backend;
    SessionPage page;
    dispatch::Dispatcher dispatcher{runtime};
    std::string refusal;  // the guard's answer; empty lets work through
    int codex_changes = 0;

    void SetUp() override {
        sessions::Services services;
        services.backend = backend;
        // A set refusal wins before the work runs, so a refused command must leave no trace in the
        // session.
        services.guard = [this](const std::function<support::Status()>& work) -> support::Status {
            if (!refusal.empty()) return support::fail(refusal);
            return work();
        };
        services.codex_changed = [this] { ++codex_changes; };
        sessions::register_commands(dispatcher, std::move(services));
    }

    // Sends the call as the given window and blocks until the answer is there. Refusals come back
    // as an answer too, hence dispatch() has to accept each call.
    Answer call(const std::string& name, Json args, const std::string& window = "main") {
        auto [call, answer] = fixtures::page_call(name, std::move(args), window);
        EXPECT_TRUE(dispatcher.dispatch(call));
        return answer.get();
    }

    // Registers a session that replaces no other and returns its id with the channel ends a
    // session task would hold, so a test can play that task.
    Registration add(const std::string& window = "main") {
        auto registered =
            backend.register_replacing(runtime.executor(), window, page.channel(), std::nullopt);
        EXPECT_TRUE(registered);
        return std::move(*registered);
    }

    // Edits the entry inside Backend::with. An unknown id makes map.at throw, and the assertion
    // reports the failed result.
    template <class F>
    void change(const std::string& id, F&& edit) {
        ASSERT_TRUE(backend.with([&](SessionMap& map) { edit(map.at(id)); }));
    }
    // Reads from the entry in the same way and returns a copy, so the value can be used after
    // with() has ended.
    template <class F>
    auto read(const std::string& id, F&& field) {
        return *backend.with([&](SessionMap& map) { return field(map.at(id)); });
    }
    bool registered(const std::string& id) {
        return *backend.with([&](SessionMap& map) { return map.contains(id); });
    }
    // The share starts with input allowed, so a flag found false later shows that the command
    // under test withdrew it.
    void share(const std::string& id, std::string mode = "control", std::string tab = "tab-1") {
        change(id, [&](Active& active) {
            codex::Grant grant;
            grant.mode = std::move(mode);
            grant.tab_id = std::move(tab);
            grant.input_allowed->store(true);
            active.codex.grant = std::move(grant);
        });
    }
    // The commands take bytes as a JSON array of numbers, so "ls" becomes [108,115].
    static Json bytes(const std::string& text) {
        return Json(std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    // A command without a result answers with the JSON text null.
    static const Answer& ok() {
        static Answer answer{true, "null"};
        return answer;
    }
};

void expect(const Answer& answer, const Answer& wanted) {
    EXPECT_EQ(answer.ok, wanted.ok) << answer.text;
    EXPECT_EQ(answer.text, wanted.text);
}
Answer refused(const std::string& text) {
    return {false, text};
}

TEST_F(SessionCommands, DriveASessionFromHostKeyToExit) {
    auto session = add();
    auto seen = std::make_shared<Seen>();
    asio::co_spawn(runtime.executor(), echo_session(std::move(session.channels), seen),
                   asio::detached);
    EXPECT_EQ((*page.next_message())["type"], "host_key");
    // Read without polling: the key must already be in the registry when the page hears of it, or
    // a quick answer would find nothing to decide.
    EXPECT_TRUE(read(session.id, [](Active& a) { return a.host_key.has_value(); }));

    expect(call("ssh_trust", {{"id", session.id}, {"decision", "trust"}}), ok());
    EXPECT_EQ((*page.next_message())["phase"], "authenticating");
    EXPECT_EQ((*page.next_message())["type"], "connected");

    expect(call("ssh_input", {{"id", session.id}, {"data", bytes("ls\r")}}), ok());
    auto output = *page.next_message();
    EXPECT_EQ(output["sequence"], 1);
    EXPECT_EQ(output["text"], "ls\r");
    expect(call("ssh_ack", {{"id", session.id}, {"sequence", 1}}), ok());
    expect(call("ssh_resize", {{"id", session.id}, {"cols", 120}, {"rows", 40}}), ok());
    expect(call("ssh_input", {{"id", session.id}, {"data", bytes("exit")}}), ok());
    EXPECT_EQ((*page.next_message())["type"], "closed");

    // Polls because the entry may disappear slightly after the page has received "closed".
    EXPECT_TRUE(eventually([&] { return !registered(session.id); }));
    EXPECT_EQ(seen->lines(),
              (std::vector<std::string>{"input ls\r", "ack 1", "resize 120x40", "input exit"}));
    // Nothing of the session stays.
    expect(call("ssh_input", {{"id", session.id}, {"data", bytes("x")}}),
           refused("The connection is already closed."));
    expect(call("ssh_trust", {{"id", session.id}, {"decision", "trust"}}),
           refused("The connection is already closed."));
}

TEST_F(SessionCommands, ARejectedHostKeyEndsTheSession) {
    auto session = add();
    asio::co_spawn(runtime.executor(),
                   echo_session(std::move(session.channels), std::make_shared<Seen>()),
                   asio::detached);
    // Takes the host key question off the page, so the next two messages are the error and the
    // close.
    ASSERT_TRUE(page.next());
    expect(call("ssh_trust", {{"id", session.id}, {"decision", "reject"}}), ok());
    EXPECT_EQ((*page.next_message())["message"], "ssh-host-key-rejected");
    EXPECT_EQ((*page.next_message())["type"], "closed");
}

TEST_F(SessionCommands, TrustAnswersOnceAndOnlyForTheOwningWindow) {
    auto session = add();
    change(session.id, [](Active& a) {
        a.host_key = event::HostKey{"example.test", 22, "ssh-ed25519", "SHA256:k", {}};
    });
    // A window that does not own the session gets the sentence for a closed connection, which does
    // not reveal that the session exists.
    expect(call("ssh_trust", {{"id", session.id}, {"decision", "trust"}}, "terminal-1"),
           refused("The connection is already closed."));
    change(session.id, [](Active& a) { a.moving = true; });
    expect(call("ssh_trust", {{"id", session.id}, {"decision", "trust"}}),
           refused("The tab is moving to another window."));
    // The refusal must not use up the pending answer, since the owner still has to decide once the
    // move is over.
    EXPECT_TRUE(read(session.id, [](Active& a) { return a.trust.has_value(); }));
    change(session.id, [](Active& a) { a.moving = false; });

    // The guard's refusal leaves the question open as well, which the accepted answer below
    // proves.
    refusal = "vault-locked";
    expect(call("ssh_trust", {{"id", session.id}, {"decision", "trust"}}), refused("vault-locked"));
    refusal.clear();

    expect(call("ssh_trust", {{"id", session.id}, {"decision", "replace"}}), ok());
    auto decision = session.channels.trust.try_receive();
    ASSERT_TRUE(decision);
    EXPECT_EQ(*decision, kestrovan_ssh::TrustDecision::Replace);
    // An accepted answer clears the pending key, which is why a second one counts as already
    // handled.
    EXPECT_FALSE(read(session.id, [](Active& a) { return a.host_key.has_value(); }));
    expect(call("ssh_trust", {{"id", session.id}, {"decision", "trust"}}),
           refused("The request has already been handled."));

    // The word is checked while the arguments are read, so this error comes even though no
    // question is pending any more.
    expect(call("ssh_trust", {{"id", session.id}, {"decision", "maybe"}}),
           refused("invalid args `decision` for command `ssh_trust`: unknown variant `maybe`, "
                   "expected one of `reject`, `trust`, `replace`"));
}

TEST_F(SessionCommands, TrustAfterTheVerifierGaveUpExpires) {
    auto session = add();
    change(session.id, [](Active& a) {
        a.host_key = event::HostKey{"example.test", 22, "ssh-ed25519", "SHA256:k", {}};
    });
    session.channels.trust.close();  // the verifier stopped waiting
    expect(call("ssh_trust", {{"id", session.id}, {"decision", "trust"}}),
           refused("The host key request expired."));
    // The failed delivery still clears the answer channel and the key, so the next attempt reads
    // "already been handled" and not "expired" again.
    EXPECT_FALSE(read(session.id, [](Active& a) { return a.trust.has_value(); }));
    EXPECT_FALSE(read(session.id, [](Active& a) { return a.host_key.has_value(); }));
    expect(call("ssh_trust", {{"id", session.id}, {"decision", "trust"}}),
           refused("The request has already been handled."));
}

TEST_F(SessionCommands, InputIsLimitedTo65536BytesBeforeAnyLookup) {
    auto session = add();
    std::vector<std::uint8_t> most(65536, 'a');
    expect(call("ssh_input", {{"id", session.id}, {"data", most}}), ok());
    // Emptied here so that the later check of the same queue can show that the oversized blocks
    // never got in.
    auto queued = session.channels.control.try_receive();
    ASSERT_TRUE(queued);
    EXPECT_EQ(std::get<control::Input>(*queued).bytes.size(), 65536u);

    most.push_back('a');
    expect(call("ssh_input", {{"id", session.id}, {"data", most}}),
           refused("The input block is too large."));
    // The id is unknown, yet the answer is about the size, which shows that the length is checked
    // before the session is looked up.
    expect(call("ssh_input", {{"id", "unknown"}, {"data", most}}),
           refused("The input block is too large."));
    EXPECT_FALSE(session.channels.control.try_receive());
    // 256 does not fit into a byte and fails while the arguments are read, before any limit
    // applies.
    expect(call("ssh_input", {{"id", session.id}, {"data", {256}}}),
           refused("invalid args `data` for command `ssh_input`: invalid value: integer `256`, "
                   "expected u8"));
}

TEST_F(SessionCommands, ALockedVaultStopsInputButNotTheUnguardedCommands) {
    auto session = add();
    refusal = "vault-locked";
    expect(call("ssh_input", {{"id", session.id}, {"data", bytes("x")}}), refused("vault-locked"));
    expect(call("ssh_retry_network", {{"id", session.id}}), refused("vault-locked"));
    EXPECT_FALSE(session.channels.control.try_receive());
    // Resizing, acknowledging and disconnecting work without the guard, so a running session keeps
    // flowing and can still be ended while the vault is locked.
    expect(call("ssh_resize", {{"id", session.id}, {"cols", 80}, {"rows", 24}}), ok());
    expect(call("ssh_ack", {{"id", session.id}, {"sequence", 1}}), ok());
    expect(call("ssh_disconnect", {{"id", session.id}}), ok());
    EXPECT_FALSE(registered(session.id));
}

TEST_F(SessionCommands, ASessionOfAnotherWindowIsClosedForTheCaller) {
    auto session = add("terminal-1");
    for (auto& [name, args] : std::vector<std::pair<std::string, Json>>{
             {"ssh_input", {{"id", session.id}, {"data", bytes("x")}}},
             {"ssh_resize", {{"id", session.id}, {"cols", 80}, {"rows", 24}}},
             {"ssh_ack", {{"id", session.id}, {"sequence", 1}}}}) {
        SCOPED_TRACE(name);
        expect(call(name, args, "main"), refused("The connection is already closed."));
    }
    // Disconnect answers ok even for a foreign session, but must not touch it: the entry stays,
    // and nothing is cancelled or queued.
    expect(call("ssh_disconnect", {{"id", session.id}}, "main"), ok());
    EXPECT_TRUE(registered(session.id));
    EXPECT_FALSE(session.channels.cancel.is_cancelled());
    EXPECT_FALSE(session.channels.control.try_receive());
}

TEST_F(SessionCommands, AMovingSessionTakesAcknowledgementsOnly) {
    auto session = add();
    change(session.id, [](Active& a) { a.moving = true; });
    expect(call("ssh_input", {{"id", session.id}, {"data", bytes("x")}}),
           refused("The tab is moving to another window."));
    expect(call("ssh_resize", {{"id", session.id}, {"cols", 80}, {"rows", 24}}),
           refused("The tab is moving to another window."));
    expect(call("ssh_ack", {{"id", session.id}, {"sequence", 3}}), ok());
    // The number itself has to reach the session, which shows that the acknowledgement was
    // delivered and not just answered with ok.
    EXPECT_EQ(*session.channels.acks.try_receive(), 3u);
    EXPECT_FALSE(session.channels.control.try_receive());
}

TEST_F(SessionCommands, FullQueuesAreAnsweredNeverWaitedOn) {
    auto session = add();
    // Nobody reads the control queue here, so 32 inputs fill it and the next must be refused at
    // once instead of blocking.
    for (int i = 0; i < 32; ++i)
        expect(call("ssh_input", {{"id", session.id}, {"data", bytes("k")}}), ok());
    expect(call("ssh_input", {{"id", session.id}, {"data", bytes("k")}}),
           refused("The server cannot keep up with input. Try again when output finishes."));
    // A resize uses the same queue as input and finds it full too, but answers with its own
    // sentence.
    expect(call("ssh_resize", {{"id", session.id}, {"cols", 80}, {"rows", 24}}),
           refused("The server is busy. The terminal size will update on the next window "
                   "resize."));
    // Taking out one request frees one place, and input works again.
    ASSERT_TRUE(session.channels.control.try_receive());
    expect(call("ssh_input", {{"id", session.id}, {"data", bytes("k")}}), ok());

    // Acknowledgements have a separate queue with room for four. The page cannot simply retry a
    // fifth, so it hears that the stream is broken.
    for (std::uint64_t i = 1; i <= 4; ++i)
        expect(call("ssh_ack", {{"id", session.id}, {"sequence", i}}), ok());
    expect(call("ssh_ack", {{"id", session.id}, {"sequence", 5}}),
           refused("The terminal stream was interrupted."));
}

TEST_F(SessionCommands, ResizeChecksTheSizeFirst) {
    auto session = add();
    // Each pair breaks one bound: 501 columns and 301 rows are too many, 1 column and 0 rows too
    // few. The unknown id shows that the size is checked before the lookup.
    for (auto [cols, rows] :
         std::vector<std::pair<int, int>>{{501, 24}, {80, 0}, {1, 24}, {80, 301}})
        expect(call("ssh_resize", {{"id", "unknown"}, {"cols", cols}, {"rows", rows}}),
               refused("Invalid terminal size."));
    // The upper bounds themselves, 500 by 300, are still accepted.
    expect(call("ssh_resize", {{"id", session.id}, {"cols", 500}, {"rows", 300}}), ok());
    auto request = session.channels.control.try_receive();
    ASSERT_TRUE(request);
    EXPECT_EQ(std::get<control::Resize>(*request).columns, 500u);
    expect(call("ssh_resize", {{"id", session.id}, {"cols", -1}, {"rows", 24}}),
           refused("invalid args `cols` for command `ssh_resize`: invalid value: integer `-1`, "
                   "expected u32"));
}

TEST_F(SessionCommands, AnAcknowledgementForAnEndedSharedSessionIsInterrupted) {
    auto session = add();
    share(session.id);
    change(session.id, [](Active& a) { a.keep_closed(); });
    // Assigning an empty object drops the receiving end, so the entry is still found but delivery
    // fails.
    session.channels.acks = {};  // the ended session no longer reads
    expect(call("ssh_ack", {{"id", session.id}, {"sequence", 1}}),
           refused("The terminal stream was interrupted."));
}

TEST_F(SessionCommands, HumanInputTakesControlBackFromTheAgent) {
    struct Case {
        const char* name;
        const char* mode;
        bool paused;
        // Null means the argument is left out; then the command decides by the share's mode alone.
        Json human;
        std::string data;
        bool pauses;
        std::vector<std::string> journal;
    };
    // Input pauses the agent only if the share allows control, is not paused yet, the data is not
    // empty and the call does not say human is false. An already paused share gets the "human"
    // entry but no second "paused".
    std::vector<Case> cases = {
        {"control share", "control", false, nullptr, "x", true, {"paused", "human"}},
        {"explicit human", "control", false, true, "x", true, {"paused", "human"}},
        {"agent-side input", "control", false, false, "x", false, {}},
        {"view share", "view", false, nullptr, "x", false, {}},
        {"empty input", "control", false, nullptr, "", false, {}},
        {"already paused", "control", true, nullptr, "x", false, {"human"}},
    };
    for (auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto session = add();
        share(session.id, test.mode);
        change(session.id, [&](Active& a) { a.codex.grant->paused = test.paused; });
        // A copy of the shared pointer taken before the call, so the check sees what any other
        // holder of the flag would see.
        auto flag = read(session.id, [](Active& a) { return a.codex.grant->input_allowed; });
        // The counter runs on over all cases, so each one looks only at its own difference.
        int before = codex_changes;
        Json args = {{"id", session.id}, {"data", bytes(test.data)}};
        if (!test.human.is_null()) args["human"] = test.human;
        expect(call("ssh_input", args), ok());
        EXPECT_EQ(codex_changes - before, test.pauses ? 1 : 0);
        EXPECT_EQ(read(session.id, [](Active& a) { return a.codex.share_counter; }),
                  test.pauses ? 1u : 0u);
        // The flag drops only when the input causes the pause. In the case that is already paused
        // it stays true, because share() set it and the test sets paused directly.
        EXPECT_EQ(flag->load(), !test.pauses);
        std::vector<std::string> journal;
        for (auto& entry : read(session.id, [](Active& a) { return a.codex.journal->entries(); }))
            journal.push_back(entry.action);
        EXPECT_EQ(journal, test.journal);
        // The input is queued in every case.
        EXPECT_TRUE(session.channels.control.try_receive());
    }
}

TEST_F(SessionCommands, RepeatedHumanInputIsJournalledOnce) {
    auto session = add();
    share(session.id);
    expect(call("ssh_input", {{"id", session.id}, {"data", bytes("a")}}), ok());
    expect(call("ssh_input", {{"id", session.id}, {"data", bytes("b")}}), ok());
    auto journal = read(session.id, [](Active& a) { return a.codex.journal->entries(); });
    // The first input writes "paused" and "human"; the second finds the share paused and the human
    // entry already last, so it adds nothing.
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[1].action, "human");
    EXPECT_EQ(codex_changes, 1);
}

TEST_F(SessionCommands, DisconnectRemovesOrKeepsASharedSession) {
    auto plain = add();
    // Retaining needs a share. This session has none, so it is removed in spite of the flag.
    expect(call("ssh_disconnect", {{"id", plain.id}, {"retainShare", true}}), ok());
    EXPECT_FALSE(registered(plain.id));
    EXPECT_TRUE(plain.channels.cancel.is_cancelled());

    auto kept = add();
    share(kept.id);
    expect(call("ssh_disconnect", {{"id", kept.id}, {"retainShare", true}, {"tabId", "tab-1"}}),
           ok());
    EXPECT_TRUE(registered(kept.id));
    // Kept means only that the entry stays: the session behind it is cancelled and marked closed,
    // and the snapshot revision moves to 1.
    EXPECT_TRUE(kept.channels.cancel.is_cancelled());
    EXPECT_TRUE(read(kept.id, [](Active& a) { return a.closed; }));
    EXPECT_EQ(read(kept.id, [](Active& a) { return a.codex.grant->snapshot_revision; }), 1u);

    // Without retaining, every session of the window shared under the tab goes too.
    auto current = add();
    auto same_tab = add();
    auto other_tab = add();
    auto other_window = add("terminal-1");
    share(same_tab.id);
    share(other_tab.id, "control", "tab-2");
    share(other_window.id);
    // A null retainShare counts as not retaining. The session named by the id goes even though it
    // has no share of its own.
    expect(
        call("ssh_disconnect", {{"id", current.id}, {"retainShare", nullptr}, {"tabId", "tab-1"}}),
        ok());
    EXPECT_FALSE(registered(current.id));
    EXPECT_FALSE(registered(same_tab.id));
    // Kept by the first disconnect, this closed session is shared under tab-1 as well, so it goes
    // now. Those under another tab or in another window stay.
    EXPECT_FALSE(registered(kept.id));
    EXPECT_TRUE(registered(other_tab.id));
    EXPECT_TRUE(registered(other_window.id));

    // Ending an unknown session is no error, so a repeated disconnect does no harm.
    expect(call("ssh_disconnect", {{"id", "unknown"}}), ok());
}

TEST_F(SessionCommands, NetworkRetryReachesOnlyAWaitingSession) {
    auto waiting = add();
    auto connected = add();
    change(waiting.id, [](Active& a) { a.network_wait = "Allow access"; });
    // The waiting text is still set, but the session is connected, so the call answers ok without
    // queueing a retry.
    change(connected.id, [](Active& a) {
        a.network_wait = "Allow access";
        a.connected = true;
    });
    expect(call("ssh_retry_network", {{"id", connected.id}}), ok());
    EXPECT_FALSE(connected.channels.control.try_receive());
    expect(call("ssh_retry_network", {{"id", waiting.id}}), ok());
    auto request = waiting.channels.control.try_receive();
    ASSERT_TRUE(request);
    EXPECT_TRUE(std::holds_alternative<control::RetryNetwork>(*request));
}

TEST_F(SessionCommands, AnUnusableRegistryAnswersTheSameSentence) {
    auto session = add();
    (void)backend.with([](SessionMap&) -> int { throw std::runtime_error("fault"); });
    // After the exception inside with(), the six commands give the same sentence, although the
    // session was registered and its arguments are valid. Even disconnect, which answers ok for an
    // unknown id, must report the failure here.
    for (auto& [name, args] : std::vector<std::pair<std::string, Json>>{
             {"ssh_input", {{"id", session.id}, {"data", bytes("x")}}},
             {"ssh_resize", {{"id", session.id}, {"cols", 80}, {"rows", 24}}},
             {"ssh_ack", {{"id", session.id}, {"sequence", 1}}},
             {"ssh_trust", {{"id", session.id}, {"decision", "trust"}}},
             {"ssh_disconnect", {{"id", session.id}}},
             {"ssh_retry_network", {{"id", session.id}}}}) {
        SCOPED_TRACE(name);
        expect(call(name, args), refused("The connection is unavailable."));
    }
}

}  // namespace

}  // namespace session_commands_flow_test
