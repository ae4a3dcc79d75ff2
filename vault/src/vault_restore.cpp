// Backups seen from the vault: exporting every record with the page's document, replacing
// the records by a snapshot with its document left as the pending restore, and the page's
// collection of that document.
#include "json_write.hpp"
#include "kestrovan/support/utf8.hpp"
#include "kestrovan/vault/storage.hpp"
#include "kestrovan/vault/vault.hpp"

namespace kestrovan_vault {
using kestrovan::support::SecretString;

// The archive is sealed with its own password, which need not be the master password, so a vault
// without one can be exported too. Values are cloned because the open vault goes on using its
// records.
Result<std::string> Vault::export_backup(SecretString metadata, std::string_view password) const {
    if (!data_key_) return fail(code::locked);
    if (password.size() > max_password ||
        kestrovan::support::count_lead_bytes(password) < min_new_password_chars) {
        return fail(code::password_invalid);
    }
    if (metadata.size() > backup::max_metadata) return fail(backup::code::too_large);
    if (!records_) return fail(code::locked);
    backup::Snapshot snapshot{std::move(metadata), {}};
    for (const auto& [name, value] : *records_) {
        snapshot.records.emplace(name, value ? std::optional<SecretBytes>(value->clone())
                                             : std::optional<SecretBytes>());
    }
    return backup::seal_archive(snapshot, password, options_.kdf_cost);
}

// Replaces all current records; nothing is merged. The records and the page's document go into one
// envelope write, so the file never shows one without the other. Key and id are unchanged, so
// protection stays as it is and persist keeps the checkpoints.
Status Vault::restore_backup(backup::Snapshot snapshot) {
    if (!data_key_) return fail(code::locked);
    Envelope copy = envelope_;
    auto plaintext = write_records(snapshot.records);
    if (!plaintext) return fail(code::unavailable);
    auto data = seal(data_key_->span(), plaintext->span(), aad(envelope_.id, "data"));
    if (!data) return fail(std::move(data).error());
    // The "restore" label differs from the "data" label of the records box, so neither box opens
    // in place of the other.
    auto pending = seal(data_key_->span(), snapshot.metadata.span(), aad(envelope_.id, "restore"));
    if (!pending) return fail(std::move(pending).error());
    copy.data = std::move(data).value();
    copy.pending_restore = std::move(pending).value();
    if (auto persisted = persist(copy); !persisted) return persisted;
    envelope_ = std::move(copy);
    records_ = std::move(snapshot.records);
    return {};
}

// Reading does not consume the document: it is returned on each call until finish_restore drops
// it, so a page interrupted midway can ask again.
Result<std::optional<SecretString>> Vault::pending_restore() const {
    if (!data_key_) return fail(code::locked);
    if (!envelope_.pending_restore) return std::optional<SecretString>{};
    auto text = unseal(data_key_->span(), *envelope_.pending_restore, aad(envelope_.id, "restore"));
    if (!text) return fail(std::move(text).error());
    if (!kestrovan::support::is_valid_utf8(text->view())) return fail(backup::code::invalid);
    return std::optional<SecretString>(SecretString(text->view()));
}

// To be called once the page has taken over the document. Until then set_password answers
// backup_pending. With nothing pending it still rewrites the envelope and succeeds.
Status Vault::finish_restore() {
    if (!data_key_) return fail(code::locked);
    Envelope copy = envelope_;
    copy.pending_restore.reset();
    if (auto persisted = persist(copy); !persisted) return persisted;
    envelope_ = std::move(copy);
    return {};
}

}  // namespace kestrovan_vault
