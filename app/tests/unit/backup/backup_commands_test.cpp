// The backup and library-file commands as the page reaches them, over a vault that keeps
// its device key in "device.key" (no key store).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/restarting.hpp"
#include "fixtures/backup_harness.hpp"
#include "fixtures/held_lock.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/vault/vault.hpp"

namespace backup_commands_test {

using namespace backup_test;

namespace {

using BackupCommands = BackupTest;

TEST_F(BackupCommands, StatusAndCheckpointsOfAFreshVault) {
    open_state();
    auto status = call("automatic_backup_status", Json::object());
    ASSERT_TRUE(status.ok) << status.text;
    EXPECT_EQ(status.text, R"({"count":0,"latest":null,"recovered":false})");

    ASSERT_TRUE(checkpoint().ok);
    auto again = checkpoint();
    ASSERT_TRUE(again.ok) << again.text;
    EXPECT_EQ(again.text, "null");
    auto counted = Json::parse(call("automatic_backup_status", Json::object()).text);
    EXPECT_EQ(counted["count"], 1);
    EXPECT_TRUE(counted["latest"].is_number_unsigned());

    struct Case {
        std::string metadata;
        const char* code;
    };
    const Case refused[] = {
        {std::string(4194305, ' '), "backup-too-large"},
        {R"({"format":"kestrovan.backup","version":1,"preferences":{},"servers":{},"commands":{},"authorizations":{}})",
         "backup-invalid"},
        {R"({"format":"kestrovan.backup-data","version":1.0,"preferences":{},"servers":{},"commands":{},"authorizations":{}})",
         "backup-invalid"},
        {R"({"format":"kestrovan.backup-data","version":"1","preferences":{},"servers":{},"commands":{},"authorizations":{}})",
         "backup-invalid"},
        {R"({"format":"kestrovan.backup-data","version":1,"preferences":{},"servers":[],"commands":{},"authorizations":{}})",
         "backup-invalid"},
        {R"({"format":"kestrovan.backup-data","version":1,"preferences":{},"servers":{},"commands":{}})",
         "backup-invalid"},
        {"[]", "backup-invalid"},
    };
    for (const auto& c : refused) {
        auto answer = checkpoint(c.metadata);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, c.code) << c.metadata.substr(0, 80);
    }
    EXPECT_TRUE(backup::validate_metadata(
        R"({"format":"kestrovan.backup-data","version":1,"preferences":{},"servers":{},"commands":{},"authorizations":{},"more":[]})"));
}

TEST_F(BackupCommands, ALockedVaultRefusesAfterTheSizeChecks) {
    open_state();
    protect(*state_, "long enough");
    ASSERT_TRUE(state_->locked(
        [](security::Inner& inner) -> support::Status { return (*inner.vault())->lock(); }));
    EXPECT_EQ(call("automatic_backup_status", Json::object()).text, "vault-locked");
    EXPECT_EQ(checkpoint(std::string(4194305, ' ')).text, "backup-too-large");
    EXPECT_EQ(checkpoint().text, "vault-locked");
    EXPECT_EQ(call("automatic_backup_recover",
                   {{"invalid", true},
                    {"missing", Json::array({"1", "2", "3", "4", "5", "6", "7"})},
                    {"damaged", ""}})
                  .text,
              "backup-too-large");
    EXPECT_EQ(call("export_library_file", {{"kind", "commands"}, {"contents", "{}"}}).text,
              "vault-locked");
    EXPECT_EQ(call("import_library_file", Json::object()).text, "vault-locked");
    EXPECT_EQ(call("backup_preview", {{"password", "x"}}).text, "vault-locked");
    EXPECT_TRUE(asked_.empty()) << "no dialog while locked";
}

TEST_F(BackupCommands, RecoveryOfThePageDataWaitsForOneQuietWindow) {
    open_state();
    ASSERT_TRUE(checkpoint().ok);
    auto recover = [&](bool invalid, Json missing) {
        return call("automatic_backup_recover",
                    {{"invalid", invalid}, {"missing", missing}, {"damaged", "{}"}});
    };
    windows_ = 2;
    EXPECT_EQ(recover(false, Json::array({"kestrovan.commands.v1"})).text, "false");
    EXPECT_EQ(recover(true, Json::array()).text, "backup-recovery-busy");
    windows_ = 1;
    live_ = 1;
    EXPECT_EQ(recover(true, Json::array()).text, "backup-recovery-busy");
    live_ = 0;
    transfers_ = true;
    EXPECT_EQ(recover(true, Json::array()).text, "backup-recovery-busy");
    transfers_ = false;

    recorder_->forget();
    EXPECT_EQ(recover(false, Json::array({"kestrovan.servers.v1"})).text, "true");
    EXPECT_EQ(recorder_->count(manifest::events::kAutomaticBackupNeeded), 1u);
    EXPECT_EQ(checkpoint().text, "backup-pending");
    EXPECT_EQ(call("automatic_backup_status", Json::object()).text, "backup-pending");
    auto pending = call("backup_pending", Json::object());
    ASSERT_TRUE(pending.ok);
    EXPECT_EQ(Json::parse(pending.text), kDocument);
    ASSERT_TRUE(call("backup_finish", Json::object()).ok);
    EXPECT_EQ(call("backup_pending", Json::object()).text, "null");
    auto status = Json::parse(call("automatic_backup_status", Json::object()).text);
    EXPECT_EQ(status["recovered"], true);

    fs::remove_all(vault_folder() / "automatic");
    EXPECT_EQ(recover(true, Json::array()).text, "backup-no-valid-copy");
}

TEST_F(BackupCommands, ExportPreviewAndRestore) {
    open_state();
    ASSERT_TRUE(state_->with_access([](security::Vault& vault) {
        return vault.put("server", support::SecretBytes(kestrovan_vault::as_bytes("at export")));
    }));
    const fs::path file = data_ / "saved.kestrovan";
    answer(std::nullopt);
    EXPECT_EQ(call("backup_export", {{"metadata", kDocument}, {"password", "long enough"}}).text,
              "false");
    EXPECT_EQ(asked_.back().suggested_name, "kestrovan-backup.kestrovan");
    EXPECT_EQ(asked_.back().extension, "kestrovan");
    answer(file);
    EXPECT_EQ(call("backup_export", {{"metadata", kDocument}, {"password", "short"}}).text,
              "vault-password-invalid");
    EXPECT_FALSE(fs::exists(file));
    answer(file);
    auto exported = call("backup_export", {{"metadata", kDocument}, {"password", "long enough"}});
    ASSERT_TRUE(exported.ok) << exported.text;
    EXPECT_EQ(exported.text, "true");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_TRUE(state_->with_access([](security::Vault& vault) {
        return vault.put("server", support::SecretBytes(kestrovan_vault::as_bytes("changed")));
    }));
    answer(file);
    EXPECT_EQ(call("backup_preview", {{"password", "wrong password"}}).text,
              "backup-password-or-damage");
    answer(std::nullopt);
    EXPECT_EQ(call("backup_preview", {{"password", "long enough"}}).text, "null");
    answer(file);
    auto preview = call("backup_preview", {{"password", "long enough"}});
    ASSERT_TRUE(preview.ok) << preview.text;
    auto opened = Json::parse(preview.text);
    EXPECT_EQ(opened["metadata"], kDocument);
    const std::string token = opened["token"];

    EXPECT_EQ(call("backup_restore", {{"token", token}}, "terminal-1").text, "backup-expired");
    EXPECT_EQ(call("backup_restore", {{"token", "other"}}).text, "backup-expired");
    windows_ = 2;
    EXPECT_EQ(call("backup_restore", {{"token", token}}).text, "update-close-work");
    windows_ = 1;
    EXPECT_FALSE(lifecycle::RESTARTING.load());
    ASSERT_TRUE(call("backup_cancel", Json::object(), "terminal-1").ok);

    // Restoring waits for the security lock, which a key derivation in another window may
    // hold: never on the thread that delivered the call.
    fixtures::HeldLock held(*state_);
    auto restored =
        fixtures::dispatch_while_held(dispatcher_, held, "backup_restore", {{"token", token}});
    EXPECT_TRUE(restored.returned) << "backup_restore waited for the security lock";
    EXPECT_FALSE(restored.answered);
    EXPECT_EQ(restarts_, 1);
    EXPECT_TRUE(lifecycle::RESTARTING.exchange(false));
    EXPECT_EQ(Json::parse(call("backup_pending", Json::object()).text), kDocument);
    EXPECT_EQ(call("export_library_file", {{"kind", "commands"}, {"contents", "{}"}}).text,
              "backup-pending");
    ASSERT_TRUE(call("backup_finish", Json::object()).ok);
    auto value = state_->with_access([](security::Vault& vault) { return vault.get("server"); });
    ASSERT_TRUE(value && *value);
    EXPECT_EQ((*value)->view(), "at export");
    EXPECT_EQ(call("backup_restore", {{"token", token}}).text, "backup-expired");
}

TEST_F(BackupCommands, LibraryFilesThroughTheDialogs) {
    open_state();
    const fs::path file = data_ / "commands.json";
    answer(std::nullopt);
    EXPECT_EQ(call("export_library_file", {{"kind", "commands"}, {"contents", "[1]"}}).text,
              "false");
    EXPECT_EQ(asked_.back().suggested_name, "kestrovan-commands.json");
    answer(file);
    EXPECT_EQ(
        call("export_library_file", {{"kind", {{"servers", nullptr}}}, {"contents", " [1] "}}).text,
        "true");
    EXPECT_EQ(asked_.back().suggested_name, "kestrovan-servers.json");
    EXPECT_EQ(read_text(file), " [1] ");

    struct Case {
        Json kind;
        std::string contents;
        const char* code;
    };
    const Case refused[] = {
        {"commands", "", "invalid-library-file"},
        {"commands", "[1] x", "invalid-library-file"},
        {"commands", "\xEF\xBB\xBF[]", "invalid-library-file"},
        {"commands", std::string(129, '[') + std::string(129, ']'), "invalid-library-file"},
        {"commands", "\"" + std::string(4194303, 'a') + "\"", "library-file-too-large"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(call("export_library_file", {{"kind", c.kind}, {"contents", c.contents}}).text,
                  c.code);
    }
    for (Json kind : {Json("settings"), Json("Commands"), Json({{"commands", 1}})}) {
        auto answer = call("export_library_file", {{"kind", kind}, {"contents", "{}"}});
        EXPECT_FALSE(answer.ok);
        EXPECT_NE(answer.text.find("invalid args `kind`"), std::string::npos) << answer.text;
    }

    const std::string bom = "\xEF\xBB\xBF{\"a\":1}\n";
    write_text(file, bom);
    answer(file);
    auto imported = call("import_library_file", Json::object());
    ASSERT_TRUE(imported.ok) << imported.text;
    EXPECT_EQ(Json::parse(imported.text), bom);
    write_text(file, "\xff");
    answer(file);
    EXPECT_EQ(call("import_library_file", Json::object()).text, "invalid-library-file");
    write_text(file, std::string(4194305, ' '));
    answer(file);
    EXPECT_EQ(call("import_library_file", Json::object()).text, "library-file-too-large");
    answer(data_ / "missing.json");
    EXPECT_EQ(call("import_library_file", Json::object()).text, "library-file-read-failed");
    answer(std::nullopt);
    EXPECT_EQ(call("import_library_file", Json::object()).text, "null");
}

}  // namespace

namespace {

// A file the user picks that is not a regular file is refused at once: reading a FIFO
// would wait for a writer that never comes, and /dev/zero would never end on its own.
TEST_F(BackupCommands, PickedFilesThatAreNoRegularFilesAreRefusedWithoutWaiting) {
    open_state();
    const fs::path fifo = data_ / "pipe.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = data_ / "folder.json";
    fs::create_directory(folder);
    struct Case {
        const char* command;
        Json args;
    } commands[] = {{"import_library_file", Json::object()},
                    {"backup_preview", {{"password", "long enough"}}}};
    for (const auto& c : commands) {
        for (const fs::path& picked : {fifo, folder, fs::path("/dev/zero")}) {
            answer(picked);
            auto [page_call, answered] = fixtures::page_call(c.command, c.args);
            ASSERT_TRUE(dispatcher_.dispatch(page_call));
            // Only so that a reader stuck on the FIFO cannot hang the whole run.
            if (answered.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) ::close(writer);
                ADD_FAILURE() << c.command << " waited on " << picked;
            }
            auto reply = answered.get();
            EXPECT_FALSE(reply.ok) << c.command << " " << picked;
            EXPECT_EQ(reply.text, "library-file-read-failed") << c.command << " " << picked;
        }
    }
    // The vault stays usable meanwhile.
    EXPECT_EQ(call("export_library_file", {{"kind", "commands"}, {"contents", "[]"}}).text,
              "false");
}

}  // namespace

}  // namespace backup_commands_test
