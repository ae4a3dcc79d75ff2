// The vault file's records and the cryptographic building blocks shared by the vault,
// its checkpoints and its backups.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovan/support/secret.hpp"
#include "kestrovan/vault/errors.hpp"

namespace kestrovan_vault {

using kestrovan::support::SecretBytes;

inline constexpr std::uint32_t format_version = 1;
inline constexpr std::size_t key_size = 32;
inline constexpr std::size_t nonce_size = 12;
inline constexpr std::size_t tag_size = 16;
inline constexpr std::size_t salt_size = 32;

inline constexpr std::size_t max_file_size = 16 * 1024 * 1024;
inline constexpr std::size_t max_records = 10'000;
inline constexpr std::size_t max_record_value = 131'072;
inline constexpr std::size_t max_record_name = 128;
inline constexpr std::size_t max_password = 4'096;
inline constexpr std::size_t min_new_password_chars = 8;

// One AES-256-GCM box: the nonce, and the ciphertext with its tag appended.
struct Sealed {
    std::array<std::uint8_t, nonce_size> nonce{};
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const Sealed&, const Sealed&) = default;
};

enum class ProtectionKind { device, system, password };

// How the data key is wrapped; the salt belongs to password protection only.
struct Protection {
    ProtectionKind kind = ProtectionKind::system;
    std::array<std::uint8_t, salt_size> salt{};

    static Protection device() { return {ProtectionKind::device, {}}; }
    static Protection system() { return {ProtectionKind::system, {}}; }
    static Protection password(const std::array<std::uint8_t, salt_size>& salt) {
        return {ProtectionKind::password, salt};
    }
    friend bool operator==(const Protection& a, const Protection& b) {
        return a.kind == b.kind && (a.kind != ProtectionKind::password || a.salt == b.salt);
    }
};

// The whole content of "credentials.vault".
struct Envelope {
    std::uint32_t version = format_version;
    std::string id;
    Protection protection;
    Sealed wrapped_key;
    Sealed data;
    std::optional<std::string> biometric;
    std::optional<Sealed> pending_restore;
    friend bool operator==(const Envelope&, const Envelope&) = default;
};

// Record name to value; a name without value is a cleared record. Names sort byte by byte.
using RecordMap = std::map<std::string, std::optional<SecretBytes>, std::less<>>;

// Argon2id work factors. Everything in the product uses `standard()`; tests that are not
// about key derivation may pass cheaper ones.
struct KdfCost {
    std::uint32_t memory_kib = 65'536;
    std::uint32_t passes = 3;
    static KdfCost standard() { return {}; }
};

// Associated data of a box: "kestrovan-vault:1:{id}:{label}".
std::string aad(std::string_view id, std::string_view label);

Result<Sealed> seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plaintext,
                    std::string_view associated_data);
Result<SecretBytes> unseal(std::span<const std::uint8_t> key, const Sealed& box,
                           std::string_view associated_data);
// Argon2id v0x13, one lane, 32-byte output, over the password bytes as given.
Result<SecretBytes> derive(std::span<const std::uint8_t> password,
                           std::span<const std::uint8_t, salt_size> salt,
                           KdfCost cost = KdfCost::standard());
Result<SecretBytes> random();
// SHA-256 of the bytes, or of several pieces one after the other.
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, 32> sha256(std::initializer_list<std::span<const std::uint8_t>> pieces);

// Compact JSON writers. They fail only on text that is not valid UTF-8.
Result<std::string> write_envelope(const Envelope& envelope);
Result<std::string> write_sealed(const Sealed& box);
Result<std::string> write_protection(const Protection& protection);
// The records plaintext holds secrets, so it goes into a wiped buffer.
Result<SecretBytes> write_records(const RecordMap& records);

// Strict readers over the whole buffer; only JSON whitespace may follow the value.
// Their errors are plain failures: callers turn them into vault codes.
Result<Envelope> read_envelope(std::span<const std::uint8_t> text);
Result<Sealed> read_sealed(std::span<const std::uint8_t> text);
Result<Protection> read_protection(std::span<const std::uint8_t> text);
Result<RecordMap> read_records(std::span<const std::uint8_t> text);

// Reads only "version", skipping every other key: tells a newer format from a damaged file.
struct FormatVersion {
    std::uint32_t version = 0;
};
Result<FormatVersion> read_format_version(std::span<const std::uint8_t> text);

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace kestrovan_vault
