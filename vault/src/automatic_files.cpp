// The checkpoint folder: listing, verified loading, the device check, pruning, clearing and
// rebuilding "credentials.vault" from the newest checkpoint that opens here.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kestrovan/support/atomic_file.hpp"
#include "kestrovan/support/uuid.hpp"
#include "kestrovan/vault/backup.hpp"
#include "kestrovan/vault/storage.hpp"
#include "kestrovan/vault/vault.hpp"

namespace kestrovan_vault::automatic {
namespace fs = std::filesystem;
using kestrovan::support::test_seams::reach;

namespace {

// Accepts exactly 20 digits followed by ".snapshot", 29 characters in total. The fixed width makes
// the text order of names equal their numeric order, which files() depends on when it sorts.
bool checkpoint_name(const std::string& name) {
    static constexpr std::string_view suffix = ".snapshot";
    if (name.size() != 20 + suffix.size()) return false;
    if (name.compare(20, suffix.size(), suffix) != 0) return false;
    for (std::size_t i = 0; i < 20; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    return true;
}

// "{prefix}{uuid}{suffix}" with the UUID in any standard text form.
bool named_with_uuid(const std::string& name, std::string_view prefix, std::string_view suffix) {
    // Keeps the length subtraction below from wrapping and the prefix from overlapping the suffix.
    // With "failed-metadata-" (16) and ".vault" (6), a 58-character name leaves 36 for the UUID.
    if (name.size() < prefix.size() + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    auto middle =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return kestrovan::support::canonical_uuid(middle).has_value();
}

Result<bool> path_exists(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return true;
    // Only ENOENT counts as absent. Other failures, such as a denied permission, are returned as
    // errors so that callers don't mistake an unreadable path for a missing one.
    if (errno == ENOENT) return false;
    return fail(file_error(errno));
}

Status remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) return fail(file_error(errno));
    return {};
}

Result<std::uint64_t> size_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail(file_error(errno));
    return static_cast<std::uint64_t>(info.st_size);
}

// Copies `name` from the vault folder into `into` when it exists there.
Status copy_if_present(const fs::path& folder, const fs::path& into, const char* name) {
    auto present = path_exists(folder / name);
    if (!present) return fail(std::move(present).error());
    if (!*present) return {};
    auto bytes = read(folder / name, max_file_size);
    if (!bytes) return fail(std::move(bytes).error());
    return write(into / name, bytes->span());
}

}  // namespace

// Lists the checkpoints in ascending numeric order; a missing folder gives an empty list, not an
// error. prune relies on the order by removing from the front, and recover_files by walking from
// the back.
Result<std::vector<fs::path>> files(const fs::path& folder) {
    const fs::path path = folder / folder_name;
    auto present = path_exists(path);
    if (!present) return fail(std::move(present).error());
    if (!*present) return std::vector<fs::path>{};
    struct stat own {};
    // path_exists follows links, so lstat is needed to see whether the folder is itself a link.
    // One is refused, because prune and clear would otherwise delete files in the place it points
    // to.
    if (::lstat(path.c_str(), &own) != 0) return fail(file_error(errno));
    if (S_ISLNK(own.st_mode)) return fail(code::unavailable);

    std::vector<fs::path> out;
    std::error_code error;
    fs::directory_iterator entries(path, error);
    if (error) return fail(file_error(error.value()));
    for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(error)) {
        if (error) return fail(file_error(error.value()));
        if (!checkpoint_name(it->path().filename().string())) continue;
        // Looks at the entry itself and not at a link's target, so links and directories with a
        // matching name are left out.
        auto status = it->symlink_status(error);
        if (error) return fail(file_error(error.value()));
        if (fs::is_regular_file(status)) out.push_back(it->path());
    }
    // A failed increment turns the iterator into the end iterator and leaves the loop, so the
    // error must be checked again here, or a partial list would pass as complete.
    if (error) return fail(file_error(error.value()));
    std::sort(out.begin(), out.end());
    return out;
}

Result<bool> files_exist(const fs::path& folder) {
    auto listed = files(folder);
    if (!listed) return fail(std::move(listed).error());
    return !listed->empty();
}

// Parses the text, writes the body again with write_body and hashes that result, not the input
// bytes. A file that omits "device" is therefore hashed as if it held "device":null. Each failure
// gives the same invalid code.
Result<Body> verify(std::span<const std::uint8_t> text) {
    auto parsed = read_checkpoint(text);
    if (!parsed) return fail(backup::code::invalid);
    auto canonical = write_body(parsed->body);
    if (!canonical) return fail(backup::code::invalid);
    const Body& body = parsed->body;
    // The checksum length has to be tested before the memcmp below, which reads 32 bytes from it.
    if (body.version != checkpoint_version || body.envelope.version != format_version ||
        !kestrovan::support::canonical_uuid(body.envelope.id) || !body.envelope.pending_restore ||
        parsed->checksum.size() != 32) {
        return fail(backup::code::invalid);
    }
    auto digest = sha256(canonical->span());
    if (std::memcmp(digest.data(), parsed->checksum.data(), digest.size()) != 0) {
        return fail(backup::code::invalid);
    }
    return std::move(parsed->body);
}

Result<Body> load(const fs::path& path) {
    auto bytes = read(path, max_checkpoint_size);
    if (!bytes) return fail(std::move(bytes).error());
    return verify(bytes->span());
}

// Checks whether this device can open the checkpoint, by unsealing the whole chain: protection
// key, data key, records, then the restore document. Errors from the key store are passed on
// unchanged because recover_files tells them apart by their prefix.
Status validate_device(const Body& body, device::DeviceKeyStore* store) {
    const Envelope& envelope = body.envelope;
    SecretBytes key;
    switch (envelope.protection.kind) {
        // Without the password nothing can be unsealed here, so the only check is that no device
        // key is stored beside the envelope.
        case ProtectionKind::password:
            if (body.device) return fail(backup::code::invalid);
            return {};
        case ProtectionKind::system: {
            if (body.device) return fail(backup::code::invalid);
            if (!store) return fail(code::device_unavailable);
            auto loaded = store->load(envelope.id);
            if (!loaded) return fail(std::move(loaded).error());
            key = std::move(loaded).value();
            break;
        }
        case ProtectionKind::device:
            // The size is checked here because the format reader accepts a byte array without
            // comparing its length to key_size.
            if (!body.device || body.device->size() != key_size) return fail(backup::code::invalid);
            key = body.device->clone();
            break;
    }
    // Each unseal names its own label, so a box sealed as "data" cannot pass as "key" or
    // "restore", nor can one from another envelope id.
    auto data_key = unseal(key.span(), envelope.wrapped_key, aad(envelope.id, "key"));
    if (!data_key) return fail(std::move(data_key).error());
    auto plaintext = unseal(data_key->span(), envelope.data, aad(envelope.id, "data"));
    if (!plaintext) return fail(std::move(plaintext).error());
    if (!read_records(plaintext->span())) return fail(backup::code::invalid);
    // verify already demands this field, but the dereference below must also hold for a body that
    // did not come through load.
    if (!envelope.pending_restore) return fail(backup::code::invalid);
    auto document =
        unseal(data_key->span(), *envelope.pending_restore, aad(envelope.id, "restore"));
    if (!document) return fail(std::move(document).error());
    return {};
}

// Removes checkpoints from the lowest number upwards until both the count limit and the byte limit
// are met. An error stops it at once, and files already removed stay removed.
Status prune(const fs::path& folder) {
    auto listed = files(folder);
    if (!listed) return fail(std::move(listed).error());
    std::uint64_t total = 0;
    for (const auto& path : *listed) {
        auto size = size_of(path);
        if (!size) return fail(std::move(size).error());
        total += *size;
    }
    std::size_t remaining = listed->size();
    for (const auto& path : *listed) {
        // Both limits must hold before stopping. If kept_bytes were 8, sizes 5, 3 and 4 would
        // total 12; removing the first leaves 7, which ends the loop if two files are within
        // kept_count.
        if (remaining <= kept_count && total <= kept_bytes) break;
        auto size = size_of(path);
        if (!size) return fail(std::move(size).error());
        reach("prune-remove");
        if (auto removed = remove_file(path); !removed) return removed;
        // The size is read a second time, so it can differ from what was summed. With 10 left in
        // total and a file now at 12, the min gives 0 where plain subtraction would wrap.
        total -= std::min(total, *size);
        --remaining;
    }
    return {};
}

// Removes the checkpoints, then the recovery folders and "failed-metadata-" files left in the
// vault folder. It stops at the first error; a later call lists afresh and carries on with what
// remains. The checkpoint folder itself stays.
Status clear(const fs::path& folder) {
    auto listed = files(folder);
    if (!listed) return fail(std::move(listed).error());
    for (const auto& path : *listed) {
        if (auto removed = remove_file(path); !removed) return removed;
    }
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return fail(file_error(error.value()));
    for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(error)) {
        if (error) return fail(file_error(error.value()));
        const std::string name = it->path().filename().string();
        auto status = it->symlink_status(error);
        if (error) return fail(file_error(error.value()));
        if (named_with_uuid(name, "recovery-", "") && fs::is_directory(status)) {
            // Only these two names are deleted, the same two that recover_files copies in. If the
            // folder holds anything else, rmdir below fails and clear returns that error, leaving
            // the unknown file in place.
            for (const char* inside : {vault_file_name, device_key_file_name}) {
                auto present = path_exists(it->path() / inside);
                if (!present) return fail(std::move(present).error());
                if (*present) {
                    if (auto removed = remove_file(it->path() / inside); !removed) return removed;
                }
            }
            if (::rmdir(it->path().c_str()) != 0) return fail(file_error(errno));
        } else if (named_with_uuid(name, "failed-metadata-", ".vault") &&
                   fs::is_regular_file(status)) {
            if (auto removed = remove_file(it->path()); !removed) return removed;
        }
    }
    if (error) return fail(file_error(error.value()));
    return {};
}

Status write_marker(const fs::path& folder) {
    return write(folder / marker_name, as_bytes("1"));
}

Result<fs::path> make_recovery_folder(const fs::path& folder) {
    fs::path path = folder / ("recovery-" + kestrovan::support::new_uuid_v4());
    if (::mkdir(path.c_str(), 0700) != 0) return fail(file_error(errno));
    // The mode given to mkdir is reduced by the process umask, so chmod sets exactly 0700.
    if (::chmod(path.c_str(), 0700) != 0) return fail(file_error(errno));
    return path;
}

// Tries checkpoints from the highest number down and installs the first that loads and passes
// validate_device. An empty optional means none qualified, and in that case no file has been
// changed.
Result<std::optional<Envelope>> recover_files(const fs::path& folder,
                                              device::DeviceKeyStore* store) {
    auto listed = files(folder);
    if (!listed) return fail(std::move(listed).error());
    for (auto it = listed->rbegin(); it != listed->rend(); ++it) {
        auto body = load(*it);
        if (!body) continue;
        if (auto valid = validate_device(*body, store); !valid) {
            // A device error ends the search instead of falling back to a lower-numbered
            // checkpoint. Nothing has been written at this point, so the call can be repeated once
            // the device key is reachable. Other failures only rule out this one checkpoint.
            if (valid.error().rfind("vault-device-", 0) == 0) return fail(valid.error());
            continue;
        }
        // The text is built and measured before any file is touched, so a failure here leaves the
        // folder as it was.
        auto text = write_envelope(body->envelope);
        if (!text) return fail(code::unavailable);
        if (text->size() > max_file_size) continue;

        reach("recover-folder");
        auto recovery = make_recovery_folder(folder);
        if (!recovery) return fail(std::move(recovery).error());
        reach("recover-copies");
        // The current files are copied before either is overwritten, so whatever was there can
        // still be found in the recovery folder if a later step fails.
        for (const char* name : {vault_file_name, device_key_file_name}) {
            if (auto copied = copy_if_present(folder, *recovery, name); !copied) {
                return fail(copied.error());
            }
        }
        // The device key goes in before the vault file, so the restored vault file is not in place
        // without the key it needs.
        if (body->device) {
            reach("recover-device-key");
            if (auto written = write(folder / device_key_file_name, body->device->span());
                !written) {
                return fail(written.error());
            }
        }
        reach("recover-vault-file");
        if (auto written = write(folder / vault_file_name, as_bytes(*text)); !written) {
            return fail(written.error());
        }
        reach("recover-marker");
        // Written last, so a failure in any earlier step returns without setting the marker.
        if (auto marked = write_marker(folder); !marked) return fail(marked.error());
        return std::optional<Envelope>(std::move(body->envelope));
    }
    return std::optional<Envelope>{};
}

namespace {

class FolderCheckpoints : public Checkpoints {
  public:
    Result<bool> files_exist(const fs::path& folder) override {
        // The namespace qualifier is required: inside the class the bare name finds this member
        // first, and the call would recurse. The same holds for the two forwarding methods below.
        return automatic::files_exist(folder);
    }
    Result<std::optional<Envelope>> recover_files(const fs::path& folder,
                                                  device::DeviceKeyStore* store) override {
        return automatic::recover_files(folder, store);
    }
    Status clear(const fs::path& folder) override { return automatic::clear(folder); }
    Result<bool> repair_unlock(Vault& vault, const SecretBytes& data_key) override {
        return vault.repair_from_checkpoints(data_key);
    }
};

}  // namespace

std::shared_ptr<Checkpoints> folder_checkpoints() {
    static const auto folder = std::make_shared<FolderCheckpoints>();
    return folder;
}

}  // namespace kestrovan_vault::automatic
