/*
 * Drives the security commands directly against a vault in a scratch data folder and checks three
 * things: the returned status or error code, the files left on disk, and what the recorder saw of
 * events, stopped work, cleared keys, reveals and exits. The recorder's counts add up through a
 * test until it is told to forget, so an expected number includes the earlier steps. Password
 * attempts share a throttle, so the tests either wait it out between attempts or lengthen it to
 * provoke a refusal. The last test needs no vault and exercises the folder search behind the
 * reveal command on its own.
 */
#include <gtest/gtest.h>

#include "fixtures/secret_service_harness.hpp"
#include "security/data_folder.hpp"

namespace security_commands_test {

using namespace security_test;
using kestrovan_vault::ProtectionKind;

namespace {

class SecurityCommandsTest : public SecurityTest {};

TEST_F(SecurityCommandsTest, LockWithoutPasswordIsRefusedAndStopsNothing) {
    auto& security = start();
    // Without a password there would be nothing to unlock with afterwards, so the refusal has to
    // come before any side effect: no work stopped, no keys cleared, no event, and the vault still
    // open.
    EXPECT_EQ(error_of(security::security_lock(security)), "vault-password-required");
    EXPECT_EQ(recorder_->stopped_work, 0);
    EXPECT_EQ(recorder_->cleared_keys, 0);
    EXPECT_TRUE(recorder_->event_names().empty());
    EXPECT_TRUE(security.unlocked());
}

TEST_F(SecurityCommandsTest, PasswordLifecycle) {
    auto& security = start();
    // Kept to show that setting a password replaces the envelope with one of a new id, rather than
    // editing the old one in place.
    auto first_id = envelope_on_disk().id;

    // The current password is empty because the vault has none yet. The vault then no longer
    // depends on a device key, so keyStore turns null and "device.key" must be gone from the
    // folder.
    auto set = security::security_set_password(security, secret(""), secret("correct horse"));
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ((*set)["protected"], true);
    EXPECT_EQ((*set)["keyStore"], nullptr);
    EXPECT_EQ((*set)["locked"], false);
    EXPECT_EQ((*set)["revision"], 1);
    EXPECT_NE(envelope_on_disk().id, first_id);
    EXPECT_FALSE(fs::exists(vault_folder() / "device.key"));
    EXPECT_EQ(recorder_->count("security-state"), 1u);
    EXPECT_EQ(recorder_->cleared_keys, 1);
    // Lets the throttle window pass, so that the wrong password tried further down is judged as a
    // password and not answered with "vault-rate-limited".
    wait_out_throttle();

    // Locking stops the dependent work, announces and leaves the vault closed to the guard.
    auto locked = security::security_lock(security);
    ASSERT_TRUE(locked);
    EXPECT_EQ((*locked)["locked"], true);
    EXPECT_EQ(recorder_->stopped_work, 1);
    // Setting the password accounts for the first clearing and this lock for the second.
    EXPECT_EQ(recorder_->cleared_keys, 2);
    EXPECT_EQ(error_of(security.with_access([](kestrovan_vault::Vault&) {})), "vault-locked");
    // Locking a locked vault succeeds again with a newer revision.
    auto again = security::security_lock(security);
    ASSERT_TRUE(again);
    // Compared with the previous lock's revision rather than a fixed number: even a lock that
    // changes nothing is published as a new state.
    EXPECT_EQ((*again)["revision"], (*locked)["revision"].get<int>() + 1);
    // The dependent work is stopped again as well; the command does not return early when the
    // vault is already locked.
    EXPECT_EQ(recorder_->stopped_work, 2);

    EXPECT_EQ(error_of(security::security_unlock(security, secret("wrong horse"))),
              "vault-authentication-failed");
    wait_out_throttle();
    auto unlocked = security::security_unlock(security, secret("correct horse"));
    ASSERT_TRUE(unlocked) << unlocked.error();
    EXPECT_EQ((*unlocked)["locked"], false);
    EXPECT_TRUE(security.unlocked());
    wait_out_throttle();

    // Changing: the current password is checked before the new one.
    struct Case {
        const char* current;
        const char* next;
        const char* error;
    } refused[] = {
        {"wrong horse", "short", "vault-authentication-failed"},
        {"correct horse", "short", "vault-password-invalid"},
        {"wrong horse", "battery staple", "vault-authentication-failed"},
    };
    // The first case is wrong on both counts and must answer with the authentication error, so a
    // caller without the current password learns nothing about the rules for new ones. The second
    // has the right current password, and only then does "short" matter.
    for (auto& c : refused) {
        EXPECT_EQ(
            error_of(security::security_set_password(security, secret(c.current), secret(c.next))),
            c.error)
            << c.current << " -> " << c.next;
        wait_out_throttle();
    }
    // Read after the refused attempts, so the comparison below spans just the successful change.
    // Both the id and the salt must differ, which means the new password is not derived with the
    // old salt.
    auto before_change = envelope_on_disk();
    auto changed = security::security_set_password(security, secret("correct horse"),
                                                   secret("battery staple"));
    ASSERT_TRUE(changed) << changed.error();
    auto after_change = envelope_on_disk();
    EXPECT_NE(after_change.id, before_change.id);
    EXPECT_NE(after_change.protection.salt, before_change.protection.salt);
    wait_out_throttle();

    // Removing it: back to the device key, which (without key store) lies in "device.key".
    auto removed =
        security::security_set_password(security, secret("battery staple"), std::nullopt);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ((*removed)["protected"], false);
    EXPECT_EQ((*removed)["keyStore"], "file");
    EXPECT_EQ(envelope_on_disk().protection.kind, ProtectionKind::device);
    EXPECT_TRUE(fs::exists(vault_folder() / "device.key"));
    wait_out_throttle();
    // The vault is back to having no password, so a second removal is refused for that reason,
    // whatever is given as the current one.
    EXPECT_EQ(error_of(security::security_set_password(security, secret("x"), std::nullopt)),
              "vault-password-required");
}

TEST_F(SecurityCommandsTest, WrongPasswordThenRightOneAtOnceIsThrottled) {
    auto& security = start();
    protect(security, "correct horse");
    ASSERT_TRUE(security::security_lock(security));
    // Switched on after the setup, which makes attempts of its own. The long window ensures that
    // the second unlock falls inside it even on a slow machine.
    use_long_throttle();
    EXPECT_EQ(error_of(security::security_unlock(security, secret("wrong horse"))),
              "vault-authentication-failed");
    // The right password is refused too and the vault stays closed: the throttle decides before
    // the password can count.
    EXPECT_EQ(error_of(security::security_unlock(security, secret("correct horse"))),
              "vault-rate-limited");
    EXPECT_FALSE(security.unlocked());
}

TEST_F(SecurityCommandsTest, PasswordChangeWhileLockedIsRefused) {
    auto& security = start();
    protect(security, "correct horse");
    ASSERT_TRUE(security::security_lock(security));
    // Drops the events of the protecting and locking above, so the empty list at the end speaks
    // for the refused change alone.
    recorder_->forget();
    EXPECT_EQ(error_of(security::security_set_password(security, secret("correct horse"),
                                                       secret("battery staple"))),
              "vault-locked");
    EXPECT_TRUE(recorder_->event_names().empty());
}

TEST_F(SecurityCommandsTest, RecordsSurviveLockAndPasswordChanges) {
    auto& security = start();
    // Stored while the vault still runs on its device key, then read back after a password was set
    // and the vault was locked and unlocked. The record therefore has to outlive the change of
    // protection.
    ASSERT_TRUE(security.with_access([](kestrovan_vault::Vault& vault) {
        return vault.put("server", support::SecretBytes(kestrovan_vault::as_bytes("hunter2")));
    }));
    protect(security, "correct horse");
    ASSERT_TRUE(security::security_lock(security));
    ASSERT_TRUE(security::security_unlock(security, secret("correct horse")));
    auto value =
        security.with_access([](kestrovan_vault::Vault& vault) { return vault.get("server"); });
    ASSERT_TRUE(value);
    // Two layers are checked: the outer result says that the guard let the read through, the inner
    // optional that the record exists.
    ASSERT_TRUE(value->has_value());
    EXPECT_EQ((*value)->view(), "hunter2");
}

TEST_F(SecurityCommandsTest, FailedOpeningIsReportedAfterTheThrottle) {
    auto& first = start();
    (void)first;
    // The first instance holds the folder, so this one is constructed without an open vault and
    // keeps "vault-in-use" as its failure.
    Security second(environment());
    use_long_throttle();
    EXPECT_EQ(error_of(security::security_unlock(second, secret("x"))), "vault-in-use");
    EXPECT_EQ(error_of(security::security_unlock(second, secret("x"))), "vault-rate-limited");
    // Locking is not throttled, so it still reports the failed opening inside the window that the
    // unlock used up. The biometrics command below shares that window and is refused by it.
    EXPECT_EQ(error_of(security::security_lock(second)), "vault-in-use");
    EXPECT_EQ(error_of(security::security_set_biometrics(second, secret("x"), true)),
              "vault-rate-limited");
}

TEST_F(SecurityCommandsTest, RetryOpensAgainOnlyAfterAFailure) {
    // Held by pointer so that it can be destroyed halfway through, which releases the folder for
    // the second instance.
    auto first = std::make_unique<Security>(environment());
    Security second(environment());

    // Still in use: the retry succeeds and reports the failure in the status.
    auto retried = security::security_retry(second);
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ((*retried)["error"], "vault-in-use");
    // A retry that fails to open still publishes. The revision is 1 here, 2 after the successful
    // retry and 3 after the one on the open vault.
    EXPECT_EQ((*retried)["revision"], 1);
    wait_out_throttle();

    first.reset();
    auto opened = security::security_retry(second);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ((*opened)["error"], nullptr);
    EXPECT_EQ((*opened)["locked"], false);
    EXPECT_TRUE(second.unlocked());
    wait_out_throttle();

    // An open vault is left as it is; only the revision moves and the state is announced.
    recorder_->forget();
    auto again = security::security_retry(second);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["revision"], 3);
    EXPECT_EQ(recorder_->event_names(), std::vector<std::string>{"security-state"});
}

TEST_F(SecurityCommandsTest, RetryWithoutVaultFolderIsRefusedBeforeTheThrottle) {
    auto environment = this->environment();
    environment.vault_directory = []() -> support::Result<fs::path> {
        return support::fail("vault-unavailable");
    };
    Security security(std::move(environment));
    // Called twice without a wait: if the first call had used the throttle, the second would
    // answer "vault-rate-limited". Unlike a failed opening, which a retry reports inside a
    // successful status, an unnameable folder fails the command itself and publishes nothing.
    EXPECT_EQ(error_of(security::security_retry(security)), "vault-unavailable");
    EXPECT_EQ(error_of(security::security_retry(security)), "vault-unavailable");
    EXPECT_TRUE(recorder_->event_names().empty());
}

TEST_F(SecurityCommandsTest, ShowDataFolderRevealsTheNearestExistingFolder) {
    auto environment = this->environment();
    environment.vault_directory = [this]() -> support::Result<fs::path> {
        return data_ / "not" / "yet" / "vault";
    };
    // None of "not", "yet" and "vault" exists, so the search climbs three levels to the data
    // folder. Success carries no data and answers null.
    EXPECT_EQ(security::security_show_data_folder(environment).value(), nullptr);
    ASSERT_EQ(recorder_->revealed.size(), 1u);
    EXPECT_EQ(recorder_->revealed[0], data_);

    recorder_->reveal_fails = true;
    EXPECT_EQ(error_of(security::security_show_data_folder(environment)), "vault-unavailable");
    environment.vault_directory = []() -> support::Result<fs::path> {
        return support::fail("vault-unavailable");
    };
    EXPECT_EQ(error_of(security::security_show_data_folder(environment)), "vault-unavailable");
}

TEST_F(SecurityCommandsTest, CloseFailedInstanceOnlyWhenNothingIsOpen) {
    auto& open = start();
    // An instance with an open vault refuses to close itself, before the count of live work set
    // below comes into play.
    EXPECT_EQ(error_of(security::security_close_failed_instance(open)), "vault-already-open");

    Security failed(environment());
    struct Case {
        support::Result<std::size_t> live;
        const char* error;
    } cases[] = {
        {std::size_t{1}, "vault-already-open"},
        {support::fail("registry-unusable"), "vault-unavailable"},
    };
    // One live entry blocks the exit, and a count that cannot be read blocks it too instead of
    // passing for zero. The exit counter must still be 0 after both.
    for (auto& c : cases) {
        recorder_->live = c.live;
        EXPECT_EQ(error_of(security::security_close_failed_instance(failed)), c.error);
    }
    EXPECT_EQ(recorder_->exits, 0);
    recorder_->live = std::size_t{0};
    auto closed = security::security_close_failed_instance(failed);
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, nullptr);
    EXPECT_EQ(recorder_->exits, 1);
}

TEST(SecurityDataFolder, NearestExistingFolder) {
    auto root = scratch_folder("kestrovan-nearest");
    std::ofstream(root / "file") << "x";
    EXPECT_EQ(security::nearest_existing_folder(root), root);
    EXPECT_EQ(security::nearest_existing_folder(root / "a" / "b"), root);
    // A plain file is no folder to show; its parent is.
    EXPECT_EQ(security::nearest_existing_folder(root / "file"), root);
    // The path runs through a plain file, so the search has to pass both "below" and "file" before
    // it reaches a folder.
    EXPECT_EQ(security::nearest_existing_folder(root / "file" / "below"), root);
    fs::remove_all(root);
}

}  // namespace

}  // namespace security_commands_test
