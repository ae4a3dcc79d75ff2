/*
 * Applies ICU's Unicode character data to UTF-8 text without keeping any state. Text is walked by
 * code point, so a multi-byte character is counted or trimmed whole. Malformed bytes are counted,
 * end the trimming, and make the validity check fail.
 */
#include "text_rules.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace kestrovan_ssh::text {

bool is_white_space(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// A malformed byte counts as one: "a" followed by 0xFF gives 2.
std::size_t count_code_points(std::string_view utf8) {
    std::size_t count = 0;
    for_each_code_point(utf8, [&](char32_t) {
        ++count;
        return true;
    });
    return count;
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t length = static_cast<int32_t>(bytes.size());
    // ICU indexes with signed 32-bit numbers, so a size that does not survive the cast is refused.
    if (static_cast<std::size_t>(length) != bytes.size()) return false;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string trim_white_space(std::string_view utf8) {
    std::size_t begin = 0;
    std::size_t end = utf8.size();
    // Walk code points from the front and from the back.
    while (begin < end) {
        int32_t index = static_cast<int32_t>(begin);
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(utf8.data()), index, static_cast<int32_t>(end), c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = static_cast<std::size_t>(index);
    }
    while (end > begin) {
        int32_t index = static_cast<int32_t>(end);
        UChar32 c;
        // Reading backwards stops at `begin`, so the part already trimmed is not looked at again.
        U8_PREV(reinterpret_cast<const uint8_t*>(utf8.data()), static_cast<int32_t>(begin), index,
                c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = static_cast<std::size_t>(index);
    }
    return std::string(utf8.substr(begin, end - begin));
}

std::string to_lower(std::string_view utf8) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace kestrovan_ssh::text
