// Every common login shell on both servers: a plain login, the start-up script in a
// working directory whose name and command hold what shells treat specially, and the
// directory tracker after a cd.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "kestrovan/ssh/testing/account.hpp"
#include "kestrovan/ssh/testing/dropbear_fixture.hpp"
#include "kestrovan/ssh/testing/process.hpp"
#include "live_session.hpp"

namespace login_shell_test {

using namespace kestrovan_ssh;
using namespace kestrovan_ssh::testing;
using kestrovan::support::Runtime;
namespace fs = std::filesystem;

namespace {

struct Shell {
    std::string path;
    // The name the shell runs under, as ps shows it.
    std::string name;
    // Whether the directory probe knows it.
    bool tracked;
};

const std::vector<Shell> kShells{
    {"/bin/bash", "bash", true},     {"/bin/dash", "dash", true},  {"/bin/zsh", "zsh", true},
    {"/usr/bin/fish", "fish", true}, {"/bin/mksh", "mksh", false}, {"/bin/tcsh", "tcsh", false},
};

void PrintTo(const Shell& shell, std::ostream* out) {
    *out << shell.path;
}

enum class Server { sshd, dropbear };

void PrintTo(Server server, std::ostream* out) {
    *out << (server == Server::sshd ? "sshd" : "dropbear");
}

// A directory name and a command with quotes, "!", "$", a backslash and (in the command)
// line ends: whatever the login shell is, none of it may change the command line.
const std::string kDirectory = "it's \"q\" $HOME !b \\' \\\\z `x`";
const std::string kCommand =
    "v='!x $y \\z \"w\"'\nprintf 'v=[%s]\\n' \"$v\"\nprintf 'd=[%s]\\n' \"$PWD\"";

std::string last(const std::vector<std::string>& list) {
    return list.empty() ? std::string() : list.back();
}

class LoginShell : public ::testing::TestWithParam<std::tuple<Server, Shell>> {
  protected:
    void SetUp() override {
        const auto& [kind, shell] = GetParam();
        if (auto reason = Sshd::skip_reason()) GTEST_SKIP() << *reason;
        if (auto reason = Dropbear::skip_reason()) GTEST_SKIP() << *reason;
        if (access(shell.path.c_str(), X_OK) != 0) GTEST_SKIP() << shell.path << " is missing";
        ASSERT_EQ(account.error(), "");
        ASSERT_TRUE(account.set_shell(shell.path)) << account.error();
        // A user who has used the shell before: zsh would greet one without any start-up
        // file with its set-up questions, and fish would build its completions from the
        // manual pages in the background (a child of the shell).
        std::ofstream(account.home() / ".zshrc") << "";
        fs::create_directories(account.home() / ".local/share/fish/generated_completions");
        ASSERT_EQ(
            run_command({"chown", "-R", account.name() + ":", account.home().string()}).status, 0);
        directory = account.home() / kDirectory;
        fs::create_directories(directory);
        chmod(directory.c_str(), 0755);
        if (kind == Server::sshd) {
            SshdConfig config;
            config.extra_lines = {"AllowUsers " + account.name()};
            sshd = std::make_unique<Sshd>(config);
            ASSERT_TRUE(sshd->running()) << sshd->error();
        } else {
            dropbear = std::make_unique<Dropbear>();
            ASSERT_TRUE(dropbear->running()) << dropbear->error();
        }
    }
    void TearDown() override {
        sshd.reset();
        dropbear.reset();
    }

    ConnectOptions options(std::string working_directory = {}, std::string command = {}) {
        std::uint16_t port = sshd ? sshd->port() : dropbear->port();
        fs::path folder = sshd ? sshd->folder() : dropbear->folder();
        auto made = password_options(port, folder / "known-hosts.json");
        made.username = account.name();
        made.startup.working_directory = std::move(working_directory);
        made.startup.command = std::move(command);
        return made;
    }
    std::string log() const { return sshd ? sshd->log() : dropbear->log(); }

    TestAccount account;
    fs::path directory;
    std::unique_ptr<Sshd> sshd;
    std::unique_ptr<Dropbear> dropbear;
    Runtime runtime{2};
};

TEST_P(LoginShell, PlainLogin) {
    const Shell& shell = std::get<1>(GetParam());
    LiveSession session(runtime, options(), Acks::correct);
    ASSERT_TRUE(session.wait_connected()) << last(session.json()) << log();
    // The programs on this terminal: the login shell and ps.
    session.offer("ps -o comm= | sed s/^/=/\r");
    EXPECT_TRUE(session.wait_output("=" + shell.name + "\r\n")) << session.output();
}

TEST_P(LoginShell, StartupScriptAndTracker) {
    const Shell& shell = std::get<1>(GetParam());
    LiveSession session(runtime, options("~/" + kDirectory, kCommand), Acks::correct);
    ASSERT_TRUE(session.wait_connected()) << last(session.json()) << log();
    EXPECT_TRUE(session.wait_output("v=[!x $y \\z \"w\"]")) << session.output();
    EXPECT_TRUE(session.wait_output("d=[" + directory.string() + "]")) << session.output();
    // The command ran, and then the interactive shell is the account's own.
    session.offer("ps -o comm= | sed s/^/=/\r");
    EXPECT_TRUE(session.wait_output("=" + shell.name + "\r\n")) << session.output();

    if (shell.tracked) {
        EXPECT_TRUE(session.wait_directory(directory.string()));
        session.offer("cd /tmp\r");
        EXPECT_TRUE(session.wait_directory("/tmp"));
        // The duplication answer's probe goes through the login shell too.
        auto answer = session.branch();
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->directory, "/tmp");
    } else {
        // A shell the probe does not know has no directory to report.
        EXPECT_TRUE(session.wait_directory(std::nullopt));
    }
}

std::string case_name(const ::testing::TestParamInfo<LoginShell::ParamType>& info) {
    const auto& [kind, shell] = info.param;
    return (kind == Server::sshd ? "sshd_" : "dropbear_") + shell.name;
}

INSTANTIATE_TEST_SUITE_P(Shells, LoginShell,
                         ::testing::Combine(::testing::Values(Server::sshd, Server::dropbear),
                                            ::testing::ValuesIn(kShells)),
                         case_name);

}  // namespace

}  // namespace login_shell_test
