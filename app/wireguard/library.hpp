// The WireGuard profile library: the profiles and folders kept in the one vault record
// "wireguard:profiles:v1". It is never cached; every operation reads the record afresh
// and must run inside the vault-access guard.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/result.hpp"
#include "kestrovan/support/secret.hpp"
#include "kestrovan/vault/vault.hpp"
#include "kestrovan/wireguard/config.hpp"

namespace kestrovan::wireguard {

using kestrovan_vault::Vault;
using support::Result;
using support::Status;

inline constexpr const char* kRecordName = "wireguard:profiles:v1";

namespace code {
inline constexpr const char* storage = manifest::rejections::kWireguardStorage;
inline constexpr const char* missing = manifest::rejections::kWireguardMissing;
inline constexpr const char* duplicate = manifest::rejections::kWireguardDuplicate;
inline constexpr const char* invalid_name = manifest::rejections::kWireguardInvalidName;
}  // namespace code

struct Folder {
    std::string id;
    std::string name;
};

struct Profile {
    std::string id;
    std::string name;
    kestrovan_wireguard::config::Config config;
    std::optional<std::string> folder_id;
};

struct StoredLibrary {
    std::vector<Folder> folders;
    std::vector<Profile> profiles;
};

// What the page learns of a profile: no key material.
struct Summary {
    std::string id;
    std::string name;
    std::string endpoint;
    std::optional<std::string> folder_id;
};

struct Library {
    std::vector<Folder> folders;
    std::vector<Summary> profiles;
};

// The record's text forms. Reading takes the current form (object or two-value array) or
// the older bare profile list; any refusal is "wireguard-storage".
Result<StoredLibrary> parse_record(std::string_view text);
// The compact written form in a wiped buffer; "wireguard-storage" when it cannot be written.
Result<support::SecretBytes> serialise_record(const StoredLibrary& library);

// The whole library; no record is the empty library.
Result<StoredLibrary> read_library(const Vault& vault);
// Replaces the record; the vault's refusal comes back unchanged.
Status write_library(Vault& vault, const StoredLibrary& library);
Result<std::vector<Profile>> read(const Vault& vault);
Result<std::vector<Folder>> folders(const Vault& vault);
// Keeps the stored folders; the profiles become `profiles`, in that order.
Status write(Vault& vault, const std::vector<Profile>& profiles);
// The configuration of the profile whose id is exactly `id`; "wireguard-missing" when
// `id` is not a UUID or no profile has it.
Result<kestrovan_wireguard::config::Config> load(const Vault& vault, std::string_view id);

Summary summarise(const Profile& profile);
nlohmann::ordered_json to_json(const Library& library);

}  // namespace kestrovan::wireguard
