#include <gtest/gtest.h>

#include <string>

#include "kestrovan/support/utf8.hpp"

namespace utf8_test {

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

// The property tables at each edge of their ranges, one code point either side.
TEST(Utf8, WhiteSpaceAndControlAtTheirBoundaries) {
    using kestrovan::support::is_control;
    using kestrovan::support::is_white_space;
    struct Case {
        char32_t code;
        bool white_space;
        bool control;
    } cases[] = {
        {0x0000, false, true},  {0x0008, false, true},  {0x0009, true, true},
        {0x000D, true, true},   {0x000E, false, true},  {0x001F, false, true},
        {0x0020, true, false},  {0x0021, false, false}, {0x007E, false, false},
        {0x007F, false, true},  {0x0084, false, true},  {0x0085, true, true},
        {0x0086, false, true},  {0x009F, false, true},  {0x00A0, true, false},
        {0x00A1, false, false}, {0x167F, false, false}, {0x1680, true, false},
        {0x1681, false, false}, {0x180E, false, false}, {0x1FFF, false, false},
        {0x2000, true, false},  {0x200A, true, false},  {0x200B, false, false},
        {0x2027, false, false}, {0x2028, true, false},  {0x2029, true, false},
        {0x202A, false, false}, {0x202E, false, false}, {0x202F, true, false},
        {0x2030, false, false}, {0x205E, false, false}, {0x205F, true, false},
        {0x2060, false, false}, {0x2FFF, false, false}, {0x3000, true, false},
        {0x3001, false, false}, {0xFEFF, false, false}, {0x10FFFF, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_white_space(c.code), c.white_space) << std::hex << std::uint32_t(c.code);
        EXPECT_EQ(is_control(c.code), c.control) << std::hex << std::uint32_t(c.code);
    }
}

// Validity, counting and trimming on the encodings at each length's edges and just past
// the valid range; faulty bytes are never White_Space.
TEST(Utf8, TextRulesOnBoundaryEncodings) {
    using namespace kestrovan::support;
    struct Case {
        std::string_view bytes;
        bool valid;
        std::size_t count;  // code points before the first fault
        std::string_view trimmed;
        bool control;
    } cases[] = {
        {"", true, 0, "", false},
        {"\x7F", true, 1, "\x7F", true},
        {"\xC2\x80", true, 1, "\xC2\x80", true},
        {"\xDF\xBF", true, 1, "\xDF\xBF", false},
        {"\xE0\xA0\x80", true, 1, "\xE0\xA0\x80", false},
        {"\xED\x9F\xBF", true, 1, "\xED\x9F\xBF", false},
        {"\xEE\x80\x80", true, 1, "\xEE\x80\x80", false},
        {"\xF0\x90\x80\x80", true, 1, "\xF0\x90\x80\x80", false},
        {"\xF4\x8F\xBF\xBF", true, 1, "\xF4\x8F\xBF\xBF", false},
        {"\xC0\x80", false, 0, "\xC0\x80", false},          // overlong U+0000
        {"\xC1\xBF", false, 0, "\xC1\xBF", false},          // overlong U+007F
        {"\xE0\x9F\xBF", false, 0, "\xE0\x9F\xBF", false},  // overlong U+07FF
        {"\xF0\x8F\xBF\xBF", false, 0, "\xF0\x8F\xBF\xBF", false},
        {"\xED\xA0\x80", false, 0, "\xED\xA0\x80", false},          // U+D800
        {"\xED\xBF\xBF", false, 0, "\xED\xBF\xBF", false},          // U+DFFF
        {"\xF4\x90\x80\x80", false, 0, "\xF4\x90\x80\x80", false},  // U+110000
        {"\xF5\x80\x80\x80", false, 0, "\xF5\x80\x80\x80", false},
        {"a\x01\xC2", false, 2, "a\x01\xC2", true},
        {"\xE3\x80\x80 a\xC2\x85\x09", true, 5, "a", true},
        {"\xE2\x80\x8B"
         "a\xE2\x80\xAF",
         true, 3,
         "\xE2\x80\x8B"
         "a",
         false},
        {" \xE2\x80 ", false, 1, "\xE2\x80", false},
        {"\x80\xE2\x80\xA8", false, 0, "\x80", false},
        {"\t\n\r ", true, 4, "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(count_code_points(c.bytes), c.count) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(trim_white_space(c.bytes), c.trimmed) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(has_control(c.bytes), c.control) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(has_non_white_space(c.bytes), !c.trimmed.empty())
            << ::testing::PrintToString(c.bytes);
    }
}

// The two readings of faulty bytes side by side: a walk that stops at the first fault, and
// one that reads each faulty byte as U+FFFD and goes on, so that a control character after
// a fault is still seen (C0, DEL and C1 behind overlong, surrogate and truncated forms).
TEST(Utf8, FaultsStopTheWalkOrReadAsReplacement) {
    using namespace kestrovan::support;
    constexpr auto kStop = Utf8Faults::stop;
    constexpr auto kReplace = Utf8Faults::replace;
    struct Case {
        std::string_view bytes;
        std::u32string_view replaced;  // the code points the replacing walk visits
        bool valid;
        std::size_t stop_count;
        bool stop_control;
        bool replace_control;
    } cases[] = {
        {"", U"", true, 0, false, false},
        {"a\x01", U"a\x01", true, 2, true, true},
        {"\x1F ", U"\x1F ", true, 2, true, true},
        {"\x7F", U"\x7F", true, 1, true, true},
        {"\xC2\x80", U"\x80", true, 1, true, true},    // first C1
        {"\xC2\x9F", U"\x9F", true, 1, true, true},    // last C1
        {"\xC2\xA0", U"\xA0", true, 1, false, false},  // no-break space: no control
        {"\xEF\xBF\xBD", U"\uFFFD", true, 1, false, false},
        {"\xFF\x01", U"\uFFFD\x01", false, 0, false, true},
        {"\xC0\x9F", U"\uFFFD\uFFFD", false, 0, false, false},  // overlong U+001F
        {"\xC1\xBF\x7F", U"\uFFFD\uFFFD\x7F", false, 0, false, true},
        {"\xE0\x82\x85", U"\uFFFD\uFFFD\uFFFD", false, 0, false, false},  // overlong U+0085
        {"\xED\xA0\x80\xC2\x85", U"\uFFFD\uFFFD\uFFFD\x85", false, 0, false, true},
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false, 0, false, false},
        {"\xE2\x80\x1B", U"\uFFFD\uFFFD\x1B", false, 0, false, true},  // cut by ESC
        {"a\xF0\x9F\x98", U"a\uFFFD\uFFFD\uFFFD", false, 1, false, false},
        {"\x01\xC2", U"\x01\uFFFD", false, 1, true, true},  // C1 lead byte at the end
    };
    for (const auto& c : cases) {
        const auto name = ::testing::PrintToString(c.bytes);
        std::u32string visited;
        const bool walked = for_each_code_point(
            c.bytes,
            [&](char32_t code, std::size_t) {
                visited += code;
                return true;
            },
            kReplace);
        EXPECT_EQ(walked, c.valid) << name;
        EXPECT_EQ(visited, c.replaced) << name;
        EXPECT_EQ(count_code_points(c.bytes, kStop), c.stop_count) << name;
        EXPECT_EQ(count_code_points(c.bytes, kReplace), c.replaced.size()) << name;
        EXPECT_EQ(has_control(c.bytes, kStop), c.stop_control) << name;
        EXPECT_EQ(has_control(c.bytes, kReplace), c.replace_control) << name;
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << name;
    }
}

// The length limits of passwords and agent tab titles count lead bytes: a faulty byte is
// one character and never ends the count, a stray continuation byte is none.
TEST(Utf8, LeadByteCountsAndPrefixes) {
    using namespace kestrovan::support;
    struct Case {
        std::string_view bytes;
        std::size_t count;
        std::string_view first_two;
    } cases[] = {
        {"", 0, ""},
        {"ab", 2, "ab"},
        {"a\xC3\xA9z", 3, "a\xC3\xA9"},
        {"\xF0\x9F\x94\x91\xF0\x9F\x94\x91x", 3, "\xF0\x9F\x94\x91\xF0\x9F\x94\x91"},
        {"\xFF\xFE\xFD", 3, "\xFF\xFE"},
        {"\x80\x80"
         "ab",
         2,
         "\x80\x80"
         "ab"},
        {"a\xC3", 2, "a\xC3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_lead_bytes(c.bytes), c.count) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(first_characters(c.bytes, 2), c.first_two) << ::testing::PrintToString(c.bytes);
    }
}

}  // namespace utf8_test
