// Signatures of update packages in the minisign format (Ed25519 over the BLAKE2b-512 hash
// of the file, plus a global signature over the trusted comment). Only the prehashed
// form is accepted.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kestrovan/support/result.hpp"

namespace kestrovan::updates::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file: an "untrusted comment:" line and the key line.
support::Result<PublicKey> read_public_key(std::string_view file_text);
// The text of a signature file: untrusted comment, signature, trusted comment, global
// signature.
support::Result<Signature> read_signature(std::string_view file_text);
// Both as the update settings carry them: base64 of the whole file's text.
support::Result<PublicKey> read_public_key_base64(std::string_view base64);
support::Result<Signature> read_signature_base64(std::string_view base64);

// Checks `signature` over `message` with `key`: key id, file signature, global signature.
support::Status verify(const PublicKey& key, const Signature& signature,
                       std::span<const std::uint8_t> message);

}  // namespace kestrovan::updates::minisign
