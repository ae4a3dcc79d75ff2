// A writer that dies at any point must leave a vault that opens, holding either the old
// or the new state. The writers run in child processes that end abruptly.
#include <signal.h>
#include <sys/wait.h>

#include <random>

#include "kestrovan/support/testing/killed_writer.hpp"
#include "vault_test_support.hpp"

namespace vault_test {
namespace {

using kestrovan::support::test_seams::AtomicStep;
using kestrovan::support::test_seams::set_atomic_write_probe;

using kestrovan::support::testing::KilledWriter;

// Differs from 0, 1 and 2, which the children in these tests use for having finished or failed
// early, so this status can only mean that the planned point was reached.
constexpr int died = 42;

// Runs `body` in a child process; its exit status (`died` when it was cut short).
int in_child(const std::function<void()>& body) {
    pid_t child = ::fork();
    if (child == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gives a negative number, such as -11 for signal 11, which cannot
    // be mistaken for an exit status.
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return WEXITSTATUS(status);
}

// Makes the process end right before the given step of its `nth` atomic write.
void die_before(AtomicStep step, int nth) {
    // The count is shared because the probe is called long after this function has returned. It
    // rises at each create, before the comparison, so nth starts at 1 and dying before create
    // itself works too. With rename and 2, the first write passes whole and the second ends just
    // before its rename.
    auto count = std::make_shared<int>(0);
    set_atomic_write_probe([=](AtomicStep at) {
        if (at == AtomicStep::create) ++*count;
        if (*count == nth && at == step) ::_exit(died);
        return true;
    });
}

// In the order a write takes them. Only sync_folder comes after the rename, so it is the one step
// at which a cut-short write has already put the new file in place.
constexpr AtomicStep all_steps[] = {AtomicStep::create, AtomicStep::write,
                                    AtomicStep::sync,   AtomicStep::close,
                                    AtomicStep::rename, AtomicStep::sync_folder};

using VaultCrash = VaultTest;

TEST_F(VaultCrash, APutCutShortAtAnyStepLeavesTheOldOrTheNewRecord) {
    {
        auto vault = open_ok(false);
        ASSERT_TRUE(vault.put("k", secret("old")));
    }
    for (auto step : all_steps) {
        int status = in_child([&] {
            auto vault = open(false);
            if (!vault) ::_exit(1);
            // Set after opening, so that writes made by the opening are not counted and the first
            // one belongs to the put.
            die_before(step, 1);
            (void)vault->put("k", secret("new"));
        });
        // Any other status means that the step was never reached, and the checks below would then
        // prove nothing about it.
        ASSERT_EQ(status, died) << static_cast<int>(step);
        auto vault = open(false);
        ASSERT_TRUE(vault) << vault.error();
        std::string value = text_of(vault->get("k").value());
        // Until the rename the old file stands; after it the new one.
        EXPECT_EQ(value, step == AtomicStep::sync_folder ? "new" : "old") << static_cast<int>(step);
        // Puts the old value back, as the sync_folder round leaves "new" behind. It also shows
        // that the vault can still be written after the crash.
        ASSERT_TRUE(vault->put("k", secret("old")));
    }
}

// Cuts every write of every change at every step: 1 + 2 + 1 writes of six steps each, 24 children
// in all. Removing a password has to write the device key file before the envelope. In the other
// order, a kill between the two would leave an envelope whose key is stored nowhere.
TEST_F(VaultCrash, AProtectionChangeCutShortAtAnyStepLeavesAVaultThatOpens) {
    const std::string password = "the password";
    struct Change {
        const char* what;
        bool start_with_password;
        int writes;
    } changes[] = {
        {"set password", false, 1},    // envelope
        {"remove password", true, 2},  // device key file, then envelope
        {"change password", true, 1},  // envelope
    };
    for (const auto& change : changes) {
        for (int nth = 1; nth <= change.writes; ++nth) {
            for (auto step : all_steps) {
                fs::remove_all(dir_);
                {
                    auto vault = open_ok(false);
                    ASSERT_TRUE(vault.put("k", secret("kept")));
                    if (change.start_with_password) {
                        ASSERT_TRUE(vault.set_password("", std::string_view(password)));
                    }
                }
                int status = in_child([&] {
                    auto vault = open(false);
                    if (!vault) ::_exit(1);
                    if (change.start_with_password && !vault->unlock(password)) ::_exit(2);
                    // Opening and unlocking come first, so that nth counts only the writes of the
                    // protection change, as the table lists them.
                    die_before(step, nth);
                    // Left empty, it asks for the password to be removed.
                    std::optional<std::string_view> next;
                    if (std::string_view(change.what) != "remove password") next = "new password";
                    (void)vault->set_password(password, next);
                });
                ASSERT_EQ(status, died) << change.what << " write " << nth;

                auto vault = open(false);
                ASSERT_TRUE(vault) << change.what << " write " << nth << ": " << vault.error();
                // Which state survived depends on the step, so both passwords are tried. A vault
                // that opens unlocked is under its device key, either because the password was not
                // set yet or because it was already removed.
                if (!vault->is_unlocked()) {
                    bool opened = vault->unlock(password) || vault->unlock("new password");
                    ASSERT_TRUE(opened) << change.what << " write " << nth;
                }
                EXPECT_EQ(text_of(vault->get("k").value()), "kept") << change.what;
            }
        }
    }
}

// A device key store whose items outlive the child process that wrote them (one file per
// id), and that can end the process when asked for an item, as a kill while the system's
// key store prompts would.
class FolderDeviceKeyStore : public device::DeviceKeyStore {
  public:
    enum class Call { none, create, load };
    FolderDeviceKeyStore(fs::path folder, Call die_in = Call::none)
        : folder_(std::move(folder)), die_in_(die_in) {}

    Result<SecretBytes> load(std::string_view id) override {
        // Ends before giving an answer, so the caller never learns whether the item exists.
        if (die_in_ == Call::load) ::_exit(died);
        // A missing item has a code of its own, so that a first start can tell it from a store
        // that does not work.
        if (!fs::exists(folder_ / std::string(id))) return fail(code::device_key_missing);
        return SecretBytes(as_bytes(slurp(folder_ / std::string(id))));
    }
    Status create(std::string_view id, std::span<const std::uint8_t> key) override {
        // Ends before anything is stored. The next start finds no item under this id and has to
        // cope with whatever files are already there.
        if (die_in_ == Call::create) ::_exit(died);
        fs::create_directories(folder_);
        spit(folder_ / std::string(id), std::string(key.begin(), key.end()));
        return {};
    }
    Status remove(std::string_view id) override {
        fs::remove(folder_ / std::string(id));
        return {};
    }

  private:
    fs::path folder_;
    Call die_in_;
};

// Kills a first start at each point, then opens twice more without a kill. Both openings must
// succeed, and files that the killed start had finished must be kept.
TEST_F(VaultCrash, AFirstStartKilledAtAnyStepOpensOnTheNextStart) {
    using Call = FolderDeviceKeyStore::Call;
    struct Kill {
        int nth_write;  // 0: in a key store call instead
        AtomicStep step;
        Call call;
    };
    // Each start also begins from the lone lock file that an earlier version's first start
    // left when it was cut short.
    for (auto [with_store, lone_lock] : {std::pair{true, false}, std::pair{false, false},
                                         std::pair{true, true}, std::pair{false, true}}) {
        // Marker, then the vault file; without a store the device key file comes between.
        const int writes = with_store ? 2 : 3;
        // With a store there are 2 writes of six steps and 2 store calls, 14 kills; without one
        // there are 3 writes, 18 kills. Each set runs with and without the lone lock file, 64
        // starts in all.
        std::vector<Kill> kills;
        for (int nth = 1; nth <= writes; ++nth) {
            for (auto step : all_steps) kills.push_back({nth, step, Call::none});
        }
        if (with_store) {
            kills.push_back({0, AtomicStep::create, Call::create});
            kills.push_back({0, AtomicStep::create, Call::load});
        }
        for (const auto& kill : kills) {
            const std::string at = std::string(with_store ? "store" : "file") +
                                   (lone_lock ? " after a lone lock" : "") + " write " +
                                   std::to_string(kill.nth_write) + " step " +
                                   std::to_string(static_cast<int>(kill.step)) + " call " +
                                   std::to_string(static_cast<int>(kill.call));
            // The store's folder lies outside the vault folder, so it has to be cleared
            // separately. A key left from the round before would make this no longer a first
            // start.
            fs::remove_all(root_ / "store");
            fs::remove_all(dir_);
            if (lone_lock) {
                fs::create_directories(dir_);
                spit(dir_ / lock_file_name, "");
            }
            // Builds a new store object for each opening over the same folder, so keys carry over
            // from the child to the parent. Only the child passes a call to die in; the later
            // openings use the default.
            auto store = [&](Call die_in = Call::none) -> std::unique_ptr<device::DeviceKeyStore> {
                if (!with_store) return nullptr;
                return std::make_unique<FolderDeviceKeyStore>(root_ / "store", die_in);
            };
            int status = in_child([&] {
                if (kill.nth_write > 0) die_before(kill.step, kill.nth_write);
                (void)Vault::open_with_device_store(dir_, store(kill.call), fast());
            });
            ASSERT_EQ(status, died) << at;
            set_atomic_write_probe({});

            // Recorded before the next start touches the folder, to compare with afterwards. Files
            // that the killed start had not reached are simply absent and are not compared.
            std::map<std::string, std::string> left;
            for (const char* name : {vault_file_name, device_key_file_name}) {
                if (fs::exists(dir_ / name)) left[name] = slurp(dir_ / name);
            }
            for (int start = 0; start < 2; ++start) {
                auto vault = Vault::open_with_device_store(dir_, store(), fast());
                ASSERT_TRUE(vault) << at << ": " << vault.error();
                EXPECT_TRUE(vault->is_unlocked()) << at;
                // The first start completes the creation and writes a record. The second must read
                // that record, which shows that the completed vault is lasting and not created
                // anew.
                if (start == 0) {
                    ASSERT_TRUE(vault->put("a", secret("kept"))) << at;
                }
                EXPECT_EQ(text_of(vault->get("a").value()), "kept") << at;
            }
            EXPECT_FALSE(fs::exists(dir_ / creation_marker_name)) << at;
            // What the cut-short start had written is carried on, never replaced.
            if (left.contains(device_key_file_name)) {
                EXPECT_EQ(slurp(dir_ / device_key_file_name), left[device_key_file_name]) << at;
            }
            if (left.contains(vault_file_name)) {
                // Compares ids and not bytes, because the put above has rewritten the vault file.
                // The same id means that the same vault was carried on.
                auto before = read_envelope(as_bytes(left[vault_file_name]));
                ASSERT_TRUE(before) << at;
                EXPECT_EQ(before->id, envelope_on_disk().id) << at;
            }
        }
    }
}

TEST_F(VaultCrash, AWriterKilledAtRandomMomentsNeverBreaksTheVault) {
    {
        auto vault = open_ok(false);
        ASSERT_TRUE(vault.put("counter", secret("0")));
    }
    // The fixed seed gives the same delays on every run, although where each kill lands still
    // depends on timing.
    std::mt19937 random_delay(12345);
    std::uint64_t last = 0;
    for (int round = 0; round < 12; ++round) {
        KilledWriter writer([&](const KilledWriter::Report& report) {
            auto vault = open(false);
            if (!vault) ::_exit(1);
            // Goes on from the value found after the last kill, so the counter keeps rising over
            // all rounds on the same vault.
            for (std::uint64_t i = last + 1;; ++i) {
                // A few padding records make each write take a while.
                (void)vault->put("counter", secret(std::to_string(i)));
                (void)vault->put("pad" + std::to_string(i % 8), SecretBytes(4096));
                report(i);
            }
        });
        // Up to just under 20 ms, so a kill may also land while the child is still opening the
        // vault, before any report. In that case the counter may stay at its old value.
        auto done = writer.kill_after(std::chrono::microseconds(random_delay() % 20000));
        ASSERT_FALSE(writer.ended_by_itself()) << "the writer stopped on its own";

        auto vault = open(false);
        ASSERT_TRUE(vault) << "round " << round << ": " << vault.error();
        auto value = std::stoull(text_of(vault->get("counter").value()));
        EXPECT_GE(value, done);
        EXPECT_GE(value, last);
        last = value;
        for (const auto& name : entries()) {
            // Leftover temporaries are allowed; nothing else may appear.
            bool known = name == vault_file_name || name == device_key_file_name ||
                         name == lock_file_name || name.starts_with(".vault-");
            EXPECT_TRUE(known) << name;
        }
    }
    // Guards against a run in which every kill came too early, which would pass the checks above
    // without testing a single write.
    EXPECT_GT(last, 0u);
}

// The child's loop: puts 1, 2, 3... into "counter", reporting each put that returned.
std::function<void(const KilledWriter::Report&)> counting_writer(
    std::function<Result<Vault>()> open, std::function<void(int)> before) {
    // Captures copies, because the returned function outlives the parameters.
    return [open, before](const KilledWriter::Report& report) {
        auto vault = open();
        if (!vault) ::_exit(1);
        for (std::uint64_t i = 1;; ++i) {
            before(static_cast<int>(i));
            // A failed put ends the child by itself, which the tests detect with ended_by_itself.
            // The report comes only after the put has returned, so a reported number is one the
            // vault has promised to keep.
            if (!vault->put("counter", secret(std::to_string(i)))) ::_exit(2);
            report(i);
        }
    };
}

std::uint64_t counter_of(const Vault& vault) {
    auto value = vault.get("counter").value();
    // A kill before the first put leaves no record. That counts as 0, in line with a writer that
    // has reported nothing.
    return value ? std::stoull(std::string(value->view())) : 0;
}

// Unlike the test above, each round starts with a new vault, so the counter starts from 1 and can
// be bounded on both sides.
TEST_F(VaultCrash, EveryPutReportedDoneSurvivesAKillFromOutside) {
    std::mt19937 random_delay(2024);
    for (int round = 0; round < 16; ++round) {
        fs::remove_all(dir_);
        (void)open_ok(false);
        KilledWriter writer(counting_writer([this] { return open(false); }, [](int) {}));
        auto done = writer.kill_after(std::chrono::microseconds(random_delay() % 30000));
        ASSERT_FALSE(writer.ended_by_itself()) << "round " << round;
        auto vault = open(false);
        ASSERT_TRUE(vault) << "round " << round << ": " << vault.error();
        // The put under way when the kill came may or may not have landed.
        auto counter = counter_of(*vault);
        // With 7 reported, the counter may be 7 or 8: number 8 may have landed without its report,
        // but 9 cannot have started. A lower value would mean that a finished put was lost.
        EXPECT_GE(counter, done) << "round " << round;
        EXPECT_LE(counter, done + 1) << "round " << round;
    }
}

TEST_F(VaultCrash, APutKilledFromOutsideAtEachStepKeepsTheWritesBeforeIt) {
    for (auto step : all_steps) {
        fs::remove_all(dir_);
        (void)open_ok(false);
        KilledWriter writer(counting_writer([this] { return open(false); },
                                            [step](int i) {
                                                // Puts 1 and 2 run without a probe. Setting it just
                                                // before the third makes the child stop inside that
                                                // put, at the chosen step, and wait there to be
                                                // killed.
                                                if (i != 3) return;
                                                set_atomic_write_probe([step](AtomicStep at) {
                                                    if (at == step)
                                                        kestrovan::support::testing::stop_here();
                                                    return true;
                                                });
                                            }));
        auto done = writer.kill_when_stopped();
        ASSERT_FALSE(writer.ended_by_itself()) << static_cast<int>(step);
        // The third put never returned, so only two are reported, even at sync_folder, where its
        // data is already in place.
        EXPECT_EQ(done, 2u) << static_cast<int>(step);
        auto vault = open(false);
        ASSERT_TRUE(vault) << static_cast<int>(step) << ": " << vault.error();
        // After the rename the file holds 3 although that put was not reported; at every earlier
        // step the file of the second put still stands.
        EXPECT_EQ(counter_of(*vault), step == AtomicStep::sync_folder ? 3u : 2u)
            << static_cast<int>(step);
    }
}

}  // namespace
}  // namespace vault_test
