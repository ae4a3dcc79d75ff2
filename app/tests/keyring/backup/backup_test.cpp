// Automatic checkpoints of a vault whose device key lives in a real Secret Service: the
// checkpoint carries no key, and the rebuild at opening takes it from the key store.
#include <gtest/gtest.h>

#include "device_keys/system_device_keys.hpp"
#include "fixtures/backup_harness.hpp"
#include "security/security.hpp"

namespace backup_test {

using namespace backup_test;

namespace {

// Stores one record, takes a checkpoint, deletes the vault file and lets the next opening rebuild
// it, then reads the record back. Everything goes through state_, which open_state fills and which
// must be released before the file is removed and the folder opened again. Both openings get the
// same key_store factory, because the rebuilt vault needs the device key that the first opening
// put there.
class BackupKeyringTest : public BackupTest {
  protected:
    static StoreFactory key_store() {
        return [] { return security::device_store("com.orlenz.kestrovan"); };
    }
};

TEST_F(BackupKeyringTest, ALostVaultFileComesBackWithItsKeyFromTheKeyStore) {
    open_state(key_store());
    ASSERT_EQ(envelope_on_disk().protection.kind, kestrovan_vault::ProtectionKind::system);
    ASSERT_TRUE(state_->with_access([](security::Vault& vault) {
        return vault.put("server", support::SecretBytes(kestrovan_vault::as_bytes("kept")));
    }));
    auto written = checkpoint();
    ASSERT_TRUE(written.ok) << written.text;
    auto files = kestrovan_vault::automatic::files(vault_folder()).value();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(read_text(files[0]).find("\"device\":null"), std::string::npos);
    EXPECT_FALSE(fs::exists(vault_folder() / "device.key"));

    // Releasing the state closes the first vault, so the second opening does not meet a folder
    // that is still in use.
    state_.reset();
    fs::remove(vault_folder() / "credentials.vault");
    open_state(key_store());
    EXPECT_EQ(Json::parse(call("backup_pending", Json::object()).text), kDocument);
    ASSERT_TRUE(call("backup_finish", Json::object()).ok);
    auto value = state_->with_access([](security::Vault& vault) { return vault.get("server"); });
    // The outer layer carries a failed access and the inner one an absent record; the message
    // tells the two apart.
    ASSERT_TRUE(value && *value) << (value ? "absent" : value.error());
    EXPECT_EQ((*value)->view(), "kept");
    auto status = Json::parse(call("automatic_backup_status", Json::object()).text);
    EXPECT_EQ(status["recovered"], true);
}

}  // namespace

}  // namespace backup_test
