// The start of a terminal against servers that break it (a paramiko server, one way per
// case): a request that could not be sent at all is told apart from a refused one, and
// output that comes before the pseudo-terminal is confirmed ends the session.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "live_session.hpp"
#include "python_peer.hpp"
#include "session_harness.hpp"

namespace misbehaving_terminal_test {

using namespace kestrovan_ssh;
using namespace kestrovan_ssh::testing;
namespace fs = std::filesystem;

namespace {

class MisbehavingTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!paramiko_available()) GTEST_SKIP() << "python3-paramiko is not installed";
        char pattern[] = "/tmp/kestrovan-misbehaving-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        if (!folder.empty()) fs::remove_all(folder);
    }

    kestrovan::support::Runtime runtime{2};
    fs::path folder;
};

TEST_F(MisbehavingTerminal, EachBrokenStartEndsWithItsOwnSentence) {
    struct Case {
        const char* mode;
        const char* working_directory;  // a start-up script runs when set
        const char* error;
    };
    const Case cases[] = {
        {"close-before-shell", "", "Could not request the server's default shell."},
        {"close-before-shell", "/tmp", "Could not request remote startup."},
        {"data-before-pty", "", "The server sent data before confirming the terminal."},
        // A request that went out and was refused keeps its own sentence.
        {"refuse-shell", "", "The server refused the SSH request."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.working_directory);
        PythonPeer peer(folder / "peer.port", {KESTROVAN_MISBEHAVING_TERMINAL_SERVER, c.mode,
                                               (folder / "peer.port").string(), kTestPassword});
        ASSERT_NE(peer.port(), 0) << "the paramiko server did not start";
        fs::remove(folder / "known-hosts.json");
        auto options = password_options(peer.port(), folder / "known-hosts.json");
        options.startup.working_directory = c.working_directory;
        LiveSession session(runtime, std::move(options), Acks::correct);
        ASSERT_TRUE(session.wait_finished());
        auto events = session.json();
        ASSERT_GE(events.size(), 2u);
        auto error = nlohmann::json::parse(events[events.size() - 2]);
        EXPECT_EQ(error.value("type", ""), "error");
        EXPECT_EQ(error.value("message", ""), c.error);
        auto types = session.types();
        EXPECT_EQ(types.back(), "closed");
        EXPECT_EQ(std::count(types.begin(), types.end(), "connected"), 0);
    }
}

}  // namespace

}  // namespace misbehaving_terminal_test
