#include <gtest/gtest.h>

#include "kestrovan/support/utf8.hpp"

TEST(Utf8, DecodesOnlyWellFormedSequences) {
    struct Case {
        const char* bytes;
        std::size_t length;
        char32_t code;
    } cases[] = {
        {"A", 1, U'A'},
        {"\xC3\xA9", 2, U'\u00E9'},
        {"\xE2\x80\xA6", 3, U'\u2026'},
        {"\xF0\x9F\x98\x80", 4, U'\U0001F600'},
        {"\xC0\xAF", 0, 0},          // overlong
        {"\xED\xA0\x80", 0, 0},      // surrogate
        {"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
        {"\xE2\x80", 0, 0},          // cut short
        {"\x80", 0, 0},              // continuation byte first
    };
    for (const auto& c : cases) {
        char32_t code = 0;
        EXPECT_EQ(kestrovan::support::decode_utf8(c.bytes, 0, code), c.length) << c.bytes;
        if (c.length) {
            EXPECT_EQ(code, c.code);
        }
    }
}
