// The password-protected backup archive: {"format":"kestrovan.backup","version":1,"salt",
// "data"}, where "data" seals the snapshot {"metadata": the page's data document, "records":
// the vault's record map} under a key derived from the backup password. It names no vault
// id, so it restores into any vault.
#pragma once

#include <span>
#include <string_view>

#include "kestrovan/support/secret.hpp"
#include "kestrovan/vault/format.hpp"

namespace kestrovan_vault::backup {

inline constexpr const char* archive_format = "kestrovan.backup";
inline constexpr const char* archive_aad = "kestrovan-backup:1";
inline constexpr std::size_t max_archive = 64 * 1024 * 1024;
inline constexpr std::size_t max_metadata = 4 * 1024 * 1024;

namespace code {
inline constexpr const char* too_large = "backup-too-large";
inline constexpr const char* invalid = "backup-invalid";
inline constexpr const char* password_or_damage = "backup-password-or-damage";
inline constexpr const char* no_valid_copy = "backup-no-valid-copy";
}  // namespace code

// A decrypted backup; every secret part is wiped when released.
struct Snapshot {
    kestrovan::support::SecretString metadata;
    RecordMap records;

    // Opens archive bytes with the password (needs no vault).
    static Result<Snapshot> open(std::span<const std::uint8_t> archive, std::string_view password,
                                 KdfCost cost = KdfCost::standard());
};

// The compact snapshot text, and its strict reader.
Result<SecretBytes> write_snapshot(const Snapshot& snapshot);
Result<Snapshot> read_snapshot(std::span<const std::uint8_t> text);

// Seals a snapshot under the password into archive text; the vault checks come first.
Result<std::string> seal_archive(const Snapshot& snapshot, std::string_view password,
                                 KdfCost cost = KdfCost::standard());

}  // namespace kestrovan_vault::backup
