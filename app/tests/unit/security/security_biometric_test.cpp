/*
 * Exercises opening a vault with Touch ID, from turning it on through unlocking and competing
 * attempts to turning it off. Most tests call the security functions and then compare two places
 * that must agree: the envelope on disk, which holds a reference, and touch_->items, which holds
 * the key under the service name and that reference. Attempts are throttled, so a test waits out
 * the window before a further attempt that has to be judged on its merits. The last test uses the
 * platform's own implementation instead.
 */
#include <gtest/gtest.h>

#include "fixtures/secret_service_harness.hpp"

namespace security_biometric_test {

using namespace security_test;

namespace {

constexpr const char* kService = "com.orlenz.kestrovan.prototype.vault-biometric";

class SecurityBiometricTest : public SecurityTest {
  protected:
    support::Runtime runtime_{1, 2};

    // A password vault with Touch ID on; the throttle window is over when it returns.
    Security& with_touch_id() {
        auto& security = start();
        protect(security, "correct horse");
        // EXPECT is used because ASSERT returns without a value, which a function returning a
        // reference cannot do.
        auto on = security::security_set_biometrics(security, secret("correct horse"), true);
        EXPECT_TRUE(on) << error_of(on);
        wait_out_throttle();
        return security;
    }
    std::string reference_on_disk() const { return envelope_on_disk().biometric.value_or(""); }
};

// The first two identities share one service name, so an item stored under one is found under the
// other. Any different identity, such as com.example.Other, gets its own name with the suffix
// added.
TEST_F(SecurityBiometricTest, ServiceFollowsTheApplicationIdentity) {
    EXPECT_EQ(security::biometric_service("com.orlenz.kestrovan"), kService);
    EXPECT_EQ(security::biometric_service("com.orlenz.kestrovan.prototype"), kService);
    EXPECT_EQ(security::biometric_service("com.example.Other"),
              "com.example.Other.vault-biometric");
}

TEST_F(SecurityBiometricTest, TurningOnIsRefused) {
    struct Case {
        const char* what;
        std::function<void(Security&)> prepare;
        const char* password;
        const char* error;
    } cases[] = {
        {"no master password", [](Security&) {}, "anything", "vault-password-required"},
        {"locked",
         [this](Security& s) {
             protect(s, "correct horse");
             ASSERT_TRUE(security::security_lock(s));
         },
         "correct horse", "vault-locked"},
        {"wrong password", [this](Security& s) { protect(s, "correct horse"); }, "wrong horse",
         "vault-authentication-failed"},
        {"key store refuses the application",
         [this](Security& s) {
             protect(s, "correct horse");
             touch_->enroll_error = "biometric-signing-required";
         },
         "correct horse", "biometric-signing-required"},
    };
    for (auto& c : cases) {
        // gtest sets the fixture up once per test, so it is renewed by hand for each case; a
        // password or an enroll_error from one case would otherwise decide the next.
        TearDown();
        SetUp();
        auto& security = start();
        c.prepare(security);
        // Forgets what the preparation recorded, so that the check for no events covers the
        // refused call alone.
        recorder_->forget();
        EXPECT_EQ(error_of(security::security_set_biometrics(security, secret(c.password), true)),
                  c.error)
            << c.what;
        // A refusal leaves no trace: no reference on disk, no stored item and no event.
        EXPECT_FALSE(envelope_on_disk().biometric) << c.what;
        EXPECT_TRUE(touch_->items.empty()) << c.what;
        EXPECT_TRUE(recorder_->event_names().empty()) << c.what;
    }
}

TEST_F(SecurityBiometricTest, TurningOnStoresTheDataKeyAndKeepsTheVaultId) {
    auto& security = start();
    protect(security, "correct horse");
    // Turning Touch ID on keeps the vault's id, unlike turning it off, which changes it.
    auto id = envelope_on_disk().id;
    recorder_->forget();
    auto on = security::security_set_biometrics(security, secret("correct horse"), true);
    ASSERT_TRUE(on) << on.error();
    EXPECT_EQ((*on)["biometricEnabled"], true);
    EXPECT_EQ(envelope_on_disk().id, id);
    auto reference = reference_on_disk();
    ASSERT_EQ(touch_->items.size(), 1u);
    EXPECT_EQ(touch_->items.begin()->first, std::make_pair(std::string(kService), reference));
    EXPECT_EQ(touch_->items.begin()->second.size(), 32u);
    EXPECT_EQ(recorder_->event_names(), std::vector<std::string>{"security-state"});
    EXPECT_EQ(recorder_->cleared_keys, 1);
    // The password check above opened a throttle window, and the next call has to fall outside it.
    wait_out_throttle();

    // Again: a new item, and the old one goes.
    ASSERT_TRUE(security::security_set_biometrics(security, secret("correct horse"), true));
    EXPECT_NE(reference_on_disk(), reference);
    ASSERT_EQ(touch_->items.size(), 1u);
    EXPECT_EQ(touch_->items.begin()->first.second, reference_on_disk());
}

TEST_F(SecurityBiometricTest, UnlockWithTouchId) {
    auto& security = with_touch_id();
    ASSERT_TRUE(security::security_lock(security));
    auto unlocked = unlock_with_touch_id(security, runtime_).get();
    ASSERT_TRUE(unlocked) << unlocked.error();
    EXPECT_EQ((*unlocked)["locked"], false);
    EXPECT_TRUE(security.unlocked());
}

TEST_F(SecurityBiometricTest, FailedReadLeavesTheVaultLocked) {
    auto& security = with_touch_id();
    ASSERT_TRUE(security::security_lock(security));
    // The window is lengthened only after the setup, which has to wait out the normal one. The
    // second attempt below then falls inside it however slow the machine is.
    use_long_throttle();
    touch_->unlock_fails = true;  // the prompt was cancelled
    EXPECT_EQ(error_of(unlock_with_touch_id(security, runtime_).get()), "biometric-failed");
    EXPECT_FALSE(security.unlocked());
    touch_->unlock_fails = false;
    // The read would work again now, so this error shows that the failed attempt was counted.
    EXPECT_EQ(error_of(unlock_with_touch_id(security, runtime_).get()), "vault-rate-limited");
}

TEST_F(SecurityBiometricTest, StaleItemDoesNotOpenTheRecords) {
    auto& security = with_touch_id();
    ASSERT_TRUE(security::security_lock(security));
    // One flipped bit makes the stored key wrong while the read itself still succeeds. The failure
    // therefore comes from the vault, with its own error, and not as "biometric-failed".
    touch_->items.begin()->second[0] ^= 1;
    EXPECT_EQ(error_of(unlock_with_touch_id(security, runtime_).get()),
              "vault-authentication-failed");
    EXPECT_FALSE(security.unlocked());
}

TEST_F(SecurityBiometricTest, UnlockWithTouchIdOffAsksForNothing) {
    auto& security = start();
    protect(security, "correct horse");
    ASSERT_TRUE(security::security_lock(security));
    auto shown = touch_->hold_next_prompt();
    EXPECT_EQ(error_of(unlock_with_touch_id(security, runtime_).get()), "biometric-unavailable");
    // The future becomes ready once a prompt is shown. Polling it with a zero wait after the
    // attempt has ended proves that none was.
    EXPECT_NE(shown.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

TEST_F(SecurityBiometricTest, LockingDuringThePromptVoidsTheAttempt) {
    auto& security = with_touch_id();
    ASSERT_TRUE(security::security_lock(security));
    auto shown = touch_->hold_next_prompt();
    auto attempt = unlock_with_touch_id(security, runtime_);
    // Waits until the prompt is really open, so that the lock below lands during the attempt and
    // not before it. The attempt is kept as a future, because calling get() here would block until
    // the prompt is released.
    shown.wait();
    // The prompt holds no lock: locking goes through meanwhile.
    ASSERT_TRUE(security::security_lock(security));
    touch_->release_prompt();
    EXPECT_EQ(error_of(attempt.get()), "biometric-failed");
    EXPECT_FALSE(security.unlocked());
}

// Only the first prompt is held, so the second attempt runs to its end and unlocks the vault. When
// the first is then released it must report failure, and it must not undo the unlock.
TEST_F(SecurityBiometricTest, ALaterAttemptWinsOverAnEarlierOne) {
    auto& security = with_touch_id();
    ASSERT_TRUE(security::security_lock(security));
    auto shown = touch_->hold_next_prompt();
    auto first = unlock_with_touch_id(security, runtime_);
    shown.wait();
    // The first attempt started a throttle window although its prompt is still open.
    wait_out_throttle();
    auto second = unlock_with_touch_id(security, runtime_).get();
    EXPECT_TRUE(second) << error_of(second);
    touch_->release_prompt();
    EXPECT_EQ(error_of(first.get()), "biometric-failed");
    EXPECT_TRUE(security.unlocked());
}

TEST_F(SecurityBiometricTest, TurningOffRekeysAndRemovesTheItem) {
    auto& security = with_touch_id();
    auto before = envelope_on_disk();
    EXPECT_EQ(error_of(security::security_set_biometrics(security, secret("wrong horse"), false)),
              "vault-authentication-failed");
    // A wrong password changes nothing: the envelope equals the earlier one in full, and the item
    // stays.
    EXPECT_EQ(envelope_on_disk(), before);
    EXPECT_EQ(touch_->items.size(), 1u);
    wait_out_throttle();

    auto off = security::security_set_biometrics(security, secret("correct horse"), false);
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ((*off)["biometricEnabled"], false);
    auto after = envelope_on_disk();
    EXPECT_FALSE(after.biometric);
    // The new id goes with the new key, so what was stored for Touch ID no longer belongs to this
    // vault.
    EXPECT_NE(after.id, before.id);
    EXPECT_TRUE(touch_->items.empty());
    // Still the same password.
    wait_out_throttle();
    ASSERT_TRUE(security::security_lock(security));
    EXPECT_TRUE(security::security_unlock(security, secret("correct horse")));
}

TEST_F(SecurityBiometricTest, TurningOffWhileARestoreWaitsIsRefused) {
    with_touch_id();
    // The vault is closed before its folder is altered, and start() then opens it with the restore
    // waiting. The reference returned by with_touch_id is dropped because it would dangle after
    // this reset.
    security_.reset();
    forge_pending_restore(vault_folder(), "correct horse");
    auto& security = start();
    ASSERT_TRUE(security::security_unlock(security, secret("correct horse")));
    wait_out_throttle();
    EXPECT_EQ(error_of(security::security_set_biometrics(security, secret("correct horse"), false)),
              "backup-pending");
    // The refusal comes before any change, so Touch ID is still on.
    EXPECT_TRUE(envelope_on_disk().biometric);
}

// Changing the password turns Touch ID off without being asked to, and the stored item goes with
// it.
TEST_F(SecurityBiometricTest, PasswordChangeRemovesTheTouchIdItem) {
    auto& security = with_touch_id();
    auto changed = security::security_set_password(security, secret("correct horse"),
                                                   secret("battery staple"));
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ((*changed)["biometricEnabled"], false);
    EXPECT_TRUE(touch_->items.empty());
}

// Here enrolling and unlocking fail with different errors, but removing an item succeeds, so
// cleaning up a reference raises no error on a platform without biometrics.
TEST(BiometricsPlatform, ThisPlatformHasNoBiometricUnlock) {
    auto touch = biometrics::system_biometrics();
    std::uint8_t key[32] = {};
    EXPECT_FALSE(touch->available());
    EXPECT_EQ(error_of(touch->enroll(kService, "ref", key)), "biometric-unavailable");
    EXPECT_TRUE(touch->remove(kService, "ref"));
    auto read = touch->unlock(kService, "ref");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "biometric-failed");
}

}  // namespace

}  // namespace security_biometric_test
