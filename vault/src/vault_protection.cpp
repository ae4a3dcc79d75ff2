// Protection changes: every one re-keys the vault under a new id in a single envelope write.
#include <unistd.h>

#include "kestrovan/support/utf8.hpp"
#include "kestrovan/support/uuid.hpp"
#include "kestrovan/vault/storage.hpp"
#include "kestrovan/vault/vault.hpp"

namespace kestrovan_vault {

// Asks for the password again even on an open vault, and returns the data key that verify_password
// unwraps, not the key derived from the password. rotate_protection replaces that data key, so a
// copy handed out here does not open the vault after a protection change.
Result<SecretBytes> Vault::key_for_biometrics(std::string_view password) const {
    if (!data_key_) return fail(code::locked);
    return verify_password(password);
}

// An absent next drops the master password, which only a password vault can do; a new password may
// be set from any protection. If the vault has no password yet, rotate_protection does not look at
// current.
Status Vault::set_password(std::string_view current, std::optional<std::string_view> next) {
    if (!data_key_) return fail(code::locked);
    if (envelope_.pending_restore) return fail(code::backup_pending);
    if (!next && envelope_.protection.kind != ProtectionKind::password) {
        return fail(code::password_required);
    }
    return rotate_protection(current, next);
}

// Sets the reference, or clears it when the argument is absent. The id and keys stay the same, so
// persist leaves the checkpoints alone.
Status Vault::set_biometric(std::optional<std::string> reference) {
    if (!data_key_) return fail(code::locked);
    if (envelope_.protection.kind != ProtectionKind::password) return fail(code::password_required);
    Envelope next = envelope_;
    next.biometric = std::move(reference);
    if (auto persisted = persist(next); !persisted) return persisted;
    envelope_ = std::move(next);
    return {};
}

// Builds the whole new envelope in copy and changes the members only after persist succeeds. With
// next, the wrapping key is derived from the password and a new salt; without it, the wrapping key
// is random and has to be kept in store_ or in the folder.
Status Vault::rotate_protection(std::string_view current, std::optional<std::string_view> next) {
    const ProtectionKind previous = envelope_.protection.kind;
    if (previous == ProtectionKind::password) {
        auto checked = verify_password(current);
        if (!checked) return fail(std::move(checked).error());
    }
    // The upper limit counts bytes and the lower one counts characters: eight "é" are 16 bytes
    // against max_password but 8 characters against the minimum.
    if (next && (next->size() > max_password ||
                 kestrovan::support::count_lead_bytes(*next) < min_new_password_chars)) {
        return fail(code::password_invalid);
    }
    auto data_key = random();
    if (!data_key) return fail(std::move(data_key).error());

    Envelope copy = envelope_;
    copy.id = kestrovan::support::new_uuid_v4();
    // Enrolment rests on the old data key, which is replaced here, so it must be set up again.
    copy.biometric.reset();

    SecretBytes key_encryption_key;
    std::optional<SecretBytes> device_key;
    if (next) {
        std::array<std::uint8_t, salt_size> salt{};
        kestrovan::support::random_bytes(salt);
        auto derived = derive(as_bytes(*next), salt, options_.kdf_cost);
        if (!derived) return fail(std::move(derived).error());
        key_encryption_key = std::move(derived).value();
        copy.protection = Protection::password(salt);
    } else {
        auto fresh = random();
        if (!fresh) return fail(std::move(fresh).error());
        key_encryption_key = fresh->clone();
        device_key = std::move(fresh).value();
        copy.protection = store_ ? Protection::system() : Protection::device();
    }

    auto wrapped = seal(key_encryption_key.span(), data_key->span(), aad(copy.id, "key"));
    if (!wrapped) return fail(std::move(wrapped).error());
    copy.wrapped_key = std::move(wrapped).value();

    if (!records_) return fail(code::locked);
    auto plaintext = write_records(*records_);
    if (!plaintext) return fail(code::unavailable);
    auto data = seal(data_key->span(), plaintext->span(), aad(copy.id, "data"));
    if (!data) return fail(std::move(data).error());
    copy.data = std::move(data).value();

    // set_password refuses a pending restore, but opening a device vault with a store calls this
    // method directly and may carry one. Its box is bound to the old key and id, so it is opened
    // and sealed again.
    if (envelope_.pending_restore) {
        if (!data_key_) return fail(code::locked);
        auto text =
            unseal(data_key_->span(), *envelope_.pending_restore, aad(envelope_.id, "restore"));
        if (!text) return fail(std::move(text).error());
        auto resealed = seal(data_key->span(), text->span(), aad(copy.id, "restore"));
        if (!resealed) return fail(std::move(resealed).error());
        copy.pending_restore = std::move(resealed).value();
    }

    const auto device_file = folder_ / device_key_file_name;
    // A device vault re-keyed without a store replaces "device.key" before the envelope:
    // keep the old key so that a failed envelope write can put it back.
    std::optional<SecretBytes> previous_device_file;
    if (device_key) {
        if (store_) {
            // Kept under the new id, apart from the old id's entry, so the envelope still on disk
            // keeps its own key until it is replaced.
            if (auto stored = create_device_key(*store_, copy.id, device_key->span()); !stored) {
                return stored;
            }
        } else {
            if (previous == ProtectionKind::device) {
                auto kept = read(device_file, key_size);
                if (kept) previous_device_file = std::move(kept).value();
            }
            if (auto written = write(device_file, device_key->span()); !written) return written;
        }
    }

    if (auto persisted = persist(copy); !persisted) {
        if (device_key && store_) (void)store_->remove(copy.id);
        if (previous_device_file) (void)write(device_file, previous_device_file->span());
        return persisted;
    }

    // Only now is the old store key unneeded. This must run before envelope_ is replaced, since it
    // takes the old id from there.
    if (previous == ProtectionKind::system && store_) (void)store_->remove(envelope_.id);
    envelope_ = std::move(copy);
    data_key_ = std::move(data_key).value();
    // With a password or a store the folder's key file has no further use. With neither, it holds
    // the key just written and must stay.
    if (next || store_) ::unlink(device_file.c_str());
    return {};
}

}  // namespace kestrovan_vault
