/*
 * Provides the vault's cryptography on top of OpenSSL and Argon2: authenticated encryption,
 * password key derivation, random keys and SHA-256. A sealed box holds a nonce and the ciphertext
 * with its tag at the end, and unseal needs the same key and associated data that seal was given.
 * aad builds that associated data from an id and a label, tying a box to its place. Failures come
 * back as error codes, except in sha256, which aborts.
 */
#include <argon2.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "kestrovan/support/uuid.hpp"
#include "kestrovan/vault/format.hpp"

namespace kestrovan_vault {
namespace {

struct CipherFree {
    // Freeing the context also cleanses the expanded key schedule.
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// An empty span may carry a null pointer, which OpenSSL's update calls can treat specially. This
// gives them a valid address to go with the zero length.
const unsigned char* data_or_empty(std::span<const std::uint8_t> bytes) {
    static const unsigned char empty = 0;
    return bytes.empty() ? &empty : bytes.data();
}

}  // namespace

// For id "a1" and label "key" the result is "kestrovan-vault:1:a1:key". Changing this text would
// stop existing boxes from opening.
std::string aad(std::string_view id, std::string_view label) {
    std::string text = "kestrovan-vault:1:";
    text += id;
    text += ':';
    text += label;
    return text;
}

Result<SecretBytes> random() {
    SecretBytes key(key_size);
    kestrovan::support::random_bytes(key.span());
    return key;
}

// Encrypts with AES-256-GCM. A new random nonce is drawn for each call, because reusing one under
// the same key breaks GCM's protection.
Result<Sealed> seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plaintext,
                    std::string_view associated_data) {
    // OpenSSL takes lengths as int, so the plaintext and tag together must fit in INT_MAX.
    if (key.size() != key_size || plaintext.size() > INT_MAX - tag_size) {
        return fail(code::unavailable);
    }
    Sealed box;
    kestrovan::support::random_bytes(box.nonce);
    Cipher context(EVP_CIPHER_CTX_new());
    if (!context) return fail(code::unavailable);
    auto ad = as_bytes(associated_data);
    box.bytes.resize(plaintext.size() + tag_size);
    int written = 0;
    int final_written = 0;
    // The order is fixed: cipher, nonce length, key and nonce, associated data, plaintext, final,
    // tag. The null output pointer marks the associated data; the plaintext call then overwrites
    // `written`, so the final offset counts ciphertext only.
    bool ok =
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) == 1 &&
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), box.nonce.data()) == 1 &&
        EVP_EncryptUpdate(context.get(), nullptr, &written, data_or_empty(ad),
                          static_cast<int>(ad.size())) == 1 &&
        EVP_EncryptUpdate(context.get(), box.bytes.data(), &written, data_or_empty(plaintext),
                          static_cast<int>(plaintext.size())) == 1 &&
        EVP_EncryptFinal_ex(context.get(), box.bytes.data() + written, &final_written) == 1 &&
        static_cast<std::size_t>(written + final_written) == plaintext.size() &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tag_size,
                            box.bytes.data() + plaintext.size()) == 1;
    if (!ok) return fail(code::unavailable);
    return box;
}

Result<SecretBytes> unseal(std::span<const std::uint8_t> key, const Sealed& box,
                           std::string_view associated_data) {
    if (key.size() != key_size) return fail(code::unavailable);
    // A box shorter than its tag would make the subtraction below wrap. One of exactly tag_size
    // bytes is valid and holds an empty plaintext.
    if (box.bytes.size() < tag_size || box.bytes.size() > INT_MAX) {
        return fail(code::authentication_failed);
    }
    const std::size_t length = box.bytes.size() - tag_size;
    Cipher context(EVP_CIPHER_CTX_new());
    if (!context) return fail(code::unavailable);
    auto ad = as_bytes(associated_data);
    SecretBytes plaintext(length);
    // OpenSSL wants a writable tag buffer.
    std::array<std::uint8_t, tag_size> tag{};
    std::copy(box.bytes.end() - tag_size, box.bytes.end(), tag.begin());
    int written = 0;
    int final_written = 0;
    unsigned char scratch = 0;
    // With no plaintext, scratch stands in for the output, since a null pointer there would mean
    // associated data. The tag has to be set before the final call, which is where it is compared.
    bool ok =
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) == 1 &&
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), box.nonce.data()) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &written, data_or_empty(ad),
                          static_cast<int>(ad.size())) == 1 &&
        EVP_DecryptUpdate(context.get(), length == 0 ? &scratch : plaintext.data(), &written,
                          data_or_empty(box.bytes), static_cast<int>(length)) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context.get(), (length == 0 ? &scratch : plaintext.data()) + written,
                            &final_written) == 1;
    // The buffer already holds decrypted bytes when the tag is checked, so it is returned only
    // after the whole chain succeeds.
    if (!ok) return fail(code::authentication_failed);
    return plaintext;
}

// The same password, salt and cost always give the same key, so changing the parallelism would
// lock out existing data.
Result<SecretBytes> derive(std::span<const std::uint8_t> password,
                           std::span<const std::uint8_t, salt_size> salt, KdfCost cost) {
    if (password.size() > max_password) return fail(code::password_invalid);
    SecretBytes output(key_size);
    int result =
        argon2id_hash_raw(cost.passes, cost.memory_kib, /*parallelism=*/1,
                          password.empty() ? "" : static_cast<const void*>(password.data()),
                          password.size(), salt.data(), salt.size(), output.data(), output.size());
    if (result != ARGON2_OK) return fail(code::unavailable);
    return output;
}

// Hashes the pieces as one continuous stream: "ab" then "c" gives the same digest as "abc".
// Boundaries between pieces are not recorded.
std::array<std::uint8_t, 32> sha256(std::initializer_list<std::span<const std::uint8_t>> pieces) {
    std::array<std::uint8_t, 32> digest{};
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
    for (auto piece : pieces) {
        // Once a step fails, the short circuit skips the later calls, so a null context is not
        // passed to them.
        ok = ok && EVP_DigestUpdate(context, data_or_empty(piece), piece.size()) == 1;
    }
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(context, digest.data(), &length) == 1 && length == digest.size();
    EVP_MD_CTX_free(context);
    // Only an allocation failure stops a digest; nothing sensible can go on without one.
    if (!ok) std::abort();
    return digest;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
    // The braces make a one-element list, which selects the overload above.
    return sha256({bytes});
}

}  // namespace kestrovan_vault
