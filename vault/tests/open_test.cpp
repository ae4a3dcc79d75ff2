/*
 * Exercises opening a vault against a real folder, with an in-memory key store and fake
 * checkpoints behind it. Most tests create a vault in an inner scope, let it close so that its
 * folder lock is released, alter files or the store's state, then open again and check the error
 * code, the files left and the number of repair attempts. Together they separate a first start, an
 * unfinished creation, a lost vault, repairable damage and plain refusals. The key store state
 * outlives each vault, so a reopened one finds its key there. The last tests fork to check the
 * lock between processes.
 */
#include <sys/file.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <future>

#include <functional>

#include "vault_test_support.hpp"

namespace vault_test {
namespace {

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type but keeps the set-id and sticky bits, so a match with 0600 also shows those are off.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// True when nobody holds the folder lock.
bool lock_is_free(const fs::path& folder) {
    // A flock lock belongs to one open of the file, so this separate open conflicts with a vault's
    // lock even inside the same process. A lock file that cannot be opened counts as free.
    int fd = ::open((folder / lock_file_name).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    // LOCK_NB makes a held lock fail at once where a plain request would wait. If the lock is
    // obtained, closing the descriptor gives it back, so the check leaves nothing locked.
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// Makes the rename of the `nth` atomic write from now on fail.
void fail_rename_of_write(int nth) {
    using kestrovan::support::test_seams::AtomicStep;
    // The probe is kept and called after this function has returned, so the counter lives on the
    // heap and is owned by the lambda.
    auto count = std::make_shared<int>(0);
    kestrovan::support::test_seams::set_atomic_write_probe([count, nth](AtomicStep at) {
        // Each write passes through the create step once, which numbers the writes. With nth 2,
        // the first write renames normally, the second reaches its rename with the count at 2 and
        // fails, and a third raises the count to 3 and succeeds again.
        if (at == AtomicStep::create) ++*count;
        return !(*count == nth && at == AtomicStep::rename);
    });
}

using VaultOpen = VaultTest;

TEST_F(VaultOpen, AnEmptyFolderWithAStoreGivesAnUnlockedSystemVault) {
    auto vault = open_ok();
    EXPECT_TRUE(vault.is_unlocked());
    EXPECT_EQ(vault.protection(), ProtectionKind::system);
    EXPECT_FALSE(vault.contains("anything").value());
    EXPECT_EQ(vault.write_counter(), 0u);
    // The exact set matters: neither a device key file nor the creation marker may remain after a
    // successful first start.
    EXPECT_EQ(entries(), (std::set<std::string>{vault_file_name, lock_file_name}));
    // The key is filed in the store under the vault's id, so a vault file and its key find each
    // other by that id alone.
    EXPECT_EQ(state_->items.count(vault.envelope().id), 1u);
    EXPECT_EQ(state_->items.size(), 1u);
    EXPECT_EQ(mode_of(dir_), 0700u);
    EXPECT_EQ(mode_of(dir_ / vault_file_name), 0600u);
    EXPECT_EQ(mode_of(dir_ / lock_file_name), 0600u);

    auto text = slurp(dir_ / vault_file_name);
    // The closing brace is part of the search text, which shows that nothing follows the biometric
    // member.
    EXPECT_NE(text.find(R"("biometric":null})"), std::string::npos);
    EXPECT_EQ(text.find("pending_restore"), std::string::npos);
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
    auto envelope = envelope_on_disk();
    EXPECT_EQ(envelope, vault.envelope());
    EXPECT_TRUE(kestrovan::support::is_uuid(envelope.id));
    // A UUID is written as groups of 8, 4 and 4 digits and so on, so index 14 (8 + 1 + 4 + 1) is
    // the first digit of the third group, which holds the version.
    EXPECT_EQ(envelope.id[14], '4');
}

TEST_F(VaultOpen, WithoutAStoreTheDeviceKeyLivesInTheFolder) {
    {
        // The inner scope closes this vault before the second open; otherwise the folder lock
        // would refuse it.
        auto vault = open_ok(false);
        EXPECT_TRUE(vault.is_unlocked());
        EXPECT_EQ(vault.protection(), ProtectionKind::device);
        ASSERT_TRUE(vault.put("a", secret("1")));
    }
    // The file holds the bare key with no header or line end, so its size alone can reveal damage.
    EXPECT_EQ(fs::file_size(dir_ / device_key_file_name), key_size);
    EXPECT_EQ(mode_of(dir_ / device_key_file_name), 0600u);
    auto again = open_ok(false);
    EXPECT_EQ(again.protection(), ProtectionKind::device);
    EXPECT_EQ(text_of(again.get("a").value()), "1");
}

TEST_F(VaultOpen, ADeviceVaultOpenedWithAStoreIsConverted) {
    std::string old_id;
    {
        auto vault = open_ok(false);
        ASSERT_TRUE(vault.put("a", secret("kept")));
        old_id = vault.envelope().id;
    }
    auto checkpoints = std::make_shared<FakeCheckpoints>();
    auto vault = open(true, with(checkpoints));
    // Opening with a store moves a device vault to system protection in one go: a new id, a key in
    // the store, no key file left in the folder, and the records kept. The checkpoints are cleared
    // exactly once along the way.
    ASSERT_TRUE(vault) << vault.error();
    EXPECT_EQ(vault->protection(), ProtectionKind::system);
    EXPECT_NE(vault->envelope().id, old_id);
    EXPECT_FALSE(fs::exists(dir_ / device_key_file_name));
    EXPECT_EQ(state_->items.count(vault->envelope().id), 1u);
    EXPECT_EQ(checkpoints->clear_calls, 1);
    EXPECT_EQ(text_of(vault->get("a").value()), "kept");
    // The in-memory envelope must match the file after conversion, or the next open would see a
    // different vault.
    EXPECT_EQ(envelope_on_disk(), vault->envelope());
}

TEST_F(VaultOpen, AStoreThatReadsBackAnotherKeyLeavesNothingBehind) {
    // The store accepts the new key but returns a different one when asked. Had the vault file
    // been written anyway, its key would be lost, so creation must read the key back first and
    // undo its store item on a mismatch.
    state_->return_other_key = true;
    auto vault = open();
    ASSERT_FALSE(vault);
    EXPECT_EQ(vault.error(), code::device_key_mismatch);
    EXPECT_TRUE(state_->items.empty());
    EXPECT_FALSE(fs::exists(dir_ / vault_file_name));
    EXPECT_TRUE(lock_is_free(dir_));
}

TEST_F(VaultOpen, AFailedFirstWriteRemovesTheNewStoreItem) {
    // The creation marker is written first; the vault file's write is the one that fails.
    fail_rename_of_write(2);
    auto vault = open();
    ASSERT_FALSE(vault);
    EXPECT_EQ(vault.error(), code::unavailable);
    EXPECT_TRUE(state_->items.empty());
    // The marker stays behind on purpose of the protocol: it tells the next open that this folder
    // holds an unfinished creation and not a vault that lost its file.
    EXPECT_EQ(entries(), (std::set<std::string>{lock_file_name, creation_marker_name}));
}

TEST_F(VaultOpen, AFirstCreationThatFailedIsFinishedByTheNextOpen) {
    using kestrovan::support::test_seams::set_atomic_write_probe;
    struct Case {
        const char* name;
        bool with_store;
        std::function<void(StoreState&)> break_it;
        const char* code;
    } cases[] = {
        {"key store refuses (a cancelled prompt)", true,
         [](StoreState& s) { s.fail_create = code::device_unavailable; }, code::device_unavailable},
        {"key store reads back another key", true, [](StoreState& s) { s.return_other_key = true; },
         code::device_key_mismatch},
        // The marker is the first write; the vault file the second, or the third after the
        // device key file.
        {"vault file cannot be written", true, [](StoreState&) { fail_rename_of_write(2); },
         code::unavailable},
        {"vault file cannot be written beside a device key file", false,
         [](StoreState&) { fail_rename_of_write(3); }, code::unavailable},
    };
    for (const auto& c : cases) {
        // Folder and store are both reset, so no case inherits files or keys from the one before.
        fs::remove_all(dir_);
        *state_ = StoreState{};
        c.break_it(*state_);
        auto failed = open(c.with_store);
        ASSERT_FALSE(failed) << c.name;
        EXPECT_EQ(failed.error(), c.code) << c.name;
        // Without a store the key file is the second write and succeeds before the third one
        // fails, so its bytes can be remembered here and compared after the retry.
        const std::string key_left = c.with_store ? "" : slurp(dir_ / device_key_file_name);

        // The next start, and every one after it, opens the folder.
        *state_ = StoreState{};
        set_atomic_write_probe({});
        // The first round finishes the interrupted creation and stores a record; the second shows
        // that the result is an ordinary vault that reopens. Each vault closes at the end of its
        // round, which frees the lock for the next.
        for (int start = 0; start < 2; ++start) {
            auto vault = open(c.with_store);
            ASSERT_TRUE(vault) << c.name << ": " << vault.error();
            EXPECT_TRUE(vault->is_unlocked()) << c.name;
            if (start == 0) {
                ASSERT_TRUE(vault->put("a", secret("kept")));
            }
            EXPECT_EQ(text_of(vault->get("a").value()), "kept") << c.name;
        }
        EXPECT_FALSE(fs::exists(dir_ / creation_marker_name)) << c.name;
        // A device key the cut-short start left was taken over, not replaced.
        if (!c.with_store) {
            EXPECT_EQ(slurp(dir_ / device_key_file_name), key_left) << c.name;
        }
        // The retry may create a single store item, or none when the key lives in the folder; a
        // second item would be an orphaned key.
        EXPECT_EQ(state_->items.size(), c.with_store ? 1u : 0u) << c.name;

        // Once the vault stood, losing it beside its device key file is reported as before.
        if (!c.with_store) {
            // With the marker gone, a key file without a vault file means a loss. The same pair of
            // facts during an unfinished creation led to a retry instead, so the marker is what
            // tells them apart.
            fs::remove(dir_ / vault_file_name);
            EXPECT_EQ(open(c.with_store).error(), code::file_missing) << c.name;
        }
    }
}

TEST_F(VaultOpen, AMissingVaultFileIsRebuiltFromCheckpointsOrStartedAnew) {
    std::string first_id;
    {
        auto vault = open_ok();
        ASSERT_TRUE(vault.put("a", secret("1")));
        first_id = vault.envelope().id;
    }
    const Envelope saved = envelope_on_disk();
    fs::remove(dir_ / vault_file_name);

    auto checkpoints = std::make_shared<FakeCheckpoints>();
    // Checkpoints exist but the fake has no recovery to offer. The open must fail here, because
    // starting a new vault would hide the fact that older data might still be restored.
    checkpoints->exist = true;
    EXPECT_EQ(open(true, with(checkpoints)).error(), code::backup_recovery_failed);

    // Acts as a successful recovery: it puts the vault file back on disk and also returns the
    // envelope, so memory and folder agree. It captures locals by reference and is used only while
    // they live.
    checkpoints->recover = [&] {
        EXPECT_TRUE(write(dir_ / vault_file_name, as_bytes(write_envelope(saved).value())));
        return std::optional<Envelope>(saved);
    };
    {
        auto vault = open(true, with(checkpoints));
        ASSERT_TRUE(vault) << vault.error();
        EXPECT_EQ(text_of(vault->get("a").value()), "1");
    }
    // Without a checkpoint nothing in the folder could open it again (its key is filed under
    // its id in the key store), so a new vault starts; the old key stays where it was.
    fs::remove(dir_ / vault_file_name);
    // No checkpoints are passed this time, which is what allows a new vault with a new id.
    auto fresh = open();
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_NE(fresh->envelope().id, first_id);
    EXPECT_FALSE(fresh->contains("a").value());
    EXPECT_EQ(state_->items.count(first_id), 1u);
}

TEST_F(VaultOpen, ALoneLockFileIsAFirstStart) {
    // What an earlier version's first start left when it never finished.
    for (bool with_store : {true, false}) {
        // Both rounds begin with nothing but an empty lock file. That file alone says nothing
        // about an earlier vault, so it must not block a first start.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        spit(dir_ / lock_file_name, "");
        auto vault = open(with_store);
        ASSERT_TRUE(vault) << with_store << ": " << vault.error();
        EXPECT_TRUE(vault->is_unlocked());
        ASSERT_TRUE(vault->put("a", secret("kept")));
        std::set<std::string> expected{vault_file_name, lock_file_name};
        if (!with_store) expected.insert(device_key_file_name);
        // The creation marker is absent from the expected set, so it has to be removed once the
        // vault file stands.
        EXPECT_EQ(entries(), expected) << with_store;
    }
}

TEST_F(VaultOpen, AMissingVaultFileBesideSignsOfAnEarlierVaultIsNeverStartedAnew) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> leave;
    };
    // Each entry leaves one sign in an otherwise fresh folder, next to the same lone lock file
    // that the test above accepts as a first start. The sign is thus the only possible reason for
    // the refusal.
    const Case cases[] = {
        {"device key",
         [](const fs::path& d) { spit(d / device_key_file_name, std::string(32, 'k')); }},
        {"marker", [](const fs::path& d) { spit(d / automatic::marker_name, "1"); }},
        {"recovery folder",
         [](const fs::path& d) {
             fs::create_directory(d / ("recovery-" + kestrovan::support::new_uuid_v4()));
         }},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        spit(dir_ / lock_file_name, "");
        c.leave(dir_);
        auto vault = open(false);
        ASSERT_FALSE(vault) << c.name;
        EXPECT_EQ(vault.error(), code::file_missing) << c.name;
        // A refusal must not write anything in the vault file's place, or the next open would take
        // the new vault for the lost one.
        EXPECT_FALSE(fs::exists(dir_ / vault_file_name)) << c.name;
    }
    fs::remove_all(dir_);
    // The control case: the same call succeeds once the signs are gone, so the failures above do
    // not come from opening without a store.
    EXPECT_TRUE(open(false)) << "an empty folder is a first start";
}

TEST_F(VaultOpen, ANewerFormatIsNeverTakenForDamage) {
    { open_ok(); }
    auto checkpoints = std::make_shared<FakeCheckpoints>();
    const std::string valid = slurp(dir_ / vault_file_name);
    std::string newer = valid;
    // The search text is 11 characters long, so exactly "version":1 is replaced and the rest stays
    // a valid version 1 file. The other two texts lack everything else an envelope needs, so the
    // version has to be judged before the remaining members.
    newer.replace(newer.find("\"version\":1"), 11, "\"version\":2");
    for (const std::string& text : {newer, std::string(R"({"version":2})"),
                                    std::string(R"({"future":[1,{"x":null}],"version":7} )")}) {
        spit(dir_ / vault_file_name, text);
        auto vault = open(true, with(checkpoints));
        ASSERT_FALSE(vault);
        EXPECT_EQ(vault.error(), code::unsupported_format) << text;
    }
    // Not one of the three opens asked for a repair; restoring an older checkpoint over a newer
    // file would destroy data this program cannot read.
    EXPECT_EQ(checkpoints->recover_calls, 0);
}

TEST_F(VaultOpen, ADamagedVaultFileIsCorruptAfterATriedRepair) {
    { open_ok(); }
    const std::string valid = slurp(dir_ / vault_file_name);
    auto checkpoints = std::make_shared<FakeCheckpoints>();
    std::string bad_id = valid;
    // Skips the six characters of "id":" to land on the first of the id's 36 characters.
    auto at = bad_id.find("\"id\":\"") + 6;
    bad_id.replace(at, 36, "not-a-uuid");
    // Covers missing members, text that is not JSON, a lost last character, an extra comma, a
    // malformed id, a version of the wrong type and an empty file. An empty file is damage too,
    // not a missing vault.
    for (const std::string& text : {std::string(R"({"version":1})"), std::string("garbage"),
                                    valid.substr(0, valid.size() - 1), valid + ",", bad_id,
                                    std::string(R"({"version":"2"})"), std::string()}) {
        spit(dir_ / vault_file_name, text);
        // The counter keeps growing over the loop, so each round compares with its own starting
        // value: one repair attempt for each open, no more. As the attempt brings nothing back,
        // the original corrupt code is reported.
        int before = checkpoints->recover_calls;
        auto vault = open(true, with(checkpoints));
        ASSERT_FALSE(vault);
        EXPECT_EQ(vault.error(), code::corrupt) << text;
        EXPECT_EQ(checkpoints->recover_calls, before + 1);
        EXPECT_TRUE(lock_is_free(dir_));
    }
}

TEST_F(VaultOpen, OtherUuidSpellingsOfTheIdAreAccepted) {
    std::string id;
    {
        auto vault = open_ok(false);
        id = vault.envelope().id;
    }
    // The id is bound into every box, so only the text is swapped for this check.
    for (std::string spelling : {"{" + id + "}", "urn:uuid:" + id}) {
        std::string text = slurp(dir_ / vault_file_name);
        auto envelope = read_envelope(as_bytes(text)).value();
        envelope.id = spelling;
        spit(dir_ / vault_file_name, write_envelope(envelope).value());
        auto vault = open(false);
        ASSERT_FALSE(vault);
        EXPECT_EQ(vault.error(), code::authentication_failed) << spelling;  // not "corrupt"
    }
}

TEST_F(VaultOpen, DeviceKeyProblemsGiveTheirCodes) {
    { open_ok(false); }
    auto key = slurp(dir_ / device_key_file_name);
    auto checkpoints = std::make_shared<FakeCheckpoints>();

    // One byte too many, 33 in all, is refused as too large and does not trigger a repair, unlike
    // the three problems that follow. The same fake is used throughout, so its counter runs 0, 1,
    // 2, 3.
    spit(dir_ / device_key_file_name, key + "x");
    EXPECT_EQ(open(false, with(checkpoints)).error(), code::file_too_large);
    EXPECT_EQ(checkpoints->recover_calls, 0);

    spit(dir_ / device_key_file_name, key.substr(0, 31));
    EXPECT_EQ(open(false, with(checkpoints)).error(), code::corrupt);
    EXPECT_EQ(checkpoints->recover_calls, 1);

    fs::remove(dir_ / device_key_file_name);
    EXPECT_EQ(open(false, with(checkpoints)).error(), code::file_missing);
    EXPECT_EQ(checkpoints->recover_calls, 2);

    std::string other = key;
    // The length is right and one bit is wrong, so the file looks healthy and only unsealing with
    // it can reveal the mistake.
    other[0] ^= 1;
    spit(dir_ / device_key_file_name, other);
    EXPECT_EQ(open(false, with(checkpoints)).error(), code::authentication_failed);
    EXPECT_EQ(checkpoints->recover_calls, 3);
}

// A FIFO where a vault file belongs is refused at once; opening it to read would wait
// for a writer that never comes. (Should the open wait, a writer comes and goes here so
// that the test fails instead of hanging.)
TEST_F(VaultOpen, AFifoNamedLikeAVaultFileIsRefusedWithoutWaiting) {
    { open_ok(false); }
    for (const char* name : {vault_file_name, device_key_file_name}) {
        fs::path path = dir_ / name;
        // The original content is put back at the end of the round, so the second name is tested
        // in a folder that is otherwise intact.
        std::string kept = slurp(path);
        fs::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        // The open runs on its own thread so that this one can keep time. The future must be
        // collected before the path is removed and refilled.
        auto opening = std::async(std::launch::async, [&] { return open(false); });
        bool answered = opening.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!answered) {
            // With O_NONBLOCK this open fails instead of waiting when no reader is there. If one
            // is, opening lets it proceed and closing gives it end of file, so get() below can
            // return.
            int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
        auto opened = opening.get();
        EXPECT_TRUE(answered) << name;
        EXPECT_FALSE(opened) << name;
        fs::remove(path);
        spit(path, kept);
    }
}

TEST_F(VaultOpen, SystemVaultsNeedTheirStoreAndItsKey) {
    std::string id;
    {
        auto vault = open_ok();
        id = vault.envelope().id;
    }
    auto checkpoints = std::make_shared<FakeCheckpoints>();
    // The file is sound and only the store is absent, so the error names the device and not
    // damage.
    EXPECT_EQ(open(false, with(checkpoints)).error(), code::device_unavailable);
    // The store's own reason is passed through unchanged, which lets a caller tell a refusal from
    // a missing key.
    state_->fail_load = code::device_signing_required;
    EXPECT_EQ(open(true, with(checkpoints)).error(), code::device_signing_required);
    state_->fail_load.clear();
    state_->items.erase(id);
    EXPECT_EQ(open(true, with(checkpoints)).error(), code::device_key_missing);
    // None of the three failures is treated as damage to the file, so no checkpoint is consulted
    // for them.
    EXPECT_EQ(checkpoints->recover_calls, 0);
}

TEST_F(VaultOpen, ADamagedRecordsBoxIsRepairedFromACheckpointOrFails) {
    {
        auto vault = open_ok();
        ASSERT_TRUE(vault.put("a", secret("1")));
    }
    const Envelope good = envelope_on_disk();
    Envelope damaged = good;
    // Flips a bit in the records box only. The wrapped key is untouched and still opens with the
    // store's key, so the failure arises at the last step of opening.
    damaged.data.bytes[0] ^= 1;
    spit(dir_ / vault_file_name, write_envelope(damaged).value());

    auto checkpoints = std::make_shared<FakeCheckpoints>();
    EXPECT_EQ(open(true, with(checkpoints)).error(), code::authentication_failed);
    // The first open had no recovery and failed with the original code; from here on the same fake
    // restores the good file, and the second open continues with it.
    checkpoints->recover = [&] {
        EXPECT_TRUE(write(dir_ / vault_file_name, as_bytes(write_envelope(good).value())));
        return std::optional<Envelope>(good);
    };
    auto vault = open(true, with(checkpoints));
    ASSERT_TRUE(vault) << vault.error();
    EXPECT_EQ(text_of(vault->get("a").value()), "1");
    EXPECT_EQ(checkpoints->recover_calls, 2);
}

TEST_F(VaultOpen, ARepairThatBringsBackAPasswordVaultLeavesItLocked) {
    Envelope password_vault;
    {
        auto vault = open_ok();
        // The vault's envelope is copied after the password is set, while the vault is open, and
        // serves later as the checkpoint content.
        ASSERT_TRUE(vault.set_password("", std::string_view("long enough")));
        password_vault = vault.envelope();
    }
    auto checkpoints = std::make_shared<FakeCheckpoints>();
    checkpoints->recover = [&] {
        EXPECT_TRUE(
            write(dir_ / vault_file_name, as_bytes(write_envelope(password_vault).value())));
        return std::optional<Envelope>(password_vault);
    };
    // Clears the password vault away so that an unrelated system vault can take its place. The
    // repair below then changes both the id and the kind of protection in the middle of an open.
    fs::remove_all(dir_);
    {
        auto vault = open_ok();
        Envelope damaged = vault.envelope();
        damaged.data.bytes[0] ^= 1;
        // Writes the damaged envelope through the vault itself, so the file is well formed and
        // fails only when its records are unsealed.
        ASSERT_TRUE(vault.persist(damaged));
    }
    auto vault = open(true, with(checkpoints));
    ASSERT_TRUE(vault) << vault.error();
    EXPECT_EQ(vault->protection(), ProtectionKind::password);
    // Opening began with a system vault and its key, but that must not carry over: the restored
    // vault stays locked until its password is given.
    EXPECT_FALSE(vault->is_unlocked());
    EXPECT_TRUE(vault->unlock("long enough"));
}

TEST_F(VaultOpen, APasswordVaultOpensLockedWithoutAskingTheStore) {
    {
        auto vault = open_ok();
        ASSERT_TRUE(vault.set_password("", std::string_view("long enough")));
    }
    // Creating the vault may have read the store, so the counter is reset to measure the next open
    // alone.
    state_->loads = 0;
    auto vault = open_ok();
    EXPECT_FALSE(vault.is_unlocked());
    EXPECT_EQ(vault.protection(), ProtectionKind::password);
    EXPECT_EQ(state_->loads, 0);
    // A locked vault reports that it is locked, even for a name it does not hold, so a caller
    // cannot mistake it for an empty one.
    EXPECT_EQ(vault.get("a").error(), code::locked);
}

TEST_F(VaultOpen, AFolderOnceOpenToOthersIsClosedWithEverythingInIt) {
    {
        auto vault = open_ok(false);
        ASSERT_TRUE(vault.put("a", secret("1")));
    }
    fs::create_directories(dir_ / "automatic");
    spit(dir_ / "automatic" / "checkpoint", "x");
    // Joining an empty name gives the folder itself, so the loop covers the vault folder and its
    // subfolder.
    for (const char* name : {"", "automatic"}) ::chmod((dir_ / name).c_str(), 0777);
    for (const char* name :
         {vault_file_name, device_key_file_name, lock_file_name, "automatic/checkpoint"})
        ::chmod((dir_ / name).c_str(), 0666);
    { open_ok(false); }
    // Opening tightens everything already there, one level down as well: folders to 0700 and files
    // to 0600.
    for (const char* name : {"", "automatic"}) EXPECT_EQ(mode_of(dir_ / name), 0700u) << name;
    for (const char* name :
         {vault_file_name, device_key_file_name, lock_file_name, "automatic/checkpoint"})
        EXPECT_EQ(mode_of(dir_ / name), 0600u) << name;

    // A file another user owns there may hold anything: the folder is not used.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    // Reached only as root, whose id is 0, so 65534 makes the file somebody else's. The checks
    // above have already run by the time other users skip this part.
    ASSERT_EQ(::chown((dir_ / vault_file_name).c_str(), 65534, 65534), 0);
    EXPECT_EQ(open(false).error(), code::permission_denied);
    EXPECT_TRUE(lock_is_free(dir_));
}

TEST_F(VaultOpen, FolderRulesAndPaths) {
    fs::create_directories(dir_);
    // An existing folder with wider permissions is accepted and narrowed, not refused.
    fs::permissions(dir_, fs::perms(0755));
    { open_ok(); }
    EXPECT_EQ(mode_of(dir_), 0700u);

    spit(root_ / "plain-file", "x");
    // Here a plain file stands where a parent folder is needed; the next check uses the plain file
    // as the vault folder itself. Both are reported as a bad path.
    auto through_file =
        Vault::open_with_device_store(root_ / "plain-file" / "vault", store(), fast());
    EXPECT_EQ(through_file.error(), code::invalid_path);
    EXPECT_EQ(Vault::open_with_device_store(root_ / "plain-file", store(), fast()).error(),
              code::invalid_path);

    // The link leads to a folder that opened without trouble a moment ago, so being a link is the
    // only reason for the refusal.
    fs::create_symlink(dir_, root_ / "linked");
    EXPECT_EQ(Vault::open_with_device_store(root_ / "linked", store(), fast()).error(),
              code::unavailable);

    // None of the three levels exists yet, so the open has to create the parents too.
    auto nested = Vault::open_with_device_store(root_ / "a" / "b" / "c", store(), fast());
    EXPECT_TRUE(nested) << nested.error();
}

TEST_F(VaultOpen, AVaultFileThatIsALinkOrTooLargeIsRefusedWithoutRepair) {
    { open_ok(); }
    auto checkpoints = std::make_shared<FakeCheckpoints>();
    // The content stays valid and merely moves behind a link, which shows that the link is refused
    // whatever it leads to.
    fs::rename(dir_ / vault_file_name, root_ / "elsewhere");
    fs::create_symlink(root_ / "elsewhere", dir_ / vault_file_name);
    EXPECT_EQ(open(true, with(checkpoints)).error(), code::unavailable);

    fs::remove(dir_ / vault_file_name);
    // One byte over the limit, so the size check has to act before the content, which is only
    // spaces, is judged as corrupt.
    spit(dir_ / vault_file_name, std::string(max_file_size + 1, ' '));
    EXPECT_EQ(open(true, with(checkpoints)).error(), code::file_too_large);
    EXPECT_EQ(checkpoints->recover_calls, 0);

    // A link to nothing counts as no vault file: in a folder without signs of an earlier
    // vault a new vault replaces the link; beside them the loss is reported.
    fs::remove(dir_ / vault_file_name);
    fs::create_symlink(root_ / "nothing", dir_ / vault_file_name);
    // The key file is a sign of an earlier vault, so the dangling link is reported as a loss. Once
    // it is removed, the same link no longer prevents a first start.
    spit(dir_ / device_key_file_name, std::string(key_size, 'k'));
    EXPECT_EQ(open().error(), code::file_missing);
    fs::remove(dir_ / device_key_file_name);
    auto fresh = open();
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_FALSE(fs::is_symlink(dir_ / vault_file_name));
}

TEST_F(VaultOpen, OneOpenPerFolderInTheSameProcess) {
    {
        auto first = open_ok();
        // The first vault is still in scope here, so the second open must report in_use at once
        // and not wait for it.
        EXPECT_EQ(open().error(), code::in_use);
        EXPECT_FALSE(lock_is_free(dir_));
    }
    EXPECT_TRUE(lock_is_free(dir_));
    EXPECT_TRUE(open());
}

TEST_F(VaultOpen, ASecondProcessIsKeptOutAndTheFirstKeepsWorking) {
    auto vault = open_ok();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child ends through _exit, which skips destructors and the test framework's own shutdown;
    // both belong to the parent. Its verdict travels back as the exit status, 0 for the expected
    // error.
    if (child == 0) {
        // No store is passed although this is a system vault, so in_use can come back only if the
        // lock is tried before the store is needed.
        auto second = Vault::open_with_device_store(dir_, nullptr, fast());
        ::_exit(!second && second.error() == code::in_use ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child inherited a copy of the lock's descriptor; its end must not cost the parent the
    // lock or its ability to write.
    EXPECT_TRUE(vault.put("still", secret("mine")));
}

TEST_F(VaultOpen, TheLockEndsWithTheProcessThatHeldIt) {
    { open_ok(); }
    // The pipe tells the parent when the child has finished opening, so the test depends on no
    // delay.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // The variable stays in scope while the child pauses, which keeps the vault open and the
        // lock held until the process is killed.
        auto held = Vault::open_with_device_store(
            dir_, std::make_unique<MemoryDeviceKeyStore>(state_), fast());
        char answer = held ? 'y' : 'n';
        (void)::write(ready[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    // Waits for the child's single byte. The parent has closed its own writing end, so if the
    // child died early this read returns 0 and the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');
    EXPECT_EQ(open().error(), code::in_use);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // SIGKILL lets no destructor run, so it is the system that drops the lock when it closes the
    // dead process's files. Waiting for the child first makes sure that this has happened.
    EXPECT_TRUE(open());
}

}  // namespace
}  // namespace vault_test
