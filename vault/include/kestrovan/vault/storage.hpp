// The vault's two file primitives: the bounded read and the atomic write.
#pragma once

#include <filesystem>
#include <span>

#include "kestrovan/vault/format.hpp"

namespace kestrovan_vault {

inline constexpr const char* vault_file_name = "credentials.vault";
inline constexpr const char* device_key_file_name = "device.key";
inline constexpr const char* lock_file_name = "vault.lock";
// Present while the first vault of a folder is being made; gone once its vault file exists.
inline constexpr const char* creation_marker_name = "vault.creating";

// The file's bytes (at most `limit`) in a wiped buffer; a symbolic link is refused.
Result<SecretBytes> read(const std::filesystem::path& path, std::size_t limit);

// Replaces the file through ".vault-{uuid}.tmp" in the same folder. Every failure of the
// replacement itself is "vault-unavailable"; over 16 MiB is "vault-too-large".
Status write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace kestrovan_vault
