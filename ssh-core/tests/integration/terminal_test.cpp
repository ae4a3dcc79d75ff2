// The terminal stage against a real OpenSSH sshd: the shell's output in acknowledged
// chunks, input, size changes, the exit status, and the ways a session ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "kestrovan/ssh/terminal.hpp"
#include "kestrovan/support/delays.hpp"
#include "live_session.hpp"
#include "sshd_suite.hpp"

namespace terminal_test {

using namespace kestrovan_ssh;
using namespace kestrovan_ssh::testing;
using kestrovan::support::Runtime;
namespace fs = std::filesystem;

namespace {

class Terminal : public SshdSuite<Terminal> {
  protected:
    ConnectOptions options(std::uint32_t columns = 80, std::uint32_t rows = 24) {
        auto made = password_options(server->port(), folder / "known-hosts.json");
        made.columns = columns;
        made.rows = rows;
        return made;
    }
    static std::string last(const std::vector<std::string>& list) {
        return list.empty() ? std::string() : list.back();
    }
};

// A server that refuses every pseudo-terminal.
class TerminalWithoutPty : public Terminal {
  protected:
    static void SetUpTestSuite() {
        SshdConfig config;
        config.extra_lines = {"PermitTTY no"};
        start(std::move(config));
    }
};

constexpr const char* kClosedNormally = R"({"type":"closed","exit_code":null,"retryable":false})";

TEST_F(Terminal, ShellRunsCommandsAndStreamsAcknowledgedChunks) {
    LiveSession session(runtime, options(), Acks::correct);
    ASSERT_TRUE(session.wait_connected());
    auto types = session.types();
    types.resize(5);
    // With a pseudo-terminal, nothing between "opening" and "connected".
    EXPECT_EQ(types, (std::vector<std::string>{"verifying", "host_key", "authenticating", "opening",
                                               "connected"}));
    // The quotes keep the echoed command line from matching.
    session.type("echo hel''lo\n");
    EXPECT_TRUE(session.wait_output("hello"));

    // Far more than one chunk: every chunk fits the limit and the numbers run on from 1.
    session.type("head -c 100000 /dev/zero | tr '\\0' a; echo; echo do''ne\n");
    EXPECT_TRUE(session.wait_output("done"));
    auto chunks = session.chunks();
    std::size_t total = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].first, i + 1);
        EXPECT_GT(chunks[i].second, 0u);
        EXPECT_LE(chunks[i].second, kOutputChunk);
        total += chunks[i].second;
    }
    EXPECT_GT(total, 100000u);
}

TEST_F(Terminal, PseudoTerminalTakesTheSizeAndFollowsResizes) {
    LiveSession session(runtime, options(91, 33), Acks::correct);
    ASSERT_TRUE(session.wait_connected());
    session.type("stty size\n");
    EXPECT_TRUE(session.wait_output("33 91"));
    session.send(control::Resize{120, 40});
    session.type("stty size\n");
    EXPECT_TRUE(session.wait_output("40 120"));
}

TEST_F(Terminal, ExitStatusEndsTheSession) {
    LiveSession session(runtime, options(), Acks::correct);
    ASSERT_TRUE(session.wait_connected());
    session.type("exit 3\n");
    ASSERT_TRUE(session.wait_finished());
    auto types = session.types();
    EXPECT_EQ(std::count(types.begin(), types.end(), "error"), 0);
    EXPECT_EQ(last(session.json()), R"({"type":"closed","exit_code":3,"retryable":false})");
}

TEST_F(Terminal, SessionEndsWithErrorThenClosed) {
    struct Case {
        const char* name;
        Acks acks;
        std::function<void(LiveSession&)> act;
        const char* error;
    };
    const std::vector<Case> cases{
        {"no acknowledgement", Acks::none, [](LiveSession& s) { s.offer("echo x\n"); },
         "The terminal is not responding. Connection closed."},
        {"wrong acknowledgement", Acks::wrong, [](LiveSession& s) { s.offer("echo x\n"); },
         "The terminal stream was interrupted."},
        {"input over the limit", Acks::correct,
         [](LiveSession& s) { s.send(control::Input{std::vector<std::uint8_t>(65537, 'a')}); },
         "The input block is too large."},
        {"agent input over the limit", Acks::correct,
         [](LiveSession& s) {
             auto allowed = std::make_shared<std::atomic<bool>>(true);
             s.send(control::AgentInput{std::vector<std::uint8_t>(65538, 'a'), allowed});
         },
         "The input block is too large."},
        {"size out of range", Acks::correct,
         [](LiveSession& s) {
             s.send(control::Resize{1, 24});
         },
         "Invalid terminal size."},
    };
    // 15 s without an acknowledgement become 1.5 s; the other limits stay ample on loopback.
    kestrovan::support::set_delay_scale_for_tests(0.1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiveSession session(runtime, options(), c.acks);
        ASSERT_TRUE(session.wait_connected());
        c.act(session);
        ASSERT_TRUE(session.wait_finished());
        auto json = session.json();
        ASSERT_GE(json.size(), 2u);
        EXPECT_EQ(json[json.size() - 2],
                  std::string(R"({"type":"error","message":")") + c.error + "\"}");
        EXPECT_EQ(json.back(), kClosedNormally);
    }
}

// A view known to be stalled stops the session reading instead of ending it; once the view
// answers, the chunk it still owes gets a full deadline again.
TEST_F(Terminal, StalledViewHoldsTheDeadline) {
    // 15 s become 1.5 s; the hold is looked at every 0.1 s.
    kestrovan::support::set_delay_scale_for_tests(0.1);
    LiveSession session(runtime, options(), Acks::manual);
    ASSERT_TRUE(session.wait_connected());
    session.acknowledge(false);
    session.hold_page(true);
    session.offer("echo he''ld\n");
    ASSERT_TRUE(session.wait_unanswered());
    // Three deadlines pass while the view is held, and the session lives on.
    EXPECT_FALSE(session.ends_within(std::chrono::milliseconds(4500)));
    session.hold_page(false);
    session.acknowledge(true);
    EXPECT_TRUE(session.wait_output("held"));

    // Released with no acknowledgement: the deadline applies again.
    session.acknowledge(false);
    session.offer("echo ag''ain\n");
    ASSERT_TRUE(session.wait_finished());
    auto json = session.json();
    ASSERT_GE(json.size(), 2u);
    EXPECT_EQ(json[json.size() - 2],
              R"({"type":"error","message":"The terminal is not responding. Connection closed."})");
}

TEST_F(Terminal, InputAtTheLimitIsWritten) {
    LiveSession session(runtime, options(), Acks::correct);
    ASSERT_TRUE(session.wait_connected());
    // Counted on the far side in raw mode, where no line limit applies.
    session.type(
        "stty raw -echo; echo re''ady; head -c 65536 | wc -c | sed 's/^/n=/'; stty sane\n");
    ASSERT_TRUE(session.wait_output("ready"));
    session.send(control::Input{std::vector<std::uint8_t>(kInputLimit, 'b')});
    EXPECT_TRUE(session.wait_output("n=65536"));
}

TEST_F(Terminal, CancellationSendsClosedOnly) {
    for (bool waiting_for_ack : {true, false}) {
        SCOPED_TRACE(waiting_for_ack ? "waiting for an acknowledgement" : "idle");
        LiveSession session(runtime, options(), waiting_for_ack ? Acks::none : Acks::correct);
        ASSERT_TRUE(session.wait_connected());
        session.type("echo x\n");
        ASSERT_TRUE(session.wait_data());
        session.cancel();
        ASSERT_TRUE(session.wait_finished());
        auto types = session.types();
        EXPECT_EQ(std::count(types.begin(), types.end(), "error"), 0);
        EXPECT_EQ(last(session.json()), kClosedNormally);
    }
}

TEST_F(Terminal, ShellEndedBySignalHasNoExitStatus) {
    LiveSession session(runtime, options(), Acks::correct);
    ASSERT_TRUE(session.wait_connected());
    session.type("kill -KILL $$\n");
    ASSERT_TRUE(session.wait_finished());
    auto types = session.types();
    EXPECT_EQ(std::count(types.begin(), types.end(), "error"), 0);
    EXPECT_EQ(last(session.json()), kClosedNormally);
}

TEST_F(Terminal, AgentInputOnlyWhileAllowed) {
    LiveSession session(runtime, options(), Acks::correct);
    ASSERT_TRUE(session.wait_connected());
    auto allowed = std::make_shared<std::atomic<bool>>(false);
    session.send(control::AgentInput{bytes_of("echo dro''pped\n"), allowed});
    allowed = std::make_shared<std::atomic<bool>>(true);
    session.send(control::AgentInput{bytes_of("echo ag''ent\n"), allowed});
    session.type("echo us''er\n");
    ASSERT_TRUE(session.wait_output("user"));
    EXPECT_TRUE(session.wait_output("agent"));
    EXPECT_EQ(session.output().find("dropped"), std::string::npos);
}

TEST_F(Terminal, AgentInputLeftQueuedAtTheEndIsCounted) {
    LiveSession session(runtime, options(), Acks::manual);
    ASSERT_TRUE(session.wait_connected());
    ASSERT_TRUE(session.wait_output("$ "));
    // The view stops acknowledging: the session waits for it and takes no more requests.
    session.acknowledge(false);
    session.type("echo wa''iting\n");
    ASSERT_TRUE(session.wait_output("wa''iting"));
    auto allowed = std::make_shared<std::atomic<bool>>(true);
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    session.send(control::AgentInput{bytes_of("echo one\n"), allowed});
    session.send(control::AgentInput{bytes_of("echo two\n"), allowed});
    // Stopped by a decision that has its own record: not counted again.
    session.send(control::AgentInput{bytes_of("echo three\n"), stopped});
    session.type("echo user\n");
    session.cancel();
    ASSERT_TRUE(session.wait_finished());
    auto closed = session.closed();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->agent_input_unsent, 2u);
    EXPECT_EQ(last(session.json()), kClosedNormally) << "the page's form of the event is unchanged";
}

TEST_F(Terminal, DuplicationRequestGetsTheSharedConnection) {
    LiveSession session(runtime, options(), Acks::correct);
    ASSERT_TRUE(session.wait_connected());
    auto answer = session.branch();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->transport);
    EXPECT_EQ(answer->directory, "");
    // The session goes on after answering.
    session.type("echo st''ill\n");
    EXPECT_TRUE(session.wait_output("still"));
}

// A remote program that writes numbered lines and, after each 4 KiB written, how far it
// got into a file; the view stops acknowledging once the first line is there.
class Flood {
  public:
    static constexpr int kLines = 400000;  // 3.6 MB of 9-byte lines

    Flood(LiveSession& session, const fs::path& folder)
        : session_(session), progress_(folder / "progress") {
        fs::permissions(folder, fs::perms::all);
        session.type(
            "python3 -c 'import os,sys\n"
            "out=b\"\"\n"
            "n=0\n"
            "for i in range(" +
            std::to_string(kLines) +
            "):\n"
            "    out+=b\"%08d\\n\"%i\n"
            "    if len(out)>=4096:\n"
            "        os.write(1,out);n+=len(out);out=b\"\"\n"
            "        open(sys.argv[1],\"w\").write(str(n))\n"
            "os.write(1,out+b\"flo\"+b\"od-done\\n\")' " +
            progress_.string() + "\n");
    }

    // Until the server has had a good part of the window to send past what the view took.
    bool wait_far_ahead() {
        EXPECT_TRUE(session_.wait_output("00000000"));
        session_.acknowledge(false);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (written() < session_.received() + (512u << 10) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return written() >= session_.received() + (512u << 10);
    }

    // Once the view goes on: every line arrives, in order.
    void expect_every_line() {
        session_.acknowledge(true);
        // 3.6 MB one acknowledged chunk at a time: a sanitizer build needs longer than usual.
        ASSERT_TRUE(session_.wait_output("flood-done", std::chrono::seconds(90)));
        std::string output = session_.output();
        std::size_t at = output.find("00000000\r\n");
        ASSERT_NE(at, std::string::npos);
        for (int line = 0; line < kLines; ++line, at += 10) {
            char expected[16];
            std::snprintf(expected, sizeof expected, "%08d\r\n", line);
            ASSERT_EQ(output.compare(at, 10, expected), 0) << "line " << line;
        }
    }

  private:
    // The file is rewritten as the program goes: a read may find it empty.
    std::size_t written() {
        std::ifstream file(progress_);
        std::size_t count = 0;
        file >> count;
        most_ = std::max(most_, count);
        return most_;
    }

    LiveSession& session_;
    fs::path progress_;
    std::size_t most_ = 0;
};

// One chunk waiting in the library, a packet or two that brought it, and the connection's
// own overhead; the library's window alone is 1280000 bytes.
constexpr std::size_t kReadAheadBound = 128u << 10;

// A view that stops acknowledging while the shell floods: the connection reads no more
// from the socket than the chunk the session will pass on next (the rest waits in the
// server's window), and once the view goes on, every line arrives, in order.
TEST_F(Terminal, ViewBehindStopsTheConnectionReadingAhead) {
    auto outcome = run_pipeline(runtime, options());
    ASSERT_EQ(outcome.error, "");
    std::shared_ptr<Connection> connection = outcome.transport->handle();
    LiveSession session(runtime, std::move(outcome.transport), Acks::manual);
    ASSERT_TRUE(session.wait_connected());
    Flood flood(session, folder);
    ASSERT_TRUE(flood.wait_far_ahead());
    // The library got a moment to take in whatever reached the socket.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(connection->received_bytes() - session.received(), kReadAheadBound);
    flood.expect_every_line();
}

// The same with a second shell on the connection, as a duplicated tab has: it waits for
// output all along and gets input while the first view is behind. Neither makes the
// connection read ahead for the first; once that view goes on, both shells go on.
TEST_F(Terminal, ViewBehindHoldsTheConnectionWhileAnotherShellWaits) {
    auto outcome = run_pipeline(runtime, options());
    ASSERT_EQ(outcome.error, "");
    std::shared_ptr<Connection> connection = outcome.transport->handle();
    LiveSession beside(runtime, outcome.transport, Acks::correct);
    LiveSession session(runtime, std::move(outcome.transport), Acks::manual);
    ASSERT_TRUE(beside.wait_connected());
    ASSERT_TRUE(session.wait_connected());
    Flood flood(session, folder);
    ASSERT_TRUE(flood.wait_far_ahead());
    beside.type("echo be''side\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(connection->received_bytes() - session.received() - beside.received(),
              kReadAheadBound);
    flood.expect_every_line();
    EXPECT_TRUE(beside.wait_output("beside"));
}

// A second shell asked for while the first view is behind: opening it reads nothing past
// that view, and it opens once the view goes on, or once the first session is closed.
TEST_F(Terminal, ShellOpenedBesideAViewThatIsBehindWaitsForIt) {
    for (bool close_first : {false, true}) {
        SCOPED_TRACE(close_first ? "first session closed" : "first view goes on");
        auto outcome = run_pipeline(runtime, options());
        ASSERT_EQ(outcome.error, "");
        std::shared_ptr<branch::Transport> transport = outcome.transport;
        std::shared_ptr<Connection> connection = transport->handle();
        auto session =
            std::make_unique<LiveSession>(runtime, std::move(outcome.transport), Acks::manual);
        ASSERT_TRUE(session->wait_connected());
        fs::remove(folder / "progress");  // the first round's
        Flood flood(*session, folder);
        ASSERT_TRUE(flood.wait_far_ahead());
        LiveSession beside(runtime, transport, Acks::correct);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_LT(connection->received_bytes() - session->received(), kReadAheadBound);
        if (close_first)
            session.reset();
        else
            flood.expect_every_line();
        ASSERT_TRUE(beside.wait_connected());
        beside.type("echo be''side\n");
        EXPECT_TRUE(beside.wait_output("beside"));
    }
}

TEST_F(TerminalWithoutPty, ShellRunsAndResizesAreIgnored) {
    LiveSession session(runtime, options(), Acks::correct);
    ASSERT_TRUE(session.wait_connected());
    session.send(control::Resize{100, 30});
    session.type("tty >/dev/null || echo no-t''ty\n");
    EXPECT_TRUE(session.wait_output("no-tty"));
    session.type("exit 0\n");
    ASSERT_TRUE(session.wait_finished());
    EXPECT_EQ(last(session.json()), R"({"type":"closed","exit_code":0,"retryable":false})");
}

TEST_F(TerminalWithoutPty, EnterRunsEachLineAndTheViewIsToldOnce) {
    LiveSession session(runtime, options(), Acks::correct);
    ASSERT_TRUE(session.wait_connected());
    auto types = session.types();
    EXPECT_EQ(std::count(types.begin(), types.end(), "no_terminal"), 1);
    auto connected = std::find(types.begin(), types.end(), "connected");
    ASSERT_NE(connected, types.begin());
    EXPECT_EQ(*(connected - 1), "no_terminal");
    // Enter as a terminal view sends it: a carriage return. Each line runs on its own.
    session.type("echo fir''st\r");
    EXPECT_TRUE(session.wait_output("first"));
    session.type("echo sec''ond\r");
    EXPECT_TRUE(session.wait_output("second"));
    auto allowed = std::make_shared<std::atomic<bool>>(true);
    session.send(control::AgentInput{bytes_of("echo ag''ent\r"), allowed});
    EXPECT_TRUE(session.wait_output("agent"));
}

}  // namespace

}  // namespace terminal_test
