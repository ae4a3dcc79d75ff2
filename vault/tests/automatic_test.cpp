/*
 * Drives the vault's automatic checkpoints and its password-protected exports against real folders
 * on disk. The checkpoint tests change records through a Vault, call automatic_checkpoint, and
 * then read the numbered files directly or damage the vault file and open it again to see it
 * rebuilt. A rebuild or a restore leaves a pending document, and checkpoints are refused until
 * finish_restore has been called. One test forks children that die in the middle of this work. The
 * later tests export an archive, open it with Snapshot::open, and restore a snapshot into a vault.
 */
#include <sys/wait.h>

#include <functional>

#include "kestrovan/vault/automatic.hpp"
#include "vault_test_support.hpp"

namespace vault_test {
namespace {

// Tests compare this text byte for byte when it comes back as the pending restore. Spaces appended
// to it keep it valid JSON while telling one checkpoint's document from another's.
const std::string kDocument =
    R"({"format":"kestrovan.backup-data","version":1,"preferences":{},"servers":{},"commands":{},"authorizations":{}})";
// The page keys a checkpoint records as present when it is taken. The page-data test relies on
// this list holding the servers key and not the commands key.
const std::vector<std::string> kPresent = {"kestrovan.servers.v1"};

class Automatic : public VaultTest {
  protected:
    fs::path folder() const { return dir_ / automatic::folder_name; }
    // Returns bare file names in the order automatic::files gives them, so comparisons also check
    // the ordering. The list is held in a local before the loop, so the loop does not run over
    // something inside a temporary result.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        const auto listed = automatic::files(dir_).value();
        for (const auto& path : listed) {
            out.push_back(path.filename().string());
        }
        return out;
    }
    // Pads to 20 digits, the width of the largest unsigned 64-bit number, so that sorting by name
    // is sorting by number. For example 12 becomes eighteen zeros, then 12, then the suffix.
    // Unpadded, 10 would sort before 9.
    static std::string numbered(int n) {
        std::string digits = std::to_string(n);
        return std::string(20 - digits.size(), '0') + digits + ".snapshot";
    }
};

// Every way the key paths differ: a system vault needs the store, a device vault carries
// "device.key" inside its checkpoints.
class EveryKeyPath : public Automatic, public ::testing::WithParamInterface<bool> {};

// The vault starts with no checkpoints, and the counts below depend on that: file 1 comes from the
// first call, and files 2 to 12 from the loop.
TEST_P(EveryKeyPath, ACheckpointPerChangeTheNewestTenKeptAndTheStatusCountsThem) {
    const bool with_store = GetParam();
    auto vault = open_ok(with_store);
    auto status = vault.automatic_status().value();
    EXPECT_EQ(status.count, 0u);
    EXPECT_FALSE(status.latest);
    EXPECT_FALSE(status.recovered);

    // The second call has the same document and the same records as the first, so it must succeed
    // without writing a file. Only number 1 exists afterwards.
    ASSERT_TRUE(vault.automatic_checkpoint(kDocument, kPresent));
    ASSERT_TRUE(vault.automatic_checkpoint(kDocument, kPresent));
    EXPECT_EQ(names(), std::vector<std::string>{numbered(1)});
    auto body = automatic::load(folder() / numbered(1)).value();
    // With a store the key stays outside the checkpoint. Without one the checkpoint has to carry
    // the device key itself, or it could not be opened after the key file is lost.
    EXPECT_EQ(body.device.has_value(), !with_store);
    EXPECT_EQ(body.envelope.id, vault.envelope().id);
    EXPECT_TRUE(automatic::validate_device(body, vault.device_store()));

    // Each put changes a record, so each checkpoint is a new file. Twelve are written in all and
    // ten are kept, which leaves 3 to 12: numbers keep rising and are not reused after pruning.
    for (int i = 2; i <= 12; ++i) {
        ASSERT_TRUE(vault.put("n", secret(std::to_string(i))));
        ASSERT_TRUE(vault.automatic_checkpoint(kDocument, kPresent)) << i;
    }
    auto listed = names();
    ASSERT_EQ(listed.size(), 10u);
    EXPECT_EQ(listed.front(), numbered(3));
    EXPECT_EQ(listed.back(), numbered(12));
    status = vault.automatic_status().value();
    EXPECT_EQ(status.count, 10u);
    EXPECT_EQ(status.latest, automatic::load(folder() / numbered(12)).value().created);
    // The mask leaves out the set-user, set-group and sticky bits, so only the owner, group and
    // other permissions are compared.
    EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms(0700));
}

// Goes through three losses in order: both checkpoints usable, then the newest damaged, then every
// one damaged. The records "one" and "two" show which checkpoint served. The first vault is closed
// by its scope before its file is taken away.
TEST_P(EveryKeyPath, AMissingVaultFileIsRebuiltFromTheNewestUsableCheckpoint) {
    const bool with_store = GetParam();
    {
        auto vault = open_ok(with_store);
        ASSERT_TRUE(vault.put("server", secret("one")));
        ASSERT_TRUE(vault.automatic_checkpoint(kDocument, kPresent));
        ASSERT_TRUE(vault.put("server", secret("two")));
        ASSERT_TRUE(vault.automatic_checkpoint(kDocument + " ", kPresent));
    }
    fs::remove(dir_ / vault_file_name);
    // With the key file gone as well, the key can only come from the checkpoint's device part.
    if (!with_store) fs::remove(dir_ / device_key_file_name);
    {
        auto vault = open(with_store);
        ASSERT_TRUE(vault) << vault.error();
        EXPECT_TRUE(vault->has_pending_restore());
        // The trailing space belongs to the second checkpoint, so the document and the record
        // "two" are shown to come from the same file.
        EXPECT_EQ(vault->pending_restore().value()->view(), kDocument + " ");
        EXPECT_EQ(text_of(vault->get("server").value()), "two");
        EXPECT_EQ(slurp(dir_ / automatic::marker_name), "1");
        EXPECT_TRUE(vault->automatic_status().value().recovered);
        ASSERT_TRUE(vault->finish_restore());
    }
    int recovery_folders = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        if (entry.path().filename().string().rfind("recovery-", 0) != 0) continue;
        ++recovery_folders;
        // A rebuild makes a recovery folder even here, but the vault file was already missing, so
        // there was nothing to copy into it. The damaged-records test further down covers the
        // opposite case.
        EXPECT_FALSE(fs::exists(entry.path() / vault_file_name));
    }
    EXPECT_EQ(recovery_folders, 1);

    // The newest damaged: the one before it serves.
    auto listed = automatic::files(dir_).value();
    // One extra byte after the JSON is enough to make load refuse the file, so the rebuild has to
    // step back to the checkpoint holding "one".
    spit(listed.back(), slurp(listed.back()) + "x");
    fs::remove(dir_ / vault_file_name);
    {
        auto vault = open(with_store);
        ASSERT_TRUE(vault) << vault.error();
        EXPECT_EQ(text_of(vault->get("server").value()), "one");
    }
    // With no usable checkpoint left, opening must fail with its own code. Starting a new empty
    // vault instead would hide the loss from the user.
    for (const auto& path : listed) spit(path, "{}");
    fs::remove(dir_ / vault_file_name);
    EXPECT_EQ(open(with_store).error(), code::backup_recovery_failed);
}

INSTANTIATE_TEST_SUITE_P(Keys, EveryKeyPath, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Store" : "DeviceFile"; });

// The names are created out of order, as 9, 11, 10, and must come back sorted. The refused ones
// have 1 digit, 21 digits, a letter among the digits, or the form of a temporary file.
TEST_F(Automatic, ListingKeepsOnlyRegularFilesWithTwentyDigitNames) {
    fs::create_directories(folder());
    for (const char* name :
         {"00000000000000000009.snapshot", "00000000000000000011.snapshot",
          "00000000000000000010.snapshot", "1.snapshot", "000000000000000000001.snapshot",
          "0000000000000000000a.snapshot", ".vault-x.tmp"}) {
        spit(folder() / name, "x");
    }
    // Numbers 12 and 13 have valid names but are a folder and a symbolic link. The link points to
    // a listed file, so following it would wrongly add a fourth entry.
    fs::create_directory(folder() / "00000000000000000012.snapshot");
    fs::create_symlink(folder() / "00000000000000000009.snapshot",
                       folder() / "00000000000000000013.snapshot");
    EXPECT_EQ(names(), (std::vector<std::string>{numbered(9), numbered(10), numbered(11)}));

    // The real folder with its good files still exists under another name. Reaching it through a
    // link must be an error, not an empty list, so that callers can tell this from having no
    // checkpoints.
    fs::rename(folder(), dir_ / "elsewhere");
    fs::create_directory_symlink(dir_ / "elsewhere", folder());
    EXPECT_EQ(automatic::files(dir_).error(), code::unavailable);
}

// Each case changes one thing in a checkpoint that was good, writes it back to the same path and
// expects load to refuse it. The good text is read once and kept, so no case builds on the damage
// of another.
TEST_F(Automatic, TamperedCheckpointsAreRefusedWithTheirCode) {
    auto vault = open_ok();
    ASSERT_TRUE(vault.automatic_checkpoint(kDocument, kPresent));
    const fs::path path = folder() / numbered(1);
    const std::string good = slurp(path);
    // Works on a copy of the text. The check on the position makes a case whose pattern no longer
    // matches the file format fail visibly, instead of testing something other than its name says.
    auto replace = [&](std::string text, const std::string& from, const std::string& to) {
        auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // The offset 28 is the length of the searched text, so the position lands on the first digit
    // of the first nonce number. Flipping the lowest bit always changes the value and keeps it
    // within a byte: 6 becomes 7, and 255 becomes 254.
    auto flip_nonce = [&] {
        auto at = good.find("\"pending_restore\":{\"nonce\":[") + 28;
        std::string text = good;
        auto end = text.find_first_of(",]", at);
        int value = std::stoi(text.substr(at, end - at));
        return text.replace(at, end - at, std::to_string(value ^ 1));
    };
    struct Case {
        const char* name;
        std::string text;
        const char* code;
    };
    // The source and checksum cases insert a number at the front of the array, making it one
    // element longer. The flipped nonce leaves the JSON well formed and is caught by its content.
    // The oversized case consists of spaces and has its own code, since size is a separate limit
    // from format.
    const Case cases[] = {
        {"extra body key", replace(good, "\"present\":", "\"extra\":1,\"present\":"),
         "backup-invalid"},
        {"extra top key", replace(good, "\"checksum\":", "\"extra\":1,\"checksum\":"),
         "backup-invalid"},
        {"repeated key",
         replace(good, "\"version\":1,\"created\"", "\"version\":1,\"version\":1,\"created\""),
         "backup-invalid"},
        {"version 2", replace(good, "{\"body\":{\"version\":1", "{\"body\":{\"version\":2"),
         "backup-invalid"},
        {"flipped nonce byte", flip_nonce(), "backup-invalid"},
        {"changed source", replace(good, "\"source\":[", "\"source\":[0,"), "backup-invalid"},
        {"short checksum", replace(good, "\"checksum\":[", "\"checksum\":[1,"), "backup-invalid"},
        {"trailing data", good + "x", "backup-invalid"},
        {"not json", "garbage", "backup-invalid"},
        {"16 MiB + 1", std::string(automatic::max_checkpoint_size + 1, ' '),
         "vault-file-too-large"},
    };
    for (const auto& c : cases) {
        spit(path, c.text);
        auto loaded = automatic::load(path);
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_EQ(loaded.error(), c.code) << c.name;
    }
    // The checksum covers the canonical body: spacing and a missing "device" do not matter.
    spit(path, replace(replace(good, ",\"device\":null", ""), "{\"body\":", "{ \"body\" :\n"));
    EXPECT_TRUE(automatic::load(path));
    fs::remove(path);
    // The link leads to an existing regular file, so the refusal is due to the link itself, and
    // the code differs from that of a file with bad content.
    fs::create_symlink(dir_ / vault_file_name, path);
    EXPECT_EQ(automatic::load(path).error(), code::unavailable);
}

// The checkpoint comes from a vault that uses a key store, so a valid body carries no device key.
// Each step then breaks one condition in turn.
TEST_F(Automatic, DeviceValidationByProtectionKind) {
    auto vault = open_ok();
    ASSERT_TRUE(vault.automatic_checkpoint(kDocument, kPresent));
    auto body = automatic::load(folder() / numbered(1)).value();
    EXPECT_EQ(automatic::validate_device(body, nullptr).error(), code::device_unavailable);
    body.device = secret(std::string(32, 'k'));
    EXPECT_EQ(automatic::validate_device(body, vault.device_store()).error(), "backup-invalid");
    // The planted key has to go before the next check, or the refusal for carrying a key would
    // hide the one for a missing store item.
    body.device.reset();
    // The store has an item for the vault's own id, so a fresh id is one it cannot know.
    body.envelope.id = kestrovan::support::new_uuid_v4();
    EXPECT_EQ(automatic::validate_device(body, vault.device_store()).error(),
              code::device_key_missing);
}

// Covers both sides of the limits on the key list: seven keys or a key of 65 characters are
// refused, six keys of 64 are accepted. Refused calls must leave no file behind, which is checked
// before the first accepted one.
TEST_F(Automatic, WriteLimitsAndThePendingRestore) {
    auto vault = open_ok();
    const std::vector<std::string> seven(7, "k");
    EXPECT_EQ(vault.automatic_checkpoint(kDocument, seven).error(), "backup-too-large");
    EXPECT_EQ(vault.automatic_checkpoint(kDocument, {std::string(65, 'k')}).error(),
              "backup-too-large");
    EXPECT_EQ(vault.automatic_checkpoint(std::string(automatic::max_document + 1, ' '), {}).error(),
              "backup-too-large");
    EXPECT_TRUE(names().empty());
    EXPECT_TRUE(
        vault.automatic_checkpoint(kDocument, std::vector<std::string>(6, std::string(64, 'k'))));
    // While a restored document waits to be taken over, the page's own document may still be the
    // old one. A checkpoint now could pair old page data with new records, so it is refused.
    ASSERT_TRUE(vault.restore_backup({kestrovan::support::SecretString(kDocument), {}}));
    EXPECT_EQ(vault.automatic_checkpoint(kDocument, kPresent).error(), code::backup_pending);
}

TEST_F(Automatic, PruningKeepsTenAndSixtyFourMebibytes) {
    fs::create_directories(folder());
    // Starts from an empty folder each time, so the runs do not add up. The files get a size but
    // no real content, which means pruning has to decide by number and size without loading them.
    auto fill = [&](int count, std::size_t size) {
        fs::remove_all(folder());
        fs::create_directories(folder());
        for (int i = 1; i <= count; ++i) {
            std::ofstream(folder() / numbered(i)).close();
            fs::resize_file(folder() / numbered(i), size);
        }
    };
    fill(11, 1024);
    ASSERT_TRUE(automatic::prune(dir_));
    EXPECT_EQ(names().front(), numbered(2));
    // Eight files of 9 MiB make 72 MiB, over the limit although fewer than ten. Dropping one
    // leaves 63 MiB, which fits, so seven stay.
    fill(8, 9 * 1024 * 1024);
    ASSERT_TRUE(automatic::prune(dir_));
    EXPECT_EQ(names().size(), 7u);
    // The division rounds down, so ten such files come to kept_bytes or a few bytes less. Both
    // limits are reached at once and nothing may be removed.
    fill(10, automatic::kept_bytes / 10);
    ASSERT_TRUE(automatic::prune(dir_));
    EXPECT_EQ(names().size(), 10u);
}

// Things are recognised as the vault's own by the UUID in the name, not by the prefix alone: the
// two entries ending in "word" must survive. The checkpoint folder itself also stays, only
// emptied.
TEST_F(Automatic, ClearingLeavesTheMarkerAndWhatIsNotOurs) {
    fs::create_directories(folder());
    spit(folder() / numbered(1), "x");
    const fs::path recovery = dir_ / ("recovery-" + kestrovan::support::new_uuid_v4());
    fs::create_directory(recovery);
    spit(recovery / vault_file_name, "v");
    spit(recovery / device_key_file_name, "d");
    spit(dir_ / ("failed-metadata-" + kestrovan::support::new_uuid_v4() + ".vault"), "f");
    fs::create_directory(dir_ / "recovery-word");
    spit(dir_ / "failed-metadata-word.vault", "f");
    spit(dir_ / automatic::marker_name, "1");
    ASSERT_TRUE(automatic::clear(dir_));
    EXPECT_EQ(entries(),
              (std::set<std::string>{automatic::folder_name, "recovery-word",
                                     "failed-metadata-word.vault", automatic::marker_name}));
    EXPECT_TRUE(names().empty());

    // A recovery folder with a valid name but an unfamiliar file inside makes clear fail, so a
    // caller must check its result.
    fs::create_directory(recovery);
    spit(recovery / "other", "o");
    EXPECT_FALSE(automatic::clear(dir_));
}

// Checkpoints taken before the change are sealed under the old protection. Keeping them would
// leave copies that the new password does not guard.
TEST_F(Automatic, AProtectionChangeClearsTheCheckpoints) {
    auto vault = open_ok();
    ASSERT_TRUE(vault.automatic_checkpoint(kDocument, kPresent));
    ASSERT_TRUE(vault.set_password("", std::string_view("long enough")));
    EXPECT_TRUE(names().empty());
}

// The record goes from "kept" to "later" after the checkpoint, so a rebuild can be told from doing
// nothing. It brings back records and page data together, which means later record changes are
// rolled back.
TEST_F(Automatic, ThePageDataIsRebuiltOnlyFromACheckpointOfThisVault) {
    auto vault = open_ok();
    ASSERT_TRUE(vault.put("server", secret("kept")));
    ASSERT_TRUE(vault.automatic_checkpoint(kDocument, kPresent));
    ASSERT_TRUE(vault.put("server", secret("later")));

    // The argument lists the keys the page lacks. Lacking commands is no loss, because the
    // checkpoint did not have it either; lacking servers is, because the checkpoint lists it as
    // present.
    EXPECT_FALSE(vault.automatic_metadata_missing({"kestrovan.commands.v1"}).value());
    EXPECT_TRUE(vault.automatic_metadata_missing({"kestrovan.servers.v1"}).value());
    // Nothing is lost and the page reports no damage, so the result is false and not an error, and
    // the vault stays as it was.
    EXPECT_FALSE(vault.automatic_recover_metadata(false, {"kestrovan.commands.v1"}, "{}").value());
    EXPECT_FALSE(vault.has_pending_restore());

    // With the first argument true, recovery goes ahead although no missing key is listed. The
    // vault as it stood is set aside in one failed-metadata file, counted below.
    ASSERT_TRUE(vault.automatic_recover_metadata(true, {}, "damaged").value());
    EXPECT_EQ(text_of(vault.get("server").value()), "kept");
    EXPECT_EQ(vault.pending_restore().value()->view(), kDocument);
    int set_aside = 0;
    for (const auto& name : entries()) set_aside += name.rfind("failed-metadata-", 0) == 0;
    EXPECT_EQ(set_aside, 1);
    EXPECT_EQ(vault.automatic_recover_metadata(true, {}, "x").error(), code::backup_pending);
    ASSERT_TRUE(vault.finish_restore());

    // Checkpoints of another vault are never used for the page.
    fs::remove_all(folder());
    // Recovery is asked for but there is nothing to recover from. This is an error, unlike the
    // false above, which means that no recovery was needed.
    EXPECT_EQ(vault.automatic_recover_metadata(true, {}, "x").error(), "backup-no-valid-copy");
}

TEST_F(Automatic, AStoredPageValueThatFailsItsReadingIsRepairedFromTheNewestCheckpoint) {
    // The page reports its library unreadable; the newest usable checkpoint of this vault
    // wins even when a newer one is damaged, so the page is never locked out for good.
    auto vault = open_ok();
    ASSERT_TRUE(vault.automatic_checkpoint(kDocument, kPresent));
    ASSERT_TRUE(vault.put("x", secret("1")));
    ASSERT_TRUE(vault.automatic_checkpoint(kDocument + "  ", kPresent));
    // File 2 holds the document with two trailing spaces. Getting back the plain document
    // therefore proves that the broken file was skipped and file 1 was used.
    spit(folder() / numbered(2), "broken");
    ASSERT_TRUE(
        vault.automatic_recover_metadata(true, {}, "{\"kestrovan.servers.v1\":\"[\"}").value());
    EXPECT_EQ(vault.pending_restore().value()->view(), kDocument);
}

TEST_F(Automatic, APasswordUnlockOfDamagedRecordsIsRepairedFromACheckpoint) {
    const std::string password = "long enough";
    {
        auto vault = open_ok();
        ASSERT_TRUE(vault.set_password("", std::string_view(password)));
        ASSERT_TRUE(vault.put("server", secret("secret")));
        ASSERT_TRUE(vault.automatic_checkpoint(kDocument, kPresent));
    }
    auto envelope = envelope_on_disk();
    // Flipping one bit of the sealed records leaves the envelope readable, so opening still
    // succeeds. The damage only shows when unlock has the password and tries to open the records.
    envelope.data.bytes[0] ^= 1;
    spit(dir_ / vault_file_name, write_envelope(envelope).value());
    auto vault = open_ok();
    ASSERT_TRUE(vault.unlock(password));
    EXPECT_EQ(text_of(vault.get("server").value()), "secret");
    EXPECT_TRUE(vault.has_pending_restore());
    EXPECT_TRUE(fs::exists(dir_ / automatic::marker_name));
    bool copy = false;
    for (const auto& name : entries()) {
        // Here a vault file did exist, so the recovery folder must keep a copy of the damaged one.
        if (name.rfind("recovery-", 0) == 0) copy = fs::exists(dir_ / name / vault_file_name);
    }
    EXPECT_TRUE(copy);
}

// A process killed at each named step of a checkpoint write or a rebuild leaves a folder
// that the next opening completes or leaves as before.
TEST_F(Automatic, AKillAtEveryStepLeavesAFolderThatOpens) {
    using kestrovan::support::test_seams::AtomicStep;
    // The hooks are set after the fork, so they exist only in the child's memory and the parent's
    // own vault calls run undisturbed. The child leaves through _exit, which skips destructors and
    // exit handlers, as a real kill would. Status 9 means that the chosen point was reached.
    auto run_killed_at = [&](const std::function<void(Vault&)>& work, const std::string& step,
                             int atomic_step) {
        pid_t child = ::fork();
        if (child == 0) {
            kestrovan::support::test_seams::set_step_hook([step](std::string_view at) {
                if (at == step) ::_exit(9);
            });
            int seen = 0;
            kestrovan::support::test_seams::set_atomic_write_probe(
                [&seen, atomic_step](AtomicStep) {
                    // Steps are counted from 0 across all writes of the child, not per write: 7 is
                    // the second step of the second write. A value of -1 never matches, which
                    // leaves this probe without effect.
                    if (seen++ == atomic_step) ::_exit(9);
                    return true;
                });
            auto vault = Vault::open_with_device_store(dir_, store(), fast());
            if (vault) work(*vault);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    { open_ok(); }
    // The fresh UUID makes every round a real change; with an unchanged record the checkpoint
    // would write nothing. The vault was created beforehand, so that the steps counted are those
    // of the put and the checkpoint.
    const auto write_one = [](Vault& vault) {
        (void)vault.put("n", secret(kestrovan::support::new_uuid_v4()));
        (void)vault.automatic_checkpoint(kDocument, kPresent);
    };
    // Each atomic write has six steps; a put and a checkpoint are two writes.
    for (int at = 0; at < 12; ++at) {
        run_killed_at(write_one, "", at);
        auto vault = open();
        ASSERT_TRUE(vault) << at << ": " << vault.error();
        const auto listed = automatic::files(dir_).value();
        // Every listed file must load in full, so a half-written checkpoint may only remain under
        // a name that the listing ignores.
        for (const auto& path : listed) {
            EXPECT_TRUE(automatic::load(path)) << at;
        }
    }
    // A restore is one envelope write: killed at any of its steps, the vault opens either
    // as before or with the restored records waiting as a pending restore.
    for (int at = 0; at < 6; ++at) {
        // A name of its own per round keeps a record restored in an earlier round from passing for
        // this one.
        const std::string name = "restored-" + std::to_string(at);
        run_killed_at(
            [&name](Vault& vault) {
                backup::Snapshot snapshot{kestrovan::support::SecretString(kDocument), {}};
                snapshot.records.emplace(name, secret("yes"));
                (void)vault.restore_backup(std::move(snapshot));
            },
            "", at);
        auto vault = open();
        ASSERT_TRUE(vault) << at << ": " << vault.error();
        const bool restored = vault->has_pending_restore();
        EXPECT_EQ(vault->contains(name).value(), restored) << at;
        if (restored) {
            // Finishing clears the pending state, so in the next round a pending restore can only
            // come from that round's own child.
            ASSERT_TRUE(vault->finish_restore());
        }
    }
    // The rebuild of a lost vault file, killed before each of its steps.
    for (const char* step :
         {"recover-folder", "recover-copies", "recover-vault-file", "recover-marker"}) {
        fs::remove(dir_ / vault_file_name);
        // The child has no work of its own: opening alone starts the rebuild. Status 9 proves that
        // the named step was reached, since a misspelt or dropped step would end with 0.
        EXPECT_EQ(run_killed_at([](Vault&) {}, step, -1), 9) << step;
        auto vault = open();
        ASSERT_TRUE(vault) << step << ": " << vault.error();
        ASSERT_TRUE(vault->finish_restore());
    }
}

}  // namespace
}  // namespace vault_test

namespace vault_test {
namespace {

using backup::Snapshot;

class Archive : public VaultTest {};

// Exports one vault twice and opens both results, then damages the first in one way per case. The
// record "gone" was put without a value and must come back as an entry that is present but empty.
TEST_F(Archive, ExportOpensToTheSameSnapshotAndTamperedArchivesAreRefused) {
    auto vault = open_ok();
    ASSERT_TRUE(vault.put("a", secret("alpha")));
    ASSERT_TRUE(vault.put("gone", std::nullopt));
    const std::string password = "long enough";
    auto first = vault.export_backup(kestrovan::support::SecretString(kDocument), password).value();
    auto second =
        vault.export_backup(kestrovan::support::SecretString(kDocument), password).value();
    // The same content and password must still give different archives, since each export needs a
    // fresh salt and nonce. The absence of spaces and line ends matters to the text replacements
    // below, which search for compact JSON.
    EXPECT_NE(first, second);
    EXPECT_EQ(first.find_first_of(" \n"), std::string::npos);
    for (const auto& text : {first, second}) {
        auto snapshot = Snapshot::open(as_bytes(text), password, fast().kdf_cost);
        ASSERT_TRUE(snapshot) << snapshot.error();
        EXPECT_EQ(snapshot->metadata.view(), kDocument);
        EXPECT_EQ(text_of(snapshot->records.at("a")), "alpha");
        EXPECT_FALSE(snapshot->records.at("gone"));
    }

    auto replace = [&](std::string text, const std::string& from, const std::string& to) {
        auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    auto flip_nonce = [&] {
        std::string text = first;
        auto at = text.find("\"nonce\":[") + 9;
        auto end = text.find_first_of(",]", at);
        int value = std::stoi(text.substr(at, end - at));
        return text.replace(at, end - at, std::to_string(value ^ 1));
    };
    // Removes the first number with its comma, so 12,34 becomes 34. The archive stays valid JSON
    // and only the salt's length is wrong.
    auto drop_salt_byte = [&] {
        std::string text = first;
        auto at = text.find("\"salt\":[") + 8;
        return text.erase(at, text.find(',', at) + 1 - at);
    };
    struct Case {
        const char* name;
        std::string text;
        std::string password;
        const char* code;
    };
    // Faults in the form are told apart from a failed decryption. A flipped nonce and a wrong
    // password share one code, because authenticated decryption fails the same way for both.
    const Case cases[] = {
        {"extra key", replace(first, "\"salt\":", "\"comment\":\"x\",\"salt\":"), password,
         "backup-invalid"},
        {"version 2", replace(first, "\"version\":1", "\"version\":2"), password, "backup-invalid"},
        {"version -1", replace(first, "\"version\":1", "\"version\":-1"), password,
         "backup-invalid"},
        {"wrong format", replace(first, "\"kestrovan.backup\"", "\"kestrovan.backup-data\""),
         password, "backup-invalid"},
        {"31 salt bytes", drop_salt_byte(), password, "backup-invalid"},
        {"string salt", replace(first, "\"salt\":[", "\"salt\":\"x\",\"unused\":["), password,
         "backup-invalid"},
        {"flipped nonce byte", flip_nonce(), password, "backup-password-or-damage"},
        {"wrong password", first, "x", "backup-password-or-damage"},
        {"64 MiB + 1", std::string(backup::max_archive + 1, ' '), password, "backup-too-large"},
        {"not an archive", "{}", password, "backup-invalid"},
    };
    for (const auto& c : cases) {
        auto opened = Snapshot::open(as_bytes(c.text), c.password, fast().kdf_cost);
        // An archive that is wrongly accepted shows up as <ok> in the failure message, and error()
        // is not called on a success.
        EXPECT_EQ(opened ? std::string("<ok>") : opened.error(), c.code) << c.name;
    }
}

TEST_F(Archive, ExportLimits) {
    auto vault = open_ok();
    using kestrovan::support::SecretString;
    EXPECT_EQ(vault.export_backup(SecretString(kDocument), "seven77").error(),
              code::password_invalid);
    // Eight characters that take two bytes each in UTF-8 are long enough, while the seven plain
    // ones above are not.
    EXPECT_TRUE(vault.export_backup(SecretString(kDocument), "ääääääää"));
    EXPECT_EQ(
        vault.export_backup(SecretString(std::string(backup::max_metadata + 1, ' ')), "long enough")
            .error(),
        "backup-too-large");
    EXPECT_TRUE(
        vault.export_backup(SecretString(std::string(backup::max_metadata, ' ')), "long enough"));
}

// A restore replaces the whole record set and does not merge: "a" is gone and only "b" remains.
TEST_F(Archive, RestoreLeavesThePendingDocumentUntilFinished) {
    auto vault = open_ok();
    ASSERT_TRUE(vault.put("a", secret("old")));
    backup::Snapshot snapshot{kestrovan::support::SecretString(kDocument), {}};
    snapshot.records.emplace("b", secret("new"));
    ASSERT_TRUE(vault.restore_backup(std::move(snapshot)));
    EXPECT_FALSE(vault.contains("a").value());
    EXPECT_EQ(text_of(vault.get("b").value()), "new");
    EXPECT_EQ(vault.pending_restore().value()->view(), kDocument);
    auto envelope = envelope_on_disk();
    // Only the sealed document is damaged, not the records. The vault must therefore still open,
    // with the failure confined to reading the pending document.
    envelope.pending_restore->bytes[0] ^= 1;
    ASSERT_TRUE(write(dir_ / vault_file_name, as_bytes(write_envelope(envelope).value())));
    // Taken before the vault is moved from. The move into a short-lived object closes the vault,
    // so that the next opening reads the changed file from disk.
    auto reopened_id = vault.envelope().id;
    { Vault moved = std::move(vault); }
    auto again = open_ok();
    EXPECT_EQ(again.pending_restore().error(), code::authentication_failed);
    // Finishing must work without being able to read the document, or a damaged one would block
    // the vault for good.
    ASSERT_TRUE(again.finish_restore());
    EXPECT_FALSE(again.pending_restore().value());
    EXPECT_EQ(again.envelope().id, reopened_id);
}

}  // namespace
}  // namespace vault_test
