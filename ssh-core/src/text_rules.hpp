// Unicode character rules shared by the option checks.
#pragma once

#include <string>
#include <string_view>

namespace kestrovan_ssh::text {

// U+0000..U+001F, U+007F..U+009F.
inline bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}
bool is_white_space(char32_t c);

// Walks the code points of UTF-8 text in place (malformed sequences read as U+FFFD), so
// that secrets are never copied. Stops early when `visit` returns false.
template <class F>
void for_each_code_point(std::string_view utf8, F&& visit);
// True when any code point satisfies `test`.
template <class F>
bool any_code_point(std::string_view utf8, F&& test) {
    bool found = false;
    for_each_code_point(utf8, [&](char32_t c) {
        found = test(c);
        return !found;
    });
    return found;
}
std::size_t count_code_points(std::string_view utf8);
// Well-formed UTF-8 (no overlong forms, surrogates or values beyond U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Removes Unicode white space from both ends.
std::string trim_white_space(std::string_view utf8);
// Full Unicode lower-case mapping.
std::string to_lower(std::string_view utf8);

template <class F>
void for_each_code_point(std::string_view utf8, F&& visit) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    std::size_t i = 0;
    while (i < utf8.size()) {
        unsigned char lead = bytes[i];
        char32_t c = 0xFFFD;
        std::size_t length = 1;
        if (lead < 0x80) {
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xF4) {
            length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            char32_t value = lead & (0x3F >> (length - 1));
            bool good = i + length <= utf8.size();
            for (std::size_t k = 1; good && k < length; ++k) {
                if ((bytes[i + k] & 0xC0) != 0x80) good = false;
                value = (value << 6) | (bytes[i + k] & 0x3F);
            }
            bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
            if (good && !overlong && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF))
                c = value;
            else
                length = 1;
        }
        if (!visit(c)) return;
        i += length;
    }
}

}  // namespace kestrovan_ssh::text
