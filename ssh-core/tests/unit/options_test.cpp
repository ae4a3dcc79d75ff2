/*
 * Checks ConnectOptions::validate and validate_size against the exact sentences they return.
 * options() builds a record that is valid apart from what a test spoils, and check() turns the
 * result into text, empty for success. Validation also rewrites host and user name in the same
 * object. It reports one sentence, with a bad host ahead of a bad user name and bad startup
 * options ahead of a bad size.
 */
#include <gtest/gtest.h>

#include "kestrovan/ssh/options.hpp"

namespace options_test {

using namespace kestrovan_ssh;

namespace {

constexpr const char* kHostError = "Enter a hostname or IP address and a port between 1 and 65535.";
constexpr const char* kUserError = "Enter an SSH username.";
constexpr const char* kStartupError = "Invalid startup options or sudo password.";
constexpr const char* kSizeError = "Invalid terminal size.";

ConnectOptions options(std::string host, std::string user = "alice", std::uint16_t port = 22) {
    ConnectOptions o;
    o.host = std::move(host);
    o.username = std::move(user);
    o.port = port;
    o.authentication.form = Authentication::Password{SecretString(std::string_view("pw"))};
    return o;
}

// Takes a mutable reference because validate() edits the options, and tests read the edited host
// and user name afterwards.
std::string check(ConnectOptions& o) {
    auto result = o.validate();
    return result ? std::string() : result.error();
}

TEST(ConnectOptions, NormalisesHostAndUserInPlace) {
    struct Case {
        std::string host, expected;
    };
    // Outer blanks, Unicode ones included, and nested brackets go, and letters become lower case.
    // U+0130 turns into two code points, i and U+0307, so the host can grow.
    for (const auto& c : std::vector<Case>{
             {"  [Example.COM]  ", "example.com"},
             {"[FE80::1]", "fe80::1"},
             {"[[host]]", "host"},
             {"\u00a0\u2003Server\u3000", "server"},
             {"\u0130stanbul", "i\u0307stanbul"},  // full case mapping
         }) {
        auto o = options(c.host, "  bob smith\t");
        EXPECT_EQ(check(o), "") << c.host;
        EXPECT_EQ(o.host, c.expected);
        EXPECT_EQ(o.username, "bob smith");
    }
}

TEST(ConnectOptions, RefusesBadHostsWithTheHostSentence) {
    // 127 letters of two bytes make 254 bytes, one over the limit of 253, so the host is measured
    // in bytes and not in characters.
    std::string two_byte_letters;
    for (int i = 0; i < 127; ++i) two_byte_letters += "\u00e9";
    for (const std::string& host :
         {std::string(), std::string("   "), std::string("[]"), std::string("[[]]"),
          std::string("user@host"), std::string("a/b"), std::string("a\\b"), std::string("a b"),
          std::string("a\u00a0b"), std::string("a\x01"), std::string("a\u0085b"),
          std::string(254, 'a'), two_byte_letters}) {
        auto o = options(host, "");  // the host sentence wins over an empty user name
        EXPECT_EQ(check(o), kHostError) << host;
    }
    auto longest = options(std::string(253, 'a'));
    EXPECT_EQ(check(longest), "");
    auto port_zero = options("example.com", "alice", 0);
    EXPECT_EQ(check(port_zero), kHostError);
    EXPECT_EQ(port_zero.host, "example.com");
    auto top_port = options("example.com", "alice", 65535);
    EXPECT_EQ(check(top_port), "");
}

TEST(ConnectOptions, ChecksTheUserName) {
    // A tab at the edge is trimmed like a space, so a name of blanks ends up empty and is refused;
    // a tab between letters is refused as a control character.
    for (const auto& [user, expected] : std::vector<std::pair<std::string, std::string>>{
             {std::string(256, 'u'), ""},
             {std::string(257, 'u'), kUserError},
             {"", kUserError},
             {" \t ", kUserError},
             {"a\tb", kUserError},
             {"a\x7f", kUserError},
             {"\xff\x7f", kUserError},  // a faulty byte does not hide the DEL after it
             {"a b", ""},
         }) {
        auto o = options("host", user);
        EXPECT_EQ(check(o), expected) << user;
    }
}

TEST(ConnectOptions, ChecksStartupOptionsBeforeTheSize) {
    auto o = options("host");
    // One column is out of range from the start, so the sentence returned shows which check came
    // first.
    o.columns = 1;
    o.startup.command = "echo\x1b";
    EXPECT_EQ(check(o), kStartupError);
    // Tab and line feed are allowed in a command, so only the size is left to complain about.
    o.startup.command = "echo a\tb\nls";
    EXPECT_EQ(check(o), kSizeError);
    o.columns = 80;
    EXPECT_EQ(check(o), "");

    struct Case {
        std::string directory, command, sudo;
        bool ok;
    };
    std::string dir_4096;
    for (int i = 0; i < 4096; ++i) dir_4096 += "\u00e9";  // characters, not bytes
    // The directory limit counts characters, so 4096 letters of two bytes pass with 8192 bytes,
    // while the password limit of 4096 counts bytes. A command may not hold a carriage return,
    // although a line feed is accepted.
    for (const auto& c : std::vector<Case>{
             {dir_4096, "", "", true},
             {dir_4096 + "x", "", "", false},
             {"/tmp\n", "", "", false},
             {"", std::string(16384, 'c'), "", true},
             {"", std::string(16385, 'c'), "", false},
             {"", "a\rb", "", false},
             {"", "", std::string(4096, 's'), true},
             {"", "", std::string(4095, 's') + "\u00e9", false},  // 4096 characters, 4097 bytes
             {"", "", "pass\tword", false},
         }) {
        auto s = options("host");
        s.startup.working_directory = c.directory;
        s.startup.command = c.command;
        s.startup.sudo_password = SecretString(c.sudo);
        EXPECT_EQ(check(s), c.ok ? "" : kStartupError)
            << c.directory.size() << " " << c.command.size() << " " << c.sudo.size();
    }
}

TEST(ValidateSize, AcceptsOnlyTheBounds) {
    // Both ends are included: 2 to 500 columns and 1 to 300 rows. Each failing row breaks just one
    // of the two.
    for (auto [columns, rows, ok] :
         std::vector<std::tuple<std::uint32_t, std::uint32_t, bool>>{{2, 1, true},
                                                                     {500, 300, true},
                                                                     {1, 24, false},
                                                                     {80, 0, false},
                                                                     {501, 24, false},
                                                                     {80, 301, false}}) {
        auto result = validate_size(columns, rows);
        EXPECT_EQ(static_cast<bool>(result), ok) << columns << "x" << rows;
        if (!result) {
            EXPECT_EQ(result.error(), kSizeError);
        }
    }
}

}  // namespace

}  // namespace options_test
