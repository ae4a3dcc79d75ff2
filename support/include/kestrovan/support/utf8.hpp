// Strict UTF-8 decoding: no overlong forms, surrogates or code points past U+10FFFF.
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

// Whether all of `text` is well-formed UTF-8.
inline bool is_valid_utf8(std::string_view text) {
    char32_t ignored;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = decode_utf8(text, i, ignored);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

}  // namespace kestrovan::support
