// Without any Secret Service there is no older key store: servers simply have no older
// item, and their credentials work from the vault alone.
#include <gtest/gtest.h>

#include "credentials/commands.hpp"
#include "credentials/legacy_store.hpp"
#include "fixtures/secret_service.hpp"
#include "fixtures/secret_service_harness.hpp"
#include "kestrovan/support/uuid.hpp"

namespace credentials_without_key_store_test {

using namespace security_test;

namespace {

constexpr const char* kService = "com.orlenz.kestrovan.prototype.ssh-credentials";

// The process keeps its first session-bus connection, so the test without any bus runs
// first.
class CredentialsWithoutKeyStoreTest : public SecurityTest {};

TEST_F(CredentialsWithoutKeyStoreTest, NoSessionBusHoldsNoOlderItem) {
    auto root = scratch_folder("kestrovan-no-bus");
    // The value is copied into a string because setenv can invalidate the pointer getenv returned.
    // A null pointer means the variable was unset, and it is then unset again rather than left
    // holding some text.
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "none").string()).c_str(), 1);
    auto item = credentials::legacy::read_item(kService, support::new_uuid_v4());
    // The address is put back before any assertion: ASSERT_TRUE returns from the test on failure,
    // and later code would otherwise inherit a bus path that leads nowhere.
    if (saved)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    fs::remove_all(root);
    // The outer result says whether the lookup failed, the inner optional whether an item was
    // found. A missing bus must count as nothing found, not as an error.
    ASSERT_TRUE(item) << item.error();
    EXPECT_FALSE(item->has_value());
}

TEST_F(CredentialsWithoutKeyStoreTest, BusWithoutSecretServiceHoldsNoOlderItem) {
    secret_service_fixture::PrivateSecretService bus(false);
    const std::string id = support::new_uuid_v4();
    auto item = credentials::legacy::read_item(kService, id);
    ASSERT_TRUE(item) << item.error();
    EXPECT_FALSE(item->has_value());
    // Deleting an item that never existed succeeds as well.
    EXPECT_TRUE(credentials::legacy::delete_item(kService, id));

    // The same id goes on to save, status and delete, so the vault is tried for a server whose
    // older item was just found absent.
    auto& security = start();
    credentials::Identity identity{std::nullopt, "h.example.test", 22, "u", "password", ""};
    ASSERT_TRUE(credentials::credential_save(
        security, id, identity,
        credentials::Secrets{support::SecretString(std::string_view("pw")), {}, {}}, false, false));
    auto status = credentials::credential_status(security, id, identity);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->dump(), R"({"password":true,"passphrase":false,"sudoPassword":false})");
    EXPECT_TRUE(credentials::credential_delete(security, id));
}

}  // namespace

}  // namespace credentials_without_key_store_test
