// The vault's side of automatic checkpoints: writing one from the page's data document,
// the status, and the two repairs that restore a checkpoint of this vault's own id (the
// page's lost storage, and records that no longer open with the right password).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "json_write.hpp"
#include "kestrovan/support/atomic_file.hpp"
#include "kestrovan/support/utf8.hpp"
#include "kestrovan/support/uuid.hpp"
#include "kestrovan/vault/storage.hpp"
#include "kestrovan/vault/vault.hpp"

namespace kestrovan_vault {
namespace fs = std::filesystem;
using kestrovan::support::SecretString;
using kestrovan::support::test_seams::reach;

namespace {

// Writes the names as a JSON array for hashing. Order counts: the same names in another order give
// another text and so another hash.
Result<std::string> names_json(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ',';
        if (!json_write::put_string(out, names[i])) return fail(code::unavailable);
    }
    out += ']';
    return out;
}

// The sequence number of a checkpoint path: its 20 leading digits; 0 past 64 bits.
std::uint64_t sequence_of(const fs::path& path) {
    const std::string name = path.filename().string();
    std::uint64_t value = 0;
    // The name must have at least 20 characters, all digits, as checkpoint_file_name() makes them;
    // neither is checked here.
    for (std::size_t i = 0; i < 20; ++i) {
        auto digit = static_cast<std::uint64_t>(name[i] - '0');
        // Tests before multiplying, so the product cannot wrap. After 1844674407370955161 a digit
        // of 5 still fits and gives UINT64_MAX, while a 6 returns 0.
        if (value > (UINT64_MAX - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

// Pads to 20 digits, the most a 64-bit number can have, so the subtraction cannot go below zero
// and names sort in number order: 7 becomes nineteen zeros, then "7.snapshot".
std::string checkpoint_file_name(std::uint64_t number) {
    std::string digits = std::to_string(number);
    return std::string(20 - digits.size(), '0') + digits + ".snapshot";
}

// Identity of a file as far as its metadata tells: inode, size and modification time.
struct FileStamp {
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
};
std::optional<FileStamp> stamp_of(const fs::path& path) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link, like a folder, has no stamp.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return FileStamp{
        static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_size),
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// A checkpoint of this vault whose records and document open with `data_key`.
struct Opened {
    RecordMap records;
    SecretString document;
};
// Opens both sealed parts of a checkpoint, or returns nothing if either fails. The labels "data"
// and "restore" and the envelope's id must match those used when sealing; automatic_checkpoint()
// seals the document under "restore".
std::optional<Opened> open_with(const automatic::Body& body, std::span<const std::uint8_t> key) {
    const Envelope& envelope = body.envelope;
    auto plaintext = unseal(key, envelope.data, aad(envelope.id, "data"));
    if (!plaintext) return std::nullopt;
    auto records = read_records(plaintext->span());
    if (!records || !envelope.pending_restore) return std::nullopt;
    auto document = unseal(key, *envelope.pending_restore, aad(envelope.id, "restore"));
    if (!document || !kestrovan::support::is_valid_utf8(document->view())) return std::nullopt;
    return Opened{std::move(records).value(), SecretString(document->view())};
}

}  // namespace

// Writes the vault's state and the page's document as the next numbered checkpoint, unless the
// newest one came from the same input. The steps are: limits, hash of the input, comparison,
// sealing, checks of the finished text, then the file and the pruning. Nothing is written to disk
// for the new checkpoint until its text is complete and within size.
Status Vault::automatic_checkpoint(std::string_view document,
                                   const std::vector<std::string>& present) {
    if (!data_key_) return fail(code::locked);
    // A checkpoint carries the document in the envelope's pending_restore, so that place must be
    // free.
    if (envelope_.pending_restore) return fail(code::backup_pending);
    if (document.size() > automatic::max_document || present.size() > automatic::max_present) {
        return fail(backup::code::too_large);
    }
    for (const auto& name : present) {
        if (name.size() > automatic::max_present_name) return fail(backup::code::too_large);
    }

    auto envelope_text = write_envelope(envelope_);
    auto present_text = names_json(present);
    if (!envelope_text || !present_text) return fail(code::unavailable);
    // Hashes the input before the document is sealed, so the same envelope, document and names
    // give the same value on a later call. It is stored in the checkpoint as its source.
    const auto source =
        sha256({as_bytes(*envelope_text), as_bytes(document), as_bytes(*present_text)});

    auto listed = automatic::files(folder_);
    if (!listed) return fail(std::move(listed).error());
    if (!listed->empty()) {
        // The file this vault wrote last, unchanged since, needs no second reading.
        const auto stamp = stamp_of(listed->back());
        const bool known = last_checkpoint_ && stamp && last_checkpoint_->path == listed->back() &&
                           last_checkpoint_->inode == stamp->inode &&
                           last_checkpoint_->size == stamp->size &&
                           last_checkpoint_->modified_ns == stamp->modified_ns;
        // When the stamp matches, the remembered hash settles the question and a different one
        // goes straight on to writing. Otherwise the file is loaded to compare its stored source;
        // one that fails to load does not stop a new checkpoint.
        if (known) {
            if (last_checkpoint_->source == source) return automatic::prune(folder_);
        } else {
            auto newest = automatic::load(listed->back());
            // The sizes are compared first so that memcmp cannot read past a stored source of
            // another length.
            if (newest && newest->source.size() == source.size() &&
                std::memcmp(newest->source.data(), source.data(), source.size()) == 0) {
                return automatic::prune(folder_);
            }
        }
    }

    automatic::Body body;
    // Works on a copy: the sealed document goes into the checkpoint's envelope, and the vault's
    // own envelope_ keeps no pending restore.
    body.envelope = envelope_;
    auto sealed = seal(data_key_->span(), as_bytes(document), aad(envelope_.id, "restore"));
    if (!sealed) return fail(std::move(sealed).error());
    body.envelope.pending_restore = std::move(sealed).value();

    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 would turn into a huge number in the unsigned cast below.
    if (now.count() < 0) return fail(code::unavailable);
    body.created = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    if (envelope_.protection.kind == ProtectionKind::device) {
        auto key = read(folder_ / device_key_file_name, key_size);
        if (!key) return fail(std::move(key).error());
        body.device = std::move(key).value();
    }
    body.source.assign(source.begin(), source.end());
    body.present = present;

    if (auto valid = automatic::validate_device(body, store_.get()); !valid) return valid;
    auto text = automatic::write_checkpoint(body);
    if (!text) return fail(code::unavailable);
    if (text->size() > automatic::max_checkpoint_size) return fail(backup::code::too_large);

    const fs::path into = folder_ / automatic::folder_name;
    std::error_code error;
    fs::create_directories(into, error);
    if (error) return fail(file_error(error.value()));
    // Also tightens a folder that already existed, which create_directories leaves as it is.
    if (::chmod(into.c_str(), 0700) != 0) return fail(file_error(errno));

    std::uint64_t number = 1;
    if (!listed->empty()) {
        const std::uint64_t newest = sequence_of(listed->back());
        // There is no next number after the largest one; adding 1 would wrap to 0.
        if (newest == UINT64_MAX) return fail(code::unavailable);
        number = newest + 1;
    }
    reach("checkpoint-write");
    const fs::path written_path = into / checkpoint_file_name(number);
    // Forgotten before the write, so that after a failure the next call reads the newest file
    // instead of relying on an old stamp.
    last_checkpoint_.reset();
    if (auto written = write(written_path, text->span()); !written) return written;
    // Without a stamp the checkpoint still stands; the next call just has to load it.
    if (auto stamp = stamp_of(written_path)) {
        last_checkpoint_ =
            WrittenCheckpoint{written_path, stamp->inode, stamp->size, stamp->modified_ns, source};
    }
    reach("checkpoint-prune");
    // Pruning comes after the new file is in place. Its error is returned as this call's result
    // even though the checkpoint has been written.
    return automatic::prune(folder_);
}

Result<automatic::AutomaticStatus> Vault::automatic_status() const {
    if (!data_key_) return fail(code::locked);
    auto listed = automatic::files(folder_);
    if (!listed) return fail(std::move(listed).error());
    automatic::AutomaticStatus status;
    for (const auto& path : *listed) {
        auto body = automatic::load(path);
        // A file that does not load is neither counted nor reported. latest ends up as the
        // creation time of the last one in the list that does load.
        if (!body) continue;
        ++status.count;
        status.latest = body->created;
    }
    struct stat info {};
    if (::stat((folder_ / automatic::marker_name).c_str(), &info) == 0) {
        status.recovered = true;
    } else if (errno != ENOENT) {
        return fail(file_error(errno));
    }
    return status;
}

// Tells whether a name now missing was present at the last checkpoint. The search runs from the
// newest file back, and the first that loads and has this vault's id decides alone: if it lists a
// and b, missing b gives true and missing c gives false, whatever older ones list.
Result<bool> Vault::automatic_metadata_missing(const std::vector<std::string>& missing) const {
    if (!data_key_) return fail(code::locked);
    auto listed = automatic::files(folder_);
    if (!listed) return fail(std::move(listed).error());
    for (auto it = listed->rbegin(); it != listed->rend(); ++it) {
        auto body = automatic::load(*it);
        if (!body || body->envelope.id != envelope_.id) continue;
        for (const auto& name : body->present) {
            if (std::find(missing.begin(), missing.end(), name) != missing.end()) return true;
        }
        return false;
    }
    return false;
}

// Restores the page's document, and the records with it, from the newest usable checkpoint of this
// vault. With invalid set, any checkpoint that opens will do; otherwise it must also list one of
// the missing names. True means restored, false that there was nothing to recover.
Result<bool> Vault::automatic_recover_metadata(bool invalid,
                                               const std::vector<std::string>& missing,
                                               std::string_view damaged) {
    if (!data_key_) return fail(code::locked);
    if (envelope_.pending_restore) return fail(code::backup_pending);
    auto listed = automatic::files(folder_);
    if (!listed) return fail(std::move(listed).error());
    for (auto it = listed->rbegin(); it != listed->rend(); ++it) {
        auto body = automatic::load(*it);
        if (!body || body->envelope.id != envelope_.id) continue;
        if (!invalid) {
            bool held = false;
            for (const auto& name : body->present) {
                held = held || std::find(missing.begin(), missing.end(), name) != missing.end();
            }
            // Ends the search instead of trying older files: the names were already absent at this
            // checkpoint, so they count as not lost.
            if (!held) return false;
        }
        auto opened = open_with(*body, data_key_->span());
        if (!opened) continue;

        // The damaged text is sealed with the vault's key and saved before the restore replaces
        // anything. If that fails, the restore is not begun.
        auto set_aside =
            seal(data_key_->span(), as_bytes(damaged), aad(envelope_.id, "failed-metadata"));
        if (!set_aside) return fail(std::move(set_aside).error());
        auto text = write_sealed(*set_aside);
        if (!text) return fail(code::unavailable);
        const auto path =
            folder_ / ("failed-metadata-" + kestrovan::support::new_uuid_v4() + ".vault");
        if (auto written = write(path, as_bytes(*text)); !written) return fail(written.error());
        backup::Snapshot snapshot{std::move(opened->document), std::move(opened->records)};
        if (auto restored = restore_backup(std::move(snapshot)); !restored) {
            return fail(restored.error());
        }
        // Marked only after the restore succeeded; automatic_status() reports the marker as
        // recovered.
        if (auto marked = automatic::write_marker(folder_); !marked) return fail(marked.error());
        return true;
    }
    // Invalid storage with no usable checkpoint is an error, while merely missing names are then
    // taken as nothing to repair.
    if (invalid) return fail(backup::code::no_valid_copy);
    return false;
}

// Replaces records that do not open by those of the newest checkpoint that does open with
// data_key. The key is passed in because data_key_ is set only once such a checkpoint is found.
// False means none was found, and nothing has been changed.
Result<bool> Vault::repair_from_checkpoints(const SecretBytes& data_key) {
    auto listed = automatic::files(folder_);
    if (!listed) return fail(std::move(listed).error());
    for (auto it = listed->rbegin(); it != listed->rend(); ++it) {
        auto body = automatic::load(*it);
        if (!body || body->envelope.id != envelope_.id) continue;
        auto opened = open_with(*body, data_key.span());
        if (!opened) continue;

        auto recovery = automatic::make_recovery_folder(folder_);
        if (!recovery) return fail(std::move(recovery).error());
        // The current vault file is copied into the recovery folder before the restore; if it
        // cannot be read or copied, the repair stops with the vault file as it was.
        auto current = read(folder_ / vault_file_name, max_file_size);
        if (!current) return fail(std::move(current).error());
        if (auto copied = write(*recovery / vault_file_name, current->span()); !copied) {
            return fail(copied.error());
        }
        data_key_.emplace(data_key.span());
        backup::Snapshot snapshot{std::move(opened->document), std::move(opened->records)};
        if (auto restored = restore_backup(std::move(snapshot)); !restored) {
            // Undoes the emplace above and drops the records, so after a failed restore the other
            // methods here report the vault as locked.
            data_key_.reset();
            records_.reset();
            return fail(restored.error());
        }
        // The restore is already done at this point: if the marker cannot be written, the error is
        // returned but the key stays set.
        if (auto marked = automatic::write_marker(folder_); !marked) return fail(marked.error());
        return true;
    }
    return false;
}

}  // namespace kestrovan_vault
