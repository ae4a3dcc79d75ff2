// Saving an authorization that copies a saved server's credential, against the real vault
// and a real Secret Service (the credential load may ask the older key store).
#include <gtest/gtest.h>

#include "authorizations/commands.hpp"
#include "authorizations/pending.hpp"
#include "credentials/commands.hpp"
#include "device_keys/system_device_keys.hpp"
#include "fixtures/secret_service_harness.hpp"
#include "kestrovan/support/uuid.hpp"

namespace authorizations_test {

using namespace security_test;
using kestrovan_vault::Vault;
using support::SecretString;
using namespace std::string_view_literals;

namespace {

class AuthorizationSourceTest : public SecurityTest {
  protected:
    void SetUp() override {
        SecurityTest::SetUp();
        ASSERT_TRUE(device_keys::secret_service_answers()) << "no private Secret Service";
        start();
    }
    std::string save(const authorizations::Identity& identity, credentials::Secrets secrets,
                     std::optional<authorizations::Source> source) {
        auto reply = authorizations::authorization_save(*security_, "main", id_, identity,
                                                        std::move(secrets), source);
        return reply ? reply->dump() : reply.error();
    }
    bool has_vault_record(const std::string& name) {
        auto found = security_->with_access([&](Vault& vault) { return vault.contains(name); });
        return found && *found;
    }

    const std::string id_ = support::new_uuid_v4();
    const std::string server_ = support::new_uuid_v4();
    const credentials::Identity server_identity_{std::nullopt, "db.example.test", 22,
                                                 "deploy",     "password",        ""};
};

TEST_F(AuthorizationSourceTest, CopiesTheServersSecretsForTheSameLogin) {
    ASSERT_TRUE(credentials::credential_save(
        *security_, server_, server_identity_,
        credentials::Secrets{SecretString("server-pw"sv), SecretString(""sv),
                             SecretString("sudo"sv)},
        true, false));
    authorizations::Identity login{SecretString("deploy"sv), SecretString("password"sv),
                                   SecretString(""sv)};
    ASSERT_EQ(save(login, {}, authorizations::Source{server_, server_identity_}), "null");
    auto secrets = security_->with_access(
        [&](Vault& vault) { return authorizations::load(vault, id_, login); });
    ASSERT_TRUE(secrets);
    EXPECT_EQ(secrets->password.view(), "server-pw");
    EXPECT_EQ(secrets->sudo_password.view(), "");

    // A typed password wins over the copied one.
    ASSERT_EQ(save(login, credentials::Secrets{SecretString("typed"sv), {}, {}},
                   authorizations::Source{server_, server_identity_}),
              "null");
    // The stored one now starts the merge, since the identity is unchanged.
    ASSERT_EQ(save(login, {}, authorizations::Source{server_, server_identity_}), "null");
    secrets = security_->with_access(
        [&](Vault& vault) { return authorizations::load(vault, id_, login); });
    EXPECT_EQ(secrets->password.view(), "typed");
}

TEST_F(AuthorizationSourceTest, SourceOfAnotherLoginIsRefusedBeforeAnyCredentialIsLoaded) {
    const std::string untouched = support::new_uuid_v4();
    authorizations::Identity other{SecretString("root"sv), SecretString("password"sv),
                                   SecretString(""sv)};
    EXPECT_EQ(save(other, {}, authorizations::Source{untouched, server_identity_}),
              "authorization-unavailable");
    // No migration ran for that server: its account record is still missing.
    EXPECT_FALSE(has_vault_record(untouched));
    EXPECT_FALSE(has_vault_record("authorization:" + id_));

    // A source whose credential cannot be loaded answers the credential's error.
    authorizations::Identity same{SecretString("deploy"sv), SecretString("password"sv),
                                  SecretString(""sv)};
    EXPECT_EQ(save(same, {}, authorizations::Source{"server-1", server_identity_}),
              "credential-unavailable");
}

}  // namespace

}  // namespace authorizations_test
