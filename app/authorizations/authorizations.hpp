// SSH key authorizations: reusable logins kept in the vault one record per authorization
// ("authorization:{id}"), with their secrets and, for key logins, the text of the private
// key picked for them. Also the private keys picked in a window and not yet saved.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "credentials/records.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/result.hpp"
#include "kestrovan/support/secret.hpp"
#include "kestrovan/vault/vault.hpp"

namespace kestrovan::authorizations {

using kestrovan_vault::Vault;
using support::Result;
using support::SecretBytes;
using support::SecretString;

inline constexpr const char* kUnavailable = manifest::rejections::kAuthorizationUnavailable;
inline constexpr const char* kMissing = manifest::rejections::kAuthorizationMissing;
inline constexpr const char* kChanged = manifest::rejections::kAuthorizationChanged;

// The non-secret part of an authorization; its texts are still wiped on release.
struct Identity {
    SecretString username;
    SecretString method;    // "key" or "password"
    SecretString key_path;  // "vault-key:{uuid}/{file name}" for a key login

    Identity clone() const { return {username.clone(), method.clone(), key_path.clone()}; }
    // Byte for byte, no trimming or case folding.
    friend bool operator==(const Identity& a, const Identity& b) {
        return a.username == b.username && a.method == b.method && a.key_path == b.key_path;
    }

    // Object with exactly the three string keys, or the array of the three values.
    static Result<Identity> from_json(const nlohmann::json& value);
};

struct Record {
    Identity identity;
    credentials::Secrets secrets;
    SecretString private_key;  // the picked file's whole text; empty for a password login
};

// Nothing, or "authorization-unavailable" when a field rule is broken.
support::Status validate(const Identity& identity);

// "authorization:" and the id's canonical UUID text, or "authorization-unavailable".
Result<std::string> record_name(std::string_view id);

// The stored record, nothing when there is none (missing or null), or an error text.
// The caller holds the vault-access guard.
Result<std::optional<Record>> read(Vault& vault, std::string_view id);

// The stored secrets when the stored identity equals `identity`; else
// "authorization-missing", "authorization-changed", "authorization-unavailable" or the
// vault's error. Never hands out the private key. The caller holds the guard.
Result<credentials::Secrets> load(Vault& vault, std::string_view id, const Identity& identity);

// Strict JSON of a stored record (unknown top-level keys skipped); parsed copies wiped.
Result<Record> read_record(std::span<const std::uint8_t> bytes);
// The compact JSON of a record, in a wiped buffer.
Result<SecretBytes> write_record(const Record& record);

// Drops the keys picked in a window and not saved; in every window without a label.
void clear_pending(const std::optional<std::string>& label);
void clear_pending(App& app, const std::optional<std::string>& label);

}  // namespace kestrovan::authorizations
