/*
 * Parses minisign public keys and signatures and verifies a message against them with libsodium.
 * The base64 readers unwrap a whole file's text and pass it to the plain readers, which split it
 * into lines, decode the key or signature lines and cut them at fixed offsets. verify then takes
 * the two parsed structures. Parsing proves nothing about who signed; only a successful verify
 * does.
 */
#include "updates/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

namespace kestrovan::updates::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The buffer has room for three bytes per four characters, plus slack: 56 characters get 45 bytes,
// of which 42 are used. Because end is passed, sodium can report success after stopping at a
// foreign character, so the end position must be compared too.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    std::vector<std::uint8_t> out(text.size() * 3 / 4 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// Lines split on "\n" (a "\r" before it is dropped); a final newline ends the last line.
std::vector<std::string_view> lines(std::string_view text) {
    // The views point into text, which must outlive them. "a\nb\n" gives two lines, but "a\n\n"
    // gives "a" and an empty line, so an extra blank line upsets the exact row counts the readers
    // demand.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto at = text.find('\n');
        auto line = text.substr(0, at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return out;
}

support::Result<std::string> decode_file(std::string_view base64) {
    while (!base64.empty() && std::isspace(static_cast<unsigned char>(base64.front())))
        base64.remove_prefix(1);
    while (!base64.empty() && std::isspace(static_cast<unsigned char>(base64.back())))
        base64.remove_suffix(1);
    auto bytes = decode(base64);
    if (!bytes) return support::fail("invalid base64");
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

support::Result<PublicKey> read_public_key(std::string_view file_text) {
    auto rows = lines(file_text);
    if (rows.size() != 2 || !rows[0].starts_with(kUntrusted))
        return support::fail("invalid public key file");
    auto bytes = decode(rows[1]);
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets
    // 2 and 10 below.
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return support::fail("invalid public key");
    PublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

support::Result<Signature> read_signature(std::string_view file_text) {
    auto rows = lines(file_text);
    if (rows.size() != 4 || !rows[0].starts_with(kUntrusted) || !rows[2].starts_with(kTrusted))
        return support::fail("invalid signature file");
    // Decodes to 2 + 8 + 64 = 74 bytes: algorithm, key id, signature.
    auto main = decode(rows[1]);
    // "ED": the file's BLAKE2b-512 hash is what was signed; the unhashed form is refused.
    if (!main || main->size() != 74 || (*main)[0] != 'E' || (*main)[1] != 'D')
        return support::fail("invalid signature");
    auto global = decode(rows[3]);
    if (!global || global->size() != 64) return support::fail("invalid global signature");
    Signature signature;
    std::copy_n(main->begin() + 2, 8, signature.key_id.begin());
    std::copy_n(main->begin() + 10, 64, signature.signature.begin());
    // Stored without its prefix, because the global signature covers only the text after it.
    signature.trusted_comment = std::string(rows[2].substr(kTrusted.size()));
    std::copy_n(global->begin(), 64, signature.global_signature.begin());
    return signature;
}

support::Result<PublicKey> read_public_key_base64(std::string_view base64) {
    auto text = decode_file(base64);
    if (!text) return support::fail(text.error());
    return read_public_key(*text);
}

support::Result<Signature> read_signature_base64(std::string_view base64) {
    auto text = decode_file(base64);
    if (!text) return support::fail(text.error());
    return read_signature(*text);
}

support::Status verify(const PublicKey& key, const Signature& signature,
                       std::span<const std::uint8_t> message) {
    // Repeated calls are fine: sodium_init returns 1 when already initialised, and only a negative
    // value is a failure.
    if (sodium_init() < 0) return support::fail("signature library unavailable");
    if (key.key_id != signature.key_id) return support::fail("signed with another key");
    std::array<std::uint8_t, 64> hash{};
    crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
    if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                    key.key.data()) != 0)
        return support::fail("bad signature");
    // The global signature covers the 64 signature bytes followed by the trusted comment, so a
    // 20-byte comment makes 84 bytes to check. This ties the comment to this one file signature.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0)
        return support::fail("bad trusted comment signature");
    return {};
}

}  // namespace kestrovan::updates::minisign
