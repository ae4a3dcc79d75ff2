/*
 * Checks two pure functions of the SSH authentication code: the choice of RSA hash from the
 * signature algorithms a server lists, and the bit length read out of a base64 RSA public key
 * blob. No server or key file is involved. The blobs are assembled from length-prefixed strings
 * and then encoded, so the tests decide the exact modulus size and can also build truncated or
 * foreign keys.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "kestrovan/ssh/authentication.hpp"

namespace authentication_test {

using namespace kestrovan_ssh;

namespace {

constexpr const char* kLegacy =
    "The server requires a legacy RSA/SHA-1 signature. Use a modern SSH key or update the server.";

TEST(RsaHashChoice, FollowsTheServersSignatureAlgorithms) {
    struct Case {
        std::optional<std::string> list;
        std::optional<RsaHash> hash;  // nothing: the legacy refusal
    };
    for (const auto& c : std::vector<Case>{
             {"ssh-ed25519,ssh-rsa,rsa-sha2-256,rsa-sha2-512", RsaHash::sha512},
             {"rsa-sha2-256,ssh-ed25519", RsaHash::sha256},
             {"rsa-sha2-512", RsaHash::sha512},
             {"ssh-rsa", std::nullopt},
             {"ssh-ed25519,ssh-rsa", std::nullopt},
             {"ssh-ed25519,ecdsa-sha2-nistp256", RsaHash::sha512},  // no RSA algorithm listed
             {"", RsaHash::sha512},
             {std::nullopt, std::nullopt},  // no list sent: SHA-1 is all the library would sign
             {"ssh-rsa-cert-v01@openssh.com,rsa-sha2-2560", RsaHash::sha512},
         }) {
        auto chosen = choose_rsa_hash(c.list);
        if (c.hash) {
            ASSERT_TRUE(chosen) << c.list.value_or("(none)");
            EXPECT_EQ(*chosen, *c.hash) << c.list.value_or("(none)");
        } else {
            ASSERT_FALSE(chosen);
            EXPECT_EQ(chosen.error(), kLegacy);
        }
    }
}

// Puts the size in front as four bytes, highest first, so "ssh-rsa" becomes 00 00 00 07 and then
// its seven letters.
std::string ssh_string(const std::string& bytes) {
    std::string out(4, '\0');
    out[0] = static_cast<char>(bytes.size() >> 24);
    out[1] = static_cast<char>(bytes.size() >> 16);
    out[2] = static_cast<char>(bytes.size() >> 8);
    out[3] = static_cast<char>(bytes.size());
    return out + bytes;
}

std::string base64(const std::string& blob) {
    // Every started group of 3 bytes becomes 4 characters, and EVP_EncodeBlock also writes a
    // closing NUL, hence the extra byte. The returned count leaves the NUL out, so the resize
    // below drops it.
    std::string out(4 * ((blob.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(blob.data()),
                            static_cast<int>(blob.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// An RSA public blob whose modulus has `bits` bits (with the leading zero of an mpint).
std::string rsa_blob(std::size_t bits) {
    std::string modulus(1, '\0');
    std::size_t bytes = (bits + 7) / 8;
    std::string body(bytes, '\xff');
    // Clears the unused high bits of the top byte. For 3071 bits there are 384 bytes and the shift
    // is 1, giving 0x7f; for 4097 there are 513 bytes and the shift is 7, giving 0x01.
    body[0] = static_cast<char>(0xff >> (bytes * 8 - bits));
    modulus += body;
    return base64(ssh_string("ssh-rsa") + ssh_string("\x01\x00\x01") + ssh_string(modulus));
}

TEST(RsaModulusBits, ReadsTheModulusLength) {
    EXPECT_EQ(rsa_modulus_bits(rsa_blob(1024)), 1024u);
    EXPECT_EQ(rsa_modulus_bits(rsa_blob(2048)), 2048u);
    EXPECT_EQ(rsa_modulus_bits(rsa_blob(3071)), 3071u);
    EXPECT_EQ(rsa_modulus_bits(rsa_blob(4097)), 4097u);
    EXPECT_EQ(
        rsa_modulus_bits(base64(ssh_string("ssh-ed25519") + ssh_string(std::string(32, 'k')))), 0u);
    EXPECT_EQ(rsa_modulus_bits("not base64 at all!"), 0u);
    // The blob stops after its second string, so there is no modulus to measure and the answer is
    // 0.
    EXPECT_EQ(rsa_modulus_bits(base64(ssh_string("ssh-rsa") + ssh_string("\x01"))), 0u);
}

}  // namespace

}  // namespace authentication_test
