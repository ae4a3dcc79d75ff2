// The known-hosts file survives a writer killed from outside: it still reads, and holds
// every host the writer reported stored before it died.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <random>
#include <string>

#include "kestrovan/ssh/known_hosts.hpp"
#include "kestrovan/ssh/known_hosts_seams.hpp"
#include "kestrovan/support/runtime.hpp"
#include "kestrovan/support/testing/killed_writer.hpp"

namespace known_hosts_crash_test {

using namespace kestrovan_ssh;
using kestrovan::support::testing::KilledWriter;
using seams::KnownHostsStep;
namespace fs = std::filesystem;

namespace {

std::string entry(std::uint64_t i) {
    return host_entry_key("host-" + std::to_string(i) + ".example.test", 22);
}

// Gives each test its own folder and a writer loop to run in a child process. After the kill, the
// count the child reported is compared with what the file really holds.
class KnownHostsCrash : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrovan-known-hosts-crash-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        file = folder / "known-hosts.json";
    }
    void TearDown() override { fs::remove_all(folder); }

    // The child's loop: trusts host 1, 2, 3... in turn, reporting each stored one.
    std::function<void(const KilledWriter::Report&)> writer(
        std::function<void(std::uint64_t)> before) {
        return [this, before](const KilledWriter::Report& report) {
            kestrovan::support::Runtime runtime(1);
            for (std::uint64_t i = 1;; ++i) {
                before(i);
                const HostKey key{"ssh-ed25519", "SHA256:" + std::to_string(i)};
                const std::string name = entry(i);
                // Left empty because every host in the loop is new, and the store is told to
                // expect no earlier entry.
                const std::optional<HostKey> previous;
                auto stored =
                    asio::co_spawn(runtime.executor(), remember_host(file, name, key, previous),
                                   asio::use_future)
                        .get();
                // A failed store ends the child on its own, which the tests detect through
                // ended_by_itself() and do not mistake for a kill.
                if (!stored) ::_exit(2);
                // Reported only after the store has succeeded. A kill between the two leaves the
                // file one host ahead of the report, which is why expect_holds allows done + 1
                // entries.
                report(i);
            }
        };
    }

    // Every host up to `done` is in the file, and at most one more.
    void expect_holds(std::uint64_t done, const std::string& what) {
        auto table = read_hosts_now(file);
        ASSERT_TRUE(table) << what << ": " << table.error();
        for (std::uint64_t i = 1; i <= done; ++i)
            ASSERT_TRUE(table->hosts.contains(entry(i))) << what << ": host " << i;
        EXPECT_LE(table->hosts.size(), done + 1) << what;
    }

    fs::path folder;
    fs::path file;
};

TEST_F(KnownHostsCrash, EveryHostReportedStoredSurvivesAKillFromOutside) {
    // The fixed seed gives the same delays on each run, spread from 2000 to 41999 microseconds, so
    // the kills land at different points of the loop.
    std::mt19937 random_delay(77);
    for (int round = 0; round < 12; ++round) {
        // Each round starts without a file, since the new child counts from host 1 again.
        fs::remove(file);
        KilledWriter child(writer([](std::uint64_t) {}));
        auto done = child.kill_after(std::chrono::microseconds(2000 + random_delay() % 40000));
        ASSERT_FALSE(child.ended_by_itself()) << "round " << round;
        expect_holds(done, "round " + std::to_string(round));
    }
}

TEST_F(KnownHostsCrash, AWriteKilledAtEachStepKeepsTheHostsBeforeIt) {
    for (auto step : {KnownHostsStep::create, KnownHostsStep::write, KnownHostsStep::sync,
                      KnownHostsStep::rename}) {
        fs::remove(file);
        KilledWriter child(writer([step](std::uint64_t i) {
            // Hosts 1 and 2 are stored with no probe set. It is installed just before the third
            // store, which then stops on reaching the chosen step.
            if (i != 3) return;
            seams::known_hosts_probe() = [step](KnownHostsStep at) {
                if (at == step) kestrovan::support::testing::stop_here();
                return true;
            };
        }));
        auto done = child.kill_when_stopped();
        const std::string what = "step " + std::to_string(static_cast<int>(step));
        ASSERT_FALSE(child.ended_by_itself()) << what;
        EXPECT_EQ(done, 2u) << what;
        expect_holds(done, what);
        // Stricter than expect_holds, which would let a third host pass: the stop comes before the
        // step takes effect, so even at the rename the old file is still in place.
        EXPECT_EQ(read_hosts_now(file)->hosts.size(), 2u) << what;
    }
}

}  // namespace

}  // namespace known_hosts_crash_test
