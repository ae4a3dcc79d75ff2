// The open vault of one folder: its lock, its envelope and, while unlocked, the data key
// and the decrypted records, which are read and written by name.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrovan/vault/automatic.hpp"
#include "kestrovan/vault/backup.hpp"
#include "kestrovan/vault/device.hpp"
#include "kestrovan/vault/format.hpp"

namespace kestrovan_vault {

struct OpenOptions {
    std::shared_ptr<automatic::Checkpoints> checkpoints = automatic::folder_checkpoints();
    // The product always keeps the standard cost; only tests that are not about the key
    // derivation lower it to stay fast.
    KdfCost kdf_cost = KdfCost::standard();
};

// Holds the exclusive advisory lock on "vault.lock" for as long as it lives.
class FolderLock {
  public:
    FolderLock() = default;
    explicit FolderLock(int fd) : fd_(fd) {}
    FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

  private:
    int fd_ = -1;
};

// Not synchronised: its owner serialises every call.
class Vault {
  public:
    // Opens (or creates) the vault in `folder`. Without a master password the vault comes
    // back unlocked; with one, locked. A device-protected vault opened with a store is
    // converted to system protection. On failure nothing stays open or locked.
    static Result<Vault> open_with_device_store(const std::filesystem::path& folder,
                                                std::unique_ptr<device::DeviceKeyStore> store,
                                                OpenOptions options = {});

    Vault(Vault&&) noexcept = default;
    Vault& operator=(Vault&&) noexcept = default;
    ~Vault() = default;

    // Opens the records box with `data_key` and installs key and records.
    Status unlock_key(std::span<const std::uint8_t> data_key);

    // A copy of the record's bytes; nothing for an absent or cleared record.
    Result<std::optional<SecretBytes>> get(std::string_view name) const;
    Result<bool> contains(std::string_view name) const;
    // Inserts, replaces or (with no value) clears one record and rewrites the vault file.
    Status put(std::string_view name, std::optional<SecretBytes> value);
    // Writes a complete new envelope without installing it.
    Status persist(const Envelope& next);

    Status lock();
    Status unlock(std::string_view password);
    // The data key for the right master password; works on a locked vault too.
    Result<SecretBytes> verify_password(std::string_view password) const;

    Result<SecretBytes> key_for_biometrics(std::string_view password) const;
    Status set_password(std::string_view current, std::optional<std::string_view> next);
    Status set_biometric(std::optional<std::string> reference);
    // Re-keys the vault under a new id: a master password when `next` is given, else the
    // device key (in the store when there is one, else in "device.key").
    Status rotate_protection(std::string_view current, std::optional<std::string_view> next);

    // Automatic checkpoints: write one from the page's data document and the names of its
    // storage entries that hold a value (an unchanged state writes nothing), and report.
    Status automatic_checkpoint(std::string_view document, const std::vector<std::string>& present);
    Result<automatic::AutomaticStatus> automatic_status() const;
    // Whether the newest checkpoint of this vault held a value for any of `missing`.
    Result<bool> automatic_metadata_missing(const std::vector<std::string>& missing) const;
    // Sets the damaged text aside and restores the newest usable checkpoint of this vault;
    // true when a pending restore now waits for the page.
    Result<bool> automatic_recover_metadata(bool invalid, const std::vector<std::string>& missing,
                                            std::string_view damaged);

    // Backups: the archive text of every record and the page's document; replacing the
    // records by a snapshot, leaving its document as the pending restore; reading and
    // ending that pending restore.
    Result<std::string> export_backup(kestrovan::support::SecretString metadata,
                                      std::string_view password) const;
    Status restore_backup(backup::Snapshot snapshot);
    Result<std::optional<kestrovan::support::SecretString>> pending_restore() const;
    Status finish_restore();

    // The unlock repair: `data_key` is right but the records box did not open. True when
    // the vault is now unlocked from a checkpoint of its own id.
    Result<bool> repair_from_checkpoints(const SecretBytes& data_key);

    bool is_unlocked() const { return data_key_.has_value(); }
    ProtectionKind protection() const { return envelope_.protection.kind; }
    const std::optional<std::string>& biometric() const { return envelope_.biometric; }
    bool has_pending_restore() const { return envelope_.pending_restore.has_value(); }
    std::uint64_t write_counter() const { return write_counter_; }
    const std::filesystem::path& folder() const { return folder_; }
    const Envelope& envelope() const { return envelope_; }
    device::DeviceKeyStore* device_store() const { return store_.get(); }

  private:
    Vault(std::filesystem::path folder, Envelope envelope, FolderLock lock,
          std::unique_ptr<device::DeviceKeyStore> store, OpenOptions options);

    Status automatic_unlock();
    Result<SecretBytes> device_key() const;

    std::filesystem::path folder_;
    Envelope envelope_;
    std::optional<SecretBytes> data_key_;
    std::optional<RecordMap> records_;
    FolderLock lock_;
    std::unique_ptr<device::DeviceKeyStore> store_;
    std::uint64_t write_counter_ = 0;
    OpenOptions options_;
    // The checkpoint this vault wrote last, so that the next request compares its source
    // without reading the file again while the file is still the one written.
    struct WrittenCheckpoint {
        std::filesystem::path path;
        std::uint64_t inode = 0;
        std::uint64_t size = 0;
        std::int64_t modified_ns = 0;
        std::array<std::uint8_t, 32> source{};
    };
    std::optional<WrittenCheckpoint> last_checkpoint_;
};

}  // namespace kestrovan_vault
