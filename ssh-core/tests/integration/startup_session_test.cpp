// Sessions that run the start-up script against a real OpenSSH sshd: working directory,
// start-up command, elevation through sudo, directory events and the duplication answer.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "kestrovan/ssh/testing/process.hpp"
#include "kestrovan/support/delays.hpp"
#include "live_session.hpp"

namespace startup_session_test {

using namespace kestrovan_ssh;
using namespace kestrovan_ssh::testing;
using kestrovan::support::Runtime;
using kestrovan::support::SecretString;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSudoPassword = "Kv-sudo-test-3";
constexpr const char* kOncePassword = "Kv-sudo-once-5";
constexpr const char* kSudoError =
    "Sudo requires a password or rejected it. Check the sudo password and server permissions.";

// Behaves like sudo for the script: prompts with -p on the error stream, reads one line,
// asks again (three times in all) when it is wrong, and runs the command after "--" as the
// same user (the test has no root rights to hand out). A second password is accepted only
// once.
constexpr const char* kSudoStandIn = R"(#!/bin/sh
prompt=Password:
while [ "$#" -gt 0 ]; do
    case "$1" in
        -p) prompt=$2; shift 2 ;;
        -u) shift 2 ;;
        --) shift; break ;;
        -*) shift ;;
        *) break ;;
    esac
done
tries=0
while [ "$tries" -lt 3 ]; do
    printf '%s' "$prompt" >&2
    IFS= read -r answer || exit 1
    if [ "$answer" = 'PASSWORD' ] || { [ "$answer" = 'ONCE' ] && mkdir 'FLAG' 2>/dev/null; }; then
        KV_ELEVATED=yes; export KV_ELEVATED
        exec "$@"
    fi
    echo 'Sorry, try again.' >&2
    tries=$((tries + 1))
done
exit 1
)";

bool write_file(const fs::path& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    return chmod(path.c_str(), mode) == 0;
}

std::string last(const std::vector<std::string>& list) {
    return list.empty() ? std::string() : list.back();
}

// The "directory" events seen, for a failure message.
std::string listed(const std::vector<std::optional<std::string>>& directories) {
    std::string text;
    for (const auto& directory : directories) text += "[" + directory.value_or("null") + "]";
    return text;
}

std::string error_json(const std::string& message) {
    return R"({"type":"error","message":")" + message + "\"}";
}

class StartupSession : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (Sshd::skip_reason()) return;
        std::string error;
        if (!ensure_test_user(error)) return;
        char pattern[] = "/tmp/kestrovan-startup-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        shared = pattern;
        chmod(shared.c_str(), 0755);
        fs::create_directories(shared / "bin");
        chmod((shared / "bin").c_str(), 0755);
        std::string script = kSudoStandIn;
        script.replace(script.find("PASSWORD"), 8, kSudoPassword);
        script.replace(script.find("ONCE"), 4, kOncePassword);
        fs::create_directories(shared / "once");
        chmod((shared / "once").c_str(), 0777);
        script.replace(script.find("FLAG"), 4, (shared / "once" / "used").string());
        write_file(shared / "bin" / "sudo", script, 0755);
        // A directory whose name needs quoting.
        fs::create_directories(shared / "it's here");
        chmod((shared / "it's here").c_str(), 0755);
        home = getpwnam(kTestUser)->pw_dir;
        // Every run of this suite on the machine shares the test user's home: a name of
        // this run's own, or a run beside it removes the directory this run's shell is in.
        std::string dash_pattern = (home / "-dash-XXXXXX").string();
        if (mkdtemp(dash_pattern.data()) == nullptr) return;
        dash = dash_pattern;
        chmod(dash.c_str(), 0755);

        SshdConfig config;
        // The stand-in comes first on the session's search path.
        config.extra_lines = {"SetEnv PATH=" + (shared / "bin").string() +
                              ":/usr/local/bin:/usr/bin:/bin"};
        server = new Sshd(config);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
        std::error_code ignored;
        if (!shared.empty()) fs::remove_all(shared, ignored);
        if (!dash.empty()) fs::remove(dash, ignored);
    }
    void SetUp() override {
        if (auto reason = Sshd::skip_reason()) GTEST_SKIP() << *reason;
        ASSERT_TRUE(server && server->running()) << (server ? server->error() : "no server");
        kestrovan::support::set_delay_scale_for_tests(1.0);
    }
    ConnectOptions options(std::string directory, std::string command = {}, bool elevate = false,
                           std::string sudo_password = {}) {
        auto made = password_options(server->port(), shared / "known-hosts.json");
        made.startup.working_directory = std::move(directory);
        made.startup.command = std::move(command);
        made.startup.elevate_to_root = elevate;
        made.startup.sudo_password = SecretString(std::move(sudo_password));
        return made;
    }

    static Sshd* server;
    static fs::path shared;
    static fs::path home;
    static fs::path dash;  // under the home, its name beginning with "-"
    Runtime runtime{2};
};
Sshd* StartupSession::server = nullptr;
fs::path StartupSession::shared;
fs::path StartupSession::home;
fs::path StartupSession::dash;

TEST_F(StartupSession, ChangesToTheWorkingDirectory) {
    struct Case {
        std::string directory;
        std::string expected;
    };
    for (const auto& c :
         std::vector<Case>{{"~/", home.string()},
                           {"~", home.string()},
                           {dash.filename().string(), dash.string()},
                           {(shared / "it's here").string(), (shared / "it's here").string()}}) {
        SCOPED_TRACE(c.directory);
        LiveSession session(runtime, options(c.directory), Acks::correct);
        ASSERT_TRUE(session.wait_connected()) << last(session.json());
        // The tracker reports where the shell is, and so does the shell itself.
        EXPECT_TRUE(session.wait_directory(c.expected)) << listed(session.directories());
        session.offer("echo \"d=$PWD=\"\r");
        EXPECT_TRUE(session.wait_output("d=" + c.expected + "=")) << session.output();
    }
}

TEST_F(StartupSession, CommandOutputFollowsConnected) {
    LiveSession session(runtime, options("", "echo start''ed; printf 'x\\ty\\n'"), Acks::correct);
    ASSERT_TRUE(session.wait_output("started"));
    EXPECT_TRUE(session.wait_output("x\ty"));
    auto types = session.types();
    auto connected = std::find(types.begin(), types.end(), "connected");
    auto data = std::find(types.begin(), types.end(), "data");
    EXPECT_LT(connected, data);
    // The script's markers never reach the terminal.
    EXPECT_EQ(session.output().find("KESTROVAN_READY_"), std::string::npos);
    // The shell keeps running after the command.
    session.offer("echo af''ter\r");
    EXPECT_TRUE(session.wait_output("after"));
}

// Single quotes grow the most when quoted for the nested shells: a command of them that the
// check lets through must run, and one more pair is refused before any connection.
TEST_F(StartupSession, TheLongestAcceptedCommandLineRunsAndALongerOneIsRefused) {
    auto command = [](std::size_t pairs) {
        std::string text = "echo lo''ng-ok ";
        for (std::size_t i = 0; i < pairs; ++i) text += "''";
        return text;
    };
    auto accepted = [&](std::size_t pairs) {
        return static_cast<bool>(options("", command(pairs)).validate());
    };
    // The most pairs within the command's 16384 characters that the check accepts.
    std::size_t low = 1;
    std::size_t high = (16384 - command(0).size()) / 2;
    ASSERT_TRUE(accepted(low));
    ASSERT_FALSE(accepted(high)) << "every command within its length is accepted";
    while (high - low > 1) {
        std::size_t middle = (low + high) / 2;
        (accepted(middle) ? low : high) = middle;
    }
    LiveSession session(runtime, options("", command(low)), Acks::correct);
    EXPECT_TRUE(session.wait_output("long-ok")) << last(session.json());

    auto refused = options("", command(low + 1));
    auto checked = refused.validate();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), startup::kCommandTooLong);
}

TEST_F(StartupSession, FailingStartupEndsBeforeConnected) {
    struct Case {
        std::string directory;
        std::string command;
    };
    for (const auto& c : std::vector<Case>{{"", "if then fi ("}, {"/no/such/folder", ""}}) {
        SCOPED_TRACE(c.directory + c.command);
        LiveSession session(runtime, options(c.directory, c.command), Acks::correct);
        ASSERT_TRUE(session.wait_finished());
        auto json = session.json();
        auto types = session.types();
        EXPECT_EQ(std::count(types.begin(), types.end(), "connected"), 0);
        ASSERT_GE(json.size(), 2u);
        EXPECT_EQ(json[json.size() - 2],
                  error_json("Remote startup failed. Check the directory, command syntax and "
                             "sudo permissions. A Unix shell is required."));
        EXPECT_EQ(json.back(), R"({"type":"closed","exit_code":null,"retryable":false})");
    }
}

TEST_F(StartupSession, DirectoryEventsFollowTheShell) {
    LiveSession session(runtime, options("/usr"), Acks::correct);
    ASSERT_TRUE(session.wait_connected());
    ASSERT_TRUE(session.wait_directory("/usr"));
    session.offer("cd /tmp\r");
    EXPECT_TRUE(session.wait_directory("/tmp"));
    session.offer("cd /\r");
    EXPECT_TRUE(session.wait_directory("/"));
    // Only changes are reported.
    // Once the shell has become another program there is no directory to report.
    session.offer("exec sleep 60\r");
    EXPECT_TRUE(session.wait_directory(std::nullopt));
    auto directories = session.directories();
    EXPECT_EQ(directories,
              (std::vector<std::optional<std::string>>{"/usr", "/tmp", "/", std::nullopt}));
}

TEST_F(StartupSession, DuplicationAnswerCarriesTheIdleShellsDirectory) {
    LiveSession session(runtime, options("/usr"), Acks::correct);
    ASSERT_TRUE(session.wait_connected());
    auto idle = session.branch();
    ASSERT_TRUE(idle) << idle.error();
    EXPECT_TRUE(idle->transport);
    EXPECT_EQ(idle->directory, "/usr");

    // A program in the foreground: the answer has no directory, the tracker still has one.
    // The program prints the marker itself, so it already holds the foreground when the
    // marker is seen; the shell's own echo would come before the shell started it.
    session.offer("sh -c 'echo sle\"\"eping; exec sleep 30'\r");
    ASSERT_TRUE(session.wait_output("sleeping"));
    auto busy = session.branch();
    ASSERT_TRUE(busy) << busy.error();
    EXPECT_EQ(busy->directory, "");
    auto directories = session.directories();
    EXPECT_EQ(std::count(directories.begin(), directories.end(), std::nullopt), 0);
}

TEST_F(StartupSession, ElevationAnswersTheSudoPrompt) {
    LiveSession session(runtime, options("", "", true, kSudoPassword), Acks::correct);
    ASSERT_TRUE(session.wait_connected()) << last(session.json());
    session.offer("echo \"e=$KV_ELEVATED\"\r");
    EXPECT_TRUE(session.wait_output("e=yes"));
    // The tracker's own channel went through sudo as well.
    EXPECT_TRUE(session.wait_directory(home.string()));
    EXPECT_EQ(session.output().find(kSudoPassword), std::string::npos);
    EXPECT_EQ(session.output().find("KESTROVAN_SUDO_"), std::string::npos);
}

// The tracker's own sudo refuses the password: the terminal goes on without directory
// events, and the tracker's password question never reaches the view.
TEST_F(StartupSession, TrackerRefusedBySudoFailsQuietly) {
    LiveSession session(runtime, options("/usr", "", true, kOncePassword), Acks::correct);
    ASSERT_TRUE(session.wait_connected()) << last(session.json());
    session.offer("echo \"e=$KV_ELEVATED\"\r");
    EXPECT_TRUE(session.wait_output("e=yes"));
    // The tracker would have reported within a few hundred milliseconds.
    EXPECT_FALSE(session.wait_any_directory(std::chrono::milliseconds(1500)));
    auto types = session.types();
    EXPECT_EQ(std::count(types.begin(), types.end(), "sudo_password_required"), 0);
    EXPECT_EQ(std::count(types.begin(), types.end(), "error"), 0);
    session.offer("echo st''ill\r");
    EXPECT_TRUE(session.wait_output("still"));
}

TEST_F(StartupSession, ElevationWithoutAcceptedPasswordAsksForOne) {
    for (const char* password : {"", "not-the-password"}) {
        SCOPED_TRACE(password);
        LiveSession session(runtime, options("/usr", "", true, password), Acks::correct);
        ASSERT_TRUE(session.wait_finished());
        auto json = session.json();
        auto types = session.types();
        EXPECT_EQ(std::count(types.begin(), types.end(), "sudo_password_required"), 1);
        EXPECT_EQ(std::count(types.begin(), types.end(), "connected"), 0);
        ASSERT_GE(json.size(), 2u);
        EXPECT_EQ(json[json.size() - 2], error_json(kSudoError));
        EXPECT_EQ(json.back(), R"({"type":"closed","exit_code":null,"retryable":false})");
    }
}

// Servers on which the script cannot run.
TEST(StartupRefused, WithoutPseudoTerminalOrUnixShell) {
    if (auto reason = Sshd::skip_reason()) GTEST_SKIP() << *reason;
    struct Case {
        const char* line;
        const char* error;
    };
    for (const auto& c :
         std::vector<Case>{{"PermitTTY no", "ssh-pty-required"},
                           {"ForceCommand /bin/false", "ssh-unix-startup-required"}}) {
        SCOPED_TRACE(c.line);
        SshdConfig config;
        config.extra_lines = {c.line};
        Sshd server(config);
        ASSERT_TRUE(server.running()) << server.error();
        Runtime runtime(2);
        auto options = password_options(server.port(), server.folder() / "known-hosts.json");
        options.startup.working_directory = "/tmp";
        LiveSession session(runtime, std::move(options), Acks::correct);
        ASSERT_TRUE(session.wait_finished());
        auto json = session.json();
        ASSERT_GE(json.size(), 2u);
        EXPECT_EQ(json[json.size() - 2], error_json(c.error));
    }
}

// With the real sudo, when the machine has it: the shell runs as root.
TEST(StartupRealSudo, ElevatesToRoot) {
    if (auto reason = Sshd::skip_reason()) GTEST_SKIP() << *reason;
    if (run_command({"dpkg", "-s", "sudo"}).status != 0 || access("/usr/bin/sudo", X_OK) != 0)
        GTEST_SKIP() << "sudo is not installed";
    std::string error;
    ASSERT_TRUE(ensure_test_user(error)) << error;
    // A rule of this run's own: a run beside this one removes only its own.
    fs::path rule = "/etc/sudoers.d/kestrovan-test-" + std::to_string(getpid());
    ASSERT_TRUE(write_file(rule, std::string(kTestUser) + " ALL=(root) ALL\n", 0440));
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } remove{rule};

    Sshd server;
    ASSERT_TRUE(server.running()) << server.error();
    Runtime runtime(2);
    auto options = password_options(server.port(), server.folder() / "known-hosts.json");
    options.startup.elevate_to_root = true;
    options.startup.sudo_password = SecretString(std::string_view(kTestPassword));
    LiveSession session(runtime, std::move(options), Acks::correct);
    ASSERT_TRUE(session.wait_connected()) << last(session.json());
    session.offer("echo \"u=$(id -u)\"\r");
    EXPECT_TRUE(session.wait_output("u=0"));
    EXPECT_TRUE(session.wait_directory(std::string("/root")));

    // sudo asks again after a wrong password.
    auto refused = password_options(server.port(), server.folder() / "known-hosts.json");
    refused.startup.elevate_to_root = true;
    refused.startup.sudo_password = SecretString(std::string_view("not-the-password"));
    LiveSession second(runtime, std::move(refused), Acks::correct);
    ASSERT_TRUE(second.wait_finished());
    auto json = second.json();
    ASSERT_GE(json.size(), 3u);
    EXPECT_EQ(json[json.size() - 3], R"({"type":"phase","phase":"sudo_password_required"})");
    EXPECT_EQ(json[json.size() - 2], error_json(kSudoError));
}

}  // namespace

}  // namespace startup_session_test
