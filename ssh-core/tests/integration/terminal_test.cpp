// The terminal stage against a real OpenSSH sshd: the shell's output in acknowledged
// chunks, input, size changes, the exit status, and the ways a session ends.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kestrovan/ssh/terminal.hpp"
#include "kestrovan/support/delays.hpp"
#include "session_harness.hpp"

using namespace kestrovan_ssh;
using namespace kestrovan_ssh::testing;
using kestrovan::support::Runtime;
namespace fs = std::filesystem;

namespace {

enum class Acks { correct, none, wrong };

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// One session task run by `kestrovan_ssh::run`, with a terminal view that records the
// events and acknowledges output as told.
class LiveSession {
  public:
    LiveSession(Runtime& runtime, ConnectOptions options, Acks acks)
        : queues_(std::make_shared<SessionQueues>(make_session_queues(runtime.executor()))),
          acks_(acks) {
        runtime.spawn(view(queues_, this));
        runtime.spawn(run(std::move(options), std::move(queues_->session)));
    }
    ~LiveSession() {
        queues_->registry.cancel.cancel();
        wait_until([this] { return finished_; }, std::chrono::seconds(10));
    }

    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, done);
    }
    bool wait_output(const std::string& text) {
        return wait_until([&] { return output_.find(text) != std::string::npos || finished_; },
                          std::chrono::seconds(10)) &&
               output_.find(text) != std::string::npos;
    }
    bool wait_connected() {
        return wait_until([&] { return connected_ || finished_; }, std::chrono::seconds(10)) &&
               connected_;
    }
    bool wait_finished() {
        return wait_until([&] { return finished_; }, std::chrono::seconds(10));
    }
    bool wait_data() {
        return wait_until([&] { return !chunks_.empty() || finished_; },
                          std::chrono::seconds(10)) &&
               !chunks_.empty();
    }

    void send(Control request) {
        ASSERT_FALSE(queues_->registry.control.try_send(std::move(request)));
    }
    void type(std::string_view text) { send(control::Input{bytes_of(text)}); }
    // Input that may find the session already ended.
    void offer(std::string_view text) {
        (void)queues_->registry.control.try_send(control::Input{bytes_of(text)});
    }
    void cancel() { queues_->registry.cancel.cancel(); }

    std::vector<std::string> json() {
        std::lock_guard lock(mutex_);
        return json_;
    }
    std::vector<std::string> types() {
        std::lock_guard lock(mutex_);
        return types_;
    }
    std::string output() {
        std::lock_guard lock(mutex_);
        return output_;
    }
    // Sequence number and size of every "data" event.
    std::vector<std::pair<std::uint64_t, std::size_t>> chunks() {
        std::lock_guard lock(mutex_);
        return chunks_;
    }

  private:
    static asio::awaitable<void> view(std::shared_ptr<SessionQueues> queues, LiveSession* self) {
        for (;;) {
            std::optional<Event> e = co_await queues->registry.events.receive();
            if (!e) break;
            std::lock_guard lock(self->mutex_);
            self->types_.push_back(step_name(*e));
            self->json_.push_back(to_json(*e).value());
            if (std::holds_alternative<event::Connected>(*e)) self->connected_ = true;
            if (std::holds_alternative<event::HostKey>(*e))
                (void)queues->registry.trust.try_send(TrustDecision::Trust);
            if (auto* data = std::get_if<event::Data>(&*e)) {
                self->output_.append(data->data.begin(), data->data.end());
                self->chunks_.emplace_back(data->sequence, data->data.size());
                if (self->acks_ == Acks::correct)
                    (void)queues->registry.acks.try_send(data->sequence);
                else if (self->acks_ == Acks::wrong)
                    (void)queues->registry.acks.try_send(data->sequence + 7);
            }
            self->changed_.notify_all();
        }
        std::lock_guard lock(self->mutex_);
        self->finished_ = true;
        self->changed_.notify_all();
    }

    std::shared_ptr<SessionQueues> queues_;
    Acks acks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> json_;
    std::vector<std::string> types_;
    std::vector<std::pair<std::uint64_t, std::size_t>> chunks_;
    std::string output_;
    bool connected_ = false;
    bool finished_ = false;
};

class Terminal : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start({}); }
    static void start(std::vector<std::string> extra_lines) {
        if (Sshd::skip_reason()) return;
        SshdConfig config;
        config.extra_lines = std::move(extra_lines);
        server = new Sshd(config);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (auto reason = Sshd::skip_reason()) GTEST_SKIP() << *reason;
        ASSERT_TRUE(server->running()) << server->error();
        char pattern[] = "/tmp/kestrovan-terminal-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        kestrovan::support::set_delay_scale_for_tests(1.0);
    }
    void TearDown() override {
        kestrovan::support::set_delay_scale_for_tests(1.0);
        if (!folder.empty()) fs::remove_all(folder);
    }
    ConnectOptions options(std::uint32_t columns = 80, std::uint32_t rows = 24) {
        auto made = password_options(server->port(), folder / "known-hosts.json");
        made.columns = columns;
        made.rows = rows;
        return made;
    }
    static std::string last(const std::vector<std::string>& list) {
        return list.empty() ? std::string() : list.back();
    }

    static Sshd* server;
    Runtime runtime{2};
    fs::path folder;
};
Sshd* Terminal::server = nullptr;

// A server that refuses every pseudo-terminal.
class TerminalWithoutPty : public Terminal {
  protected:
    static void SetUpTestSuite() { start({"PermitTTY no"}); }
};

constexpr const char* kClosedNormally = R"({"type":"closed","exit_code":null,"retryable":false})";

TEST_F(Terminal, ShellRunsCommandsAndStreamsAcknowledgedChunks) {
    LiveSession session(runtime, options(), Acks::correct);
    ASSERT_TRUE(session.wait_connected());
    auto types = session.types();
    types.resize(5);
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

TEST_F(Terminal, DuplicationRequestGetsTheSharedConnection) {
    LiveSession session(runtime, options(), Acks::correct);
    ASSERT_TRUE(session.wait_connected());
    auto [reply, answers] = queue::make_queue<Result<branch::Branch>>(runtime.executor(), 1);
    session.send(control::OpenBranch{std::move(reply)});
    std::promise<Result<branch::Branch>> got;
    auto receive = [](queue::Receiver<Result<branch::Branch>>& from,
                      std::promise<Result<branch::Branch>>& out) -> asio::awaitable<void> {
        std::optional<Result<branch::Branch>> answer = co_await from.receive();
        if (answer)
            out.set_value(std::move(*answer));
        else
            out.set_value(kestrovan::support::fail("no answer"));
    };
    runtime.spawn(receive(answers, got));
    auto future = got.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto answer = future.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->transport);
    EXPECT_EQ(answer->directory, "");
    // The session goes on after answering.
    session.type("echo st''ill\n");
    EXPECT_TRUE(session.wait_output("still"));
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

}  // namespace
