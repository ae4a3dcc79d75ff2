/*
 * Covers storing and reading records, their limits, failed writes and the locked state of a
 * password vault. An accepted put rewrites the envelope file and advances the write counter; a
 * refused one must leave records, envelope, counter and file as they were. Some tests go beneath
 * the vault's methods, forging a file with chosen records or unsealing one by hand. The later
 * tests share a fixture that leaves a password vault on disk, so they begin with it locked.
 */
#include "vault_test_support.hpp"

namespace vault_test {
namespace {

using kestrovan::support::test_seams::AtomicStep;
using kestrovan::support::test_seams::set_atomic_write_probe;

using VaultRecords = VaultTest;

// Builds the plaintext form of a record map, where a value is an array of byte numbers. For
// example, records_json(2) gives {"r0":[7],"r1":[7]} and records_json(1, 3) gives {"r0":[7,7,7]}.
std::string records_json(std::size_t count, std::size_t value_size = 1) {
    std::string text = "{";
    std::string value = "[";
    for (std::size_t i = 0; i < value_size; ++i) value += i ? ",7" : "7";
    value += "]";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) text += ",";
        text += "\"r" + std::to_string(i) + "\":" + value;
    }
    return text + "}";
}

TEST_F(VaultRecords, PutGetContainsAndClear) {
    {
        auto vault = open_ok();
        // Reading an unknown name succeeds with no value; it is not an error.
        EXPECT_EQ(text_of(vault.get("missing").value()), "<none>");
        ASSERT_TRUE(vault.put("b", secret("two")));
        ASSERT_TRUE(vault.put("a", secret("one")));
        ASSERT_TRUE(vault.put("a", secret("uno")));
        ASSERT_TRUE(vault.put("c", std::nullopt));
        EXPECT_EQ(text_of(vault.get("a").value()), "uno");
        EXPECT_TRUE(vault.contains("c").value());
        EXPECT_EQ(text_of(vault.get("c").value()), "<none>");
        EXPECT_FALSE(vault.contains("d").value());
        // Four puts were accepted. Overwriting "a" and storing the cleared "c" count like the
        // others, while reads do not count.
        EXPECT_EQ(vault.write_counter(), 4u);
        // What is on disk is exactly what is in memory.
        EXPECT_EQ(envelope_on_disk(), vault.envelope());
    }
    auto again = open_ok();
    EXPECT_EQ(text_of(again.get("a").value()), "uno");
    EXPECT_EQ(text_of(again.get("b").value()), "two");
    EXPECT_TRUE(again.contains("c").value());
}

TEST_F(VaultRecords, ClearedRecordsAreWrittenAsNull) {
    {
        auto vault = open_ok(false);
        ASSERT_TRUE(vault.put("gone", std::nullopt));
        ASSERT_TRUE(vault.put("kept", secret("k")));
    }
    // Decrypt the file by hand with the device key to see the plaintext.
    auto envelope = envelope_on_disk();
    auto device_key = read(dir_ / device_key_file_name, key_size).value();
    // Two layers are opened in turn: the device key unwraps the data key, and the data key opens
    // the records. Each box is bound to the envelope id and its own purpose word, so both must
    // match.
    auto data_key =
        unseal(device_key.span(), envelope.wrapped_key, aad(envelope.id, "key")).value();
    auto plaintext = unseal(data_key.span(), envelope.data, aad(envelope.id, "data")).value();
    // A cleared record stays in the map as null instead of being dropped, and 107 is the byte
    // value of "k".
    EXPECT_EQ(plaintext.view(), R"({"gone":null,"kept":[107]})");
}

TEST_F(VaultRecords, NameAndValueLimits) {
    auto vault = open_ok();
    EXPECT_TRUE(vault.put(std::string(128, 'n'), secret("x")));
    EXPECT_EQ(vault.put(std::string(129, 'n'), secret("x")).error(), code::too_large);
    EXPECT_TRUE(vault.put("big", SecretBytes(max_record_value)));
    EXPECT_EQ(vault.put("bigger", SecretBytes(max_record_value + 1)).error(), code::too_large);
    // Only the 128-byte name and the value of exactly max_record_value were written, so the two
    // refusals did not advance the counter.
    EXPECT_EQ(vault.write_counter(), 2u);
    EXPECT_FALSE(vault.contains("bigger").value());
}

TEST_F(VaultRecords, TheRecordCountLimitCountsClearedRecords) {
    // Forging the file gives a map that is already full, without max_records separate puts.
    forge_device_vault(records_json(max_records));
    auto vault = open_ok(false);
    // Replacing or clearing an existing name keeps the count unchanged, so both work on a full
    // map. A new name is refused even with no value, because a cleared record takes a place too.
    EXPECT_TRUE(vault.put("r5", secret("replaced")));
    EXPECT_TRUE(vault.put("r6", std::nullopt));
    EXPECT_EQ(vault.put("new", secret("x")).error(), code::too_large);
    EXPECT_EQ(vault.put("new", std::nullopt).error(), code::too_large);
    EXPECT_EQ(text_of(vault.get("r5").value()), "replaced");
    EXPECT_FALSE(vault.contains("new").value());
}

TEST_F(VaultRecords, StoredMapsOverTheLimitsAreCorrupt) {
    auto checkpoints = std::make_shared<FakeCheckpoints>();
    // The four maps have one record too many, one value a byte too long, a string where a byte
    // array belongs, and an array in place of the outer object.
    for (const std::string& records :
         {records_json(max_records + 1), records_json(1, max_record_value + 1),
          std::string(R"({"a":"text"})"), std::string("[]")}) {
        forge_device_vault(records);
        // A device key vault decrypts its records while opening, so bad content already shows up
        // here and not at the first get.
        EXPECT_EQ(open(false, with(checkpoints)).error(), code::corrupt);
    }
    // A value of exactly the limit and an over-long name are accepted when read.
    forge_device_vault(R"({")" + std::string(300, 'n') + R"(":null})");
    EXPECT_TRUE(open(false));
    forge_device_vault(records_json(1, max_record_value));
    EXPECT_TRUE(open(false));
}

TEST_F(VaultRecords, AFailedPutChangesNothing) {
    auto vault = open_ok();
    ASSERT_TRUE(vault.put("a", secret("old")));
    const Envelope before = vault.envelope();
    const std::string file = slurp(dir_ / vault_file_name);
    // Fails a write at each step in turn, trying both an overwrite and a new name. The new value
    // must not remain in memory after the write fails, or later reads would disagree with the
    // file.
    for (auto failing : {AtomicStep::create, AtomicStep::write, AtomicStep::sync, AtomicStep::close,
                         AtomicStep::rename}) {
        set_atomic_write_probe([failing](AtomicStep step) { return step != failing; });
        EXPECT_EQ(vault.put("a", secret("new")).error(), code::unavailable);
        EXPECT_EQ(vault.put("b", secret("new")).error(), code::unavailable);
        EXPECT_EQ(text_of(vault.get("a").value()), "old");
        EXPECT_FALSE(vault.contains("b").value());
        EXPECT_EQ(vault.envelope(), before);
        EXPECT_EQ(vault.write_counter(), 1u);
        EXPECT_EQ(slurp(dir_ / vault_file_name), file);
        // The exact directory listing also shows that no temporary file is left behind.
        EXPECT_EQ(entries(), (std::set<std::string>{vault_file_name, lock_file_name}));
    }
    set_atomic_write_probe({});
    EXPECT_TRUE(vault.put("b", secret("new")));
    EXPECT_EQ(vault.write_counter(), 2u);
}

TEST_F(VaultRecords, AnInvalidUtf8NameCannotBeWritten) {
    auto vault = open_ok();
    // 0xC3 starts a two-byte UTF-8 sequence, but "(" is not a continuation byte, so the name
    // cannot be encoded. The put that follows shows that the bad name did not stay in the map,
    // where it would spoil later writes.
    EXPECT_EQ(vault.put("\xc3(", secret("x")).error(), code::unavailable);
    EXPECT_FALSE(vault.contains("\xc3(").value());
    EXPECT_TRUE(vault.put("fine", secret("x")));
}

TEST_F(VaultRecords, LockingNeedsAPassword) {
    auto vault = open_ok();
    // Without password protection there is no password to unlock with again, so lock refuses and
    // the vault stays open.
    EXPECT_EQ(vault.lock().error(), code::password_required);
    EXPECT_TRUE(vault.is_unlocked());
    EXPECT_EQ(vault.unlock("x").error(), code::password_required);
    EXPECT_EQ(vault.verify_password("x").error(), code::password_required);
}

class PasswordVault : public VaultTest {
  protected:
    // The local vault is destroyed when this returns, so each test opens the files itself and
    // finds the vault locked.
    void SetUp() override {
        VaultTest::SetUp();
        auto vault = open_ok();
        ASSERT_TRUE(vault.put("a", secret("alpha")));
        ASSERT_TRUE(vault.set_password("", std::string_view(password)));
    }
    static constexpr std::string_view password = "correct horse";
};

TEST_F(PasswordVault, LockAndUnlock) {
    auto vault = open_ok();
    EXPECT_FALSE(vault.is_unlocked());
    EXPECT_EQ(vault.get("a").error(), code::locked);
    EXPECT_EQ(vault.contains("a").error(), code::locked);
    EXPECT_EQ(vault.put("a", secret("x")).error(), code::locked);

    const std::string file = slurp(dir_ / vault_file_name);
    EXPECT_EQ(vault.unlock("wrong horse").error(), code::authentication_failed);
    EXPECT_EQ(vault.unlock(std::string(max_password + 1, 'x')).error(), code::password_invalid);
    // Failed unlock attempts write nothing, so the file stays identical byte for byte.
    EXPECT_EQ(slurp(dir_ / vault_file_name), file);
    EXPECT_FALSE(vault.is_unlocked());

    ASSERT_TRUE(vault.unlock(password));
    EXPECT_EQ(text_of(vault.get("a").value()), "alpha");
    ASSERT_TRUE(vault.put("b", secret("beta")));
    // Unlocking again decrypts the records from the envelope in memory.
    fs::remove(dir_ / vault_file_name);
    ASSERT_TRUE(vault.unlock(password));
    EXPECT_EQ(text_of(vault.get("b").value()), "beta");

    ASSERT_TRUE(vault.lock());
    EXPECT_FALSE(vault.is_unlocked());
    EXPECT_EQ(vault.get("a").error(), code::locked);
}

TEST_F(PasswordVault, VerifyPasswordGivesTheDataKeyWithoutUnlocking) {
    auto vault = open_ok();
    auto key = vault.verify_password(password);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), key_size);
    EXPECT_FALSE(vault.is_unlocked());
    EXPECT_EQ(vault.verify_password("nope").error(), code::authentication_failed);
    // The key opens the vault, as a Touch ID unlock would use it.
    ASSERT_TRUE(vault.unlock_key(key->span()));
    EXPECT_EQ(text_of(vault.get("a").value()), "alpha");
    // A key of the wrong length is refused as unavailable, while a full-length key that does not
    // fit gives authentication_failed. Neither refusal locks a vault that is already unlocked.
    EXPECT_EQ(vault.unlock_key(key->span().first(16)).error(), code::unavailable);
    auto other = kestrovan_vault::random().value();
    EXPECT_EQ(vault.unlock_key(other.span()).error(), code::authentication_failed);
    EXPECT_TRUE(vault.is_unlocked());
}

TEST_F(PasswordVault, ADamagedRecordsBoxGoesToTheUnlockRepair) {
    Envelope damaged = envelope_on_disk();
    // Flipping one bit breaks the authentication of the records box but leaves the wrapped key
    // intact, so the right password still yields the data key.
    damaged.data.bytes[3] ^= 1;
    spit(dir_ / vault_file_name, write_envelope(damaged).value());
    auto checkpoints = std::make_shared<FakeCheckpoints>();
    auto vault = open(true, with(checkpoints));
    // Opening succeeds because a password vault does not decrypt its records until it is unlocked.
    ASSERT_TRUE(vault);
    EXPECT_EQ(vault->unlock("wrong horse").error(), code::authentication_failed);
    // The repair is reached only after the password has proved right. A wrong password stops
    // earlier, so both cases return the same error and only the call count tells them apart.
    EXPECT_EQ(checkpoints->repair_calls, 0);
    EXPECT_EQ(vault->unlock(password).error(), code::authentication_failed);
    EXPECT_EQ(checkpoints->repair_calls, 1);
    EXPECT_FALSE(vault->is_unlocked());
}

TEST_F(PasswordVault, UnlockAtTheStandardCost) {
    // The vault of this fixture was keyed at test cost; key a new one at the real cost.
    {
        auto vault = open_ok(true, fast());
        ASSERT_TRUE(vault.unlock(password));
        // No options are passed here, so the default key cost applies; the separate directory
        // keeps this vault apart from the fixture's.
        auto standard = Vault::open_with_device_store(root_ / "standard", store());
        ASSERT_TRUE(standard);
        ASSERT_TRUE(standard->set_password("", std::string_view(password)));
    }
    auto vault = Vault::open_with_device_store(root_ / "standard", store());
    ASSERT_TRUE(vault);
    EXPECT_EQ(vault->unlock("wrong").error(), code::authentication_failed);
    EXPECT_TRUE(vault->unlock(password));
}

}  // namespace
}  // namespace vault_test
