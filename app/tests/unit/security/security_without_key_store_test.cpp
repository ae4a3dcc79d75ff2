// Without a Secret Service the device key goes to "device.key" beside the vault file.
#include <gtest/gtest.h>

#include "device_keys/system_device_keys.hpp"
#include "fixtures/secret_service.hpp"
#include "fixtures/secret_service_harness.hpp"
#include "security/security.hpp"

namespace security_without_key_store_test {

using namespace security_test;

namespace {

// The factory calls device_store each time it is invoked, so the session bus present at that
// moment decides the result.
class SecurityWithoutKeyStoreTest : public SecurityTest {
  protected:
    static StoreFactory key_store() {
        return [] { return security::device_store("com.orlenz.kestrovan"); };
    }
};

TEST_F(SecurityWithoutKeyStoreTest, BusWithoutSecretServiceMeansNoKeyStore) {
    // A session bus that answers, but nothing on it offers the Secret Service.
    secret_service_fixture::PrivateSecretService bus(false);
    EXPECT_FALSE(device_keys::secret_service_answers());
    EXPECT_EQ(security::device_store("com.orlenz.kestrovan"), nullptr);

    // With a null store, start() still reports no error and leaves the vault unlocked; the
    // envelope keeps its device kind and the key lies in the file.
    auto& security = start(key_store());
    EXPECT_EQ(security::security_status(security).value()["error"], nullptr);
    EXPECT_TRUE(security.unlocked());
    EXPECT_EQ(envelope_on_disk().protection.kind, kestrovan_vault::ProtectionKind::device);
    EXPECT_TRUE(fs::exists(vault_folder() / "device.key"));

    // Protection changes keep to the file as well.
    protect(security, "correct horse");
    // A password makes the key file superfluous, so it must be gone. Giving the current password
    // with nullopt as the new one returns to device protection and brings the file back.
    EXPECT_FALSE(fs::exists(vault_folder() / "device.key"));
    ASSERT_TRUE(security::security_set_password(security, secret("correct horse"), std::nullopt));
    EXPECT_TRUE(fs::exists(vault_folder() / "device.key"));
    // The first instance goes before the second starts, so the second can unlock only from what
    // lies on disk.
    security_.reset();
    EXPECT_TRUE(start(key_store()).unlocked());
}

TEST_F(SecurityWithoutKeyStoreTest, NoSessionBusMeansNoKeyStore) {
    auto root = scratch_folder("kestrovan-no-bus");
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied into a string because setenv may invalidate the pointer from getenv. The optional
    // keeps an unset variable apart from one set to an empty text.
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "none").string()).c_str(), 1);
    EXPECT_FALSE(device_keys::secret_service_answers());
    EXPECT_EQ(security::device_store("com.orlenz.kestrovan"), nullptr);
    if (saved)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    fs::remove_all(root);
}

}  // namespace

}  // namespace security_without_key_store_test
