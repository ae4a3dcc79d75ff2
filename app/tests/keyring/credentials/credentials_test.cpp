// The credential commands and the move of older key-store credentials into the vault,
// against the real vault library and a real Secret Service (gnome-keyring on the
// private session bus the keyring tests of this binary share).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "credentials/commands.hpp"
#include "credentials/credentials.hpp"
#include "credentials/legacy_store.hpp"
#include "device_keys/system_device_keys.hpp"
#include "fixtures/older_credentials.hpp"
#include "fixtures/secret_service_harness.hpp"
#include "kestrovan/support/uuid.hpp"

namespace credentials_test {

using namespace security_test;
using credentials::Identity;
using credentials::Secrets;
using kestrovan_vault::Vault;
using namespace std::string_view_literals;

namespace {

using older_credentials::kService;
using older_credentials::older_record;
using older_credentials::store_older_item;

// Runs save, status, load, migrate and delete directly on security_ and compares their answers
// with the raw vault record and with what is left in the older key store. Status, save and migrate
// first try to move an older item into the vault when the server has no record yet; once there is
// a record, even a null one, the key store is left alone. The helpers reach both sides:
// store_older_item and has_older_item the key store, put and record the vault, while recorder_
// counts the backup requests. The key store is shared by the tests of the binary, so each test
// works under its own random id_.
bool has_older_item(const std::string& account) {
    auto item = credentials::legacy::read_item(kService, account);
    EXPECT_TRUE(item);
    return item && item->has_value();
}

// The defaults describe one password login, so two calls without arguments give equal identities
// and a test names just the part it changes.
Identity identity_of(std::string host = "db.example.test", std::uint16_t port = 22,
                     std::string method = "password") {
    return Identity{std::nullopt, std::move(host), port, "alice", std::move(method), ""};
}

// An empty string means that the secret was not given; a save then falls back on the stored one if
// the identity is unchanged.
Secrets secrets_of(std::string_view password, std::string_view passphrase = "",
                   std::string_view sudo = "") {
    return Secrets{support::SecretString(password), support::SecretString(passphrase),
                   support::SecretString(sudo)};
}

// Folds answer and error into one string, so a single comparison covers both; a success without a
// value reads "null".
std::string status_of(const credentials::Reply& reply) {
    return reply ? reply->dump() : reply.error();
}

class CredentialsKeyringTest : public SecurityTest {
  protected:
    void SetUp() override {
        SecurityTest::SetUp();
        ASSERT_TRUE(device_keys::secret_service_answers()) << "no private Secret Service";
        start();
    }

    // Writes a record past the credential commands, to set up states that they leave only when
    // interrupted. No bytes means a null record, which is not the same as a missing one.
    void put(const std::string& name, std::optional<std::string_view> bytes) {
        ASSERT_TRUE(security_->with_access([&](Vault& vault) {
            if (!bytes) return vault.put(name, std::nullopt);
            return vault.put(name, support::SecretBytes(kestrovan_vault::as_bytes(*bytes)));
        }));
    }
    credentials::Reply save(const std::string& id, const Identity& identity, Secrets secrets,
                            bool elevate = false, bool use_login = false) {
        return credentials::credential_save(*security_, id, identity, std::move(secrets), elevate,
                                            use_login);
    }
    std::string status(const std::string& id, const Identity& identity) {
        return status_of(credentials::credential_status(*security_, id, identity));
    }

    const std::string id_ = support::new_uuid_v4();
};

constexpr const char* kNone = R"({"password":false,"passphrase":false,"sudoPassword":false})";
constexpr const char* kPasswordOnly =
    R"({"password":true,"passphrase":false,"sudoPassword":false})";

TEST_F(CredentialsKeyringTest, SecretsBelongToTheExactIdentity) {
    Identity saved = identity_of();
    // With a profile id set, the cases below can change its case or drop it, which the default
    // identity could not show.
    saved.wireguard_profile_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    ASSERT_TRUE(save(id_, saved, secrets_of("hunter2")));
    EXPECT_EQ(status(id_, saved), kPasswordOnly);
    // Kept to prove that asking with a wrong identity leaves the stored record as it was, byte for
    // byte.
    const std::string stored = record(id_);

    struct Case {
        const char* name;
        void (*change)(Identity&);
    };
    // Each case changes one field slightly. Host and profile are compared with their case, and a
    // key path of one space is not trimmed to the empty one.
    const Case changed[] = {
        {"port", [](Identity& i) { i.port = 2222; }},
        {"host case", [](Identity& i) { i.host = "DB.example.test"; }},
        {"profile case",
         [](Identity& i) { i.wireguard_profile_id = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }},
        {"no profile", [](Identity& i) { i.wireguard_profile_id.reset(); }},
        {"key path", [](Identity& i) { i.key_path = " "; }},
    };
    for (const auto& c : changed) {
        Identity requested = saved;
        c.change(requested);
        // A mismatch is not an error: the answer is the same as for a server without secrets.
        EXPECT_EQ(status(id_, requested), kNone) << c.name;
        EXPECT_EQ(record(id_), stored) << c.name;
    }
    // The id is the same record in any of its UUID spellings.
    std::string upper = id_;
    // Uppercasing leaves digits and hyphens alone, so with the braces added below this is still
    // the same UUID.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
    EXPECT_EQ(status("{" + upper + "}", saved), kPasswordOnly);
    EXPECT_EQ(status("server-1", saved), "credential-unavailable");

    // What the connect path gets.
    auto loaded = security_->with_access(
        [&](Vault& vault) { return credentials::load(vault, kService, id_, saved); });
    // Two layers again: the outer one fails with an error, the inner one is empty when no secrets
    // belong to this identity.
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->password.view(), "hunter2");
}

TEST_F(CredentialsKeyringTest, SaveMergesGivenSecretsAndKeepsOnlyWhatTheLoginUses) {
    // An empty field keeps the stored secret under the same identity ...
    ASSERT_TRUE(save(id_, identity_of(), secrets_of("first", "", "root!"), true));
    // The sudo password is not given either, so both stored secrets have to come through the
    // merge.
    ASSERT_TRUE(save(id_, identity_of(), secrets_of(""), true));
    EXPECT_EQ(status(id_, identity_of()),
              R"({"password":true,"passphrase":false,"sudoPassword":true})");
    // ... and loses it under a changed one.
    ASSERT_TRUE(save(id_, identity_of("other.example.test"), secrets_of("", "", ""), true));
    // Nothing was given and nothing may be taken over from the old host, so the save replaces the
    // old secrets with a null record.
    EXPECT_EQ(record(id_), "<null>");
    EXPECT_EQ(status(id_, identity_of("other.example.test")), kNone);

    struct Case {
        const char* name;
        std::string method;
        Secrets given;
        bool elevate;
        bool use_login;
        const char* expected;
    };
    // The method decides between password and passphrase. The sudo password stays only with
    // elevate on and use_login off: "pw" and "s" with true, false keep both, with true, true they
    // leave just "pw".
    Case cases[] = {
        {"key drops the password", "key", secrets_of("pw", "phrase"), false, false,
         R"({"password":false,"passphrase":true,"sudoPassword":false})"},
        {"password drops the passphrase", "password", secrets_of("pw", "phrase"), false, false,
         kPasswordOnly},
        {"sudo kept when elevating", "password", secrets_of("pw", "", "s"), true, false,
         R"({"password":true,"passphrase":false,"sudoPassword":true})"},
        {"sudo dropped without elevation", "password", secrets_of("pw", "", "s"), false, false,
         kPasswordOnly},
        {"sudo dropped with the login password", "password", secrets_of("pw", "", "s"), true, true,
         kPasswordOnly},
    };
    for (auto& c : cases) {
        // A fresh id per case, so that no secret of an earlier case can come in through the merge.
        const std::string id = support::new_uuid_v4();
        Identity identity = identity_of("h.example.test", 22, c.method);
        ASSERT_TRUE(save(id, identity, std::move(c.given), c.elevate, c.use_login)) << c.name;
        EXPECT_EQ(status(id, identity), c.expected) << c.name;
    }
    // All secrets pruned away: a null record.
    ASSERT_TRUE(save(id_, identity_of("h.example.test", 22, "key"), secrets_of("pw")));
    EXPECT_EQ(record(id_), "<null>");
}

TEST_F(CredentialsKeyringTest, RefusedSavesStoreNothing) {
    ASSERT_TRUE(save(id_, identity_of(), secrets_of("kept")));
    const std::string stored = record(id_);
    // One character over the limit of 16384; the limit itself is tried at the end.
    const std::string big(16385, 's');
    const std::string limit(16384, 's');
    struct Case {
        const char* name;
        Identity identity;
        Secrets secrets;
        bool use_login;
    };
    // Sizes are checked on what is given, not on what would be kept: the long passphrase is
    // refused although a password login would drop it. The key login is refused because it has no
    // login password that sudo could use.
    Case cases[] = {
        {"password over the limit", identity_of(), secrets_of(big), false},
        {"passphrase over the limit", identity_of(), secrets_of("", big), false},
        {"sudo over the limit", identity_of(), secrets_of("", "", big), false},
        {"login password for a key login", identity_of("db.example.test", 22, "key"),
         secrets_of("x"), true},
        {"port 0", identity_of("db.example.test", 0), secrets_of("x"), false},
        {"method in capitals", identity_of("db.example.test", 22, "Password"), secrets_of("x"),
         false},
    };
    for (auto& c : cases) {
        // Forgetting the earlier events makes the count below belong to this save alone; the first
        // save of the test changed the vault too.
        recorder_->forget();
        EXPECT_EQ(status_of(save(id_, c.identity, std::move(c.secrets), true, c.use_login)),
                  "credential-unavailable")
            << c.name;
        EXPECT_EQ(record(id_), stored) << c.name;
        EXPECT_EQ(recorder_->count("automatic-backup-needed"), 0u) << c.name;
    }
    EXPECT_EQ(status_of(save("not-a-uuid", identity_of(), secrets_of("x"))),
              "credential-unavailable");
    // The limit itself is accepted.
    ASSERT_TRUE(save(id_, identity_of(), secrets_of(limit, "", limit), true));
    EXPECT_EQ(status(id_, identity_of()),
              R"({"password":true,"passphrase":false,"sudoPassword":true})");
}

TEST_F(CredentialsKeyringTest, OlderItemMovesIntoTheVaultOnce) {
    store_older_item(id_, older_record("from-keychain"));
    recorder_->forget();
    // A status is enough to start the move; no explicit migration is needed.
    EXPECT_EQ(status(id_, identity_of()), kPasswordOnly);
    // The move changes the vault, so it asks for a backup, and once only, although it writes
    // several records.
    EXPECT_EQ(recorder_->count("automatic-backup-needed"), 1u);
    EXPECT_FALSE(has_older_item(id_));
    // A finished move leaves its marker as a null record rather than removing it.
    EXPECT_EQ(record("legacy-pending:" + id_), "<null>");
    EXPECT_EQ(record(id_), older_record("from-keychain"));

    // Once migrated the key store is not asked again: a new item there stays unread.
    store_older_item(id_, older_record("newer"));
    recorder_->forget();
    ASSERT_TRUE(credentials::credential_migrate(*security_, {id_}));
    EXPECT_TRUE(has_older_item(id_));
    EXPECT_EQ(record(id_), older_record("from-keychain"));
    // Nothing was written this time, so there is nothing to back up.
    EXPECT_EQ(recorder_->count("automatic-backup-needed"), 0u);
    // The migration left the newer item in place, so the test clears it from the shared key store
    // itself.
    ASSERT_TRUE(credentials::legacy_remove(kService, id_));
}

TEST_F(CredentialsKeyringTest, ServerWithoutOlderItemGetsANullRecord) {
    ASSERT_TRUE(credentials::credential_migrate(*security_, {id_}));
    // The null record notes that the key store was asked and had nothing, so later commands need
    // not ask again.
    EXPECT_EQ(record(id_), "<null>");
    // The marker is written only when there is an item to move. Without one it is missing, not
    // null as after a finished move.
    EXPECT_EQ(record("legacy-pending:" + id_), "<missing>");
    EXPECT_EQ(status(id_, identity_of()), kNone);
}

TEST_F(CredentialsKeyringTest, InterruptedMigrationIsFinishedByTheNextRun) {
    const std::string pending = "legacy-pending:" + id_;
    struct Case {
        const char* name;
        bool item;                           // the older item is still in the key store
        std::optional<std::string> account;  // vault record left behind
        bool marker;
    };
    // The move sets the marker, writes the record, deletes the item and clears the marker last.
    // Each case rebuilds what is left when it stops after one of the first three steps. In the
    // last one the vault holds the only copy, so the missing item must not turn the record into a
    // null one.
    const Case cases[] = {
        {"after the marker", true, std::nullopt, true},
        {"after the record", true, older_record("copied"), true},
        {"after the deletion", false, older_record("copied"), true},
    };
    for (const auto& c : cases) {
        if (c.item) store_older_item(id_, older_record("copied"));
        if (c.account) put(id_, *c.account);
        if (c.marker) put(pending, "\x01"sv);
        ASSERT_TRUE(credentials::credential_migrate(*security_, {id_})) << c.name;
        EXPECT_EQ(record(id_), older_record("copied")) << c.name;
        EXPECT_FALSE(has_older_item(id_)) << c.name;
        EXPECT_EQ(record(pending), "<null>") << c.name;
        // Back to a server never seen.
        security_.reset();
        fs::remove_all(vault_folder());
        start();
    }
}

TEST_F(CredentialsKeyringTest, UnreadableOlderItemBlocksUntilDeleted) {
    // This is valid JSON, but the identity has only a host and the secrets are empty, so it cannot
    // be read as a credential.
    store_older_item(id_, R"({"identity":{"host":"h"},"secrets":{}})");
    EXPECT_EQ(status(id_, identity_of()), "credential-unavailable");
    EXPECT_EQ(status_of(credentials::credential_migrate(*security_, {id_})),
              "credential-unavailable");
    EXPECT_EQ(status_of(save(id_, identity_of(), secrets_of("x"))), "credential-unavailable");
    // Neither record nor marker was written, which means the item is read and checked before the
    // move begins. It stays in the key store, and each further command fails the same way.
    EXPECT_EQ(record(id_), "<missing>");
    EXPECT_EQ(record("legacy-pending:" + id_), "<missing>");
    EXPECT_TRUE(has_older_item(id_));

    // Deleting does not need to understand the item, so it is the way out of the blocked state.
    // The null record it leaves lets the save below start from nothing.
    ASSERT_TRUE(credentials::credential_delete(*security_, id_));
    EXPECT_FALSE(has_older_item(id_));
    EXPECT_EQ(record(id_), "<null>");
    EXPECT_EQ(record("legacy-pending:" + id_), "<null>");
    // Deleting twice is fine: the second run finds the null record and still succeeds.
    ASSERT_TRUE(credentials::credential_delete(*security_, id_));
    ASSERT_TRUE(save(id_, identity_of(), secrets_of("x")));
    EXPECT_EQ(status(id_, identity_of()), kPasswordOnly);
}

TEST_F(CredentialsKeyringTest, DeleteLeavesAnOlderItemOfAStoredServer) {
    ASSERT_TRUE(save(id_, identity_of(), secrets_of("x")));
    store_older_item(id_, older_record("stale"));
    // The server has a record, so the delete empties that and does not look into the key store.
    // The stale item does no harm, since the null record keeps it from being moved in later.
    ASSERT_TRUE(credentials::credential_delete(*security_, id_));
    EXPECT_EQ(record(id_), "<null>");
    EXPECT_TRUE(has_older_item(id_));
    ASSERT_TRUE(credentials::legacy_remove(kService, id_));
    EXPECT_EQ(status_of(credentials::credential_delete(*security_, "nope")),
              "credential-unavailable");
}

TEST_F(CredentialsKeyringTest, MigrateStopsAtTheFirstFailure) {
    const std::string after = support::new_uuid_v4();
    // The ids are handled in order. The first is done and keeps its null record, "bad" ends the
    // run with an error, and the third is not reached; nothing is rolled back.
    EXPECT_EQ(status_of(credentials::credential_migrate(*security_, {id_, "bad", after})),
              "credential-unavailable");
    EXPECT_EQ(record(id_), "<null>");
    EXPECT_EQ(record(after), "<missing>");
    EXPECT_TRUE(credentials::credential_migrate(*security_, {}));
}

TEST_F(CredentialsKeyringTest, LockedVaultRefusesEveryCommandSilently) {
    // Locking needs a master password; without one security_lock answers
    // "vault-password-required".
    protect(*security_, "correct horse");
    ASSERT_TRUE(security::security_lock(*security_));
    // Drops the events of protecting and locking, so the last check sees just those of the refused
    // commands.
    recorder_->forget();
    EXPECT_EQ(status(id_, identity_of()), "vault-locked");
    EXPECT_EQ(status_of(save(id_, identity_of(), secrets_of("x"))), "vault-locked");
    EXPECT_EQ(status_of(credentials::credential_delete(*security_, id_)), "vault-locked");
    // 10000 is the longest list allowed. Repeating one id is enough, because the locked vault
    // refuses before any id matters.
    std::vector<std::string> many(10000, id_);
    EXPECT_EQ(status_of(credentials::credential_migrate(*security_, many)), "vault-locked");
    many.push_back(id_);
    // With one id more the answer changes although the vault is still locked, so the length is
    // checked before the vault is asked.
    EXPECT_EQ(status_of(credentials::credential_migrate(*security_, many)),
              "credential-unavailable");
    EXPECT_TRUE(recorder_->event_names().empty());
}

}  // namespace

}  // namespace credentials_test
