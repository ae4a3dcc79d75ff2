#include <gtest/gtest.h>

#include "kestrovan/support/host_name.hpp"

namespace host_name_test {

// The characters of a host name as the session options, a moved tab and a WireGuard
// endpoint all take it; text is checked as given, never trimmed.
TEST(HostName, ValidHostText) {
    struct Case {
        std::string_view host;
        bool valid;
    } cases[] = {
        {"example.com", true},
        {"fe80::1%eth0", true},
        {"[::1]", true},
        {"b\xC3\xBC"
         "cher.example",
         true},
        {"", false},
        {" example.com", false},
        {"example.com\n", false},
        {"a\tb", false},
        {"a\xC2\xA0"
         "b",
         false},                   // no-break space
        {"a\xE3\x80\x80", false},  // ideographic space
        {"a\x01", false},          // C0
        {"a\x7F", false},          // DEL
        {"a\xC2\x85", false},      // C1 in UTF-8 form
        {"a\xC2\x9F", false},      // the last C1
        {"a\xC2\xA1", true},       // past the C1 range
        {"user@host", false},
        {"a/b", false},
        {"a\\b", false},
        {"a\xFF", false},          // no UTF-8
        {"a\xC0\xAE", false},      // overlong "."
        {"a\xE0\x80\xC0", false},  // overlong, then a lead byte
        {"a\xED\xA0\x80", false},  // surrogate
        {"a\xE2\x80", false},      // truncated
    };
    for (const auto& c : cases)
        EXPECT_EQ(kestrovan::support::valid_host_text(c.host), c.valid)
            << ::testing::PrintToString(c.host);
}

}  // namespace host_name_test
