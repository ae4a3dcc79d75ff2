// Opening a vault folder: lock, read or create the envelope, repair from checkpoints,
// unlock automatically without a master password, convert old device-protected vaults.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kestrovan/support/private_tree.hpp"
#include "kestrovan/support/uuid.hpp"
#include "kestrovan/vault/storage.hpp"
#include "kestrovan/vault/vault.hpp"

namespace kestrovan_vault {
namespace fs = std::filesystem;

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

Status prepare_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail(file_error(error.value()));
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return fail(file_error(errno));
    if (S_ISLNK(info.st_mode)) return fail(code::unavailable);
    if (!S_ISDIR(info.st_mode)) return fail(file_error(ENOTDIR));
    // Files too: a folder that was once open to others may hold a vault file they can read.
    auto made = kestrovan::support::make_private(folder);
    if (made) return {};
    if (made.error().kind == kestrovan::support::TreeFault::Kind::foreign_owner)
        return fail(file_error(EPERM));
    return fail(file_error(made.error().error_number));
}

Result<FolderLock> take_lock(const fs::path& folder) {
    fs::path path = folder / lock_file_name;
    // Never waits on a FIFO or device named like the lock file; only a regular file serves.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                    0600);
    if (fd < 0) return fail(errno == ELOOP ? std::string(code::unavailable) : file_error(errno));
    FolderLock lock(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(file_error(errno));
    if (!S_ISREG(info.st_mode)) return fail(code::unavailable);
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        return fail(errno == EWOULDBLOCK ? std::string(code::in_use) : file_error(errno));
    }
    return lock;
}

Result<bool> vault_file_exists(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return true;
    if (errno == ENOENT) return false;  // also a link to a missing target
    return fail(file_error(errno));
}

// Reads the envelope; a file that is no envelope is told apart from a newer format.
Result<Envelope> load_envelope(const fs::path& path) {
    auto bytes = read(path, max_file_size);
    if (!bytes) return fail(std::move(bytes).error());
    auto envelope = read_envelope(bytes->span());
    if (!envelope) {
        auto probe = read_format_version(bytes->span());
        if (probe && probe->version != format_version) return fail(code::unsupported_format);
        return fail(code::corrupt);
    }
    if (envelope->version != format_version) return fail(code::unsupported_format);
    if (!kestrovan::support::canonical_uuid(envelope->id)) return fail(code::corrupt);
    return envelope;
}

// The device key of a new vault kept in the folder: one that a first creation cut short
// left there is taken over, never replaced.
Result<SecretBytes> folder_device_key(const fs::path& folder, SecretBytes fresh, bool resume) {
    const fs::path path = folder / device_key_file_name;
    if (resume) {
        auto left = read(path, key_size);
        if (left) {
            if (left->size() != key_size) return fail(code::corrupt);
            return left;
        }
        if (left.error() != code::file_missing) return left;
    }
    if (auto written = write(path, fresh.span()); !written) return fail(written.error());
    return fresh;
}

Result<Envelope> create_vault(const fs::path& folder, device::DeviceKeyStore* store, bool resume) {
    auto data_key = random();
    auto device_key = random();
    if (!data_key || !device_key) return fail(code::unavailable);
    if (!store) {
        auto kept = folder_device_key(folder, std::move(device_key).value(), resume);
        if (!kept) return fail(std::move(kept).error());
        device_key = std::move(kept);
    }
    Envelope envelope;
    envelope.id = kestrovan::support::new_uuid_v4();
    envelope.protection = store ? Protection::system() : Protection::device();
    auto wrapped = seal(device_key->span(), data_key->span(), aad(envelope.id, "key"));
    if (!wrapped) return fail(std::move(wrapped).error());
    auto data = seal(data_key->span(), as_bytes("{}"), aad(envelope.id, "data"));
    if (!data) return fail(std::move(data).error());
    envelope.wrapped_key = std::move(wrapped).value();
    envelope.data = std::move(data).value();

    if (store) {
        if (auto stored = create_device_key(*store, envelope.id, device_key->span()); !stored) {
            return fail(stored.error());
        }
    }
    auto text = write_envelope(envelope);
    Status written =
        text ? write(folder / vault_file_name, as_bytes(*text)) : Status(fail(code::unavailable));
    if (!written) {
        if (store) (void)store->remove(envelope.id);
        return fail(written.error());
    }
    return envelope;
}

// Whether the folder shows that a vault lived here: its device key, a recovery folder or the
// recovery marker. A missing vault file beside these is a lost vault, not a first start. A
// lock file alone is no such sign: it is made before anything else, and a vault whose key
// is kept in the key store leaves nothing there that a new vault could take over.
Result<bool> earlier_vault_signs(const fs::path& folder) {
    for (const char* name : {device_key_file_name, automatic::marker_name}) {
        struct stat info {};
        if (::lstat((folder / name).c_str(), &info) == 0) return true;
        if (errno != ENOENT) return fail(file_error(errno));
    }
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().rfind("recovery-", 0) == 0) return true;
    }
    if (error) return fail(file_error(error.value()));
    return false;
}

bool repairable_at_open(const std::string& error) {
    return error == code::authentication_failed || error == code::file_missing ||
           error == code::corrupt;
}

}  // namespace

Vault::Vault(fs::path folder, Envelope envelope, FolderLock lock,
             std::unique_ptr<device::DeviceKeyStore> store, OpenOptions options)
    : folder_(std::move(folder)),
      envelope_(std::move(envelope)),
      lock_(std::move(lock)),
      store_(std::move(store)),
      options_(std::move(options)) {}

Result<Vault> Vault::open_with_device_store(const fs::path& folder,
                                            std::unique_ptr<device::DeviceKeyStore> store,
                                            OpenOptions options) {
    if (!options.checkpoints) options.checkpoints = automatic::folder_checkpoints();
    auto& checkpoints = *options.checkpoints;
    if (auto prepared = prepare_folder(folder); !prepared) return fail(prepared.error());
    const fs::path vault_path = folder / vault_file_name;
    const fs::path marker = folder / creation_marker_name;
    auto lock = take_lock(folder);
    if (!lock) return fail(std::move(lock).error());

    auto exists = vault_file_exists(vault_path);
    if (!exists) return fail(std::move(exists).error());

    std::optional<Envelope> envelope;
    if (!*exists) {
        auto any = checkpoints.files_exist(folder);
        if (!any) return fail(std::move(any).error());
        if (*any) {
            auto recovered = checkpoints.recover_files(folder, store.get());
            if (!recovered) return fail(std::move(recovered).error());
            if (!*recovered) return fail(code::backup_recovery_failed);
            envelope = std::move(**recovered);
        } else {
            struct stat marker_info {};
            const bool resume = ::lstat(marker.c_str(), &marker_info) == 0;
            if (!resume) {
                auto signs = earlier_vault_signs(folder);
                if (!signs) return fail(std::move(signs).error());
                // Keep everything there and say the vault is missing rather than start afresh.
                if (*signs) return fail(code::file_missing);
                // Marked before any of the new vault is written, so that a creation cut short
                // at any later point is finished by the next start, never taken for a loss.
                if (auto marked = write(marker, as_bytes("1")); !marked)
                    return fail(marked.error());
            }
            auto created = create_vault(folder, store.get(), resume);
            if (!created) return fail(std::move(created).error());
            envelope = std::move(created).value();
        }
    } else {
        auto loaded = load_envelope(vault_path);
        if (loaded) {
            envelope = std::move(loaded).value();
        } else if (loaded.error() == code::corrupt) {
            auto recovered = checkpoints.recover_files(folder, store.get());
            if (!recovered) return fail(std::move(recovered).error());
            if (!*recovered) return fail(code::corrupt);
            envelope = std::move(**recovered);
        } else {
            return fail(std::move(loaded).error());
        }
    }

    // A vault file stands now: a lost one is from here on told by the signs it leaves.
    ::unlink(marker.c_str());

    Vault vault(folder, std::move(*envelope), std::move(lock).value(), std::move(store),
                std::move(options));
    if (vault.protection() != ProtectionKind::password) {
        auto unlocked = vault.automatic_unlock();
        if (!unlocked && repairable_at_open(unlocked.error())) {
            auto recovered = checkpoints.recover_files(vault.folder_, vault.store_.get());
            if (!recovered) return fail(std::move(recovered).error());
            if (!*recovered) return fail(unlocked.error());
            vault.envelope_ = std::move(**recovered);
            // A checkpoint may hold a password-protected vault: that one opens locked.
            unlocked = vault.protection() == ProtectionKind::password ? Status{}
                                                                      : vault.automatic_unlock();
        }
        if (!unlocked) return fail(unlocked.error());
    }
    if (vault.protection() == ProtectionKind::device && vault.store_) {
        if (auto converted = vault.rotate_protection("", std::nullopt); !converted) {
            return fail(converted.error());
        }
    }
    return vault;
}

Result<SecretBytes> Vault::device_key() const {
    if (envelope_.protection.kind == ProtectionKind::system) {
        if (!store_) return fail(code::device_unavailable);
        return store_->load(envelope_.id);
    }
    auto key = read(folder_ / device_key_file_name, key_size);
    if (!key) return key;
    if (key->size() != key_size) return fail(code::corrupt);
    return key;
}

Status Vault::automatic_unlock() {
    auto key = device_key();
    if (!key) return fail(std::move(key).error());
    auto data_key = unseal(key->span(), envelope_.wrapped_key, aad(envelope_.id, "key"));
    if (!data_key) return fail(std::move(data_key).error());
    if (data_key->size() != key_size) return fail(code::corrupt);
    return unlock_key(data_key->span());
}

}  // namespace kestrovan_vault
