// The pieces of the vault's compact JSON writers, shared by the envelope, checkpoint and
// backup writers: no whitespace, bytes as decimal arrays, strings escaped.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "kestrovan/support/utf8.hpp"
#include "kestrovan/vault/format.hpp"

namespace kestrovan_vault::json_write {

// "0," to "255,", so that a byte costs one table look-up and one 4-byte copy.
struct ByteTexts {
    // Padded with spaces to four characters and not NUL-terminated: 7 is "7,  ", 42 is "42, " and
    // 255 is "255,".
    char text[256][4];
    std::uint8_t length[256];  // with the comma
    ByteTexts() {
        for (int i = 0; i < 256; ++i) {
            int n = 0;
            if (i >= 100) text[i][n++] = static_cast<char>('0' + i / 100);
            // Tests i and not the tens digit, so the inner zero of 205 is kept.
            if (i >= 10) text[i][n++] = static_cast<char>('0' + i / 10 % 10);
            text[i][n++] = static_cast<char>('0' + i % 10);
            text[i][n++] = ',';
            while (n < 4) text[i][n++] = ' ';
            length[i] = static_cast<std::uint8_t>(i >= 100 ? 4 : i >= 10 ? 3 : 2);
        }
    }
};
inline const ByteTexts byte_texts;

template <class Out>
void put(Out& out, std::string_view text) {
    out.append(text);
}

// Appends text as a quoted JSON string. Validity is checked before anything is written, so on
// false out is unchanged by this call, though callers may already have written other parts.
template <class Out>
bool put_string(Out& out, std::string_view text) {
    if (!kestrovan::support::is_valid_utf8(text)) return false;
    put(out, "\"");
    static constexpr char hex[] = "0123456789abcdef";
    // Start of the stretch not yet copied. For a"b the quote at index 1 flushes a, writes the
    // escape and sets run to 2; the b goes out after the loop.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up, the parts of longer UTF-8 characters, pass
        // through; as negative chars they would fall below 0x20.
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        put(out, text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"':
                put(out, "\\\"");
                break;
            case '\\':
                put(out, "\\\\");
                break;
            case '\b':
                put(out, "\\b");
                break;
            case '\f':
                put(out, "\\f");
                break;
            case '\n':
                put(out, "\\n");
                break;
            case '\r':
                put(out, "\\r");
                break;
            case '\t':
                put(out, "\\t");
                break;
            default: {
                char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                put(out, std::string_view(escape, sizeof escape));
            }
        }
    }
    put(out, text.substr(run));
    put(out, "\"");
    return true;
}

template <class Out>
void put_bytes(Out& out, std::span<const std::uint8_t> bytes) {
    // Worst case is "255," per byte; write straight into the buffer, then trim.
    const std::size_t start = out.size();
    out.resize(start + bytes.size() * 4 + 2);
    char* const begin = reinterpret_cast<char*>(out.data()) + start;
    char* cursor = begin;
    *cursor++ = '[';
    for (std::uint8_t byte : bytes) {
        // Copies four characters whatever the length, and the next byte overwrites the padding.
        // The bytes 7 and 255 give "[7,  ", then "[7,255,", and finally "[7,255]". The resize
        // above leaves room for the last full copy.
        std::memcpy(cursor, byte_texts.text[byte], 4);
        cursor += byte_texts.length[byte];
    }
    // Without the test an empty span would step back onto the opening bracket and yield "]"
    // instead of "[]".
    if (!bytes.empty()) --cursor;  // the last comma
    *cursor++ = ']';
    // Cuts off the unused worst-case room, which would otherwise stay in the output after the
    // bracket.
    out.resize(start + static_cast<std::size_t>(cursor - begin));
}

template <class Out>
void put_sealed(Out& out, const Sealed& box) {
    put(out, "{\"nonce\":");
    put_bytes(out, box.nonce);
    put(out, ",\"bytes\":");
    put_bytes(out, box.bytes);
    put(out, "}");
}

// Only a password record carries a salt. The keys written here are exactly those that
// ProtectionFrame allows for that kind.
template <class Out>
void put_protection(Out& out, const Protection& protection) {
    switch (protection.kind) {
        case ProtectionKind::device:
            put(out, "{\"kind\":\"device\"}");
            break;
        case ProtectionKind::system:
            put(out, "{\"kind\":\"system\"}");
            break;
        case ProtectionKind::password:
            put(out, "{\"kind\":\"password\",\"salt\":");
            put_bytes(out, protection.salt);
            put(out, "}");
            break;
    }
}

}  // namespace kestrovan_vault::json_write
