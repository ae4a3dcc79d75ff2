// Automatic checkpoints beside "credentials.vault": complete copies of the envelope with the
// page's data document sealed into its pending-restore slot, in "automatic/{:020}.snapshot".
// Listing, verified loading, the device check, pruning, clearing, and rebuilding the vault
// file from the newest usable checkpoint. The vault reaches them through `Checkpoints`, so
// tests of opening can stand in for the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrovan/vault/device.hpp"
#include "kestrovan/vault/format.hpp"

namespace kestrovan_vault {
class Vault;
}

namespace kestrovan_vault::automatic {

inline constexpr std::uint32_t checkpoint_version = 1;
inline constexpr std::size_t max_checkpoint_size = 16 * 1024 * 1024;
inline constexpr std::size_t max_document = 4 * 1024 * 1024;
inline constexpr std::size_t max_present = 6;
inline constexpr std::size_t max_present_name = 64;
inline constexpr std::size_t kept_count = 10;
inline constexpr std::uint64_t kept_bytes = 64ull * 1024 * 1024;

inline constexpr const char* folder_name = "automatic";
inline constexpr const char* marker_name = "automatic-recovered";

// One checkpoint as loaded: the checksum is checked and dropped.
struct Body {
    std::uint32_t version = checkpoint_version;
    std::uint64_t created = 0;
    std::vector<std::uint8_t> source;
    Envelope envelope;
    std::optional<SecretBytes> device;  // the "device.key" bytes of a device-protected vault
    std::vector<std::string> present;
};

struct AutomaticStatus {
    std::size_t count = 0;
    std::optional<std::uint64_t> latest;
    bool recovered = false;
};

// The compact body text (the checksum covers it) and the whole checkpoint file text.
Result<SecretBytes> write_body(const Body& body);
Result<SecretBytes> write_checkpoint(const Body& body);

// Parses a checkpoint file without verifying it: the body and the stored checksum.
struct Parsed {
    Body body;
    std::vector<std::uint8_t> checksum;
};
Result<Parsed> read_checkpoint(std::span<const std::uint8_t> text);

// Checkpoint paths, oldest first; empty when "automatic" does not exist.
Result<std::vector<std::filesystem::path>> files(const std::filesystem::path& folder);
Result<bool> files_exist(const std::filesystem::path& folder);
// The verified body of a checkpoint file's text (checksum, versions, id), else
// "backup-invalid"; `load` reads the file and does the same.
Result<Body> verify(std::span<const std::uint8_t> text);
Result<Body> load(const std::filesystem::path& path);
// Whether the body's envelope opens on this machine, as far as that goes without a password.
Status validate_device(const Body& body, device::DeviceKeyStore* store);
Status prune(const std::filesystem::path& folder);
// Removes every checkpoint, every "recovery-{uuid}" folder and every set-aside
// "failed-metadata-{uuid}.vault" file.
Status clear(const std::filesystem::path& folder);
// Rebuilds "credentials.vault" (and "device.key" when the checkpoint carries it) from the
// newest checkpoint that validates, whatever its vault id; none when no checkpoint serves.
Result<std::optional<Envelope>> recover_files(const std::filesystem::path& folder,
                                              device::DeviceKeyStore* store);
// Writes the marker "automatic-recovered".
Status write_marker(const std::filesystem::path& folder);
// A new "recovery-{uuid}" folder, mode 0700.
Result<std::filesystem::path> make_recovery_folder(const std::filesystem::path& folder);

class Checkpoints {
  public:
    virtual ~Checkpoints() = default;
    virtual Result<bool> files_exist(const std::filesystem::path& folder) = 0;
    virtual Result<std::optional<Envelope>> recover_files(const std::filesystem::path& folder,
                                                          device::DeviceKeyStore* store) = 0;
    virtual Status clear(const std::filesystem::path& folder) = 0;
    // The password was right but the records box did not open. True when the vault was
    // unlocked from a checkpoint of the same id (leaving a pending restore), false when no
    // checkpoint serves, or a code.
    virtual Result<bool> repair_unlock(Vault& vault, const SecretBytes& data_key) = 0;
};

// The checkpoints in the vault folder itself: what every product vault uses.
std::shared_ptr<Checkpoints> folder_checkpoints();

}  // namespace kestrovan_vault::automatic
