// Base64 keys and the client identity derived from the private key.
#include <sodium.h>

#include <kestrovan/wireguard/config.hpp>

#include "crypto.hpp"

namespace kestrovan_wireguard::config {

namespace {

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// 32 bytes are exactly 43 base64 characters and one "=", the last character carrying two
// unused bits that must be zero; any other text yields another length or is not canonical.
Result<SecretKey> key(std::string_view text) {
    using kestrovan::support::fail;
    if (text.size() != 44 || text[43] != '=') return fail(invalid_key);
    SecretKey out;
    std::uint32_t accumulator = 0;
    int bits = 0;
    std::size_t written = 0;
    for (std::size_t i = 0; i < 43; ++i) {
        const int value = base64_value(text[i]);
        if (value < 0) return fail(invalid_key);
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[written++] = static_cast<std::uint8_t>(accumulator >> bits);
            accumulator &= (1u << bits) - 1;
        }
    }
    accumulator = 0;
    if (bits != 2 || (static_cast<unsigned>(base64_value(text[42])) & 0x3) != 0) {
        return fail(invalid_key);
    }
    if (sodium_is_zero(out.data(), out.size())) return fail(invalid_key);
    return out;
}

Result<PublicKey> Config::client_public_key() const {
    auto secret = key(private_key.view());
    if (!secret) return kestrovan::support::fail(secret.error());
    if (sodium_init() < 0) return kestrovan::support::fail(invalid_key);
    return crypto::public_of(*secret);
}

}  // namespace kestrovan_wireguard::config
