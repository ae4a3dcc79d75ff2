// Character rules of authorization fields and picked key files, on UTF-8 text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kestrovan::authorizations::text {

// Well-formed UTF-8 (no overlong forms, surrogates or values beyond U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// The Unicode White_Space property.
bool is_white_space(char32_t c);
// U+0000 to U+001F and U+007F to U+009F.
bool is_control(char32_t c);
// Number of code points of valid UTF-8 text.
std::size_t count_code_points(std::string_view utf8);
bool has_control(std::string_view utf8);
// The text without leading White_Space; `utf8` must be valid.
std::string_view trim_start(std::string_view utf8);
// True when the text holds a character that is not White_Space; `utf8` must be valid.
bool has_non_white_space(std::string_view utf8);

}  // namespace kestrovan::authorizations::text
