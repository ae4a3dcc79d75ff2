// The device key store against a real Secret Service (gnome-keyring on a private bus).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "device_keys/identity.hpp"
#include "device_keys/system_device_keys.hpp"
#include "fixtures/secret_service.hpp"
#include "kestrovan/support/uuid.hpp"
#include "security/security.hpp"

namespace device_keys_test {

using kestrovan::device_keys::SystemDeviceKeys;

namespace {

// Creates, loads and removes device keys in a Secret Service that is started once for the whole
// binary. KeyringEnvironment owns that service from before the first test until after the last,
// and DeviceKeysKeyringTest gives each test its own service name and vault id in it. Tests go
// through store_, except where store_raw plants an item that SystemDeviceKeys itself would refuse
// to write.
class KeyringEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        service_ = std::make_unique<secret_service_fixture::PrivateSecretService>(true);
    }
    void TearDown() override { service_.reset(); }

  private:
    std::unique_ptr<secret_service_fixture::PrivateSecretService> service_;
};

// GoogleTest takes ownership of the environment. The variable exists so that the registration runs
// during static initialization, before the tests start; nothing reads it.
[[maybe_unused]] auto* const keyring = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

// 32 bytes is the one length the store accepts; other sizes are passed to provoke a mismatch.
std::vector<std::uint8_t> key_of(std::uint8_t fill, std::size_t size = 32) {
    return std::vector<std::uint8_t>(size, fill);
}

// Writes an item the way another writer could have: same service and account, any bytes.
void store_raw(const std::string& service, const std::string& account,
               const std::vector<std::uint8_t>& bytes) {
    SecretSchema schema{};
    schema.name = "test.raw";
    // Items are matched by service and account alone, so the different schema name does not keep
    // the store from finding this one.
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The length is passed explicitly, so the bytes are taken as they are and need no closing
    // zero.
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(bytes.data()),
                                          static_cast<gssize>(bytes.size()), "text/plain");
    GError* error = nullptr;
    // The attributes follow as pairs of name and value, and the null pointer at the end closes the
    // list.
    ASSERT_TRUE(secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "raw", value,
                                                  nullptr, &error, "service", service.c_str(),
                                                  "account", account.c_str(), nullptr));
    secret_value_unref(value);
}

std::string error_of(const kestrovan::support::Status& status) {
    return status ? "<ok>" : status.error();
}

class DeviceKeysKeyringTest : public ::testing::Test {
  protected:
    // The random name keeps the items of one test from another, since they share a key store. It
    // has to be declared before store_, which is built from it.
    std::string service_ = "test." + kestrovan::support::new_uuid_v4() + ".vault-device";
    std::string id_ = kestrovan::support::new_uuid_v4();
    SystemDeviceKeys store_{service_};
};

TEST_F(DeviceKeysKeyringTest, ASecretServiceAnswersAndTheApplicationUsesIt) {
    EXPECT_TRUE(kestrovan::device_keys::secret_service_answers());
    auto store = kestrovan::security::device_store("com.orlenz.kestrovan");
    // The cast shows which kind of store was chosen: with a Secret Service answering it must be
    // the key store and not the file.
    auto* system = dynamic_cast<SystemDeviceKeys*>(store.get());
    ASSERT_NE(system, nullptr);
    // The application id is extended by ".prototype.vault-device", the same name that the security
    // tests look under.
    EXPECT_EQ(system->service(), "com.orlenz.kestrovan.prototype.vault-device");
}

TEST_F(DeviceKeysKeyringTest, CreateLoadRemove) {
    auto missing = store_.load(id_);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "vault-device-key-missing");

    ASSERT_TRUE(store_.create(id_, key_of(7)));
    auto loaded = store_.load(id_);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(std::ranges::equal(loaded->span(), key_of(7)));

    // An existing item is never replaced.
    EXPECT_EQ(error_of(store_.create(id_, key_of(9))), "vault-device-key-exists");
    // The refused create must not have changed the first key either.
    EXPECT_TRUE(std::ranges::equal(store_.load(id_)->span(), key_of(7)));

    // Other vaults and other services are other items.
    auto other_id = kestrovan::support::new_uuid_v4();
    EXPECT_EQ(store_.load(other_id).error(), "vault-device-key-missing");
    SystemDeviceKeys other_service("test." + kestrovan::support::new_uuid_v4());
    EXPECT_EQ(other_service.load(id_).error(), "vault-device-key-missing");

    EXPECT_TRUE(store_.remove(id_));
    EXPECT_EQ(store_.load(id_).error(), "vault-device-key-missing");
    // Removing a key that is already gone counts as success, so a removal can be repeated.
    EXPECT_TRUE(store_.remove(id_));
}

TEST_F(DeviceKeysKeyringTest, KeysOfTheWrongLength) {
    EXPECT_EQ(error_of(store_.create(id_, key_of(1, 16))), "vault-device-key-mismatch");
    // The short key was refused before anything was stored; otherwise this would be a mismatch
    // too.
    EXPECT_EQ(store_.load(id_).error(), "vault-device-key-missing");

    // One byte less and one more than 32, so a check in only one direction would be noticed.
    for (std::size_t size : {31u, 33u}) {
        auto id = kestrovan::support::new_uuid_v4();
        store_raw(service_, id, key_of(3, size));
        EXPECT_EQ(store_.load(id).error(), "vault-device-key-mismatch") << size;
        // The key given here is fine, so the mismatch is about the item already there: a damaged
        // item is not reported as "vault-device-key-exists" and not overwritten.
        EXPECT_EQ(error_of(store_.create(id, key_of(4))), "vault-device-key-mismatch") << size;
        // Left as it was.
        EXPECT_EQ(store_.load(id).error(), "vault-device-key-mismatch") << size;
    }
}

}  // namespace

}  // namespace device_keys_test
