// The agent's terminal tools against real registry entries: what reaches a session's
// control queue, and what never does.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

#include "codex/shares/terminal_tools.hpp"
#include "fixtures/session_page.hpp"
#include "kestrovan/ssh/terminal.hpp"
#include "kestrovan/support/runtime.hpp"
#include "sessions/registry.hpp"

namespace codex_terminal_tools_test {

using namespace kestrovan;
using nlohmann::json;

namespace {

// Builds sessions with hand-made grants and looks at both ends of a tool call: the code returned
// to the agent and the bytes left in the session's control queue. add() registers a session and
// writes the grant straight into the map, so the journal starts empty and a test can give the
// fields the state it needs. change() then alters a condition, terminal_call or dispatch runs the
// tool, and queued() and journal() show what it left behind. queued() empties the queue, so it
// also serves to clear the input of an earlier step.
class TerminalTools : public ::testing::Test {
  protected:
    support::Runtime runtime{2};
    Backend backend;
    kestrovan::testing::SessionPage page;
    std::deque<Registration> sessions;  // stable references

    // A connected session, shared with the given mode and order, shown on `on` (the
    // fixture's page unless given).
    Registration& add(const std::string& share_id, const std::string& mode = "control",
                      std::uint64_t order = 1, kestrovan::testing::SessionPage* on = nullptr) {
        auto& shown = on ? *on : page;
        auto registered =
            backend.register_replacing(runtime.executor(), "main", shown.channel(), std::nullopt);
        EXPECT_TRUE(registered);
        sessions.push_back(std::move(*registered));
        change(sessions.back().id, [&](Active& session) {
            codex::Grant grant;
            grant.share_id = share_id;
            grant.mode = mode;
            grant.title = "tab " + share_id;
            grant.shared_order = order;
            grant.snapshot = "$ ls\nfile\n";
            grant.snapshot_revision = 3;
            // Set by hand because the grant does not come from the share command; the tests start
            // from a share whose queued input may go.
            grant.input_allowed->store(true);
            session.codex.grant = std::move(grant);
            session.connected = true;
        });
        return sessions.back();
    }
    void add_unshared() {
        auto registered =
            backend.register_replacing(runtime.executor(), "main", page.channel(), std::nullopt);
        sessions.push_back(std::move(*registered));
    }
    template <class F>
    void change(const std::string& id, F&& f) {
        // A failed ASSERT returns from this helper alone, so the calling test goes on after it.
        ASSERT_TRUE(backend.with([&](SessionMap& map) { f(map.at(id)); }));
    }
    std::vector<std::string> journal(const std::string& id) {
        std::vector<std::string> out;
        (void)backend.with([&](SessionMap& map) {
            for (const auto& e : map.at(id).codex.journal->entries()) out.push_back(e.action);
        });
        return out;
    }
    std::string tool(const json& request) {
        auto result = codex::terminal_call(backend, request);
        return result ? "ok" : result.error();
    }
    static json send(const std::string& share, std::string text) {
        return {{"name", "send_input"},
                {"arguments", {{"share_id", share}, {"text", std::move(text)}}}};
    }
    static json read(const std::string& share) {
        return {{"name", "read_terminal"}, {"arguments", {{"share_id", share}}}};
    }
    // The share id of a registered session.
    std::string shared_share(Registration& r) {
        return *backend.with([&](SessionMap& map) { return map.at(r.id).codex.grant->share_id; });
    }
    // The agent bytes waiting in the session's control queue.
    static std::vector<std::string> queued(Registration& r) {
        std::vector<std::string> out;
        // Taking without waiting ends the loop on an empty queue. Messages of other kinds are
        // taken out too but not returned.
        while (auto message = r.channels.control.try_receive())
            if (auto* input = std::get_if<kestrovan_ssh::control::AgentInput>(&*message))
                out.emplace_back(input->bytes.begin(), input->bytes.end());
        return out;
    }
};

}  // namespace

TEST_F(TerminalTools, ListsSharesNewestFirstAndNothingElse) {
    auto empty = codex::shared_tabs(backend);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, json::parse(R"({"latest_share_id":null,"tabs":[]})"));
    add("a", "control", 4);
    add("b", "view", 9);
    auto& c = add("c", "control", 7);
    add_unshared();
    change(c.id, [](Active& s) { s.codex.private_output = true; });
    // The orders 4, 9 and 7 give b, c, a whatever the sequence of registration, and a view share
    // can be the latest one. The private share c stays in the list, marked as such.
    auto list = codex::shared_tabs(backend);
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)["latest_share_id"], "b");
    ASSERT_EQ((*list)["tabs"].size(), 3u);
    EXPECT_EQ((*list)["tabs"][0]["share_id"], "b");
    EXPECT_EQ((*list)["tabs"][1]["share_id"], "c");
    EXPECT_EQ((*list)["tabs"][1]["private"], true);
    EXPECT_EQ((*list)["tabs"][1]["activity"], "private");
    EXPECT_EQ((*list)["tabs"][2]["share_id"], "a");
    EXPECT_FALSE((*list)["tabs"][0].contains("terminal")) << "no terminal text in the list";
    // The tool takes no share id, so one that is passed is refused rather than ignored.
    EXPECT_EQ(tool({{"name", "list_shared_tabs"}, {"arguments", {{"share_id", "a"}}}}),
              "codex-invalid-request");
}

TEST_F(TerminalTools, NothingReachesATabThatIsNotSharedPrivateViewPausedOrMoving) {
    auto& view = add("view", "view");
    auto& paused = add("paused");
    auto& moving = add("moving");
    auto& hidden = add("private");
    auto& gone = add("gone");
    change(paused.id, [](Active& s) { s.codex.grant->paused = true; });
    change(moving.id, [](Active& s) { s.moving = true; });
    change(hidden.id, [](Active& s) { s.codex.private_output = true; });
    change(gone.id, [](Active& s) { s.connected = false; });
    // With an unshared session in the map, the empty share id among the cases must find nothing
    // rather than match it.
    add_unshared();
    struct Case {
        json request;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{
             {send("view", "x"), "codex-input-paused-or-readonly"},
             {send("paused", "x"), "codex-input-paused-or-readonly"},
             {send("moving", "x"), "codex-input-paused-or-readonly"},
             {send("private", "x"), "codex-private-output"},
             {read("private"), "codex-private-output"},
             {send("gone", "x"), "codex-session-reconnecting"},
             {read("gone"), "codex-session-reconnecting"},
             {send("", "x"), "codex-session-closed"},
             {send("nobody", "x"), "codex-session-closed"},
             {read("nobody"), "codex-session-closed"},
             {{{"name", "run_command"}, {"arguments", {{"share_id", "view"}, {"command", "ls"}}}},
              "codex-input-paused-or-readonly"},
             {{{"name", "run_command"},
               {"arguments", {{"share_id", "private"}, {"command", "ls"}}}},
              "codex-private-output"},
         }) {
        // run_command has its own entry point but has to meet the same refusals; the other two
        // tools go through terminal_call.
        auto result = c.request["name"] == "run_command"
                          ? codex::execution::dispatch(backend, c.request, false)
                          : codex::terminal_call(backend, c.request);
        ASSERT_FALSE(result) << c.request;
        EXPECT_EQ(result.error(), c.error) << c.request;
    }
    for (auto* r : {&view, &paused, &moving, &hidden, &gone}) {
        EXPECT_TRUE(queued(*r).empty());
        EXPECT_TRUE(journal(r->id).empty()) << "a refusal records nothing";
    }
    // Goes over the whole deque to take in the unshared session too, which has no variable above.
    for (auto& r : sessions) EXPECT_TRUE(queued(r).empty());
    // A view share is still readable.
    auto text = codex::terminal_call(backend, read("view"));
    ASSERT_TRUE(text);
    EXPECT_EQ((*text)["terminal"], "$ ls\nfile\n");
    EXPECT_EQ((*text)["revision"], 3);
}

// Every window's page runs in one web process: when it died or stopped answering, no page
// shows what the agent types, and the pause controls are in those pages.
TEST_F(TerminalTools, NothingIsTypedWhileThePageIsGoneOrStuck) {
    using std::chrono::steady_clock;
    // Twice the bound leaves no doubt on which side of it the value falls.
    const auto long_ago = steady_clock::now() - 2 * kUnansweredBound;
    kestrovan::testing::SessionPage other_page;
    // Shown on a page of its own, so the last case can prove that a stall in one window stops
    // typing in another.
    auto& other = add("other", "control", 2, &other_page);
    struct Case {
        const char* what;
        std::function<void(Registration&)> stall;
        std::function<void(Registration&)> recover;  // none: the page never comes back
    };
    auto unanswered = [&](const std::string& id, std::optional<steady_clock::time_point> since) {
        change(id, [&](Active& s) { s.unanswered_since = since; });
    };
    const std::vector<Case> cases{
        {"its web process ended", [&](Registration&) { page.process_ended(); }, nullptr},
        {"WebKit finds its web process stuck", [&](Registration&) { page.responsive(false); },
         [&](Registration&) { page.responsive(true); }},
        {"its output waits too long for an answer",
         [&](Registration& r) { unanswered(r.id, long_ago); },
         [&](Registration& r) { unanswered(r.id, std::nullopt); }},
        {"another window's output waits too long",
         [&](Registration&) { unanswered(other.id, long_ago); },
         [&](Registration&) { unanswered(other.id, std::nullopt); }},
    };
    for (const auto& c : cases) {
        // The first case ends with a dead page and no recovery, so the next round needs the reload
        // before its own input can be accepted.
        page.reload();
        // Shares of earlier rounds stay in the map, so the id includes the text of the case to
        // keep them apart.
        auto& shared = add(std::string("s-") + c.what);
        const std::string share = shared_share(shared);
        // Output just sent is no sign of a stuck page.
        unanswered(shared.id, steady_clock::now());
        ASSERT_EQ(tool(send(share, "a")), "ok") << c.what;
        // Takes out the accepted "a", so whatever is found after the stall came from the calls
        // that should be refused.
        queued(shared);
        c.stall(shared);
        EXPECT_EQ(tool(send(share, "rm -rf x\r")), "codex-input-paused-or-readonly") << c.what;
        auto ran = codex::execution::dispatch(
            backend,
            {{"name", "run_command"},
             {"arguments", {{"share_id", share}, {"command", "rm -rf x"}}}},
            false);
        EXPECT_EQ(ran ? "ok" : ran.error(), "codex-input-paused-or-readonly") << c.what;
        EXPECT_TRUE(queued(shared).empty()) << c.what;
        EXPECT_EQ(tool(read(share)), "ok") << c.what << ": reading goes on";
        if (!c.recover) continue;
        c.recover(shared);
        EXPECT_EQ(tool(send(share, "b")), "ok") << c.what;
        // The queue holds b alone: the text refused during the stall was dropped and not kept for
        // later.
        EXPECT_EQ(queued(shared), std::vector<std::string>{"b"}) << c.what;
    }
}

TEST_F(TerminalTools, SendsInputWithinTheLimitsAndJournalsIt) {
    auto& shared = add("s");
    auto ok = codex::terminal_call(backend, send("s", "ls\r"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(
        *ok,
        json::parse(
            R"({"accepted":true,"bytes":3,"hint":"Input accepted is not command completion.","state":"input-queued"})"));
    EXPECT_EQ(queued(shared), std::vector<std::string>{"ls\r"});
    // 8192 bytes is the longest text taken and 8193 the first length refused.
    EXPECT_EQ(tool(send("s", std::string(8192, 'a'))), "ok");
    EXPECT_EQ(tool(send("s", std::string(8193, 'a'))), "codex-invalid-request");
    EXPECT_EQ(tool(send("s", "")), "codex-invalid-request");
    EXPECT_EQ(tool({{"name", "send_input"},
                    {"arguments", {{"share_id", "s"}, {"text", "x"}, {"more", 1}}}}),
              "codex-invalid-request");
    EXPECT_EQ(tool({{"name", "read_terminal"}, {"arguments", {{"share_id", "s"}, {"extra", 1}}}}),
              "codex-invalid-request");
    EXPECT_EQ(tool(read("s")), "ok");
    EXPECT_EQ(tool(read("s")), "ok");
    // Two sends and two reads were accepted, but repeats within 5000 ms merge: the 8192-byte send
    // joins the input entry of ls, and the second read joins the first.
    EXPECT_EQ(journal(shared.id), (std::vector<std::string>{"input", "read"}));
}

TEST_F(TerminalTools, QueuedInputCarriesTheSharesFlagSoAPauseStopsIt) {
    auto& shared = add("s");
    ASSERT_EQ(tool(send("s", "rm -rf x\r")), "ok");
    // Typing by the user pauses the share after the input was queued. The message itself stays in
    // the queue; what changes is the flag it points to.
    change(shared.id, [](Active& s) { s.codex.human_typed(); });
    auto message = shared.channels.control.try_receive();
    ASSERT_TRUE(message);
    auto* input = std::get_if<kestrovan_ssh::control::AgentInput>(&*message);
    ASSERT_TRUE(input);
    EXPECT_FALSE(input->allowed->load()) << "the session drops input queued before the pause";
    EXPECT_EQ(tool(send("s", "x")), "codex-input-paused-or-readonly");
}

TEST_F(TerminalTools, BusyQueueIsReportedNotWaitedOn) {
    auto& shared = add("s");
    std::string outcome;
    // Nothing empties the queue here, so it must be full within 40 sends; the bound keeps a queue
    // without a limit from looping for ever.
    for (int i = 0; i < 40 && outcome != "codex-input-busy"; ++i) outcome = tool(send("s", "x"));
    EXPECT_EQ(outcome, "codex-input-busy");
    queued(shared);
}

TEST_F(TerminalTools, CommandRunsTypeIntoTheVisibleTerminal) {
    auto& shared = add("s");
    auto run = [&](const std::string& command) {
        return codex::execution::dispatch(
            backend,
            {{"name", "run_command"}, {"arguments", {{"share_id", "s"}, {"command", command}}}},
            false);
    };
    auto ls = run("ls");
    ASSERT_TRUE(ls);
    // A command without a line end gets a carriage return, so ls counts 3 bytes. One that already
    // ends in a line feed is sent as it is, as the queue shows below.
    EXPECT_EQ((*ls)["bytes"], 3);
    // Typing into the terminal does not tell when the command ends, so the result makes no claim
    // about it.
    EXPECT_EQ((*ls)["completion"], "unconfirmed");
    ASSERT_TRUE(run("ls\n"));
    EXPECT_EQ(queued(shared), (std::vector<std::string>{"ls\r", "ls\n"}));
    // This command has no line end, so a return is added to it, and with that byte the count is
    // exactly the input limit of a session.
    auto big = run(std::string(codex::execution::kCommandLimit, 'a'));
    ASSERT_TRUE(big);
    EXPECT_EQ((*big)["bytes"], kestrovan_ssh::kAgentInputLimit)
        << "never more than a session takes";
    queued(shared);
    // One byte too long, blank, and with a zero byte inside; the three share one error code. The
    // length 3 is needed, as the literal would otherwise end at the zero and give a plain "a".
    for (const std::string& refused : {std::string(codex::execution::kCommandLimit + 1, 'a'),
                                       std::string("   "), std::string("a\0b", 3)}) {
        auto result = run(refused);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "codex-command-too-large");
    }
    EXPECT_TRUE(queued(shared).empty());
    // This tool name is answered with a text of 167 characters, not with one of the short codes,
    // so its length is what is pinned.
    auto legacy = codex::execution::dispatch(backend, {{"name", "get_command_result"}}, false);
    ASSERT_FALSE(legacy);
    EXPECT_EQ(legacy.error().size(), 167u);
    // The same command was accepted above with false as the last argument; with true it is refused
    // although the share still takes input.
    auto restricted = codex::execution::dispatch(
        backend, {{"name", "run_command"}, {"arguments", {{"share_id", "s"}, {"command", "ls"}}}},
        true);
    EXPECT_EQ(restricted.error(), "codex-command-folder-only");
}

}  // namespace codex_terminal_tools_test
