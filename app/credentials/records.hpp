// The SSH credential of one saved server as the vault keeps it: the connection identity
// the secrets belong to, and the secrets. Written as compact JSON with the keys in
// declaration order; read from the object form or the array of field values.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/platform/call.hpp"
#include "kestrovan/support/result.hpp"
#include "kestrovan/support/secret.hpp"

namespace kestrovan::credentials {

using support::Result;
using support::SecretBytes;
using support::SecretString;

inline constexpr const char* kUnavailable = manifest::rejections::kCredentialUnavailable;

// Where a server is reached and how its user logs in. Holds no secret.
struct Identity {
    std::optional<std::string> wireguard_profile_id;
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    std::string method;  // "key" or "password"
    std::string key_path;

    // Field-for-field, byte-for-byte equality (no case folding, no id normalisation).
    friend bool operator==(const Identity&, const Identity&) = default;

    // Object (keys in any order, wireguardProfileId optional, other keys refused) or
    // array of the six values. Limits are `validate`'s business, not the reader's.
    static Result<Identity> from_json(const nlohmann::json& value);
};

// Empty text means "not given". Wiped on release.
// Keeps `given` when it holds text, else `start`; the value not kept is wiped on release.
SecretString prefer_given(SecretString start, SecretString given);

struct Secrets {
    SecretString password;
    SecretString passphrase;
    SecretString sudo_password;

    Secrets clone() const { return {password.clone(), passphrase.clone(), sudo_password.clone()}; }

    // Takes the texts out of `value`; every string left in it is wiped, read or not.
    static Result<Secrets> take(nlohmann::json& value);
    static Result<Secrets> from_json(const nlohmann::json& value);
};

struct Record {
    Identity identity;
    Secrets secrets;
};

// Which secrets are stored, as "credential_status" answers it.
struct Status {
    bool password = false;
    bool passphrase = false;
    bool sudo_password = false;

    static Status of(const Secrets& secrets);
    nlohmann::ordered_json to_json() const;
};

// Reads a stored record or an older key-store item: strict JSON (no repeated key, only
// white space after it), unknown top-level keys skipped. The parsed copies are wiped.
Result<Record> read_record(std::span<const std::uint8_t> bytes);
// The compact JSON of a record, in a wiped buffer.
Result<SecretBytes> write_record(const Record& record);

namespace json_text {
// Appends `text` as a JSON string literal. Fails on text that is not valid UTF-8.
bool append_string(SecretBytes& out, std::string_view text);
// Wipes every string inside `value`, keys aside.
void scrub(nlohmann::json& value);
}  // namespace json_text

}  // namespace kestrovan::credentials
