// Key authorization commands over the real vault: picking key files (the native dialog
// replaced by an answer the test gives), saving, inspecting and deleting authorizations.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "authorizations/commands.hpp"
#include "authorizations/pending.hpp"
#include "authorizations/pick_key.hpp"
#include "fixtures/secret_service_harness.hpp"
#include "kestrovan/support/uuid.hpp"

namespace authorizations_commands_test {

using namespace security_test;
using authorizations::Identity;
using kestrovan_vault::Vault;
using support::SecretString;

namespace {

const std::string kPem =
    "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n"
    "-----END OPENSSH PRIVATE KEY-----\n";

Identity identity_of(std::string_view username, std::string_view method,
                     std::string_view key_path) {
    return Identity{SecretString(username), SecretString(method), SecretString(key_path)};
}

credentials::Secrets secrets_of(std::string_view password, std::string_view passphrase = "",
                                std::string_view sudo = "") {
    return credentials::Secrets{SecretString(password), SecretString(passphrase),
                                SecretString(sudo)};
}

std::string text_of(const dispatch::Reply& reply) {
    return reply ? reply->dump() : reply.error();
}

class AuthorizationCommandsTest : public SecurityTest {
  protected:
    void SetUp() override {
        SecurityTest::SetUp();
        authorizations::clear_pending(std::nullopt);
        start();
    }
    void TearDown() override {
        authorizations::clear_pending(std::nullopt);
        runtime_.shutdown();
        SecurityTest::TearDown();
    }

    // The dialog answers `answer` (nothing: cancelled); `before_answer` runs first, on the
    // blocking pool, while the pick waits for the dialog.
    authorizations::ChooseFile dialog(std::optional<fs::path> answer,
                                      std::function<void()> before_answer = nullptr) {
        return
            [this, answer, before_answer](
                const std::string&) -> asio::awaitable<support::Result<std::optional<fs::path>>> {
                ++dialogs_shown_;
                if (before_answer) co_await runtime_.blocking(before_answer);
                co_return answer;
            };
    }

    std::string pick(const std::string& window, const std::string& id,
                     const authorizations::ChooseFile& choose) {
        std::promise<dispatch::Reply> done;
        auto answer = done.get_future();
        runtime_.spawn([&]() -> asio::awaitable<void> {
            done.set_value(co_await authorizations::authorization_pick_key(*security_, runtime_,
                                                                           choose, window, id));
        });
        auto reply = answer.get();
        if (!reply) return reply.error();
        return reply->is_string() ? reply->get<std::string>() : reply->dump();
    }
    std::string pick_file(const std::string& window, const std::string& id, const fs::path& file) {
        return pick(window, id, dialog(file));
    }

    std::string save(const std::string& window, const std::string& id, const Identity& identity,
                     credentials::Secrets secrets) {
        return text_of(authorizations::authorization_save(*security_, window, id, identity,
                                                          std::move(secrets), std::nullopt));
    }
    std::string status(const std::string& id, const Identity& identity) {
        return text_of(authorizations::authorization_status(*security_, id, identity));
    }
    std::optional<authorizations::Record> stored(const std::string& id) {
        auto record =
            security_->with_access([&](Vault& vault) { return authorizations::read(vault, id); });
        EXPECT_TRUE(record);
        return record ? std::move(*record) : std::nullopt;
    }
    std::size_t pending_count() {
        return *authorizations::PENDING.with(
            [](authorizations::PendingTable& table) { return table.size(); });
    }
    bool has_pending(const std::string& window, const std::string& id) {
        return *authorizations::PENDING.with([&](authorizations::PendingTable& table) {
            return table.find({window, id}) != nullptr;
        });
    }

    support::Runtime runtime_{2, 2};
    int dialogs_shown_ = 0;
    const std::string id_ = support::new_uuid_v4();
};

constexpr const char* kNoSecrets = R"({"password":false,"passphrase":false,"sudoPassword":false})";

TEST_F(AuthorizationCommandsTest, KeyFilesAreCheckedBeforeTheyAreHeld) {
    struct Case {
        const char* name;
        std::string content;
        bool accepted;
    };
    std::string exact(65536, 'A');
    exact.replace(0, kPem.size() - 1, kPem.substr(0, kPem.size() - 1));
    const Case cases[] = {
        {"OpenSSH armour", kPem, true},
        {"blank lines first", "\n \r\n\u00a0\t" + kPem, true},
        {"PEM private key", "-----BEGIN PRIVATE KEY-----\nMC4=\n-----END PRIVATE KEY-----\n", true},
        {"PPK", "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\n", true},
        {"exactly 65536 bytes", exact, true},
        {"65537 bytes", exact + "A", false},
        {"public key file", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIO user@host\n", false},
        {"PEM public key", "-----BEGIN PUBLIC KEY-----\nMC4=\n-----END PUBLIC KEY-----\n", false},
        {"invalid UTF-8", kPem + "\xff", false},
        {"PPK in other case", "putty-user-key-file-3: ssh-ed25519\n", false},
        {"empty", "", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = support::new_uuid_v4();
        auto file = write_file("key-" + std::to_string(n++), c.content);
        auto reference = pick_file("main", id, file);
        if (c.accepted) {
            EXPECT_TRUE(reference.starts_with("vault-key:")) << c.name << ": " << reference;
        } else {
            EXPECT_EQ(reference, "authorization-unavailable") << c.name;
        }
        EXPECT_EQ(has_pending("main", id), c.accepted) << c.name;
        authorizations::clear_pending(std::nullopt);
    }

    // Blank lines before the armour are kept in the saved key.
    auto file = write_file("id_ed25519", "\n\n" + kPem);
    auto reference = pick_file("main", id_, file);
    ASSERT_TRUE(reference.starts_with("vault-key:"));
    EXPECT_EQ(reference.size(), std::string("vault-key:").size() + 36 + 1 + 10);
    EXPECT_TRUE(support::is_uuid(reference.substr(10, 36)));
    EXPECT_TRUE(reference.ends_with("/id_ed25519"));
    ASSERT_EQ(save("main", id_, identity_of("deploy", "key", reference), secrets_of("")), "null");
    EXPECT_EQ(stored(id_)->private_key.view(), "\n\n" + kPem);

    // Neither a missing file nor a folder, nor a name with a control character.
    EXPECT_EQ(pick_file("main", id_, data_ / "absent"), "authorization-unavailable");
    EXPECT_EQ(pick_file("main", id_, data_), "authorization-unavailable");
    EXPECT_EQ(pick_file("main", id_, write_file("bad\nname", kPem)), "authorization-unavailable");
}

TEST_F(AuthorizationCommandsTest, PickAnswersAndItsRefusalsBeforeTheDialog) {
    EXPECT_EQ(pick("main", id_, dialog(std::nullopt)), "null");
    EXPECT_EQ(pending_count(), 0u);
    EXPECT_EQ(dialogs_shown_, 1);

    EXPECT_EQ(pick_file("main", "key-1", write_file("k", kPem)), "authorization-unavailable");
    EXPECT_EQ(dialogs_shown_, 1);

    protect(*security_, "correct horse");
    ASSERT_TRUE(security::security_lock(*security_));
    EXPECT_EQ(pick_file("main", id_, write_file("k", kPem)), "vault-locked");
    EXPECT_EQ(dialogs_shown_, 1);
    // Discarding never fails, locked or not.
    authorizations::discard_key("main", id_, std::nullopt);
    EXPECT_TRUE(recorder_->count("automatic-backup-needed") == 0);
}

TEST_F(AuthorizationCommandsTest, ChangesWhileTheDialogIsOpenVoidThePick) {
    protect(*security_, "correct horse");
    auto key = write_file("id", kPem);
    auto lock = [this] { ASSERT_TRUE(security::security_lock(*security_)); };
    EXPECT_EQ(pick("main", id_, dialog(key, lock)), "vault-locked");
    EXPECT_EQ(pending_count(), 0u);

    wait_out_throttle();
    ASSERT_TRUE(security::security_unlock(*security_, secret("correct horse")));
    wait_out_throttle();
    auto lock_and_unlock = [&] {
        ASSERT_TRUE(security::security_lock(*security_));
        ASSERT_TRUE(security::security_unlock(*security_, secret("correct horse")));
    };
    EXPECT_EQ(pick("main", id_, dialog(key, lock_and_unlock)), "authorization-unavailable");
    EXPECT_EQ(pending_count(), 0u);

    auto close_window = [] { authorizations::clear_pending(std::string("main")); };
    EXPECT_EQ(pick("main", id_, dialog(key, close_window)), "authorization-unavailable");
    EXPECT_EQ(pending_count(), 0u);
    // Another window closing does not matter.
    auto close_other = [] { authorizations::clear_pending(std::string("terminal-x")); };
    EXPECT_TRUE(pick("main", id_, dialog(key, close_other)).starts_with("vault-key:"));
}

TEST_F(AuthorizationCommandsTest, PickedKeysBelongToTheirWindowAndSlot) {
    auto key = write_file("id", kPem);
    auto first = pick_file("main", id_, key);
    auto second = pick_file("main", id_, key);
    ASSERT_TRUE(second.starts_with("vault-key:"));
    EXPECT_NE(first, second);
    EXPECT_EQ(pending_count(), 1u);
    // The replaced reference no longer matches.
    EXPECT_EQ(save("main", id_, identity_of("deploy", "key", first), secrets_of("")),
              "authorization-unavailable");
    // Another window does not see the key.
    EXPECT_EQ(save("terminal-b", id_, identity_of("deploy", "key", second), secrets_of("")),
              "authorization-unavailable");
    EXPECT_FALSE(stored(id_));

    // Discard: with another reference nothing happens; with its own it goes.
    authorizations::discard_key("main", id_, first);
    EXPECT_TRUE(has_pending("main", id_));
    authorizations::discard_key("main", id_, second);
    EXPECT_FALSE(has_pending("main", id_));
    ASSERT_TRUE(pick_file("main", id_, key).starts_with("vault-key:"));
    authorizations::discard_key("main", id_, std::nullopt);
    EXPECT_FALSE(has_pending("main", id_));

    // A full table refuses a new slot after the dialog, but replaces a held one.
    std::vector<std::string> ids;
    for (int i = 0; i < 32; ++i) {
        ids.push_back(support::new_uuid_v4());
        ASSERT_TRUE(pick_file(i % 2 ? "main" : "terminal-b", ids.back(), key).starts_with("vault"));
    }
    dialogs_shown_ = 0;
    EXPECT_EQ(pick_file("main", id_, key), "authorization-unavailable");
    EXPECT_EQ(dialogs_shown_, 1);
    EXPECT_TRUE(pick_file("main", ids[1], key).starts_with("vault-key:"));
    EXPECT_EQ(pending_count(), 32u);
    // Closing a window drops its keys only; no label drops all.
    authorizations::clear_pending(std::string("main"));
    EXPECT_EQ(pending_count(), 16u);
    authorizations::clear_pending(std::nullopt);
    EXPECT_EQ(pending_count(), 0u);
}

TEST_F(AuthorizationCommandsTest, SavingChoosesTheKeyAndMergesSecrets) {
    auto key = write_file("id_ed25519", kPem);
    auto reference = pick_file("main", id_, key);
    const auto with_key = identity_of("deploy", "key", reference);
    recorder_->forget();
    ASSERT_EQ(save("main", id_, with_key, secrets_of("ignored", "phrase", "sudo")), "null");
    EXPECT_EQ(recorder_->count("automatic-backup-needed"), 1u);
    EXPECT_FALSE(has_pending("main", id_));
    auto record = stored(id_);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->private_key.view(), kPem);
    EXPECT_EQ(record->secrets.password.view(), "");
    EXPECT_EQ(record->secrets.passphrase.view(), "phrase");
    EXPECT_EQ(record->secrets.sudo_password.view(), "");
    EXPECT_EQ(status(id_, with_key),
              R"({"password":false,"passphrase":true,"sudoPassword":false})");

    // Same key path, no new pick: the stored key and, with an empty field, the passphrase stay;
    // the user name may change, but then the old secrets do not carry over.
    ASSERT_EQ(save("main", id_, with_key, secrets_of("")), "null");
    EXPECT_EQ(stored(id_)->secrets.passphrase.view(), "phrase");
    const auto renamed = identity_of("ops", "key", reference);
    ASSERT_EQ(save("main", id_, renamed, secrets_of("")), "null");
    EXPECT_EQ(stored(id_)->private_key.view(), kPem);
    EXPECT_EQ(status(id_, renamed), kNoSecrets);
    EXPECT_EQ(status(id_, with_key), "authorization-changed");

    // A changed key path without a matching pick fails and changes nothing.
    EXPECT_EQ(save("main", id_, identity_of("ops", "key", reference + "x"), secrets_of("")),
              "authorization-unavailable");
    EXPECT_EQ(status(id_, renamed), kNoSecrets);

    // Password login: no key, no passphrase, and the window's picked key goes.
    ASSERT_TRUE(pick_file("main", id_, key).starts_with("vault-key:"));
    const auto with_password = identity_of("ops", "password", "");
    ASSERT_EQ(save("main", id_, with_password, secrets_of("pw", "phrase", "sudo")), "null");
    EXPECT_FALSE(has_pending("main", id_));
    record = stored(id_);
    EXPECT_EQ(record->private_key.view(), "");
    EXPECT_EQ(record->secrets.passphrase.view(), "");
    EXPECT_EQ(record->secrets.password.view(), "pw");
    EXPECT_EQ(status(id_, with_password),
              R"({"password":true,"passphrase":false,"sudoPassword":false})");
}

TEST_F(AuthorizationCommandsTest, RefusedSavesLeaveRecordAndPickedKey) {
    const auto with_password = identity_of("ops", "password", "");
    ASSERT_EQ(save("main", id_, with_password, secrets_of("kept")), "null");
    auto reference = pick_file("main", id_, write_file("id", kPem));
    recorder_->forget();
    struct Case {
        const char* name;
        std::string id;
        Identity identity;
        credentials::Secrets secrets;
    };
    Case cases[] = {
        {"password over the limit", id_, with_password.clone(),
         secrets_of(std::string(16385, 'p'))},
        {"passphrase over the limit", id_, identity_of("ops", "key", reference),
         secrets_of("", std::string(16385, 'p'))},
        {"blank user name", id_, identity_of(" ", "password", ""), secrets_of("x")},
        {"key login without key path", id_, identity_of("ops", "key", ""), secrets_of("x")},
        {"id not a UUID", "ops", with_password.clone(), secrets_of("x")},
    };
    for (auto& c : cases) {
        EXPECT_EQ(save("main", c.id, c.identity, std::move(c.secrets)), "authorization-unavailable")
            << c.name;
        EXPECT_EQ(stored(id_)->secrets.password.view(), "kept") << c.name;
        EXPECT_TRUE(has_pending("main", id_)) << c.name;
    }
    EXPECT_EQ(recorder_->count("automatic-backup-needed"), 0u);

    // The limit itself passes; a sudo password of any length is taken and dropped.
    ASSERT_EQ(save("main", id_, with_password,
                   secrets_of(std::string(16384, 'p'), "", std::string(70000, 's'))),
              "null");
    EXPECT_EQ(stored(id_)->secrets.password.size(), 16384u);
    EXPECT_EQ(stored(id_)->secrets.sudo_password.view(), "");
}

TEST_F(AuthorizationCommandsTest, DeleteLeavesANullRecordAndPickedKeys) {
    const std::string never = support::new_uuid_v4();
    const auto identity = identity_of("ops", "password", "");
    EXPECT_EQ(text_of(authorizations::authorization_delete(*security_, never)), "null");
    EXPECT_EQ(text_of(authorizations::authorization_delete(*security_, never)), "null");
    EXPECT_EQ(status(never, identity), "authorization-missing");

    ASSERT_EQ(save("main", id_, identity, secrets_of("pw")), "null");
    ASSERT_TRUE(pick_file("main", id_, write_file("id", kPem)).starts_with("vault-key:"));
    EXPECT_EQ(text_of(authorizations::authorization_delete(*security_, id_)), "null");
    EXPECT_FALSE(stored(id_));
    EXPECT_TRUE(has_pending("main", id_));
    EXPECT_EQ(text_of(authorizations::authorization_delete(*security_, "ops")),
              "authorization-unavailable");

    protect(*security_, "correct horse");
    ASSERT_TRUE(security::security_lock(*security_));
    recorder_->forget();
    EXPECT_EQ(text_of(authorizations::authorization_delete(*security_, id_)), "vault-locked");
    EXPECT_EQ(status(id_, identity), "vault-locked");
    EXPECT_EQ(save("main", id_, identity, secrets_of("pw")), "vault-locked");
    EXPECT_TRUE(recorder_->event_names().empty());
}

}  // namespace

}  // namespace authorizations_commands_test
