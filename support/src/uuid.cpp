/*
 * Makes random version 4 UUIDs and brings the accepted spellings of a UUID to one form: 36
 * characters, lowercase, hyphenated. Both the generator and the normaliser end in the same
 * formatting step, so their results can be compared as plain strings. Random bytes come from
 * libsodium, which is initialised on first use.
 */
#include "kestrovan/support/uuid.hpp"

#include <sodium.h>

#include <array>
#include <cstdlib>

namespace kestrovan::support {
namespace {

void ensure_sodium() {
    // sodium_init is safe to call from several threads and more than once.
    static const bool ready = sodium_init() >= 0;
    // Without a working random source the process stops rather than return predictable bytes.
    if (!ready) std::abort();
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Reads exactly 32 characters, so callers must pass at least that many.
std::string hyphenate(std::string_view digits) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
        out.push_back(lower(digits[i]));
    }
    return out;
}

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
    ensure_sodium();
    if (!out.empty()) randombytes_buf(out.data(), out.size());
}

std::string new_uuid_v4() {
    std::array<std::uint8_t, 16> raw{};
    random_bytes(raw);
    // Sets the version nibble to 4 and, below, the top two bits of byte 8 to 10: 0xAB becomes
    // 0x4B, and 0xFF becomes 0xBF.
    raw[6] = static_cast<std::uint8_t>((raw[6] & 0x0f) | 0x40);
    raw[8] = static_cast<std::uint8_t>((raw[8] & 0x3f) | 0x80);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (auto byte : raw) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0f]);
    }
    return hyphenate(hex);
}

// Checks the shape only; either case and any version pass.
bool is_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash_place ? text[i] != '-' : !is_hex(text[i])) return false;
    }
    return true;
}

std::optional<std::string> canonical_uuid(std::string_view text) {
    if (text.size() == 32) {
        for (char c : text) {
            if (!is_hex(c)) return std::nullopt;
        }
        return hyphenate(text);
    }
    // The braced and URN forms are stripped to their 36 inner characters; other lengths fall
    // through and fail is_uuid.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    } else if (text.size() == 45 && iequals(text.substr(0, 9), "urn:uuid:")) {
        text = text.substr(9);
    }
    if (!is_uuid(text)) return std::nullopt;
    std::string digits;
    for (char c : text) {
        if (c != '-') digits.push_back(c);
    }
    return hyphenate(digits);
}

}  // namespace kestrovan::support
