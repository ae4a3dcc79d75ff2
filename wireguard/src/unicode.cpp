/*
 * Decodes UTF-8 one code point at a time and uses that to strip Unicode white space from both ends
 * of a text. trim walks forward with decode, then backward with white_space_before, which retries
 * decode from one to four bytes before the end. An invalid byte stops either walk, so malformed
 * text stays in the result.
 */
#include "unicode.hpp"

namespace kestrovan_wireguard::unicode {

// `at` must be below text.size(): the lead byte is read before any length check.
CodePoint decode(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length = 0;
    std::uint32_t value = 0;
    // Smallest value the length may carry, so overlong forms fail: C0 80 gives 0, below 0x80.
    std::uint32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return {lead, 1, false};
    }
    if (at + length > text.size()) return {lead, 1, false};
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = byte(at + i);
        if ((next & 0xC0) != 0x80) return {lead, 1, false};
        // Each continuation byte adds six bits: E2 80 83 goes 0x2, 0x80, 0x2003.
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {lead, 1, false};
    }
    return {value, length, true};
}

bool white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

namespace {

// Length of the white-space code point ending right before `end`, or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) {
    // For E3 80 80, lengths 1 and 2 start on continuation bytes and fail; length 3 decodes to
    // U+3000 and returns 3.
    for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
        const CodePoint point = decode(text, end - length);
        if (point.valid && point.length == length) return white_space(point.value) ? length : 0;
        const auto byte = static_cast<std::uint8_t>(text[end - length]);
        if ((byte & 0xC0) != 0x80) return 0;
    }
    return 0;
}

}  // namespace

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const CodePoint point = decode(text, begin);
        if (!point.valid || !white_space(point.value)) break;
        begin += point.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t length = white_space_before(text, end);
        if (length == 0 || end - length < begin) break;
        end -= length;
    }
    return text.substr(begin, end - begin);
}

}  // namespace kestrovan_wireguard::unicode
