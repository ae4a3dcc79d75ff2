// Small UTF-8 helpers for configuration text: White_Space trimming and code point scans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrovan_wireguard::unicode {

// Decodes the code point at `at`; invalid bytes decode as themselves with length 1
// (they are never white space or control characters above 0x7F).
struct CodePoint {
    std::uint32_t value;
    std::size_t length;
    bool valid;
};
CodePoint decode(std::string_view text, std::size_t at);

// Unicode White_Space property.
bool white_space(std::uint32_t c);

// U+0000 to U+001F and U+007F to U+009F.
inline bool control(std::uint32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

std::string_view trim(std::string_view text);

}  // namespace kestrovan_wireguard::unicode
