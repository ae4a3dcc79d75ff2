/*
 * Exercises moving a vault between three kinds of protection: a key in the system store, a device
 * key file and a password. The tests start from a vault with one filled and one cleared record,
 * change its protection, then compare the envelope in memory, the envelope on disk, the store's
 * items and the checkpoint clear count. A completed change shows as a new envelope id. Failures
 * come from the fake store or from the atomic write probe, a hook set outside the vault that has
 * to be emptied before a later write can succeed.
 */
#include "vault_test_support.hpp"

namespace vault_test {
namespace {

using kestrovan::support::test_seams::AtomicStep;
using kestrovan::support::test_seams::set_atomic_write_probe;

class VaultProtection : public VaultTest {
  protected:
    void SetUp() override {
        VaultTest::SetUp();
        checkpoints_ = std::make_shared<FakeCheckpoints>();
    }
    // With a store the vault starts under system protection, without one under a device key file.
    // The two puts bring the write counter to 2, which a later counter check builds on.
    Vault open_with_records(bool with_store = true) {
        auto vault = open_ok(with_store, with(checkpoints_));
        EXPECT_TRUE(vault.put("a", secret("alpha")));
        EXPECT_TRUE(vault.put("b", std::nullopt));
        return vault;
    }
    static void expect_records(const Vault& vault) {
        EXPECT_EQ(text_of(vault.get("a").value()), "alpha");
        EXPECT_TRUE(vault.contains("b").value());
        EXPECT_EQ(text_of(vault.get("b").value()), "<none>");
    }
    std::shared_ptr<FakeCheckpoints> checkpoints_;
};

TEST_F(VaultProtection, SettingChangingAndRemovingTheMasterPassword) {
    auto vault = open_with_records();
    const std::string system_id = vault.envelope().id;

    // With no password in force the current-password argument is not checked, so "ignored" passes.
    // Store items are filed under the envelope id, and the change makes a new id.
    ASSERT_TRUE(vault.set_password("ignored", std::string_view("first password")));
    EXPECT_EQ(vault.protection(), ProtectionKind::password);
    EXPECT_TRUE(vault.is_unlocked());
    EXPECT_NE(vault.envelope().id, system_id);
    EXPECT_EQ(state_->items.size(), 0u);  // the old device key is gone
    EXPECT_EQ(checkpoints_->clear_calls, 1);
    EXPECT_EQ(envelope_on_disk(), vault.envelope());
    expect_records(vault);

    const auto first = vault.envelope();
    ASSERT_TRUE(vault.set_password("first password", std::string_view("second password")));
    EXPECT_NE(vault.envelope().id, first.id);
    EXPECT_NE(vault.envelope().protection.salt, first.protection.salt);
    EXPECT_EQ(checkpoints_->clear_calls, 2);
    // The vault is already unlocked here, yet unlock still checks the password, so this shows that
    // the replaced one no longer works.
    EXPECT_EQ(vault.unlock("first password").error(), code::authentication_failed);
    ASSERT_TRUE(vault.unlock("second password"));
    expect_records(vault);

    // Passing no new password returns to system protection. The store gets one item under the new
    // id, and no key file appears because a store is available.
    ASSERT_TRUE(vault.set_password("second password", std::nullopt));
    EXPECT_EQ(vault.protection(), ProtectionKind::system);
    EXPECT_EQ(state_->items.size(), 1u);
    EXPECT_EQ(state_->items.count(vault.envelope().id), 1u);
    EXPECT_FALSE(fs::exists(dir_ / device_key_file_name));
    // Two puts and three password changes give 2 + 3 = 5: each change advances the counter once,
    // and the refused unlock adds nothing.
    EXPECT_EQ(vault.write_counter(), 5u);
}

TEST_F(VaultProtection, TheNewVaultOpensAfterEveryChange) {
    {
        // Each block destroys its vault before the next open, so the later checks rest on what
        // reached the disk and the store, not on memory.
        auto vault = open_with_records();
        ASSERT_TRUE(vault.set_password("", std::string_view("the password")));
    }
    {
        auto vault = open_ok();
        ASSERT_TRUE(vault.unlock("the password"));
        expect_records(vault);
        ASSERT_TRUE(vault.set_password("the password", std::nullopt));
    }
    auto vault = open_ok();
    // System protection asks for no password, so the vault is unlocked as soon as it is open.
    EXPECT_TRUE(vault.is_unlocked());
    expect_records(vault);
}

TEST_F(VaultProtection, WithoutAStoreRemovingThePasswordWritesADeviceKey) {
    {
        auto vault = open_with_records(false);
        ASSERT_TRUE(vault.set_password("", std::string_view("the password")));
        EXPECT_FALSE(fs::exists(dir_ / device_key_file_name));
        ASSERT_TRUE(vault.set_password("the password", std::nullopt));
        EXPECT_EQ(vault.protection(), ProtectionKind::device);
    }
    // The file holds the bare key with nothing around it, so its size is exactly key_size.
    EXPECT_EQ(fs::file_size(dir_ / device_key_file_name), key_size);
    auto vault = open_ok(false);
    expect_records(vault);
}

TEST_F(VaultProtection, PasswordRules) {
    auto vault = open_with_records();
    const std::string id = vault.envelope().id;
    // Seven characters are one too few and max_password + 1 is one too many; the last check of
    // this test accepts exactly max_password.
    EXPECT_EQ(vault.set_password("", std::string_view("seven77")).error(), code::password_invalid);
    EXPECT_EQ(vault.set_password("", std::string(max_password + 1, 'x')).error(),
              code::password_invalid);
    EXPECT_EQ(vault.set_password("", std::nullopt).error(), code::password_required);
    // A completed change would have made a new id, so the same id shows that the three refusals
    // left the envelope alone.
    EXPECT_EQ(vault.envelope().id, id);
    // Eight characters of three bytes each.
    ASSERT_TRUE(vault.set_password("", std::string_view("€€€€€€€€")));
    // A wrong current password is reported before a too-short new one.
    EXPECT_EQ(vault.set_password("wrong", std::string_view("short")).error(),
              code::authentication_failed);
    EXPECT_EQ(vault.set_password("€€€€€€€€", std::string_view("short")).error(),
              code::password_invalid);
    // An over-long current password gives password_invalid, while a wrong one of allowed length
    // gives authentication_failed.
    EXPECT_EQ(vault.set_password(std::string(max_password + 1, 'x'), std::nullopt).error(),
              code::password_invalid);
    ASSERT_TRUE(vault.set_password("€€€€€€€€", std::string(max_password, 'x')));
}

TEST_F(VaultProtection, TouchIdReference) {
    auto vault = open_with_records();
    EXPECT_EQ(vault.set_biometric("ref").error(), code::password_required);
    ASSERT_TRUE(vault.set_password("", std::string_view("the password")));

    const std::string id = vault.envelope().id;
    // These baselines separate a biometric change from a password change: it costs one write, but
    // keeps the id and clears no checkpoints.
    const int clears = checkpoints_->clear_calls;
    const auto counter = vault.write_counter();
    auto key = vault.key_for_biometrics("the password");
    ASSERT_TRUE(key);
    EXPECT_EQ(vault.key_for_biometrics("wrong").error(), code::authentication_failed);

    const std::string reference = kestrovan::support::new_uuid_v4();
    ASSERT_TRUE(vault.set_biometric(reference));
    EXPECT_EQ(vault.biometric(), reference);
    EXPECT_EQ(vault.envelope().id, id);
    EXPECT_EQ(checkpoints_->clear_calls, clears);
    EXPECT_EQ(vault.write_counter(), counter + 1);
    EXPECT_EQ(envelope_on_disk().biometric, reference);

    // The key given for Touch ID unlocks the vault.
    ASSERT_TRUE(vault.lock());
    ASSERT_TRUE(vault.unlock_key(key->span()));
    expect_records(vault);

    // Setting the same password again drops the reference under a new id.
    ASSERT_TRUE(vault.set_password("the password", std::string_view("the password")));
    EXPECT_FALSE(vault.biometric().has_value());
    EXPECT_NE(vault.envelope().id, id);
    EXPECT_EQ(vault.key_for_biometrics("the password").value().size(), key_size);
    // Even with an unchanged password the data key is replaced, so a key handed out earlier no
    // longer matches the vault's.
    EXPECT_FALSE(vault.key_for_biometrics("the password").value() == *key);

    // The password given below is the right one, so these refusals come from the locked state
    // alone.
    ASSERT_TRUE(vault.lock());
    EXPECT_EQ(vault.set_biometric(std::nullopt).error(), code::locked);
    EXPECT_EQ(vault.set_password("the password", std::nullopt).error(), code::locked);
    EXPECT_EQ(vault.key_for_biometrics("the password").error(), code::locked);
}

TEST_F(VaultProtection, APendingRestoreBlocksPasswordChangesAndSurvivesRotation) {
    auto vault = open_with_records();
    ASSERT_TRUE(vault.set_password("", std::string_view("the password")));
    auto data_key = vault.verify_password("the password").value();
    Envelope with_restore = vault.envelope();
    // The restore text is sealed under the data key and bound to the envelope id. A rotation
    // changes both, so it has to seal the text again or the text becomes unreadable.
    with_restore.pending_restore =
        seal(data_key.span(), as_bytes("{\"doc\":1}"), aad(with_restore.id, "restore")).value();
    ASSERT_TRUE(vault.persist(with_restore));
    EXPECT_FALSE(vault.has_pending_restore());  // persist writes, it does not install
    { Vault released = std::move(vault); }
    auto reopened = open_ok(true, with(checkpoints_));
    // The pending restore is visible before unlocking; only its content needs the data key.
    ASSERT_TRUE(reopened.has_pending_restore());
    ASSERT_TRUE(reopened.unlock("the password"));
    EXPECT_EQ(reopened.set_password("the password", std::string_view("other password")).error(),
              code::backup_pending);

    // Unlike set_password, rotate_protection is allowed while a restore is pending. Unsealing with
    // the new key and the new id then proves that the text was carried over.
    ASSERT_TRUE(reopened.rotate_protection("the password", std::string_view("other password")));
    const Envelope& now = reopened.envelope();
    auto new_key = reopened.verify_password("other password").value();
    auto text = unseal(new_key.span(), *now.pending_restore, aad(now.id, "restore"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->view(), "{\"doc\":1}");
}

TEST_F(VaultProtection, AStoreThatRefusesTheNewKeyChangesNothing) {
    auto vault = open_with_records();
    ASSERT_TRUE(vault.set_password("", std::string_view("the password")));
    const Envelope before = vault.envelope();
    // The store refuses to create the item, so the change stops with the store's own error and the
    // envelope keeps its password protection in memory and on disk.
    state_->fail_create = code::device_signing_required;
    EXPECT_EQ(vault.set_password("the password", std::nullopt).error(),
              code::device_signing_required);
    EXPECT_EQ(vault.envelope(), before);
    EXPECT_EQ(envelope_on_disk(), before);

    state_->fail_create.clear();
    // Now the store accepts the item but gives back a different key. That is caught before the
    // envelope changes, and the item just created is removed, leaving the store empty.
    state_->return_other_key = true;
    EXPECT_EQ(vault.set_password("the password", std::nullopt).error(), code::device_key_mismatch);
    EXPECT_TRUE(state_->items.empty());
    EXPECT_EQ(vault.envelope(), before);
}

TEST_F(VaultProtection, AFailedEnvelopeWriteKeepsTheOldProtection) {
    auto vault = open_with_records();
    const Envelope before = vault.envelope();
    // A probe that returns false makes that step fail. Failing the rename stops the write at its
    // last moment, when the new envelope is prepared but not yet in place.
    set_atomic_write_probe([](AtomicStep step) { return step != AtomicStep::rename; });
    EXPECT_EQ(vault.set_password("", std::string_view("the password")).error(), code::unavailable);
    EXPECT_EQ(vault.envelope(), before);
    // The old item must outlive the failed change, because the envelope still in force depends on
    // it.
    EXPECT_EQ(state_->items.size(), 1u);
    set_atomic_write_probe({});
    ASSERT_TRUE(vault.set_password("", std::string_view("the password")));

    // Back to system protection: the item made for the new id is removed again.
    set_atomic_write_probe([](AtomicStep step) { return step != AtomicStep::rename; });
    EXPECT_EQ(vault.set_password("the password", std::nullopt).error(), code::unavailable);
    EXPECT_TRUE(state_->items.empty());
    EXPECT_EQ(vault.protection(), ProtectionKind::password);
    set_atomic_write_probe({});
    expect_records(vault);
}

TEST_F(VaultProtection, ADeviceKeyRewrittenBeforeAFailedWriteIsPutBack) {
    auto vault = open_with_records(false);
    const std::string key = slurp(dir_ / device_key_file_name);
    // The device key file is the first write, the envelope the second.
    int writes = 0;
    // Each atomic write passes the create step once, so the count tells which write is running.
    // Only the second one fails, at its rename, when the new device key is already in place; a
    // third write would pass.
    set_atomic_write_probe([&](AtomicStep step) {
        if (step == AtomicStep::create) ++writes;
        return !(writes == 2 && step == AtomicStep::rename);
    });
    EXPECT_EQ(vault.rotate_protection("", std::nullopt).error(), code::unavailable);
    set_atomic_write_probe({});
    EXPECT_EQ(slurp(dir_ / device_key_file_name), key);
    { Vault released = std::move(vault); }
    // Reopening without a store shows that the restored key file still fits the old envelope on
    // disk.
    auto reopened = open_ok(false);
    expect_records(reopened);
}

}  // namespace
}  // namespace vault_test
