// The first fault of a configuration text: its code (what `Config::parse` answers), its
// reason and its line, and that none of it repeats the text.
#include <gtest/gtest.h>

#include <kestrovan/wireguard/config.hpp>

#include <cctype>
#include <string>

namespace config_fault_test {

namespace {

using kestrovan_wireguard::config::Config;

// private_key and psk are also searched for in the JSON form of every fault, so they must stay the
// values that text() writes.
constexpr const char* private_key = "GEb6zQr9FT8P6grFieZRXwfzWBhYLzkjAxyXId3iKLo=";
constexpr const char* peer_key = "Mb4CoFjIVfHluvu3hqTaQ9PqzQ4393iS53BX9VTYyls=";
constexpr const char* psk = "wQRK9xBPKhmVpUi0qMG/OdbbyGTqyL5RojXAwRJPYpc=";

// Nine lines, one setting each; `swap` replaces line `at` (1-based) with `line`.
std::string text(std::size_t at = 0, const std::string& line = "") {
    // The position in this array is the line number the cases expect, so inserting or reordering
    // an entry shifts the table. With `at` 0 no entry matches and the valid text comes out whole.
    // An empty `line` leaves a blank line, which removes a setting without renumbering the ones
    // after it.
    const std::string lines[] = {
        "[Interface]",
        std::string("PrivateKey = ") + private_key,
        "Address = 10.0.0.2/32",
        "MTU = 1280",
        "[Peer]",
        std::string("PublicKey = ") + peer_key,
        std::string("PresharedKey = ") + psk,
        "AllowedIPs = 10.0.0.0/24",
        "Endpoint = vpn.example.test:51820",
    };
    std::string out;
    for (std::size_t i = 0; i < std::size(lines); ++i)
        out += (i + 1 == at ? line : lines[i]) + "\r\n";
    return out;
}

// `line` is 0 where the fault belongs to no single line: a text that is too long or a setting that
// is missing. `key` is set just for the missing settings and names the one expected.
struct Case {
    const char* name;
    std::string input;
    const char* code;
    const char* reason;
    std::size_t line;
    const char* key = nullptr;
};

class ConfigFaultCases : public testing::TestWithParam<Case> {};

TEST_P(ConfigFaultCases, NamesTheFirstFault) {
    const Case& c = GetParam();
    auto parsed = Config::parse_detailed(c.input);
    // Stops the case here on success, since error() below needs a refused result.
    ASSERT_FALSE(parsed) << c.name;
    const auto& fault = parsed.error();
    EXPECT_STREQ(fault.code, c.code) << c.name;
    EXPECT_EQ(reason_name(fault.reason), c.reason) << c.name;
    EXPECT_EQ(fault.line, c.line) << c.name;
    // Null stands for no key on both sides; mapping it to an empty string lets the two be compared
    // as text.
    EXPECT_STREQ(fault.key ? fault.key : "", c.key ? c.key : "") << c.name;

    // The plain parse answers the same code.
    auto plain = Config::parse(c.input);
    ASSERT_FALSE(plain) << c.name;
    EXPECT_EQ(plain.error(), c.code) << c.name;

    // What is shown holds no text of the configuration, least of all a key.
    const auto shown = to_json(fault);
    // Fails on a field added to the JSON later, so that a new one has to be considered here before
    // it is shown.
    for (const auto& [name, value] : shown.items())
        EXPECT_TRUE(name == "reason" || name == "line" || name == "key") << name;
    const std::string dumped = shown.dump();
    // The two short strings are the bait that several refused lines carry, such as `PostUp = echo
    // c2VjcmV0` or `PresharedKey = hunter2`. Finding one in the dump means the fault quoted its
    // input.
    for (const char* secret : {private_key, psk, "c2VjcmV0", "hunter2"})
        EXPECT_EQ(dumped.find(secret), std::string::npos) << c.name;
}

// Several reasons share one code: bad-number, bad-network and mtu-range all answer this one.
const char* const invalid = "wireguard-invalid-config";
const char* const unsupported = "wireguard-unsupported-config";
const char* const bad_key = "wireguard-invalid-key";

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigFaultCases,
    testing::Values(
        Case{"too long", text() + "#" + std::string(32768, 'x'), invalid, "too-long", 0},
        Case{"unknown section", text(5, "[Peers]"), unsupported, "unknown-section", 5},
        Case{"peer before interface", text(1, "[Peer]"), unsupported, "section-order", 1},
        Case{"second peer", text() + "\n[Peer]\n", unsupported, "section-order", 11},
        Case{"key before header", "# c\nPrivateKey = hunter2\n[Interface]\n", unsupported,
             "outside-section", 2},
        Case{"line without equals", text(2, "PrivateKey hunter2"), invalid, "not-key-value", 2},
        Case{"byte-order mark", "\xEF\xBB\xBF" + text(), invalid, "not-key-value", 1},
        Case{"repeated key", text(4, "Address = 10.0.0.3/32"), invalid, "repeated-key", 4},
        Case{"unknown key", text(4, "PostUp = echo c2VjcmV0"), unsupported, "unknown-key", 4},
        Case{"key of the other section", text(9, "MTU = 1300"), unsupported, "unknown-key", 9},
        Case{"dns too long", text(4, "DNS = " + std::string(1025, 'a')), invalid, "dns-too-long",
             4},
        Case{"bad mtu number", text(4, "MTU = 12x0"), invalid, "bad-number", 4},
        Case{"bad keepalive", text(9, "PersistentKeepalive = 65536"), invalid, "bad-number", 9},
        Case{"address without prefix", text(3, "Address = 10.0.0.2"), invalid, "bad-network", 3},
        Case{"allowed trailing comma", text(8, "AllowedIPs = 10.0.0.0/24,"), invalid, "bad-network",
             8},
        Case{"empty text", "", bad_key, "missing", 0, "PrivateKey"},
        Case{"no private key", text(2, ""), bad_key, "missing", 0, "PrivateKey"},
        Case{"private key too short", text(2, "PrivateKey = c2VjcmV0"), bad_key, "bad-key", 2},
        Case{"empty private key", text(2, "PrivateKey ="), bad_key, "bad-key", 2},
        Case{"no public key", text(6, ""), bad_key, "missing", 0, "PublicKey"},
        Case{"bad preshared key", text(7, "PresharedKey = hunter2"), bad_key, "bad-key", 7},
        Case{"no address", text(3, ""), invalid, "missing", 0, "Address"},
        Case{"three addresses", text(3, "Address = 10.0.0.2/32,fd00::2/128,fd00::3/128"), invalid,
             "address-count", 3},
        Case{"two v4 addresses", text(3, "Address = 10.0.0.2/32, 10.0.0.3/32"), invalid,
             "address-count", 3},
        Case{"multicast address", text(3, "Address = 224.0.0.1/32"), invalid, "address-unusable",
             3},
        Case{"no allowed networks", text(8, ""), invalid, "missing", 0, "AllowedIPs"},
        Case{"129 allowed networks",
             text(8,
                  [] {
                      // The list starts with one network and the loop adds 1 to 128, which makes
                      // 129, one more than the 128 that the count-limit test of the text parser
                      // accepts.
                      std::string list = "AllowedIPs = 10.0.0.0/32";
                      for (int i = 1; i < 129; ++i) list += ", 10.0.0." + std::to_string(i) + "/32";
                      return list;
                  }()),
             invalid, "allowed-ips-count", 8},
        Case{"mtu too small", text(4, "MTU = 1279"), invalid, "mtu-range", 4},
        Case{"no endpoint", text(9, ""), invalid, "missing", 0, "Endpoint"},
        Case{"endpoint too long", text(9, "Endpoint = " + std::string(300, 'a') + ":1"), invalid,
             "endpoint-too-long", 9},
        Case{"endpoint without port", text(9, "Endpoint = vpn.example.test"), invalid,
             "endpoint-port", 9},
        Case{"endpoint port 0", text(9, "Endpoint = vpn.example.test:0"), invalid, "endpoint-port",
             9},
        Case{"empty endpoint", text(9, "Endpoint ="), invalid, "endpoint-port", 9},
        Case{"endpoint empty host", text(9, "Endpoint = :51820"), invalid, "endpoint-host", 9},
        Case{"endpoint user", text(9, "Endpoint = me@host:51820"), invalid, "endpoint-host", 9}),
    [](const testing::TestParamInfo<Case>& info) {
        // GoogleTest builds the test name from this and refuses spaces and punctuation, so
        // "endpoint port 0" becomes endpoint_port_0. Names must still differ after the
        // replacement. The cast matters because isalnum is undefined for negative char values.
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// Five faults: the parser stops at the first line it refuses.
TEST(ConfigFault, FiveFaultsNameTheFirst) {
    const std::string five =
        "[Interface]\n"
        "PrivateKey = c2VjcmV0\n"  // 2: not 32 bytes (found only after the last line)
        "Address = 10.0.0.2\n"     // 3: no prefix length
        "Table = off\n"            // 4: unsupported
        "[Peer]\n"
        "AllowedIPs = 10.0.0.0/24,\n"     // 6: trailing comma
        "Endpoint = vpn.example.test\n";  // 7: no port
    auto parsed = Config::parse_detailed(five);
    ASSERT_FALSE(parsed);
    EXPECT_STREQ(parsed.error().code, "wireguard-invalid-config");
    EXPECT_EQ(reason_name(parsed.error().reason), "bad-network");
    EXPECT_EQ(parsed.error().line, 3u);
    // Compared as an exact string, so this also fixes the field order and that no "key" field
    // appears when the fault names none.
    EXPECT_EQ(to_json(parsed.error()).dump(), R"({"reason":"bad-network","line":3})");

    // Mended line by line, each next fault comes forward.
    std::string mended = five;
    // The newline is part of the nine characters searched and is put back, so the later lines keep
    // their numbers.
    mended.replace(mended.find("10.0.0.2\n"), 9, "10.0.0.2/32\n");
    EXPECT_EQ(to_json(Config::parse_detailed(mended).error()).dump(),
              R"({"reason":"unknown-key","line":4})");
    mended.replace(mended.find("Table = off"), 11, "# Table");
    EXPECT_EQ(to_json(Config::parse_detailed(mended).error()).dump(),
              R"({"reason":"bad-network","line":6})");
    mended.replace(mended.find("/24,"), 4, "/24");
    EXPECT_EQ(to_json(Config::parse_detailed(mended).error()).dump(),
              R"({"reason":"bad-key","line":2})");
}

// Guards the table above: if the unchanged text were refused, a case could pass for a fault it did
// not introduce.
TEST(ConfigFault, AValidTextHasNone) {
    auto parsed = Config::parse_detailed(text());
    EXPECT_TRUE(parsed);
}

}  // namespace

}  // namespace config_fault_test
