// The start-up script: quoting, the generated command line, and reading its output up to
// the ready line over a scripted channel.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <deque>

#include "kestrovan/ssh/startup.hpp"

namespace startup_test {

using namespace kestrovan_ssh;
using namespace kestrovan_ssh::startup;
using kestrovan::support::Result;
using kestrovan::support::SecretBytes;
using kestrovan::support::SecretString;

namespace {

constexpr const char* kSudoError =
    "Sudo requires a password or rejected it. Check the sudo password and server permissions.";
constexpr const char* kStartupFailed =
    "Remote startup failed. Check the directory, command syntax and sudo permissions. A Unix "
    "shell is required.";

StartupOptions make(std::string directory, std::string command = {}, bool elevate = false,
                    std::string password = {}) {
    return {std::move(directory), std::move(command), SecretString(password), elevate};
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// The shell expands nothing inside single quotes, so dollar signs, backticks and backslashes stay
// as they are. A single quote cannot be escaped there: the text is closed, the quote is added in
// double quotes, and the text is reopened. A lone quote therefore leaves an empty pair on either
// side.
TEST(Quote, WrapsTextInSingleQuotes) {
    EXPECT_EQ(quote(""), "''");
    EXPECT_EQ(quote("plain text"), "'plain text'");
    EXPECT_EQ(quote("it's"), "'it'\"'\"'s'");
    EXPECT_EQ(quote("'"), "''\"'\"''");
    EXPECT_EQ(quote("$HOME `x` \\"), "'$HOME `x` \\'");
}

TEST(Find, FirstOccurrence) {
    auto bytes = bytes_of("abcabc");
    EXPECT_EQ(find(bytes, "bc"), 1u);
    EXPECT_EQ(find(bytes, "abcabc"), 0u);
    EXPECT_EQ(find(bytes, "abcabcd"), std::nullopt);
    EXPECT_EQ(find(bytes, "x"), std::nullopt);
}

// An empty directory needs no expression unless sudo is used, which then starts in $HOME. A
// leading tilde becomes $HOME in double quotes, because single quotes would stop the shell from
// expanding it. ~user stays literal text, and a leading dash gets ./ in front so that cd does not
// take it for an option.
TEST(DirectoryExpression, ByTheFormOfTheDirectory) {
    struct Case {
        std::string directory;
        bool elevate;
        std::optional<std::string> expression;
    };
    for (const auto& c : std::vector<Case>{
             {"", false, std::nullopt},
             {"", true, "\"$HOME\""},
             {"~", false, "\"$HOME\""},
             {"~/", false, "\"$HOME\"/''"},
             {"~/src/it's", false, "\"$HOME\"/'src/it'\"'\"'s'"},
             {"~user/x", false, "'~user/x'"},
             {"-dash", true, "'./-dash'"},
             {"/srv/a b", false, "'/srv/a b'"},
             {"relative", false, "'relative'"},
         }) {
        EXPECT_EQ(directory_expression(make(c.directory, "", c.elevate)), c.expression)
            << c.directory;
    }
}

// The command line for the markers `startup` drew.
std::string expected_line(const Startup& startup, const std::string& inner_middle,
                          const std::string& exec_line) {
    // printf fills its two fields with the marker and the shell's process id, as in
    // marker:4242:END. $$ stands in double quotes so that the shell still expands it.
    std::string inner = "stty echo || exit 1\n" + inner_middle + "printf '%s:%s:END' " +
                        quote(startup.ready_marker()) + " \"$$\"\n";
    // exec keeps the process id, so the number printed just before also belongs to the interactive
    // shell that takes over.
    inner += exec_line;
    return inner;
}

TEST(Startup, AssemblesTheCommandLine) {
    {
        // sh -n only parses the command, so a syntax error exits before the ready line is printed;
        // eval runs it after that line. The inner script is quoted as a whole, which quotes the
        // command a second time.
        auto startup = Startup::create(make("", "echo 'hi'"));
        std::string inner = "stty echo || exit 1\n/bin/sh -n -c " + quote("echo 'hi'") +
                            " || exit 1\n" + "printf '%s:%s:END' " + quote(startup.ready_marker()) +
                            " \"$$\"\n" + "eval " + quote("echo 'hi'") + "\n" +
                            "exec \"${SHELL:-/bin/sh}\" -i\n";
        EXPECT_EQ(startup.command_line(), sh_command_line("exec /bin/sh -c " + quote(inner)));
        EXPECT_FALSE(startup.holds_sudo_password());
    }
    {
        // Echo goes off before sudo starts, so the terminal does not show the password, and the
        // inner script turns it on again. sudo -S reads the password from standard input, and -p
        // makes the marker its prompt, so the prompt can be found in the output. An empty CDPATH
        // keeps cd from searching other directories and printing the result.
        auto startup = Startup::create(make("/srv", "", true, "pw"));
        std::string inner = "stty echo || exit 1\nCDPATH= cd '/srv' || exit 1\n" +
                            std::string("printf '%s:%s:END' ") + quote(startup.ready_marker()) +
                            " \"$$\"\n" + "exec \"${SHELL:-/bin/sh}\" -i\n";
        std::string wrapped = "stty -echo -echonl || exit 1\nexec sudo -S -H -u root -p " +
                              quote(startup.sudo_marker()) + " -- /bin/sh -c " + quote(inner);
        EXPECT_EQ(startup.command_line(), sh_command_line(wrapped));
        EXPECT_TRUE(startup.holds_sudo_password());
    }
    {
        // Nothing asked for: a login shell (the tracker's options before its command).
        auto startup = Startup::create(make(""));
        EXPECT_EQ(
            startup.command_line(),
            sh_command_line("exec /bin/sh -c " +
                            quote(expected_line(startup, "", "exec \"${SHELL:-/bin/sh}\" -il\n"))));
    }
    // Elevation without a password keeps none.
    EXPECT_FALSE(Startup::create(make("", "", true)).holds_sudo_password());
    // Without elevation sudo is not run, so the password is not kept.
    EXPECT_FALSE(Startup::create(make("/srv", "", false, "pw")).holds_sudo_password());
}

TEST(Startup, MarkersShareFreshDigits) {
    auto one = Startup::create(make("/srv"));
    auto two = Startup::create(make("/srv"));
    ASSERT_EQ(one.ready_marker().size(), 16u + 32u);
    // KESTROVAN_READY_ takes 16 characters and 32 hexadecimal digits follow. The two markers of
    // one start-up share the digits, and each create() draws new ones, so the marker of another
    // start-up does not match.
    std::string digits = one.ready_marker().substr(16);
    EXPECT_EQ(one.ready_marker(), "KESTROVAN_READY_" + digits);
    EXPECT_EQ(one.sudo_marker(), "KESTROVAN_SUDO_" + digits);
    EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(one.ready_marker(), two.ready_marker());
}

TEST(StartupOptions, Limits) {
    struct Case {
        StartupOptions options;
        bool ok;
    };
    std::vector<Case> cases;
    cases.push_back({make(std::string(4096, 'd')), true});
    cases.push_back({make(std::string(4097, 'd')), false});
    cases.push_back({make("/tmp/a\tb"), false});
    // Text is not checked as UTF-8 first: a faulty byte counts as a character and does not
    // hide a control character after it.
    cases.push_back({make(std::string(4097, '\xff')), false});
    cases.push_back({make("/tmp/\xff\x1b"), false});
    // The first two bytes open a three-byte UTF-8 sequence; the escape character in third place
    // must still be noticed and not swallowed as part of it.
    cases.push_back({make("", "echo \xe2\x80\x1b"), false});
    cases.push_back({make("", "echo a\tb"), true});
    cases.push_back({make("", "", true, std::string(4096, 'p')), true});
    cases.push_back({make("", "", true, std::string(4097, 'p')), false});
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<bool>(c.options.validate()), c.ok)
            << c.options.working_directory.size() << " " << c.options.sudo_password.size();
}

// A channel that plays back messages and records what was written to it.
class ScriptedChannel : public ScriptChannel {
  public:
    explicit ScriptedChannel(std::deque<Message> messages) : messages_(std::move(messages)) {}
    asio::awaitable<Message> receive() override {
        // An exhausted script reads as a closed channel, so prepare() gets an answer to each
        // receive and the run can finish.
        if (messages_.empty()) co_return Message{Kind::ended, {}};
        Message next = std::move(messages_.front());
        messages_.pop_front();
        co_return next;
    }
    asio::awaitable<bool> send(SecretBytes& bytes) override {
        // The text is copied and recorded even when the write is then refused, so a count of
        // writes includes failed ones.
        written.emplace_back(bytes.view());
        co_return accept_writes;
    }
    std::vector<std::string> written;
    bool accept_writes = true;

  private:
    std::deque<Message> messages_;
};

ScriptChannel::Message output(std::string_view text) {
    return {ScriptChannel::Kind::data, bytes_of(text)};
}
ScriptChannel::Message other() {
    return {ScriptChannel::Kind::other, {}};
}

struct Run {
    // Starts as a failure, so a coroutine that does not finish shows up as "not run" and not as
    // success.
    Result<Prepared> result = kestrovan::support::fail("not run");
    std::vector<std::string> phases;
};

// Drives Startup::prepare on a private io_context. run() returns when no work is left, so the
// result and the queued events are read only after the coroutine has stopped. Events other than
// phases are dropped.
Run prepare(Startup& startup, ScriptedChannel& channel) {
    asio::io_context io;
    auto [sender, receiver] = queue::make_queue<Event>(io.get_executor(), 8);
    Run run;
    auto task = [](Startup& startup, ScriptedChannel& channel, queue::Sender<Event> events,
                   Run& run) -> asio::awaitable<void> {
        auto prepared = co_await startup.prepare(channel, events);
        run.result = std::move(prepared);
    };
    asio::co_spawn(io, task(startup, channel, std::move(sender), run), asio::detached);
    io.run();
    while (auto e = receiver.try_receive())
        if (auto* phase = std::get_if<event::Phase>(&*e))
            run.phases.emplace_back(phase_text(phase->phase));
    return run;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(Prepare, FindsTheReadyLineAcrossMessages) {
    auto startup = Startup::create(make("/srv"));
    const std::string& marker = startup.ready_marker();
    // The marker is cut after 10 characters, with a message of another kind between the halves, so
    // the search must span the collected output. The text before the marker and the text after END
    // are joined into the initial output.
    ScriptedChannel channel({output("motd\r\n" + marker.substr(0, 10)), other(),
                             output(marker.substr(10) + ":4242:"), output("END$ ")});
    auto run = prepare(startup, channel);
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(run.result->shell_pid, 4242u);
    EXPECT_EQ(text_of(run.result->initial_output), "motd\r\n$ ");
}

TEST(Prepare, RefusesAnUnusableProcessId) {
    // 0 and 1 are refused, 4294967296 is one past the 32-bit range, and a minus sign, blank,
    // letter or faulty byte spoils the number. The bare 5 lacks the colon after the marker.
    for (std::string context :
         {":0", ":1", ":4294967296", ":-5", ": 5", ":", "5", ":5x", ":\xff"}) {
        auto startup = Startup::create(make("/srv"));
        ScriptedChannel channel({output(startup.ready_marker() + context + ":END")});
        auto run = prepare(startup, channel);
        ASSERT_FALSE(run.result) << context;
        EXPECT_EQ(run.result.error(), "Invalid remote shell context.") << context;
    }
    auto startup = Startup::create(make("/srv"));
    // A leading plus is accepted, here before the largest value that fits in 32 bits.
    ScriptedChannel channel({output(startup.ready_marker() + ":+4294967295:END")});
    auto run = prepare(startup, channel);
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->shell_pid, 4294967295u);
}

TEST(Prepare, EndsOnTooMuchOutputOrAClosedChannel) {
    {
        auto startup = Startup::create(make("/srv"));
        // The total reaches 65537 bytes without a ready line.
        ScriptedChannel channel({output(std::string(65536, 'x')), output("y")});
        auto run = prepare(startup, channel);
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error(), "The server sent too much output during startup.");
    }
    {
        auto startup = Startup::create(make("/srv"));
        // The channel closes after this message without a ready line. The error is the fixed
        // sentence and leaves out the shell's own text.
        ScriptedChannel channel({output("sh: 1: Syntax error\r\n")});
        auto run = prepare(startup, channel);
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error(), kStartupFailed);
    }
}

TEST(Prepare, AnswersOneSudoPrompt) {
    auto startup = Startup::create(make("", "", true, "s3cret"));
    const std::string sudo = startup.sudo_marker();
    const std::string ready = startup.ready_marker();
    ScriptedChannel channel({output("lecture " + sudo), output("\r\n" + ready + ":77:END")});
    auto run = prepare(startup, channel);
    ASSERT_TRUE(run.result) << run.result.error();
    // sudo -S reads a line, so a line feed follows the password. The marker is cut from the
    // output, and no phase is reported because the password was at hand.
    EXPECT_EQ(channel.written, (std::vector<std::string>{"s3cret\n"}));
    EXPECT_EQ(text_of(run.result->initial_output), "lecture \r\n");
    EXPECT_TRUE(run.phases.empty());
}

TEST(Prepare, SudoPromptWithoutFurtherPassword) {
    struct Case {
        const char* name;
        std::string password;
        int prompts;
        std::size_t writes;
    };
    for (const auto& c :
         std::vector<Case>{{"no password", "", 1, 0}, {"refused password", "wrong", 2, 1}}) {
        SCOPED_TRACE(c.name);
        auto startup = Startup::create(make("", "", true, c.password));
        std::deque<ScriptChannel::Message> messages;
        // Each prompt has a message of its own, so it is handled before the ready line arrives.
        // Without a password the first prompt fails at once; a wrong password is sent once, and
        // the second prompt means that it was refused.
        for (int i = 0; i < c.prompts; ++i) messages.push_back(output(startup.sudo_marker()));
        messages.push_back(output(startup.ready_marker() + ":77:END"));
        ScriptedChannel channel(std::move(messages));
        auto run = prepare(startup, channel);
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error(), kSudoError);
        EXPECT_EQ(run.phases, (std::vector<std::string>{"sudo_password_required"}));
        EXPECT_EQ(channel.written.size(), c.writes);
    }
}

TEST(Prepare, ReadyLineWinsOverAPromptInTheSameOutput) {
    auto startup = Startup::create(make("", "", true));
    // No password is held, so acting on the prompt first would fail. The ready line is already
    // complete and decides the outcome, and the sudo marker stays in the output as ordinary text.
    ScriptedChannel channel({output(startup.sudo_marker() + startup.ready_marker() + ":9:END")});
    auto run = prepare(startup, channel);
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->shell_pid, 9u);
    EXPECT_EQ(text_of(run.result->initial_output), startup.sudo_marker());
}

TEST(Prepare, FailedPasswordWrite) {
    auto startup = Startup::create(make("", "", true, "pw"));
    ScriptedChannel channel({output(startup.sudo_marker())});
    // send() now returns false, which gives an error of its own, distinct from a refused password.
    channel.accept_writes = false;
    auto run = prepare(startup, channel);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "Could not authenticate sudo.");
}

}  // namespace

}  // namespace startup_test
