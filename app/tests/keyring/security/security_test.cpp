// The security state over a real Secret Service: the device key lives in gnome-keyring.
#include <gtest/gtest.h>

#include "device_keys/system_device_keys.hpp"
#include "fixtures/secret_service_harness.hpp"
#include "security/security.hpp"

namespace security_test {

using namespace security_test;
using kestrovan::device_keys::SystemDeviceKeys;
using kestrovan_vault::ProtectionKind;

namespace {

// Starts the security state with a key store factory and follows the device key through a fresh
// start, a move from a file, a master password, a second instance and a lost item. The tests
// compare three places: the envelope on disk for the kind of protection, the key store through
// has_item, and the device.key file. Items are filed under the envelope's id, which can change
// when the protection does, so the envelope is read again after such a step. A restart means
// resetting security_ before calling start.
constexpr const char* kService = "com.orlenz.kestrovan.prototype.vault-device";

class SecurityKeyringTest : public SecurityTest {
  protected:
    static StoreFactory key_store() {
        return [] { return security::device_store("com.orlenz.kestrovan"); };
    }
    // Asks with a store of its own, independent of the state under test. An item of the wrong
    // length counts as absent too, since its load fails.
    static bool has_item(const std::string& id) {
        return SystemDeviceKeys(kService).load(id).has_value();
    }
};

TEST_F(SecurityKeyringTest, FreshFolderKeepsItsDeviceKeyInTheKeyStore) {
    auto& security = start(key_store());
    // Fixes the biometric answer, so the status text below does not depend on the touch fixture's
    // default.
    touch_->is_available = false;
    EXPECT_EQ(security::security_status(security)->dump(),
              R"({"revision":0,"locked":false,"protected":false,"biometricEnabled":false,)"
              R"("biometricAvailable":false,"keyStore":"keyring","error":null})");
    auto envelope = envelope_on_disk();
    EXPECT_EQ(envelope.protection.kind, ProtectionKind::system);
    EXPECT_TRUE(has_item(envelope.id));
    EXPECT_FALSE(fs::exists(vault_folder() / "device.key"));

    // The next start opens it from the key store, records intact.
    ASSERT_TRUE(security.with_access([](kestrovan_vault::Vault& vault) {
        return vault.put("server", support::SecretBytes(kestrovan_vault::as_bytes("hunter2")));
    }));
    security_.reset();
    auto& again = start(key_store());
    auto value =
        again.with_access([](kestrovan_vault::Vault& vault) { return vault.get("server"); });
    ASSERT_TRUE(value) << value.error();
    ASSERT_TRUE(value->has_value());
    EXPECT_EQ((*value)->view(), "hunter2");
}

TEST_F(SecurityKeyringTest, DeviceKeyFileVaultMovesIntoTheKeyStore) {
    // Made while no key store answered.
    start();
    // Without a factory the harness keeps the key in device.key. The id is noted to show below
    // that the move gives the vault a new one.
    auto old_id = envelope_on_disk().id;
    ASSERT_TRUE(fs::exists(vault_folder() / "device.key"));
    security_.reset();

    auto& security = start(key_store());
    EXPECT_TRUE(security.unlocked());
    auto envelope = envelope_on_disk();
    EXPECT_EQ(envelope.protection.kind, ProtectionKind::system);
    EXPECT_NE(envelope.id, old_id);
    EXPECT_TRUE(has_item(envelope.id));
    // The file goes once the key is in the key store, so no second copy of it stays beside the
    // vault.
    EXPECT_FALSE(fs::exists(vault_folder() / "device.key"));
}

TEST_F(SecurityKeyringTest, MasterPasswordMovesTheDeviceKeyOutAndBackIn) {
    auto& security = start(key_store());
    // Noted before the password is set, because the item to look for afterwards is the one under
    // this id.
    auto system_id = envelope_on_disk().id;
    protect(security, "correct horse");
    EXPECT_FALSE(has_item(system_id));
    EXPECT_EQ(envelope_on_disk().protection.kind, ProtectionKind::password);

    // No new password means that the master password is removed; the current one has to be given
    // for that.
    auto removed = security::security_set_password(security, secret("correct horse"), std::nullopt);
    ASSERT_TRUE(removed) << removed.error();
    auto envelope = envelope_on_disk();
    EXPECT_EQ(envelope.protection.kind, ProtectionKind::system);
    EXPECT_TRUE(has_item(envelope.id));
    EXPECT_FALSE(fs::exists(vault_folder() / "device.key"));
    // Without a master password there would be nothing to unlock with, so locking is refused.
    EXPECT_EQ(error_of(security::security_lock(security)), "vault-password-required");
}

TEST_F(SecurityKeyringTest, SecondInstanceReportsInUse) {
    auto& first = start(key_store());
    // Constructing it does not fail while the first holds the vault; the error is kept and shows
    // up in the status and on access.
    Security second(environment(key_store()));
    EXPECT_EQ(security::security_status(second).value()["error"], "vault-in-use");
    EXPECT_EQ(error_of(second.with_access([](kestrovan_vault::Vault&) {})), "vault-in-use");
    EXPECT_TRUE(first.unlocked());
}

TEST_F(SecurityKeyringTest, MissingKeyStoreItemFailsTheOpening) {
    start(key_store());
    auto id = envelope_on_disk().id;
    // The vault is closed first, so the next start has to fetch the key anew and finds the vault
    // file without its item.
    security_.reset();
    ASSERT_TRUE(SystemDeviceKeys(kService).remove(id));
    auto& security = start(key_store());
    EXPECT_EQ(security::security_status(security).value()["error"], "vault-device-key-missing");
    // The failed opening leaves a usable object that answers an access with the opening's error.
    // No new key is made, since it could not open the existing vault.
    EXPECT_EQ(error_of(security.with_access([](kestrovan_vault::Vault&) {})),
              "vault-device-key-missing");
}

}  // namespace

}  // namespace security_test
