// The character rules of UTF-8 text: strict decoding (no overlong forms, surrogates or code
// points past U+10FFFF), the Unicode White_Space property, control characters and counting.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrovan::support {

// Decodes the code point starting at byte `i` of `text` into `out`; returns the length of
// its sequence, or 0 when the bytes there are not well-formed UTF-8.
inline std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& out) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char lead = byte(i);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || i + length > text.size()) return 0;
    char32_t c = length == 1   ? lead
                 : length == 2 ? lead & 0x1F
                 : length == 3 ? lead & 0x0F
                               : lead & 0x07;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMinimum[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    out = c;
    return length;
}

// How a walk reads bytes that are not well-formed UTF-8.
enum class Utf8Faults {
    stop,     // the walk ends at the first fault
    replace,  // each faulty byte reads as U+FFFD and the walk goes on after it
};

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Calls `visit(code_point, offset)` for each code point in order until it returns false.
// False when the text is not well-formed UTF-8 (as far as it was walked). With
// Utf8Faults::stop the code points before the first fault are visited, the fault and what
// follows it are not; with Utf8Faults::replace a fault cannot hide what comes after it.
template <class F>
bool for_each_code_point(std::string_view text, F&& visit, Utf8Faults faults = Utf8Faults::stop) {
    bool valid = true;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        std::size_t length = decode_utf8(text, i, c);
        if (length == 0) {
            valid = false;
            if (faults == Utf8Faults::stop) return false;
            c = kReplacementCharacter;
            length = 1;
        }
        if (!visit(c, i)) return valid;
        i += length;
    }
    return valid;
}

// Whether `test` holds for a code point of `text`, read as `faults` says.
template <class F>
bool any_code_point(std::string_view text, F&& test, Utf8Faults faults = Utf8Faults::stop) {
    bool found = false;
    for_each_code_point(
        text,
        [&](char32_t c, std::size_t) {
            found = test(c);
            return !found;
        },
        faults);
    return found;
}

// Whether all of `text` is well-formed UTF-8.
inline bool is_valid_utf8(std::string_view text) {
    return for_each_code_point(text, [](char32_t, std::size_t) { return true; });
}

// The Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// U+0000 to U+001F and U+007F to U+009F.
constexpr bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// The number of code points of `text`, read as `faults` says: with Utf8Faults::stop those
// before the first fault, with Utf8Faults::replace every faulty byte counts as one.
inline std::size_t count_code_points(std::string_view text, Utf8Faults faults = Utf8Faults::stop) {
    std::size_t count = 0;
    for_each_code_point(
        text,
        [&](char32_t, std::size_t) {
            ++count;
            return true;
        },
        faults);
    return count;
}

// The characters of `text` counted by their lead bytes (every byte that is no continuation
// byte), as the length limits of passwords and titles count them: on well-formed text the
// code points; a faulty lead byte counts as one and the count goes on past it.
inline std::size_t count_lead_bytes(std::string_view text) {
    std::size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

// The first `limit` characters of `text`, counted as count_lead_bytes counts them.
inline std::string_view first_characters(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (count++ == limit) return text.substr(0, i);
    }
    return text;
}

// Whether `text` holds a control character, read as `faults` says: with Utf8Faults::stop
// one before the first fault; with Utf8Faults::replace one anywhere, which on any bytes is
// a C0 byte, DEL or C2 80 to C2 9F.
inline bool has_control(std::string_view text, Utf8Faults faults = Utf8Faults::stop) {
    return any_code_point(text, is_control, faults);
}

// The text without leading White_Space; bytes that are not well-formed UTF-8 are not
// White_Space.
inline std::string_view trim_start(std::string_view text) {
    std::size_t start = 0;
    char32_t c = 0;
    while (start < text.size()) {
        const std::size_t length = decode_utf8(text, start, c);
        if (length == 0 || !is_white_space(c)) break;
        start += length;
    }
    return text.substr(start);
}

// The text without trailing White_Space, with the same reading of faulty bytes.
inline std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // The sequence that ends at `end` starts at the last byte that is no continuation.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        char32_t c = 0;
        if (decode_utf8(text, start, c) != end - start || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(0, end);
}

// The text without White_Space at either end.
inline std::string_view trim_white_space(std::string_view text) {
    return trim_end(trim_start(text));
}

// True when the text holds a character that is not White_Space.
inline bool has_non_white_space(std::string_view text) {
    return !trim_start(text).empty();
}

}  // namespace kestrovan::support
