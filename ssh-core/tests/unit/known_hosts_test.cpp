/*
 * Covers the known-hosts table from its JSON text up to concurrent writes on a runtime. The format
 * tests work on strings alone, while the file tests each use a fresh temporary folder and drive
 * the asynchronous read and store calls through a blocking helper. A process-wide probe, called at
 * the steps of a write, lets tests make one step fail or hold a write halfway. It has to be
 * cleared after each test, since it may refer to objects on that test's stack.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "kestrovan/ssh/known_hosts.hpp"
#include "kestrovan/ssh/known_hosts_seams.hpp"
#include "kestrovan/support/runtime.hpp"

namespace known_hosts_test {

using namespace kestrovan_ssh;
using kestrovan::support::Runtime;
using kestrovan::support::Status;
namespace fs = std::filesystem;

namespace {

const HostKey kEd{"ssh-ed25519", "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"};
const HostKey kRsa{"ssh-rsa", "SHA256:BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB"};
constexpr const char* kChanged =
    "The saved host key changed while confirmation was open. Connect again to verify it.";

// The task stays in this frame until it has finished; the wrapper only borrows it.
template <class T>
T run(Runtime& runtime, asio::awaitable<T> task) {
    // Blocks the test thread until the coroutine has put its value or exception into the promise;
    // get() then returns or rethrows it. It must not be called from a thread the task needs to
    // make progress.
    std::promise<T> promise;
    auto wrapped = [](asio::awaitable<T>& inner, std::promise<T>& out) -> asio::awaitable<void> {
        try {
            T value = co_await std::move(inner);
            out.set_value(std::move(value));
        } catch (...) {
            out.set_exception(std::current_exception());
        }
    };
    asio::co_spawn(runtime.executor(), wrapped(task, promise), asio::detached);
    return promise.get_future().get();
}

// Reads raw bytes, so comparisons are exact. A file that cannot be opened gives an empty string
// and no error.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void spit(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Owns the temporary folder and a runtime for the ordinary cases. Tests that shut a runtime down
// or keep its pool busy create their own.
class KnownHostsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrovan-known-hosts-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // The probe outlives the test that set it, and its lambda may refer to locals that are
        // already gone, so it is cleared before the next test can write.
        seams::known_hosts_probe() = nullptr;
        fs::remove_all(folder);
    }
    // Turns the outcome into text: empty for success, otherwise the error message, so one
    // comparison checks both. `previous` is the entry the caller believes is stored, or nothing
    // for a new host.
    std::string remember(const fs::path& path, const std::string& key, HostKey entry,
                         std::optional<HostKey> previous) {
        Status status = run(runtime, remember_host(path, key, entry, previous));
        return status ? std::string() : status.error();
    }
    // Lists whatever is below the folder, so a leftover temporary file shows up under any name.
    // Sorted because directory iteration has no fixed order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            out.push_back(fs::relative(entry.path(), folder).string());
        std::sort(out.begin(), out.end());
        return out;
    }

    Runtime runtime{1};
    fs::path folder;
};

// The port is written even when it is 22, the brackets keep the colons of an IPv6 address apart
// from the port, and the host's letter case is kept as given.
TEST(KnownHostsFormat, EntryKeyAlwaysHasBracketsAndPort) {
    EXPECT_EQ(host_entry_key("example.com", 22), "[example.com]:22");
    EXPECT_EQ(host_entry_key("fe80::1", 2222), "[fe80::1]:2222");
    EXPECT_EQ(host_entry_key("Example.com", 22), "[Example.com]:22");
}

TEST(KnownHostsFormat, WritesSortedPrettyJsonWithoutTrailingNewline) {
    KnownHosts table;
    EXPECT_EQ(serialize_known_hosts(table), "{\n  \"hosts\": {}\n}");
    table.hosts["[b.example]:22"] = kRsa;
    table.hosts["[a.example]:2222"] = kEd;
    table.hosts["[B.example]:22"] = kEd;  // upper case sorts first, byte by byte
    EXPECT_EQ(serialize_known_hosts(table),
              "{\n"
              "  \"hosts\": {\n"
              "    \"[B.example]:22\": {\n"
              "      \"algorithm\": \"ssh-ed25519\",\n"
              "      \"fingerprint\": \"" +
                  kEd.fingerprint +
                  "\"\n"
                  "    },\n"
                  "    \"[a.example]:2222\": {\n"
                  "      \"algorithm\": \"ssh-ed25519\",\n"
                  "      \"fingerprint\": \"" +
                  kEd.fingerprint +
                  "\"\n"
                  "    },\n"
                  "    \"[b.example]:22\": {\n"
                  "      \"algorithm\": \"ssh-rsa\",\n"
                  "      \"fingerprint\": \"" +
                  kRsa.fingerprint +
                  "\"\n"
                  "    }\n"
                  "  }\n"
                  "}");
    // Reading the text back must give the same table, so writer and parser are held to one format.
    auto back = parse_known_hosts(serialize_known_hosts(table));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->hosts, table.hosts);
}

TEST(KnownHostsFormat, ReadsExtraMembersAndRefusesDamagedDocuments) {
    // Unknown members are ignored at both levels, the document and the single entry.
    auto extra = parse_known_hosts(
        R"({"version":3,"hosts":{"[h]:22":{"algorithm":"a","fingerprint":"f","note":1}}})");
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->hosts.at("[h]:22"), (HostKey{"a", "f"}));
    // Covers missing or wrongly typed members, text that ends too early and anything but
    // whitespace after the closing brace. All of them give the same error, so damage is never
    // taken for an empty table.
    for (const char* damaged : {
             "",
             "[]",
             "{}",
             R"({"hosts":[]})",
             R"({"hosts":{"[h]:22":"x"}})",
             R"({"hosts":{"[h]:22":{"algorithm":"a"}}})",
             R"({"hosts":{"[h]:22":{"algorithm":"a","fingerprint":7}}})",
             R"({"hosts":{}} x)",
             R"({"hosts":{}}{})",
             "{\"hosts\":{}",
         }) {
        auto parsed = parse_known_hosts(damaged);
        ASSERT_FALSE(parsed) << damaged;
        EXPECT_EQ(parsed.error(), kHostsCorrupted);
    }
    EXPECT_TRUE(parse_known_hosts(" \n{\"hosts\":{}}\n "));
}

TEST_F(KnownHostsFile, MissingFileIsEmptyAndUnreadableFileIsAnError) {
    fs::path missing_path = folder / "none.json";
    auto missing = run(runtime, read_hosts(missing_path));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->hosts.empty());
    // A folder exists at this path but cannot be read as a file. That must be an error: only a
    // missing file may count as an empty table.
    auto directory = run(runtime, read_hosts(folder));
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error(), kHostsUnreadable);
}

TEST_F(KnownHostsFile, FirstTrustCreatesTheFolderAndExactlyOneEntry) {
    auto path = folder / "data" / "app" / "known-hosts.json";
    // Neither "data" nor "app" exists yet, so the store has to create both levels.
    EXPECT_EQ(remember(path, "[h]:22", kEd, std::nullopt), "");
    EXPECT_EQ(slurp(path),
              "{\n  \"hosts\": {\n    \"[h]:22\": {\n      \"algorithm\": "
              "\"ssh-ed25519\",\n      \"fingerprint\": \"" +
                  kEd.fingerprint + "\"\n    }\n  }\n}");
    // Only the owner may read or write the file, mode 0600.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Storing the same key again writes nothing and succeeds.
    auto before = fs::last_write_time(path);
    // An entry exists although none is expected, yet this is no conflict, because the stored key
    // already equals the new one.
    EXPECT_EQ(remember(path, "[h]:22", kEd, std::nullopt), "");
    EXPECT_EQ(fs::last_write_time(path), before);
}

TEST_F(KnownHostsFile, ReplacingKeepsOtherEntriesAndDropsUnknownMembers) {
    auto path = folder / "known-hosts.json";
    spit(path, R"({"extra":true,"hosts":{"[h]:22":{"algorithm":"ssh-ed25519","fingerprint":")" +
                   kEd.fingerprint + R"("},"[h]:2222":{"algorithm":"x","fingerprint":"y"}}})");
    // The expected entry kEd matches what the file holds, so the replacement by kRsa is allowed.
    EXPECT_EQ(remember(path, "[h]:22", kRsa, kEd), "");
    auto table = parse_known_hosts(slurp(path));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->hosts.size(), 2u);
    EXPECT_EQ(table->hosts.at("[h]:22"), kRsa);
    EXPECT_EQ(table->hosts.at("[h]:2222"), (HostKey{"x", "y"}));
    // The file is rewritten from the parsed table, which holds only hosts, so the unknown member
    // does not survive.
    EXPECT_EQ(slurp(path).find("extra"), std::string::npos);
}

TEST_F(KnownHostsFile, RefusesWhenTheEntryChangedMeanwhile) {
    auto path = folder / "known-hosts.json";
    // An entry appeared where none was expected.
    EXPECT_EQ(remember(path, "[h]:22", kRsa, std::nullopt), "");
    // The refusals compare the stored entry with the expected one: here kRsa is stored while
    // nothing was expected. The final check shows that none of the refused calls altered it.
    EXPECT_EQ(remember(path, "[h]:22", kEd, std::nullopt), kChanged);
    // The expected entry is not the stored one.
    EXPECT_EQ(remember(path, "[h]:22", kEd, HostKey{"ssh-rsa", "SHA256:other"}), kChanged);
    // An expected entry vanished.
    EXPECT_EQ(remember(path, "[gone]:22", kEd, kRsa), kChanged);
    EXPECT_EQ(parse_known_hosts(slurp(path))->hosts.at("[h]:22"), kRsa);
}

TEST_F(KnownHostsFile, ReportsDamagedFilesAndFolderlessPaths) {
    auto path = folder / "known-hosts.json";
    spit(path, "{not json");
    EXPECT_EQ(remember(path, "[h]:22", kEd, std::nullopt), kHostsCorrupted);
    // A damaged file is left as it was, so a failed store does not replace its content with a new
    // table.
    EXPECT_EQ(slurp(path), "{not json");
    // A bare file name has no parent folder, and the store refuses it before it would write into
    // the current directory.
    EXPECT_EQ(remember("known-hosts-relative-test.json", "[h]:22", kEd, std::nullopt),
              "Application directory not found.");
    // A dangling link where the folder should be: nothing to read, no folder to make.
    fs::create_symlink(folder / "nowhere" / "at-all", folder / "blocker");
    EXPECT_EQ(remember(folder / "blocker" / "k.json", "[h]:22", kEd, std::nullopt),
              "Could not create the trusted keys directory.");
}

TEST_F(KnownHostsFile, AFailedStepLeavesTheOldFileAndNoTemporaryFile) {
    using seams::KnownHostsStep;
    auto path = folder / "known-hosts.json";
    EXPECT_EQ(remember(path, "[old]:22", kEd, std::nullopt), "");
    auto old_text = slurp(path);
    struct Case {
        KnownHostsStep step;
        const char* message;
    };
    for (const auto& c : std::vector<Case>{
             {KnownHostsStep::create, "Could not save the trusted host key."},
             {KnownHostsStep::write, "Could not write the trusted host key."},
             {KnownHostsStep::sync, "Could not finish writing the trusted host key."},
             {KnownHostsStep::rename, "Could not update trusted host keys."},
         }) {
        // Returning false makes the chosen step fail while the others go ahead, so each case gets
        // past the earlier steps and stops at its own.
        seams::known_hosts_probe() = [&](KnownHostsStep step) { return step != c.step; };
        EXPECT_EQ(remember(path, "[new]:22", kRsa, std::nullopt), c.message);
        EXPECT_EQ(slurp(path), old_text);
        // Whatever the failed attempt created must be gone again, even when only the final rename
        // failed.
        EXPECT_EQ(names(), std::vector<std::string>{"known-hosts.json"});
    }
}

// Holds the first known-hosts write inside its write step until released.
class HeldWrite {
  public:
    // Installs a probe that parks the writing thread on the condition variable. The test waits
    // with wait_until_held, does its checks while the write is stuck, then calls release. The
    // object must outlive any write that can still reach the probe.
    HeldWrite() {
        seams::known_hosts_probe() = [this](seams::KnownHostsStep step) {
            if (step != seams::KnownHostsStep::write) return true;
            std::unique_lock lock(mutex_);
            // held_ is never reset, so later writes pass straight through, whether or not the
            // first has been released.
            if (held_) return true;  // only the first write waits
            held_ = true;
            changed_.notify_all();
            // Waiting gives up the mutex, which lets wait_until_held and release take it while the
            // write is parked.
            changed_.wait(lock, [&] { return released_; });
            // Set only after the release, so finished() tells whether the held write got past its
            // wait.
            finished_ = true;
            return true;
        };
    }
    void wait_until_held() {
        std::unique_lock lock(mutex_);
        // The predicate covers a write that was already held before this call, when the
        // notification has been and gone.
        changed_.wait(lock, [&] { return held_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool finished() {
        std::lock_guard lock(mutex_);
        return finished_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false, released_ = false, finished_ = false;
};

// The engine's blocking work runs on the runtime's own pool: shutting the runtime down
// waits for a write that is still going.
TEST_F(KnownHostsFile, ShuttingDownTheRuntimeWaitsForAWriteInProgress) {
    HeldWrite held;
    auto path = folder / "known-hosts.json";
    // Declared after `held`, so it is destroyed first and the probe's object is still there at
    // that point.
    Runtime own{1, 2};
    // co_spawn is given the lambda itself, not a finished call, and keeps it for as long as the
    // coroutine runs. The references it captures are to locals of this test.
    asio::co_spawn(
        own.executor(),
        [&]() -> asio::awaitable<void> {
            (void)co_await remember_host(path, "[slow]:22", kEd, std::nullopt);
        },
        asio::detached);
    held.wait_until_held();
    std::atomic<bool> finished_first{false};
    // Shutdown blocks, so it runs on its own thread while this one stays free to release the
    // write.
    std::thread stopping([&] {
        own.shutdown();
        // Read directly after shutdown returns: had it come back while the write was still held,
        // this would store false.
        finished_first = held.finished();
    });
    // Give a shutdown that does not wait the time to return early.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    held.release();
    stopping.join();
    EXPECT_TRUE(finished_first);
}

// A slow write keeps one pool thread, no more: further writes wait as tasks, and reading
// the table goes on meanwhile.
TEST_F(KnownHostsFile, ASlowWriteHoldsUpNeitherReadsNorPoolThreads) {
    HeldWrite held;
    auto path = folder / "known-hosts.json";
    Runtime own{2, 2};
    std::promise<std::string> first_done, second_done;
    for (auto* done : {&first_done, &second_done}) {
        asio::co_spawn(
            own.executor(),
            [&, done]() -> asio::awaitable<void> {
                // `done` is captured by value because the loop variable moves on to the second
                // promise while the first task is still going.
                std::string key = done == &first_done ? "[first]:22" : "[second]:22";
                Status status = co_await remember_host(path, key, kEd, std::nullopt);
                done->set_value(status ? "" : status.error());
            },
            asio::detached);
        // The second write starts only once the first is parked, so it is certain which of them is
        // being held.
        if (done == &first_done) held.wait_until_held();
    }
    // The read blocks on a thread of its own, so if it gets stuck the wait below runs out after 20
    // seconds and the test can still go on.
    auto reading = std::async(std::launch::async, [&] { return run(own, read_hosts(path)); });
    bool read_meanwhile = reading.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Released before anything is checked, since the read and both writes could otherwise stay
    // blocked if the expectation does not hold.
    held.release();
    EXPECT_TRUE(read_meanwhile);
    EXPECT_TRUE(reading.get());
    EXPECT_EQ(first_done.get_future().get(), "");
    EXPECT_EQ(second_done.get_future().get(), "");
    auto table = run(own, read_hosts(path));
    ASSERT_TRUE(table);
    // Both entries must be there: the second write has to build on the table the first one left,
    // not on one read before it.
    EXPECT_EQ(table->hosts.size(), 2u);
}

}  // namespace

}  // namespace known_hosts_test
