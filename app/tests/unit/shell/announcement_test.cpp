/*
 * Pins down what shell::announcement_text hands to a screen reader. Each case runs one text
 * through it: a control character other than a line feed becomes a space, malformed UTF-8 bytes
 * vanish, and text that is nothing but blanks comes out empty. Text over the character limit
 * yields the contract's error instead of a shortened string.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestrovan/manifest/contract.hpp"
#include "shell/announcement.hpp"

namespace announcement_test {

using namespace kestrovan;

namespace {

TEST(Announcement, TextAsAScreenReaderIsGivenIt) {
    struct Case {
        std::string text;
        std::string spoken;
    } cases[] = {
        {"hello from the shell", "hello from the shell"},
        {"first line\nsecond line", "first line\nsecond line"},
        // A line's escape sequence or bell never reaches the screen reader as such.
        {"red\x1b[31m text\a", "red [31m text "},
        {"tab\there\r", "tab here "},
        // C1 controls (U+0085, U+009B) and DEL.
        {"a\xc2\x85"
         "b\xc2\x9b"
         "c\x7f",
         "a b c "},
        // Bytes that are not UTF-8 are left out; the rest stays.
        {"caf\xc3\xa9 \xff\xfe ok \xed\xa0\x80!", "caf\xc3\xa9  ok !"},
        {"Подключено к reader-box", "Подключено к reader-box"},
        {"", ""},
        {" \n\t\x1b ", ""},
        {std::string(shell::kMaxAnnouncementCharacters, 'x'),
         std::string(shell::kMaxAnnouncementCharacters, 'x')},
        // The limit counts characters, not bytes.
        {[] {
             // The letter takes two bytes, so this text is twice the limit in bytes while still
             // exactly at it in characters.
             std::string text;
             for (std::size_t i = 0; i < shell::kMaxAnnouncementCharacters; ++i) text += "\xd0\xb6";
             return text;
         }(),
         [] {
             std::string text;
             for (std::size_t i = 0; i < shell::kMaxAnnouncementCharacters; ++i) text += "\xd0\xb6";
             return text;
         }()},
    };
    for (const auto& c : cases) {
        auto spoken = shell::announcement_text(c.text);
        ASSERT_TRUE(spoken) << c.text;
        EXPECT_EQ(*spoken, c.spoken) << c.text;
    }
}

TEST(Announcement, LongerTextIsRefused) {
    // Blank text is otherwise turned into an empty announcement, yet 100000 line feeds are
    // refused, so length has to be judged before blanks are dropped.
    for (const auto& text : {std::string(shell::kMaxAnnouncementCharacters + 1, 'x'),
                             std::string(shell::kMaxAnnouncementCharacters, 'x') + "\xd0\xb6",
                             std::string(100000, '\n')}) {
        auto spoken = shell::announcement_text(text);
        ASSERT_FALSE(spoken);
        EXPECT_EQ(spoken.error(), manifest::rejections::kAnnouncementTooLong);
    }
}

}  // namespace

}  // namespace announcement_test
