// The primitives of the WireGuard protocol: BLAKE2s hash, keyed MAC and HMAC, the HKDF
// built on it, X25519, ChaCha20-Poly1305, XChaCha20-Poly1305 and TAI64N timestamps.
#pragma once

#include <kestrovan/wireguard/secret.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace kestrovan_wireguard::crypto {

using Bytes = std::span<const std::uint8_t>;
using Hash = std::array<std::uint8_t, 32>;
using Tag = std::array<std::uint8_t, 16>;
using Timestamp = std::array<std::uint8_t, 12>;

constexpr std::size_t aead_tag = 16;

// BLAKE2s-256 of the concatenated parts.
Hash hash(std::initializer_list<Bytes> parts);
// Keyed BLAKE2s with a 16-byte output (mac1, mac2, cookies).
Tag mac(Bytes key, Bytes data);
// HMAC-BLAKE2s.
void hmac(std::uint8_t out[32], Bytes key, std::initializer_list<Bytes> parts);
// HKDF on HMAC-BLAKE2s: fills 1 to 3 outputs of 32 bytes from the chaining key and input.
void kdf(Bytes chaining_key, Bytes input, std::uint8_t* first, std::uint8_t* second = nullptr,
         std::uint8_t* third = nullptr);

// Fresh key pair from the secure random source.
void generate(SecretKey& private_key, PublicKey& public_key);
PublicKey public_of(const SecretKey& private_key);
// Shared secret; false when the result is all zero (a low-order point).
bool dh(SecretKey& out, const SecretKey& private_key, const PublicKey& peer);

// ChaCha20-Poly1305 with a 64-bit counter nonce; `out` holds plain size + 16 bytes.
void seal(std::uint8_t* out, Bytes key, std::uint64_t counter, Bytes plain, Bytes ad);
bool open(std::uint8_t* out, Bytes key, std::uint64_t counter, Bytes sealed, Bytes ad);
// XChaCha20-Poly1305 with a 24-byte nonce.
void xseal(std::uint8_t* out, Bytes key, Bytes nonce, Bytes plain, Bytes ad);
bool xopen(std::uint8_t* out, Bytes key, Bytes nonce, Bytes sealed, Bytes ad);

Timestamp tai64n(std::chrono::system_clock::time_point when);

void random(std::span<std::uint8_t> out);

// Picks the fastest implementations and seeds the random source; false when that failed.
bool initialise();

}  // namespace kestrovan_wireguard::crypto
