// Records by name, the envelope write, and locking and unlocking with the master password.
#include "kestrovan/vault/storage.hpp"
#include "kestrovan/vault/vault.hpp"

namespace kestrovan_vault {

// Checks everything before touching the members, so a failed attempt leaves the vault's state as
// it was. The size limits match those in put. automatic_unlock and unlock both end here, each with
// a data key it has already unwrapped.
Status Vault::unlock_key(std::span<const std::uint8_t> data_key) {
    auto plaintext = unseal(data_key, envelope_.data, aad(envelope_.id, "data"));
    if (!plaintext) return fail(std::move(plaintext).error());
    auto records = read_records(plaintext->span());
    if (!records) return fail(code::corrupt);
    if (records->size() > max_records) return fail(code::corrupt);
    for (const auto& [name, value] : *records) {
        if (value && value->size() > max_record_value) return fail(code::corrupt);
    }
    data_key_.emplace(data_key);
    records_ = std::move(records).value();
    return {};
}

// A record stored without a value and a name that is absent both give an empty optional here;
// contains tells them apart. The caller gets a clone, so the map keeps its own copy.
Result<std::optional<SecretBytes>> Vault::get(std::string_view name) const {
    if (!data_key_ || !records_) return fail(code::locked);
    auto found = records_->find(name);
    if (found == records_->end() || !found->second) return std::optional<SecretBytes>{};
    return std::optional<SecretBytes>(found->second->clone());
}

Result<bool> Vault::contains(std::string_view name) const {
    if (!data_key_ || !records_) return fail(code::locked);
    return records_->find(name) != records_->end();
}

// Seals all records again and rewrites the envelope on each call, so the cost grows with the whole
// vault, not with the one value. An absent value still stores the name.
Status Vault::put(std::string_view name, std::optional<SecretBytes> value) {
    if (!data_key_) return fail(code::locked);
    if (name.size() > max_record_name) return fail(code::too_large);
    if (value && value->size() > max_record_value) return fail(code::too_large);
    if (!records_) return fail(code::locked);
    auto found = records_->find(name);
    // The limit applies to new names only: with max_records entries, replacing an existing value
    // still works.
    if (found == records_->end() && records_->size() >= max_records) {
        return fail(code::too_large);
    }

    // The value goes into the map only for the write and comes out again unless the write
    // succeeded, which spares a copy of every other record.
    struct Change {
        // These members hold what the destructor needs to undo the change on any early return
        // below: erase a slot that was added, or move the former value back into one that existed.
        RecordMap& records;
        RecordMap::iterator slot;
        bool inserted;
        std::optional<SecretBytes> previous;
        bool committed = false;
        ~Change() {
            if (committed) return;
            if (inserted) {
                records.erase(slot);
            } else {
                slot->second = std::move(previous);
            }
        }
    };
    bool inserted = found == records_->end();
    if (inserted) found = records_->emplace(std::string(name), std::nullopt).first;
    // Must be set up before the new value is assigned, because it takes the former value out of
    // the slot.
    Change change{*records_, found, inserted, std::move(found->second)};
    found->second = std::move(value);

    auto plaintext = write_records(*records_);
    if (!plaintext) return fail(code::unavailable);
    auto box = seal(data_key_->span(), plaintext->span(), aad(envelope_.id, "data"));
    if (!box) return fail(std::move(box).error());
    // Built field by field rather than copied from envelope_, which avoids copying the old data
    // box only to replace it.
    Envelope next{envelope_.version,        envelope_.id,           envelope_.protection,
                  envelope_.wrapped_key,    std::move(box).value(), envelope_.biometric,
                  envelope_.pending_restore};
    if (auto persisted = persist(next); !persisted) return persisted;
    envelope_ = std::move(next);
    change.committed = true;
    return {};
}

// Writes next but leaves envelope_ to the caller, who assigns it after success; the id comparison
// relies on envelope_ still being the old one.
Status Vault::persist(const Envelope& next) {
    // A new id comes with new keys, so checkpoints made under the old id no longer fit. If they
    // cannot be cleared, the envelope is not written.
    if (next.id != envelope_.id) {
        if (auto cleared = options_.checkpoints->clear(folder_); !cleared) return cleared;
    }
    auto text = write_envelope(next);
    if (!text) return fail(code::unavailable);
    if (auto written = write(folder_ / vault_file_name, as_bytes(*text)); !written) return written;
    ++write_counter_;
    return {};
}

// Other protections have no password to unlock with again, so they are refused. The envelope stays
// in memory, since unlock needs its salt and boxes.
Status Vault::lock() {
    if (envelope_.protection.kind != ProtectionKind::password) return fail(code::password_required);
    data_key_.reset();
    records_.reset();
    return {};
}

// Proves the password by unwrapping the data key with the key derived from it; there is no
// separate password hash to compare. It changes no member, so it also serves on an open vault.
Result<SecretBytes> Vault::verify_password(std::string_view password) const {
    if (envelope_.protection.kind != ProtectionKind::password) return fail(code::password_required);
    auto key_encryption_key =
        derive(as_bytes(password), envelope_.protection.salt, options_.kdf_cost);
    if (!key_encryption_key) return key_encryption_key;
    auto data_key =
        unseal(key_encryption_key->span(), envelope_.wrapped_key, aad(envelope_.id, "key"));
    if (!data_key) return data_key;
    if (data_key->size() != key_size) return fail(code::corrupt);
    return data_key;
}

Status Vault::unlock(std::string_view password) {
    auto data_key = verify_password(password);
    if (!data_key) return fail(std::move(data_key).error());
    auto unlocked = unlock_key(data_key->span());
    if (unlocked) return unlocked;
    const std::string& error = unlocked.error();
    // Only damage to the records is worth a repair. A wrong password has already returned above,
    // so it never reaches the checkpoints.
    if (error != code::corrupt && error != code::authentication_failed) return unlocked;
    // The password was right but the records box is damaged.
    auto repaired = options_.checkpoints->repair_unlock(*this, *data_key);
    if (!repaired) return fail(std::move(repaired).error());
    // No checkpoint helped, so the caller gets the error of the first attempt.
    if (!*repaired) return unlocked;
    return {};
}

}  // namespace kestrovan_vault
