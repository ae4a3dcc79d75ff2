// Key authorization records: the identity rules, the JSON forms and reading them from
// the real vault by id.
#include <gtest/gtest.h>

#include "authorizations/authorizations.hpp"
#include "fixtures/secret_service_harness.hpp"

namespace authorizations_records_test {

using namespace security_test;
using authorizations::Identity;
using kestrovan_vault::Vault;
using support::SecretString;
using namespace std::string_view_literals;

namespace {

Identity identity_of(std::string_view username, std::string_view method,
                     std::string_view key_path) {
    return Identity{SecretString(username), SecretString(method), SecretString(key_path)};
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(AuthorizationRecords, IdentityRules) {
    struct Case {
        const char* name;
        std::string username;
        std::string method;
        std::string key_path;
        bool valid;
    };
    const std::string ref = "vault-key:0f8fad5b-d9cb-469f-a165-70867728950e/id_ed25519";
    const Case cases[] = {
        {"plain key login", "deploy", "key", ref, true},
        {"password without key path", "deploy", "password", "", true},
        {"spaces around the name", " deploy ", "password", "", true},
        {"only white space", " \t\u3000", "password", "", false},
        {"empty", "", "password", "", false},
        {"256 three-byte characters", repeat("\u4e16", 256), "password", "", true},
        {"257 characters", repeat("\u4e16", 257), "password", "", false},
        {"257 with a leading space", " " + repeat("\u4e16", 256), "password", "", false},
        {"tab in name", "de\tploy", "password", "", false},
        {"line feed in name", "deploy\n", "password", "", false},
        {"DEL in name", "de\x7fploy", "password", "", false},
        {"NEL in name", "de\u0085ploy", "password", "", false},
        {"no-break space in name", "de\u00a0ploy", "password", "", true},
        {"key path 16384", "deploy", "key", std::string(16384, 'k'), true},
        {"key path 16385", "deploy", "key", std::string(16385, 'k'), false},
        {"control in key path", "deploy", "key", ref + "\r", false},
        {"NEL in key path", "deploy", "password", "a\u0085b", false},
        {"key without key path", "deploy", "key", "", false},
        {"method in capitals", "deploy", "Key", ref, false},
        {"unknown method", "deploy", "agent", "", false},
        {"invalid UTF-8", "de\xffploy", "password", "", false},
    };
    for (const auto& c : cases) {
        auto checked = authorizations::validate(identity_of(c.username, c.method, c.key_path));
        EXPECT_EQ(checked.has_value(), c.valid) << c.name;
        if (!checked) {
            EXPECT_EQ(checked.error(), "authorization-unavailable");
        }
    }
}

TEST(AuthorizationRecords, JsonFormsAndReadingRules) {
    authorizations::Record record{
        identity_of("deploy", "key", "vault-key:x/id"),
        credentials::Secrets{SecretString(""sv), SecretString("ph"sv), SecretString(""sv)},
        SecretString("\n-----BEGIN OPENSSH PRIVATE KEY-----\n"sv)};
    auto json = authorizations::write_record(record);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->view(),
              R"({"identity":{"username":"deploy","method":"key","keyPath":"vault-key:x/id"},)"
              R"("secrets":{"password":"","passphrase":"ph","sudoPassword":""},)"
              R"("private_key":"\n-----BEGIN OPENSSH PRIVATE KEY-----\n"})");
    auto back = authorizations::read_record(json->span());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->identity, record.identity);
    EXPECT_EQ(back->private_key.view(), record.private_key.view());
    EXPECT_EQ(back->secrets.passphrase.view(), "ph");

    const std::string identity = R"("identity":{"username":"u","method":"password","keyPath":""})";
    const std::string secrets = R"("secrets":{"password":"p","passphrase":"","sudoPassword":""})";
    struct Case {
        std::string text;
        bool readable;
        const char* key;  // the private key read, when readable
    };
    const Case cases[] = {
        {"{" + identity + "," + secrets + "}", true, ""},
        {"{" + secrets + "," + identity + R"(,"private_key":"k"})", true, "k"},
        {"{" + identity + "," + secrets + R"(,"later":{"a":[1]}})", true, ""},
        {R"([["u","password",""],["p","",""]])", true, ""},
        {R"([["u","password",""],["p","",""],"k"])", true, "k"},
        {"{" + identity + "," + secrets + R"(,"private_key":null})", false, ""},
        {"{" + identity + "," + secrets + R"(,"private_key":"a","private_key":"b"})", false, ""},
        {R"({"identity":{"username":"u","method":"password","keyPath":"","x":""},)" + secrets + "}",
         false, ""},
        {R"({"identity":{"username":"u","method":"password","keyPath":null},)" + secrets + "}",
         false, ""},
        {R"({"identity":{"username":"u","method":"password"},)" + secrets + "}", false, ""},
        {"{" + identity + "}", false, ""},
        {R"([["u","password",""]])", false, ""},
        {R"([["u","password",""],["p","",""],"k",1])", false, ""},
        {"{" + identity + "," + secrets + "}]", false, ""},
    };
    for (const auto& c : cases) {
        auto read = authorizations::read_record(bytes_of(c.text));
        EXPECT_EQ(read.has_value(), c.readable) << c.text;
        if (read) {
            EXPECT_EQ(read->private_key.view(), c.key) << c.text;
        } else {
            EXPECT_EQ(read.error(), "authorization-unavailable") << c.text;
        }
    }
}

class AuthorizationReadTest : public SecurityTest {
  protected:
    void SetUp() override {
        SecurityTest::SetUp();
        start();
    }
    template <class F>
    auto in_vault(F&& work) {
        return security_->with_access(std::forward<F>(work));
    }
    void put(const std::string& name, std::optional<std::string_view> bytes) {
        ASSERT_TRUE(in_vault([&](Vault& vault) {
            if (!bytes) return vault.put(name, std::nullopt);
            return vault.put(name, support::SecretBytes(kestrovan_vault::as_bytes(*bytes)));
        }));
    }
};

TEST_F(AuthorizationReadTest, ReadAndLoadById) {
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string stored =
        R"({"identity":{"username":"deploy","method":"key","keyPath":"vault-key:a/Id"},)"
        R"("secrets":{"password":"","passphrase":"ph","sudoPassword":""},"private_key":"KEY"})";
    put("authorization:" + id, stored);
    const auto same = identity_of("deploy", "key", "vault-key:a/Id");

    for (std::string spelling :
         {id, std::string("0F8FAD5BD9CB469FA16570867728950E"), "{" + id + "}", "urn:uuid:" + id}) {
        auto record = in_vault([&](Vault& vault) { return authorizations::read(vault, spelling); });
        ASSERT_TRUE(record) << spelling;
        ASSERT_TRUE(record->has_value()) << spelling;
        EXPECT_EQ((*record)->private_key.view(), "KEY");
        auto secrets =
            in_vault([&](Vault& vault) { return authorizations::load(vault, spelling, same); });
        ASSERT_TRUE(secrets) << spelling;
        EXPECT_EQ(secrets->passphrase.view(), "ph");
    }

    auto load = [&](const std::string& which, const Identity& identity) {
        auto secrets =
            in_vault([&](Vault& vault) { return authorizations::load(vault, which, identity); });
        return secrets ? std::string("<ok>") : secrets.error();
    };
    EXPECT_EQ(load(id, identity_of("deploy", "key", "vault-key:a/id")), "authorization-changed");
    EXPECT_EQ(load(id, identity_of("deploy ", "key", "vault-key:a/Id")), "authorization-changed");
    EXPECT_EQ(load(id, identity_of("deploy", "password", "vault-key:a/Id")),
              "authorization-changed");
    const std::string other = "1f8fad5b-d9cb-469f-a165-70867728950e";
    EXPECT_EQ(load(other, same), "authorization-missing");
    put("authorization:" + other, std::nullopt);
    EXPECT_EQ(load(other, same), "authorization-missing");
    EXPECT_EQ(load(other, identity_of(" ", "password", "")), "authorization-unavailable");
    EXPECT_EQ(load("deploy", same), "authorization-unavailable");

    // An unreadable record stays as it is and keeps failing.
    put("authorization:" + other, R"({"identity":{"username":"u"}})");
    EXPECT_EQ(load(other, same), "authorization-unavailable");

    // A bad id is refused before the vault is asked, even a locked one.
    protect(*security_, "correct horse");
    ASSERT_TRUE(security::security_lock(*security_));
    auto bad_id = security_->locked([&](security::Inner& inner) {
        auto vault = inner.vault();
        return authorizations::read(**vault, "deploy");
    });
    EXPECT_EQ(bad_id.error(), "authorization-unavailable");
    auto locked = security_->locked([&](security::Inner& inner) {
        auto vault = inner.vault();
        return authorizations::read(**vault, id);
    });
    EXPECT_EQ(locked.error(), "vault-locked");
}

}  // namespace

}  // namespace authorizations_records_test
