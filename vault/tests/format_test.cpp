/*
 * Checks the vault's text format and its cryptography by calling the free functions directly,
 * without a vault folder or a key store. Text built by the small JSON helpers goes into the
 * readers; the result is compared by field, or written out again and matched against helper text,
 * so the helpers also fix the writers' key order and spacing. Sealing and key derivation are
 * checked by round trips, single-bit changes and known results. Failures are expected as returned
 * error codes. The tests share only constant strings, so their order does not matter.
 */
#include <argon2.h>

#include <nlohmann/json.hpp>

#include "vault_test_support.hpp"

namespace vault_test {
namespace {

// Repeats one value, so a test can vary the element count and the element range separately:
// nonce_json(3) gives [7,7,7], nonce_json(2, 256) gives [256,256], and a count of 0 gives [].
std::string nonce_json(int count, int value = 7) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(value);
    return out + "]";
}

// Has the 12-element nonce the reader demands but only three data bytes, fewer than a tag, so it
// can be parsed and written but not unsealed. Its spacing and key order must equal write_sealed's
// output, which is compared with it directly.
const std::string box = R"({"nonce":)" + nonce_json(12) + R"(,"bytes":[1,2,3]})";
const std::string id = "0b8f8d55-54a1-4b5e-9a43-2f1e7c1d9e10";

// Keys stand in the order write_envelope uses, because the writer test compares whole strings with
// this result. The tail is pasted straight after the data box, so a non-empty tail must bring its
// own leading comma; an empty one leaves the biometric key out altogether.
std::string envelope_json(std::string_view protection = R"({"kind":"system"})",
                          std::string_view tail = R"(,"biometric":null)") {
    return R"({"version":1,"id":")" + id + R"(","protection":)" + std::string(protection) +
           R"(,"wrapped_key":)" + box + R"(,"data":)" + box + std::string(tail) + "}";
}

// Uses 200 so that each element is above the signed 8-bit range yet still a valid byte, which
// would expose a reader that treats bytes as signed.
std::string salt_json(int count) {
    return nonce_json(count, 200);
}

// The literal is spelled out because this string is authenticated with each box. Changing one
// character of it would make boxes sealed under the old string fail to open.
TEST(VaultFormat, AadNamesTheVaultAndThePurpose) {
    EXPECT_EQ(aad("abc", "key"), "kestrovan-vault:1:abc:key");
}

TEST(VaultFormat, SealAndUnsealRoundTripAndNeverRepeat) {
    auto key = kestrovan_vault::random().value();
    // Empty plaintext is legal: the box then holds the tag alone, and unsealing yields an empty
    // value instead of an error.
    auto empty = seal(key.span(), {}, aad(id, "data")).value();
    EXPECT_EQ(empty.bytes.size(), tag_size);
    EXPECT_TRUE(unseal(key.span(), empty, aad(id, "data")).value().empty());

    auto first = seal(key.span(), as_bytes("secret"), aad(id, "data")).value();
    auto second = seal(key.span(), as_bytes("secret"), aad(id, "data")).value();
    // The cipher adds no padding: six bytes of "secret" become six bytes of ciphertext, and the
    // tag is stored in the same byte array.
    EXPECT_EQ(first.bytes.size(), 6 + tag_size);
    // Key, plaintext and associated data are the same in both calls, so only a fresh nonce can
    // make the boxes differ. Reusing a nonce under one key would break GCM's guarantees.
    EXPECT_NE(first.nonce, second.nonce);
    EXPECT_NE(first.bytes, second.bytes);
    EXPECT_EQ(unseal(key.span(), first, aad(id, "data")).value().view(), "secret");
}

TEST(VaultFormat, UnsealRefusesEveryMismatch) {
    auto key = kestrovan_vault::random().value();
    auto sealed = seal(key.span(), as_bytes("secret"), aad(id, "data")).value();
    auto other_key = kestrovan_vault::random().value();
    // Each altered box is a separate copy with one change, so a refusal can be traced to that
    // change. XOR with 1 flips a single bit and is certain to alter the byte, whatever its random
    // value was.
    auto tampered_bytes = sealed;
    tampered_bytes.bytes[0] ^= 1;
    auto tampered_nonce = sealed;
    tampered_nonce.nonce[0] ^= 1;
    auto truncated = sealed;
    // One byte less than a tag leaves no room for even an empty message, so the length has to be
    // checked before the tag is split off.
    truncated.bytes.resize(tag_size - 1);

    // The key is a span and the box a reference, so both point at the locals above, which must
    // outlive the loop. The associated text is owned, since aad returns a temporary. The "other
    // id" case turns the leading 0 of id into 1 and keeps the length. A 31-byte key is reported as
    // unavailable, not as failed authentication, because it could not be used at all.
    struct Case {
        const char* what;
        std::span<const std::uint8_t> key;
        const Sealed& box;
        std::string associated;
        const char* code;
    } cases[] = {
        {"other label", key.span(), sealed, aad(id, "restore"), code::authentication_failed},
        {"other id", key.span(), sealed, aad("1" + id.substr(1), "data"),
         code::authentication_failed},
        {"other key", other_key.span(), sealed, aad(id, "data"), code::authentication_failed},
        {"altered bytes", key.span(), tampered_bytes, aad(id, "data"), code::authentication_failed},
        {"altered nonce", key.span(), tampered_nonce, aad(id, "data"), code::authentication_failed},
        {"shorter than the tag", key.span(), truncated, aad(id, "data"),
         code::authentication_failed},
        {"short key", key.span().first(31), sealed, aad(id, "data"), code::unavailable},
    };
    for (const auto& c : cases) {
        auto opened = unseal(c.key, c.box, c.associated);
        // Stops at the first case that opens, because reading error() from a successful result
        // would be meaningless.
        ASSERT_FALSE(opened) << c.what;
        EXPECT_EQ(opened.error(), c.code) << c.what;
    }
    // Sixteen bytes is a valid AES-128 key length, so this shows that seal insists on the 256-bit
    // size and does not quietly switch to a weaker cipher.
    EXPECT_EQ(seal(key.span().first(16), as_bytes("x"), "").error(), code::unavailable);
}

// A round trip alone would also pass if seal and unseal shared the same mistake; a published
// vector ties unseal to real AES-256-GCM.
TEST(VaultFormat, UnsealMatchesAStandardGcmVector) {
    // AES-256-GCM, zero key and nonce, 16 zero bytes of plaintext, no associated data.
    const std::vector<std::uint8_t> key(32, 0);
    // Only the bytes are assigned, so the vector relies on a new Sealed starting with a zero
    // nonce. The 32 bytes are 16 of ciphertext followed by the 16-byte tag, which also fixes the
    // order in which a box stores them.
    Sealed known;
    known.bytes = {0xce, 0xa7, 0x40, 0x3d, 0x4d, 0x60, 0x6b, 0x6e, 0x07, 0x4e, 0xc5,
                   0xd3, 0xba, 0xf3, 0x9d, 0x18, 0xd0, 0xd1, 0xc8, 0xa7, 0x99, 0x99,
                   0x6b, 0xf0, 0x26, 0x5b, 0x98, 0xb5, 0xd4, 0x8a, 0xb9, 0x19};
    auto plaintext = unseal(key, known, "");
    ASSERT_TRUE(plaintext);
    // Copies the plaintext into a vector through data() and size(), which lets the test compare
    // both length and content in one step.
    EXPECT_EQ(std::vector<std::uint8_t>(plaintext->data(), plaintext->data() + plaintext->size()),
              std::vector<std::uint8_t>(16, 0));
}

// Fixes the default cost and variant: if any of them changed, existing passwords would derive
// different keys and no longer open their vaults.
TEST(VaultFormat, DeriveIsArgon2idVersion13WithTheStandardCost) {
    std::array<std::uint8_t, salt_size> salt{};
    salt.fill(9);
    // 4096 bytes is the longest password derive accepts; the last check of this test adds one byte
    // and expects a refusal.
    std::string password(4096, 'p');
    auto key = derive(as_bytes(password), salt);
    ASSERT_TRUE(key);
    ASSERT_EQ(key->size(), key_size);

    // The same derivation spelled out with every parameter explicit.
    std::array<std::uint8_t, 32> expected{};
    // argon2_context takes a non-const password pointer, so the bytes are copied into a buffer
    // that may be written to.
    std::vector<std::uint8_t> pwd(password.begin(), password.end());
    // Value initialisation leaves the secret, the associated data, the allocator callbacks and the
    // flags null or zero, so derive must use none of them to reach the same result.
    argon2_context context{};
    context.out = expected.data();
    context.outlen = expected.size();
    context.pwd = pwd.data();
    context.pwdlen = static_cast<std::uint32_t>(pwd.size());
    context.salt = salt.data();
    context.saltlen = salt.size();
    // Three passes over 65536 KiB, which is 64 MiB, in one lane. The lane count is part of the
    // hash input, so it cannot be raised for speed without changing the key.
    context.t_cost = 3;
    context.m_cost = 65536;
    context.lanes = 1;
    context.threads = 1;
    // Hexadecimal 13 is 19 in decimal and denotes Argon2 version 1.3; the older 1.0 gives other
    // output for the same input.
    context.version = 0x13;
    ASSERT_EQ(argon2_ctx(&context, Argon2_id), ARGON2_OK);
    EXPECT_TRUE(kestrovan::support::equal_secret(key->span(), expected));

    // The extra byte makes 4097. The password is refused, not cut to 4096 bytes, since cutting
    // would let two different passwords derive the same key.
    EXPECT_EQ(derive(as_bytes(password + "p"), salt).error(), code::password_invalid);
}

// Calls the library without the vault's own derive. When this fails together with the test above,
// the linked library is the place to look; when only the one above fails, derive's parameters are.
TEST(VaultFormat, TheArgon2LibraryMatchesTheStandardVector) {
    std::vector<std::uint8_t> pwd(32, 1), salt(16, 2), secret(8, 3), ad(12, 4);
    std::array<std::uint8_t, 32> tag{};
    argon2_context context{};
    context.out = tag.data();
    context.outlen = 32;
    context.pwd = pwd.data();
    context.pwdlen = 32;
    context.salt = salt.data();
    context.saltlen = 16;
    // The secret and the associated data are inputs that derive leaves out, so this vector covers
    // more of the library than the vault itself uses.
    context.secret = secret.data();
    context.secretlen = 8;
    context.ad = ad.data();
    context.adlen = 12;
    context.t_cost = 3;
    // Argon2 needs at least 8 KiB per lane, so 32 KiB is the minimum for the four lanes set below.
    context.m_cost = 32;
    context.lanes = 4;
    context.threads = 4;
    context.version = 0x13;
    ASSERT_EQ(argon2_ctx(&context, Argon2_id), ARGON2_OK);
    const std::array<std::uint8_t, 32> expected = {0x0d, 0x64, 0x0d, 0xf5, 0x8d, 0x78, 0x76, 0x6c,
                                                   0x08, 0xc0, 0x37, 0xa3, 0x4a, 0x8b, 0x53, 0xc9,
                                                   0xd0, 0x1e, 0xf0, 0x45, 0x2d, 0x75, 0xb6, 0x5e,
                                                   0xb5, 0x25, 0x20, 0xe9, 0x6b, 0x01, 0xe6, 0x59};
    EXPECT_EQ(tag, expected);
}

TEST(VaultFormat, DeriveTakesTheExactBytesAndTheSalt) {
    // An explicit cost replaces the default, which keeps the repeated derivations below quick.
    // Keys are comparable only when the cost is equal, so each call passes the same one.
    const KdfCost cheap{256, 1};
    std::array<std::uint8_t, salt_size> salt{}, other_salt{};
    other_salt[0] = 1;
    auto a = derive(as_bytes("pässword"), salt, cheap).value();
    EXPECT_TRUE(a == derive(as_bytes("pässword"), salt, cheap).value());
    // A trailing space changes the key: the password's bytes are used untrimmed.
    EXPECT_FALSE(a == derive(as_bytes("pässword "), salt, cheap).value());
    EXPECT_FALSE(a == derive(as_bytes("pässword"), other_salt, cheap).value());
    // derive sets no lower limit on length; an empty password produces a key like any other.
    EXPECT_TRUE(derive({}, salt, cheap));
}

// Shows how much freedom the reader grants. Whitespace may follow the object, and a missing or
// null biometric or pending_restore both mean "none". A system protection tolerates unknown keys
// and even a malformed salt. In two cases the salt comes before the kind, so the reader cannot
// judge a salt until it has seen the whole protection object.
TEST(VaultFormat, EnvelopeReaderAcceptsTheValidVariants) {
    struct Case {
        const char* what;
        std::string text;
        ProtectionKind kind;
        bool biometric;
        bool pending;
    } cases[] = {
        {"plain", envelope_json(), ProtectionKind::system, false, false},
        {"no biometric key", envelope_json(R"({"kind":"system"})", ""), ProtectionKind::system,
         false, false},
        {"trailing whitespace", envelope_json() + " \t\r\n", ProtectionKind::system, false, false},
        {"biometric and restore",
         envelope_json(R"({"kind":"device"})", R"(,"biometric":"b","pending_restore":)" + box),
         ProtectionKind::device, true, true},
        {"restore null", envelope_json(R"({"kind":"system"})", R"(,"pending_restore":null)"),
         ProtectionKind::system, false, false},
        {"system ignores a salt",
         envelope_json(R"({"salt":"x","kind":"system","other":[1,{"a":[2]}]})"),
         ProtectionKind::system, false, false},
        {"password", envelope_json(R"({"salt":)" + salt_json(32) + R"(,"kind":"password"})"),
         ProtectionKind::password, false, false},
    };
    for (const auto& c : cases) {
        auto envelope = read_envelope(as_bytes(c.text));
        ASSERT_TRUE(envelope) << c.what;
        EXPECT_EQ(envelope->protection.kind, c.kind) << c.what;
        EXPECT_EQ(envelope->biometric.has_value(), c.biometric) << c.what;
        EXPECT_EQ(envelope->pending_restore.has_value(), c.pending) << c.what;
        EXPECT_EQ(envelope->id, id);
    }
    // Reordered keys read the same.
    std::string reordered = R"({"data":)" + box + R"(,"wrapped_key":)" + box +
                            R"(,"protection":{"kind":"system"},"id":")" + id + R"(","version":1})";
    // The reordered text has no biometric key while envelope_json writes it as null, so equality
    // also shows that both spellings give the same envelope.
    EXPECT_EQ(read_envelope(as_bytes(reordered)).value(),
              read_envelope(as_bytes(envelope_json())).value());
}

TEST(VaultFormat, EnvelopeReaderRefusesEveryMalformedFile) {
    // Cuts one top-level member, from its quoted key through the comma before the next key:
    // removing "version" from {"version":1,"id":... leaves {"id":.... It stops at the first comma
    // followed by a quote, so it cannot remove a member whose value is a box, which contains such
    // a comma before "bytes". The two box cases are therefore written out in full.
    auto without = [](std::string text, const std::string& key) {
        auto at = text.find("\"" + key + "\"");
        auto end = text.find(",\"", at + 1);
        return text.erase(at, end - at + 1);
    };
    const std::string e = envelope_json();
    // The count of 12 is right and only the values are out of range, so the refusal must come from
    // the element check.
    const std::string bad_nonce_box = R"({"nonce":)" + nonce_json(12, 256) + R"(,"bytes":[]})";
    // Each text departs from a valid envelope in one respect. The version cases put a new start
    // before the unchanged rest of e; 4294967296 is one more than the largest unsigned 32-bit
    // number, so a reader that narrowed it would see 0. Order matters: texts that are not a single
    // plain JSON value belong in the last five places.
    std::pair<const char*, std::string> cases[] = {
        {"extra key", envelope_json(R"({"kind":"system"})", R"(,"biometric":null,"extra":1)")},
        {"duplicate id", envelope_json(R"({"kind":"system"})", R"(,"id":")" + id + "\"")},
        {"duplicate biometric",
         envelope_json(R"({"kind":"system"})", R"(,"biometric":null,"biometric":null)")},
        {"no version", without(e, "version")},
        {"no id", without(e, "id")},
        {"no protection", without(e, "protection")},
        {"no wrapped key",
         R"({"version":1,"id":")" + id + R"(","protection":{"kind":"system"},"data":)" + box + "}"},
        {"no data", R"({"version":1,"id":")" + id +
                        R"(","protection":{"kind":"system"},"wrapped_key":)" + box + "}"},
        {"negative version", R"({"version":-1)" + e.substr(e.find(",\"id\""))},
        {"version over 32 bits", R"({"version":4294967296)" + e.substr(e.find(",\"id\""))},
        {"float version", R"({"version":1.0)" + e.substr(e.find(",\"id\""))},
        {"text version", R"({"version":"1")" + e.substr(e.find(",\"id\""))},
        {"numeric id", R"({"version":1,"id":5)" + e.substr(e.find(",\"protection\""))},
        {"numeric biometric", envelope_json(R"({"kind":"system"})", R"(,"biometric":5)")},
        {"array restore", envelope_json(R"({"kind":"system"})", R"(,"pending_restore":[])")},
        {"nonce of 11",
         envelope_json(R"({"kind":"system"})",
                       R"(,"pending_restore":{"nonce":)" + nonce_json(11) + R"(,"bytes":[]})")},
        {"nonce of 13",
         envelope_json(R"({"kind":"system"})",
                       R"(,"pending_restore":{"nonce":)" + nonce_json(13) + R"(,"bytes":[]})")},
        {"nonce element 256",
         envelope_json(R"({"kind":"system"})", R"(,"pending_restore":)" + bad_nonce_box)},
        {"negative byte",
         envelope_json(R"({"kind":"system"})",
                       R"(,"pending_restore":{"nonce":)" + nonce_json(12) + R"(,"bytes":[-1]})")},
        {"text byte",
         envelope_json(R"({"kind":"system"})",
                       R"(,"pending_restore":{"nonce":)" + nonce_json(12) + R"(,"bytes":["a"]})")},
        {"box without bytes",
         envelope_json(R"({"kind":"system"})",
                       R"(,"pending_restore":{"nonce":)" + nonce_json(12) + "}")},
        {"box with extra key",
         envelope_json(R"({"kind":"system"})", R"(,"pending_restore":{"nonce":)" + nonce_json(12) +
                                                   R"(,"bytes":[],"x":1})")},
        {"box with two nonces",
         envelope_json(R"({"kind":"system"})", R"(,"pending_restore":{"nonce":)" + nonce_json(12) +
                                                   R"(,"nonce":)" + nonce_json(12) +
                                                   R"(,"bytes":[]})")},
        {"capital kind", envelope_json(R"({"kind":"System"})")},
        {"unknown kind", envelope_json(R"({"kind":"touch"})")},
        {"numeric kind", envelope_json(R"({"kind":1})")},
        {"no kind", envelope_json(R"({"salt":[]})")},
        {"two kinds", envelope_json(R"({"kind":"system","kind":"system"})")},
        {"password without salt", envelope_json(R"({"kind":"password"})")},
        {"salt of 31", envelope_json(R"({"kind":"password","salt":)" + salt_json(31) + "}")},
        {"salt of 33", envelope_json(R"({"kind":"password","salt":)" + salt_json(33) + "}")},
        {"salt element 256",
         envelope_json(R"({"kind":"password","salt":)" + nonce_json(32, 256) + "}")},
        {"password with extra key",
         envelope_json(R"({"kind":"password","salt":)" + salt_json(32) + R"(,"x":1})")},
        {"password with two salts", envelope_json(R"({"kind":"password","salt":)" + salt_json(32) +
                                                  R"(,"salt":)" + salt_json(32) + "}")},
        {"array", "[" + e + "]"},
        {"trailing text", e + " x"},
        {"second object", e + "{}"},
        {"byte-order mark", "\xEF\xBB\xBF" + e},
        {"truncated", e.substr(0, e.size() - 1)},
        {"empty", ""},
    };
    // Counts cases from 1 by incrementing before the comparison. With 40 entries, numbers 1 to 35
    // must also pass the general JSON parser, which guards against a typing slip that would make a
    // case fail for the wrong reason.
    std::size_t index = 0;
    for (const auto& [what, text] : cases) {
        EXPECT_FALSE(read_envelope(as_bytes(text))) << what << ": " << text;
        // All but the last five are well-formed JSON, wrong only in the envelope's rules.
        if (++index <= std::size(cases) - 5) {
            EXPECT_TRUE(nlohmann::json::accept(text)) << what;
        }
    }
}

TEST(VaultFormat, SealedAndProtectionReadAlone) {
    auto sealed = read_sealed(as_bytes(box));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    // The text survives reading and writing unchanged, so nonce comes before bytes and no spaces
    // are added.
    EXPECT_EQ(write_sealed(*sealed).value(), box);
    EXPECT_FALSE(read_sealed(as_bytes(R"({"nonce":[],"bytes":[]})")));

    auto protection =
        read_protection(as_bytes(R"({"kind":"password","salt":)" + salt_json(32) + "}"));
    ASSERT_TRUE(protection);
    EXPECT_EQ(write_protection(*protection).value(),
              R"({"kind":"password","salt":)" + salt_json(32) + "}");
    // Without a salt the protection is written as its kind alone, with no null placeholder.
    EXPECT_EQ(write_protection(Protection::device()).value(), R"({"kind":"device"})");
}

TEST(VaultFormat, EnvelopeWriterIsCompactOrderedAndRoundTrips) {
    auto envelope = read_envelope(as_bytes(envelope_json(R"({"kind":"system"})", ""))).value();
    // The input had no biometric key, yet the output has it as null, whereas an absent
    // pending_restore is left out entirely.
    EXPECT_EQ(write_envelope(envelope).value(), envelope_json());
    // A quote and a line break both need escaping. In the raw string below, the backslash
    // sequences are the JSON escapes themselves, not C++ ones.
    envelope.biometric = "ref\"\n";
    envelope.pending_restore = envelope.data;
    auto text = write_envelope(envelope).value();
    EXPECT_EQ(text, envelope_json(R"({"kind":"system"})",
                                  R"(,"biometric":"ref\"\n","pending_restore":)" + box));
    EXPECT_EQ(read_envelope(as_bytes(text)).value(), envelope);
    // The byte 0xff cannot occur in UTF-8, so the value has no JSON text; the writer must return
    // an error, neither throwing nor replacing the byte.
    envelope.biometric = "\xff";
    EXPECT_EQ(write_envelope(envelope).error(), code::unavailable);
}

TEST(VaultFormat, FormatVersionReadsOnlyTheVersion) {
    // Deep nesting in a skipped value costs no stack.
    const std::string deep =
        R"({"x":)" + std::string(200000, '[') + std::string(200000, ']') + R"(,"version":3})";
    EXPECT_EQ(read_format_version(as_bytes(deep)).value().version, 3u);
    // The full reader gets the same 200000 levels and has to refuse them without exhausting the
    // stack as well.
    EXPECT_FALSE(read_envelope(as_bytes(deep)));
    EXPECT_EQ(read_format_version(as_bytes(R"({"x":{"a":[1,{"b":2}]},"version":2,"y":null})"))
                  .value()
                  .version,
              2u);
    // Reading only the version still means checking the whole text: it must be one object with a
    // single non-negative integer version and nothing after it.
    for (const char* bad : {R"({"x":1})", R"({"version":1,"version":1})", R"({"version":"2"})",
                            R"({"version":-2})", R"([2])", R"({"version":2} x)"}) {
        EXPECT_FALSE(read_format_version(as_bytes(bad))) << bad;
    }
    // The explicit length 16 covers 13 characters of JSON, a NUL, a space and an x. Without it the
    // string would end at the NUL and be valid; a reader that takes NUL for the end of input would
    // wrongly accept it.
    EXPECT_FALSE(read_format_version(as_bytes(std::string("{\"version\":2}\0 x", 16))));
}

TEST(VaultFormat, RecordMapReadsLaterNamesOverEarlierOnes) {
    // Names may repeat here, unlike in an envelope: the null for c is replaced by [255], so three
    // records remain. A null is a record without a value, and 255 is the largest byte allowed.
    auto records = read_records(as_bytes(R"({"b":null,"a":[1,2],"c":null,"c":[255]} )"));
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 3u);
    EXPECT_FALSE((*records)["b"].has_value());
    EXPECT_EQ((*records)["c"]->size(), 1u);
    EXPECT_EQ((*records)["c"]->data()[0], 255);
    // Records come out sorted by name, not in the order b, a, c in which they were read.
    EXPECT_EQ(write_records(*records).value().view(), R"({"a":[1,2],"b":null,"c":[255]})");
    EXPECT_EQ(write_records(RecordMap{}).value().view(), "{}");

    // A value must be null or a flat array of whole numbers from 0 to 255. The last text has one
    // closing brace too many.
    for (const char* bad : {R"({"a":[256]})", R"({"a":"x"})", R"({"a":{}})", R"({"a":true})",
                            R"({"a":[[1]]})", R"({"a":[1.5]})", R"([])", R"({"a":null}})"}) {
        EXPECT_FALSE(read_records(as_bytes(bad))) << bad;
    }
}

TEST(VaultFormat, RecordNamesRoundTripByteForByte) {
    RecordMap records;
    // Covers characters that JSON must escape, a control byte, names of two to four UTF-8 bytes
    // per character, and the empty name. Each value is made from its own name, so swapped entries
    // would be noticed.
    for (std::string name : {"plain", "quote\"back\\slash", "line\nbreak\x01", "ünï€😀", ""}) {
        records[name] = secret(name);
    }
    auto text = write_records(records).value();
    auto back = read_records(text.span()).value();
    ASSERT_EQ(back.size(), records.size());
    for (const auto& [name, value] : records) EXPECT_TRUE(*back[name] == *value) << name;

    RecordMap invalid;
    // 0xc3 opens a two-byte UTF-8 sequence that is not completed. One such name fails the whole
    // write, so no record is silently dropped.
    invalid["\xc3"] = std::nullopt;
    EXPECT_EQ(write_records(invalid).error(), code::unavailable);
}

}  // namespace
}  // namespace vault_test
