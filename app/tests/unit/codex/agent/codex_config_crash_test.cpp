// The agent's configuration survives a writer killed from outside, at random moments and at
// each step of a replacement: it still reads (with our reader and with Python's tomllib),
// keeps the user's own settings, holds the last edit reported done or the one after it, and
// the next edit leaves no temporary file behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "codex/agent/files.hpp"
#include "kestrovan/support/atomic_file.hpp"
#include "kestrovan/support/testing/killed_writer.hpp"
#include "kestrovan/support/uuid.hpp"
#include "tomllib.hpp"

namespace codex_config_crash_test {

namespace fs = std::filesystem;
using kestrovan::support::test_seams::AtomicStep;
using kestrovan::support::testing::KilledWriter;

namespace {

const std::string kSocket = "/tmp/kestrovan-mcp-crash/mcp.sock";
const std::string kUserText = "# mine\nmodel = \"o3\"\n\n[mcp_servers.other]\ncommand = \"x\"\n";

class AgentConfigCrash : public ::testing::Test {
  protected:
    void SetUp() override {
        home = fs::temp_directory_path() / ("codex-crash-" + kestrovan::support::new_uuid_v4());
        fs::create_directories(home);
        config = home / "config.toml";
    }
    void TearDown() override { fs::remove_all(home); }

    void reset() { std::ofstream(config, std::ios::binary) << kUserText; }
    // Edit n installs our entry when n is odd and removes it when even.
    kestrovan::support::Status edit(std::uint64_t n) {
        return kestrovan::codex::edit_config(config, kSocket, "/opt/kestrovan/kestrovan", n % 2);
    }
    std::string text() {
        std::ifstream in(config, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The file reads, keeps the user's settings and shows edit `done` or `done + 1`.
    void expect_holds(std::uint64_t done, const std::string& what) {
        auto read = kestrovan::codex::read_config(config);
        ASSERT_TRUE(read) << what << ": " << read.error();
        const bool installed = kestrovan::codex::ours(read->document, kSocket);
        EXPECT_TRUE(installed == (done % 2 == 1) || installed == ((done + 1) % 2 == 1)) << what;
        const auto* model = read->document.root().child("model");
        ASSERT_NE(model, nullptr) << what;
        EXPECT_EQ(model->string, "o3") << what;
        ASSERT_NE(read->document.root().child("mcp_servers"), nullptr) << what;
        EXPECT_NE(read->document.root().child("mcp_servers")->child("other"), nullptr) << what;
        texts.push_back(text());
    }
    // The next edit succeeds and leaves only the configuration in the folder.
    void expect_next_edit_cleans_up(std::uint64_t done, const std::string& what) {
        EXPECT_TRUE(edit(done + 2)) << what;
        for (const auto& entry : fs::directory_iterator(home))
            EXPECT_EQ(entry.path(), config) << what;
    }

    fs::path home, config;
    std::vector<std::string> texts;
};

TEST_F(AgentConfigCrash, EveryReportedEditSurvivesAKillFromOutside) {
    std::mt19937 random_delay(31);
    for (int round = 0; round < 12; ++round) {
        reset();
        KilledWriter child([this](const KilledWriter::Report& report) {
            for (std::uint64_t n = 1;; ++n) {
                if (!edit(n)) ::_exit(2);
                report(n);
            }
        });
        const auto done = child.kill_after(std::chrono::microseconds(500 + random_delay() % 20000));
        ASSERT_FALSE(child.ended_by_itself()) << "round " << round;
        const std::string what = "round " + std::to_string(round);
        expect_holds(done, what);
        expect_next_edit_cleans_up(done, what);
    }

    // A kill at each step of the replacement, during the second edit.
    constexpr int kSteps = 6;
    for (int step = 0; step < kSteps; ++step) {
        reset();
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!edit(1)) ::_exit(2);
            int seen = 0;
            kestrovan::support::test_seams::set_atomic_write_probe([&seen, step](AtomicStep) {
                if (seen++ == step) ::_exit(9);
                return true;
            });
            (void)edit(2);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::string what = "step " + std::to_string(step);
        ASSERT_TRUE(WIFEXITED(status)) << what;
        EXPECT_EQ(WEXITSTATUS(status), 9) << what;
        expect_holds(1, what);
        expect_next_edit_cleans_up(1, what);
    }

    // What survived is TOML to the reference reader too.
    const auto read_back = kestrovan::testing::tomllib_read(texts);
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_TRUE(read_back[i]) << "tomllib refuses: " << texts[i];
}

// A temporary file that only looks like ours, or a link, is never removed.
TEST_F(AgentConfigCrash, OnlyOurOwnTemporaryFilesAreRemoved) {
    reset();
    const std::string uuid = kestrovan::support::new_uuid_v4();
    const fs::path ours = home / (".kestrovan-" + uuid + ".tmp");
    const std::vector<fs::path> kept = {home / ".kestrovan-notes.tmp",
                                        home / (".kestrovan-" + uuid + ".tmp.bak"),
                                        home / (".other-" + uuid + ".tmp")};
    std::ofstream(ours) << "half";
    for (const auto& path : kept) std::ofstream(path) << "user";
    const fs::path link = home / (".kestrovan-" + kestrovan::support::new_uuid_v4() + ".tmp");
    fs::create_symlink(home / ".kestrovan-notes.tmp", link);

    ASSERT_TRUE(edit(1));
    EXPECT_FALSE(fs::exists(ours));
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::is_symlink(link));
}

}  // namespace

}  // namespace codex_config_crash_test
