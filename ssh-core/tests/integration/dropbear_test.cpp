// Sessions against a real dropbear server: a plain login, the start-up script, directory
// tracking and a duplicate on the live connection.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kestrovan/ssh/testing/account.hpp"
#include "kestrovan/ssh/testing/dropbear_fixture.hpp"
#include "live_session.hpp"

namespace dropbear_test {

using namespace kestrovan_ssh;
using namespace kestrovan_ssh::testing;
using kestrovan::support::Runtime;
namespace fs = std::filesystem;

namespace {

std::string last(const std::vector<std::string>& list) {
    return list.empty() ? std::string() : list.back();
}

class DropbearSession : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto reason = Dropbear::skip_reason()) GTEST_SKIP() << *reason;
        ASSERT_EQ(account.error(), "");
        ASSERT_TRUE(server.running()) << server.error();
    }
    ConnectOptions options(std::string directory = {}, std::string command = {}) {
        auto made = password_options(server.port(), server.folder() / "known-hosts.json");
        made.username = account.name();
        made.startup.working_directory = std::move(directory);
        made.startup.command = std::move(command);
        return made;
    }

    // Stopped before the account goes: its sessions end first.
    TestAccount account;
    Dropbear server;
    Runtime runtime{2};
};

TEST_F(DropbearSession, PlainLogin) {
    LiveSession session(runtime, options(), Acks::correct);
    ASSERT_TRUE(session.wait_connected()) << last(session.json()) << server.log();
    session.offer("echo pl''ain\r");
    EXPECT_TRUE(session.wait_output("plain")) << session.output();
    // A plain login has no start-up script, so no tracker either.
    EXPECT_TRUE(session.directories().empty());
}

// The Unix check's channel ends before the terminal channel opens: dropbear closes every
// session channel that has not started its command yet when a child of its own exits.
TEST_F(DropbearSession, StartupScriptTrackerAndDuplicate) {
    LiveSession session(runtime, options("/usr", "echo \"s=$PWD\""), Acks::correct);
    ASSERT_TRUE(session.wait_connected()) << last(session.json()) << server.log();
    EXPECT_TRUE(session.wait_output("s=/usr")) << session.output();
    ASSERT_TRUE(session.wait_directory("/usr"));
    session.offer("cd /tmp\r");
    ASSERT_TRUE(session.wait_directory("/tmp"));

    // The duplication answer's probe runs on a channel of its own while the terminal and
    // the tracker live; the duplicate opens on the same connection in that directory.
    auto answer = session.branch();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->directory, "/tmp");
    LiveSession duplicate(runtime, answer->transport, Acks::correct, answer->directory);
    ASSERT_TRUE(duplicate.wait_connected()) << last(duplicate.json()) << server.log();
    EXPECT_TRUE(duplicate.wait_directory("/tmp"));
    duplicate.offer("echo \"du=$PWD\"\r");
    EXPECT_TRUE(duplicate.wait_output("du=/tmp")) << duplicate.output();

    // The first session and its tracker go on.
    session.offer("cd /\r");
    EXPECT_TRUE(session.wait_directory("/"));
    session.offer("echo fi''rst\r");
    EXPECT_TRUE(session.wait_output("first"));
}

}  // namespace

}  // namespace dropbear_test
