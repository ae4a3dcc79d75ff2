/*
 * Wraps OpenSSL's BLAKE2s and libsodium's curve and AEAD functions behind small calls on byte
 * spans. initialise must succeed before the rest is used, since it starts libsodium and fetches
 * the shared digest and MAC. hash serves hmac for oversized keys, and kdf chains hmac calls to
 * derive up to three keys. The hash and MAC functions throw on a library failure, while dh, open
 * and xopen report bad input by returning false. The AEAD calls pass bare pointers for key and
 * nonce, so the caller answers for their lengths.
 */
#include "crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace kestrovan_wireguard::crypto {

namespace {

// Deleters for unique_ptr, so the OpenSSL handles are released on the throwing paths as well.
struct MdFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct MacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// Fetched once: the algorithms are immutable and shared between threads.
const EVP_MD* blake2s() {
    // A failed fetch stays in the static as null, so later calls throw again without another
    // fetch.
    static const std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr));
    if (!md) throw std::runtime_error("BLAKE2s is unavailable");
    return md.get();
}

// Gives null on failure instead of throwing; run_mac and initialise both check for it.
EVP_MAC* mac_algorithm() {
    static const std::unique_ptr<EVP_MAC, MacFree> keyed(
        EVP_MAC_fetch(nullptr, "BLAKE2SMAC", nullptr));
    return keyed.get();
}

void run_mac(const OSSL_PARAM* params, Bytes key, std::initializer_list<Bytes> parts,
             std::uint8_t* out, std::size_t size) {
    EVP_MAC* algorithm = mac_algorithm();
    if (algorithm == nullptr) throw std::runtime_error("MAC is unavailable");
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(algorithm));
    std::size_t written = 0;
    // Once ok is false the remaining calls are skipped, so a failure at any step ends in the
    // single throw below.
    bool ok = ctx && EVP_MAC_init(ctx.get(), key.data(), key.size(), params) == 1;
    for (Bytes part : parts) ok = ok && EVP_MAC_update(ctx.get(), part.data(), part.size()) == 1;
    // The length must match exactly, or part of `out` would not be MAC output.
    ok = ok && EVP_MAC_final(ctx.get(), out, &written, size) == 1 && written == size;
    if (!ok) throw std::runtime_error("MAC failed");
}

}  // namespace

Hash hash(std::initializer_list<Bytes> parts) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    Hash out{};
    unsigned int written = 0;
    bool ok = ctx && EVP_DigestInit_ex2(ctx.get(), blake2s(), nullptr) == 1;
    for (Bytes part : parts) ok = ok && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
    ok = ok && EVP_DigestFinal_ex(ctx.get(), out.data(), &written) == 1 && written == 32;
    if (!ok) throw std::runtime_error("BLAKE2s failed");
    return out;
}

Tag mac(Bytes key, Bytes data) {
    std::size_t size = 16;
    // The parameter holds a pointer to `size`, which must therefore outlive run_mac. BLAKE2s mixes
    // the output length into its state, so this is not the first half of a 32-byte MAC.
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                                 OSSL_PARAM_construct_end()};
    Tag out{};
    run_mac(params, key, {data}, out.data(), out.size());
    return out;
}

// HMAC over the cached BLAKE2s digest (block size 64); keys here are at most 32 bytes.
void hmac(std::uint8_t out[32], Bytes key, std::initializer_list<Bytes> parts) {
    constexpr std::size_t block = 64;
    SecretArray<block> inner_pad;
    SecretArray<block> outer_pad;
    SecretArray<32> folded;
    Bytes material = key;
    // HMAC replaces a key longer than a block by its digest; a key of exactly 64 bytes is used as
    // it is.
    if (key.size() > block) {
        const Hash digest = hash({key});
        std::copy(digest.begin(), digest.end(), folded.data());
        material = {folded.data(), 32};
    }
    // The key, zero-padded to a block, then both pads a word at a time (a handshake pads
    // dozens of keys).
    std::copy(material.begin(), material.end(), inner_pad.data());
    // XOR with a repeated byte gives the same result in either byte order. A key byte 0x01 becomes
    // 0x37 in the inner pad and 0x5d in the outer one; a padding zero becomes 0x36 and 0x5c.
    for (std::size_t i = 0; i < block; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, inner_pad.data() + i, 8);
        const std::uint64_t outer = word ^ 0x5c5c5c5c5c5c5c5cULL;
        word ^= 0x3636363636363636ULL;
        std::memcpy(outer_pad.data() + i, &outer, 8);
        std::memcpy(inner_pad.data() + i, &word, 8);
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    SecretArray<32> inner;
    unsigned int written = 0;
    bool ok = ctx && EVP_DigestInit_ex2(ctx.get(), blake2s(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx.get(), inner_pad.data(), block) == 1;
    for (Bytes part : parts) ok = ok && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
    // Finishes the inner hash, then reuses the context for the outer one. `out` is written only by
    // the last call, after every part has been read, so it may overlap a part; kdf relies on this.
    ok = ok && EVP_DigestFinal_ex(ctx.get(), inner.data(), &written) == 1 &&
         EVP_DigestInit_ex2(ctx.get(), blake2s(), nullptr) == 1 &&
         EVP_DigestUpdate(ctx.get(), outer_pad.data(), block) == 1 &&
         EVP_DigestUpdate(ctx.get(), inner.data(), 32) == 1 &&
         EVP_DigestFinal_ex(ctx.get(), out, &written) == 1;
    if (!ok) throw std::runtime_error("HMAC failed");
}

// The outputs are filled in order and a null pointer ends the work, so `third` counts only when
// `second` is set. Chaining key and input are read only for prk, before the first output is
// written, so an output may overwrite either.
void kdf(Bytes chaining_key, Bytes input, std::uint8_t* first, std::uint8_t* second,
         std::uint8_t* third) {
    SecretArray<32> prk;
    SecretArray<32> block;
    hmac(prk.data(), chaining_key, {input});
    const std::uint8_t one = 1;
    hmac(block.data(), {prk.data(), 32}, {{&one, 1}});
    std::copy_n(block.data(), 32, first);
    if (second == nullptr) return;
    const std::uint8_t two = 2;
    // The previous output block is both input and destination here, which chains each output to
    // the one before it.
    hmac(block.data(), {prk.data(), 32}, {{block.data(), 32}, {&two, 1}});
    std::copy_n(block.data(), 32, second);
    if (third == nullptr) return;
    const std::uint8_t three = 3;
    hmac(block.data(), {prk.data(), 32}, {{block.data(), 32}, {&three, 1}});
    std::copy_n(block.data(), 32, third);
}

void generate(SecretKey& private_key, PublicKey& public_key) {
    // The random bytes are stored unclamped; X25519 clamps its own copy of the scalar during the
    // multiplication.
    randombytes_buf(private_key.data(), private_key.size());
    public_key = public_of(private_key);
}

#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION

PublicKey public_of(const SecretKey& private_key) {
    PublicKey out{};
    crypto_scalarmult_curve25519_base(out.data(), private_key.data());
    return out;
}

// On false, `out` must not be used as key material.
bool dh(SecretKey& out, const SecretKey& private_key, const PublicKey& peer) {
    return crypto_scalarmult_curve25519(out.data(), private_key.data(), peer.data()) == 0;
}

#else

// Fuzz builds only, never a product: Curve25519 took most of a fuzz run of the engine, and
// libsodium is not what those runs test. The stand-in keeps the exchange's shape: a public
// key is a hash of the private one, both ends of an exchange hash the same pair of public
// keys, and an all-zero public key fails as a low-order point does.
PublicKey public_of(const SecretKey& private_key) {
    const Hash digest = hash({{private_key.data(), private_key.size()}});
    PublicKey out{};
    std::copy(digest.begin(), digest.end(), out.begin());
    return out;
}

bool dh(SecretKey& out, const SecretKey& private_key, const PublicKey& peer) {
    if (sodium_is_zero(peer.data(), peer.size())) {
        std::fill(out.data(), out.data() + 32, 0);
        return false;
    }
    const PublicKey own = public_of(private_key);
    // Sorting makes both ends hash the pair in the same order. minmax returns references, which
    // stay valid because own and peer are named objects.
    const auto [low, high] = std::minmax(own, peer);
    const Hash digest = hash({{low.data(), low.size()}, {high.data(), high.size()}});
    std::copy(digest.begin(), digest.end(), out.data());
    return true;
}

#endif

namespace {

// Four zero bytes, then the counter in little-endian order: counter 0x0102 gives nonce[4] = 0x02
// and nonce[5] = 0x01.
std::array<std::uint8_t, 12> counter_nonce(std::uint64_t counter) {
    std::array<std::uint8_t, 12> nonce{};
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    return nonce;
}

}  // namespace

// A counter must not repeat under the same key, as a repeated nonce breaks ChaCha20-Poly1305.
// `out` may be the plaintext's own buffer; the engine seals in place.
void seal(std::uint8_t* out, Bytes key, std::uint64_t counter, Bytes plain, Bytes ad) {
    const auto nonce = counter_nonce(counter);
    crypto_aead_chacha20poly1305_ietf_encrypt(out, nullptr, plain.data(), plain.size(), ad.data(),
                                              ad.size(), nullptr, nonce.data(), key.data());
}

bool open(std::uint8_t* out, Bytes key, std::uint64_t counter, Bytes sealed, Bytes ad) {
    // Shorter input cannot hold a tag. Exactly 16 bytes is valid and opens to an empty plaintext.
    if (sealed.size() < aead_tag) return false;
    const auto nonce = counter_nonce(counter);
    return crypto_aead_chacha20poly1305_ietf_decrypt(out, nullptr, nullptr, sealed.data(),
                                                     sealed.size(), ad.data(), ad.size(),
                                                     nonce.data(), key.data()) == 0;
}

// `nonce` must be 24 bytes and `key` 32. The nonce is long enough to be drawn at random for each
// message.
void xseal(std::uint8_t* out, Bytes key, Bytes nonce, Bytes plain, Bytes ad) {
    crypto_aead_xchacha20poly1305_ietf_encrypt(out, nullptr, plain.data(), plain.size(), ad.data(),
                                               ad.size(), nullptr, nonce.data(), key.data());
}

bool xopen(std::uint8_t* out, Bytes key, Bytes nonce, Bytes sealed, Bytes ad) {
    if (sealed.size() < aead_tag) return false;
    return crypto_aead_xchacha20poly1305_ietf_decrypt(out, nullptr, nullptr, sealed.data(),
                                                      sealed.size(), ad.data(), ad.size(),
                                                      nonce.data(), key.data()) == 0;
}

Timestamp tai64n(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto since = when.time_since_epoch();
    const auto seconds = duration_cast<std::chrono::seconds>(since);
    const auto nanos = duration_cast<nanoseconds>(since - seconds);
    // TAI64 labels start at 2^62 and TAI was 10 seconds ahead at the Unix epoch, so Unix second 0
    // becomes 40 00 00 00 00 00 00 0a.
    const std::uint64_t label = 0x400000000000000aULL + static_cast<std::uint64_t>(seconds.count());
    // The low bits of the nanoseconds are dropped so the stamp leaks no fine timing.
    const auto fraction = static_cast<std::uint32_t>(nanos.count()) & ~0xFFFFFFu;
    Timestamp out{};
    // Big-endian order lets stamps be compared byte by byte as times. The mask leaves steps of
    // 2^24 ns, about 16.8 ms: 500000000 ns is 0x1DCD6500 and is stored as 0x1D000000. Two stamps
    // within one step are equal.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(label >> (56 - 8 * i));
    for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<std::uint8_t>(fraction >> (24 - 8 * i));
    return out;
}

void random(std::span<std::uint8_t> out) {
    randombytes_buf(out.data(), out.size());
}

bool initialise() {
    // Runs once, and its outcome, failure included, holds for the life of the process.
    static const bool ready = [] {
        // sodium_init returns 1 when it had already run, so only a negative value is a failure.
        if (sodium_init() < 0) return false;
        try {
            blake2s();
        } catch (const std::exception&) {
            return false;
        }
        return mac_algorithm() != nullptr;
    }();
    return ready;
}

}  // namespace kestrovan_wireguard::crypto
