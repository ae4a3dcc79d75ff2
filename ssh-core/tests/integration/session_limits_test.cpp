// Servers as sites configure them against real sshd: a limit of sessions per connection
// (MaxSessions), and a login that the server cuts right after authentication.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "live_session.hpp"

namespace session_limits_test {

using namespace kestrovan_ssh;
using namespace kestrovan_ssh::testing;
using kestrovan::support::Runtime;
namespace fs = std::filesystem;

namespace {

std::string last(const std::vector<std::string>& list) {
    return list.empty() ? std::string() : list.back();
}

std::string error_json(const std::string& message) {
    return R"({"type":"error","message":")" + message + "\"}";
}

// Times sshd refused a session channel for want of a free session.
std::size_t refusals(const Sshd& server) {
    std::string log = server.log();
    std::size_t count = 0;
    for (auto at = log.find("failure session"); at != std::string::npos;
         at = log.find("failure session", at + 1))
        ++count;
    return count;
}

bool refused_at_least(const Sshd& server, std::size_t count) {
    for (int tries = 0; tries < 1500 && refusals(server) < count; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return refusals(server) >= count;
}

// The shell answers typed input.
bool answers(LiveSession& session, const std::string& word) {
    std::string half = word.substr(0, word.size() / 2);
    session.offer("echo " + half + "''" + word.substr(half.size()) + "\r");
    return session.wait_output(word);
}

SshdConfig max_sessions(int count) {
    SshdConfig config;
    config.extra_lines = {"MaxSessions " + std::to_string(count)};
    return config;
}

// The copy of a tab asks for one session more than the server allows: the copy says so,
// and the source's shell goes on. With two sessions allowed, a tab that runs the start-up
// script holds both (its terminal and its directory tracker), and the source's directory
// probe is refused first.
TEST(SessionLimit, ARefusedCopyLeavesTheSourceWorking) {
    if (auto reason = Sshd::skip_reason()) GTEST_SKIP() << *reason;
    struct Case {
        int allowed;
        std::string directory;
    };
    for (const auto& c : std::vector<Case>{{1, ""}, {2, "/tmp"}}) {
        SCOPED_TRACE(c.allowed);
        Sshd server(max_sessions(c.allowed));
        ASSERT_TRUE(server.running()) << server.error();
        Runtime runtime(2);
        auto options = password_options(server.port(), server.folder() / "known-hosts.json");
        options.startup.working_directory = c.directory;
        LiveSession source(runtime, std::move(options), Acks::correct);
        ASSERT_TRUE(source.wait_connected()) << last(source.json());
        if (!c.directory.empty()) {
            ASSERT_TRUE(source.wait_directory(c.directory));
        }

        auto branch = source.branch();
        ASSERT_TRUE(branch) << branch.error();
        {
            LiveSession copy(runtime, branch->transport, Acks::correct, branch->directory);
            branch->transport.reset();
            ASSERT_TRUE(copy.wait_finished());
            auto json = copy.json();
            ASSERT_GE(json.size(), 2u);
            EXPECT_EQ(json[json.size() - 2],
                      error_json("The server allows no more sessions on this connection."));
            EXPECT_EQ(json.back(), R"({"type":"closed","exit_code":null,"retryable":false})");
        }
        EXPECT_TRUE(answers(source, "alive")) << source.output();
        EXPECT_FALSE(source.closed());
    }
}

// A server that allows one session runs the start-up script: the Unix check's session is
// freed before the terminal's opens. The directory tracker's channel is refused then, and
// the terminal goes on without directory events.
TEST(SessionLimit, AOneSessionServerRunsTheStartupScript) {
    if (auto reason = Sshd::skip_reason()) GTEST_SKIP() << *reason;
    Sshd server(max_sessions(1));
    ASSERT_TRUE(server.running()) << server.error();
    Runtime runtime(2);
    struct Case {
        std::string directory;
        std::string command;
        std::string shown;
    };
    std::vector<Case> cases{{"/tmp", "", "d=/tmp="}, {"", "echo st''arted", "started"}};
    for (int attempt = 0; attempt < 6; ++attempt) {
        const Case& c = cases[static_cast<std::size_t>(attempt) % cases.size()];
        SCOPED_TRACE(attempt);
        auto options = password_options(server.port(), server.folder() / "known-hosts.json");
        options.startup.working_directory = c.directory;
        options.startup.command = c.command;
        std::size_t refused_before = refusals(server);
        LiveSession session(runtime, std::move(options), Acks::correct);
        ASSERT_TRUE(session.wait_connected()) << last(session.json());
        // The tracker's channel was refused; the terminal's is still there.
        ASSERT_TRUE(refused_at_least(server, refused_before + 1));
        if (!c.directory.empty()) session.offer("echo \"d=$PWD=\"\r");
        EXPECT_TRUE(session.wait_output(c.shown)) << session.output();
        EXPECT_TRUE(answers(session, "alive")) << session.output();
        EXPECT_FALSE(session.closed());
    }
}

// The server ends the connection right after the login succeeded (here its post-login
// process refuses a chroot folder that others may write to). Whatever the terminal stage
// was doing when the link went, the session ends with the lost link, which may be retried.
TEST(LinkDrop, ALinkCutRightAfterLoginIsAlwaysTheLostLink) {
    if (auto reason = Sshd::skip_reason()) GTEST_SKIP() << *reason;
    char pattern[] = "/tmp/kestrovan-jail-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path jail = pattern;
    ASSERT_EQ(chmod(jail.c_str(), 0777), 0);
    SshdConfig config;
    config.extra_lines = {"ChrootDirectory " + jail.string()};
    Sshd server(config);
    ASSERT_TRUE(server.running()) << server.error();
    Runtime runtime(2);
    std::vector<std::string> others;
    for (int attempt = 0; attempt < 50; ++attempt) {
        LiveSession session(runtime,
                            password_options(server.port(), server.folder() / "known-hosts.json"),
                            Acks::correct);
        ASSERT_TRUE(session.wait_finished());
        auto json = session.json();
        std::string ending = json.size() < 2 ? last(json) : json[json.size() - 2] + json.back();
        if (ending != error_json("ssh-transport-lost") +
                          R"({"type":"closed","exit_code":null,"retryable":true})")
            others.push_back(ending);
    }
    EXPECT_EQ(others, std::vector<std::string>{});
    fs::remove_all(jail);
}

}  // namespace

}  // namespace session_limits_test
