/*
 * Checks how configuration text becomes a Config, and what the parsed Config then answers. Most
 * cases build a nearly valid text with text(), reduce the result to "ok" or an error code with
 * outcome(), and compare that single string. The codes fall into three groups: an unsupported
 * section or key, a malformed or out-of-range value, and a missing or undecodable key. Later tests
 * cover key decoding, public key derivation, network matching, permission checks and copying of
 * secrets.
 */
#include <gtest/gtest.h>

#include <kestrovan/wireguard/config.hpp>

#include <string>

namespace config_text_test {

namespace {

using kestrovan_wireguard::config::Address;
using kestrovan_wireguard::config::Config;

constexpr const char* private_key = "GEb6zQr9FT8P6grFieZRXwfzWBhYLzkjAxyXId3iKLo=";
// Public half of private_key, used to check the derivation; it has to change together with
// private_key.
constexpr const char* derived_public = "RhCOY1Sqebt+JJw50EfYvYmw6crneCgEVa50Zi6FNlA=";
constexpr const char* peer_key = "Mb4CoFjIVfHluvu3hqTaQ9PqzQ4393iS53BX9VTYyls=";
constexpr const char* psk = "wQRK9xBPKhmVpUi0qMG/OdbbyGTqyL5RojXAwRJPYpc=";

// A valid text with placeholders replaced: each test swaps in one line.
std::string text(const std::string& interface_extra = "", const std::string& peer_extra = "",
                 const std::string& address = "Address = 10.0.0.2/32",
                 const std::string& allowed = "AllowedIPs = 10.0.0.0/24",
                 const std::string& endpoint = "Endpoint = vpn.example.test:51820") {
    // The extra lines go at the end of their section, so a swapped-in key lands in the section
    // named by its parameter. An empty argument leaves a blank line, which the parser skips;
    // passing an empty address, allowed or endpoint therefore tests a missing setting. The text
    // starts with the 12 bytes of "[Interface]" and its newline, which one case cuts off to supply
    // its own header.
    return "[Interface]\nPrivateKey = " + std::string(private_key) + "\n" + address + "\n" +
           interface_extra + "\n[Peer]\nPublicKey = " + peer_key + "\n" + allowed + "\n" +
           endpoint + "\n" + peer_extra + "\n";
}

// Folds success and failure into one string, so a table row needs a single expected value and a
// failed comparison prints the code that came back.
std::string outcome(const std::string& input) {
    auto parsed = Config::parse(input);
    return parsed ? "ok" : parsed.error();
}

// Covers many accepted spellings at once: CRLF line ends, a comment before the first header, an
// indented key, a comment after a value, an equals sign without spaces, lists with and without a
// space after the comma, a plus sign before a number, and a last line without a newline.
TEST(ConfigText, ParsesFullConfiguration) {
    auto parsed = Config::parse(
        "# office\r\n[Interface]\r\n  PrivateKey = " + std::string(private_key) +
        "  # mine\r\nAddress = 10.0.0.2/24, fd00::2/128\r\nListenPort = +51821\r\nMTU = "
        "1420\r\nDNS = 1.1.1.1\r\n\r\n[Peer]\r\nPublicKey=" +
        peer_key + "\r\nPresharedKey = " + psk +
        "\r\nAllowedIPs = 10.0.0.0/24,fd00::/64\r\nEndpoint = [fd00::1]:51820\r\n"
        "PersistentKeepalive = 25");
    ASSERT_TRUE(parsed) << parsed.error();
    const Config& config = *parsed;
    EXPECT_EQ(config.private_key.view(), private_key);
    EXPECT_EQ(config.public_key, peer_key);
    EXPECT_EQ(config.preshared_key.view(), psk);
    // Asserted, not just expected, because the indexing below would read past the end of a shorter
    // list.
    ASSERT_EQ(config.addresses.size(), 2u);
    EXPECT_EQ(config.addresses[0].text(), "10.0.0.2/24");
    EXPECT_EQ(config.addresses[1].text(), "fd00::2/128");
    ASSERT_EQ(config.allowed_ips.size(), 2u);
    EXPECT_EQ(config.allowed_ips[1].text(), "fd00::/64");
    EXPECT_EQ(config.endpoint, "[fd00::1]:51820");
    EXPECT_EQ(config.keepalive, 25);
    EXPECT_EQ(config.mtu, 1420u);
    // The leading plus in `+51821` is accepted and leaves no trace in the value.
    EXPECT_EQ(config.listen_port, 51821);
}

// text() sets none of these four, so the values come from the defaults. The MTU default, 1280, is
// also the lowest value the table below accepts.
TEST(ConfigText, DefaultsWhenLinesAreAbsent) {
    auto parsed = Config::parse(text());
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->mtu, 1280u);
    EXPECT_EQ(parsed->keepalive, 0);
    EXPECT_EQ(parsed->listen_port, 0);
    EXPECT_TRUE(parsed->preshared_key.empty());
}

// The `#` needs no space before it. Were it kept, the value would hold two IPv4 addresses and be
// refused, so the single address shows that the cut comes before the list is split.
TEST(ConfigText, CommentInsideValueIsDropped) {
    auto parsed = Config::parse(text("", "", "Address = 10.0.0.2/32#, 10.0.0.3/32"));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->addresses.size(), 1u);
}

// An empty value counts as no preshared key here, unlike PrivateKey, where an empty value is
// refused as a bad key.
TEST(ConfigText, EmptyPresharedKeyMeansNone) {
    auto parsed = Config::parse(text("", "PresharedKey ="));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_TRUE(parsed->preshared_key.empty());
}

// `name` labels failures and also becomes the test name, so it must be unique within the table.
struct Case {
    const char* name;
    std::string input;
    const char* expected;
};

class ConfigTextCases : public testing::TestWithParam<Case> {};

TEST_P(ConfigTextCases, GivesExpectedOutcome) {
    EXPECT_EQ(outcome(GetParam().input), GetParam().expected) << GetParam().name;
}

// Gives a case that writes its own [Interface] section a valid private key, so that the fault
// under test is what is left: the missing peer key in "interface only", or the repetition in
// "duplicate key".
const std::string key_line = std::string("PrivateKey = ") + private_key;

// Limits are tested from both sides: 1024 and 1025 bytes of DNS, MTU 1279, 1280, 1420 and 1421,
// keepalive 65535 and 65536. The long endpoint is 295 host bytes plus the 6 of ":51820", 301 in
// all. In the no-break space case the literal is split after \xA0 because a hex escape takes every
// hex digit that follows, and the next character is `b`. The last case puts U+2003 before the key
// and U+3000 after the value; both are white space of three bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigTextCases,
    testing::Values(
        Case{"empty", "", "wireguard-invalid-key"},
        Case{"only comments", "# a\n  # b\n", "wireguard-invalid-key"},
        Case{"interface only", "[Interface]\n" + key_line, "wireguard-invalid-key"},
        Case{"bom before header", "\xEF\xBB\xBF" + text(), "wireguard-invalid-config"},
        Case{"bom before comment", "\xEF\xBB\xBF# c\n" + text(), "wireguard-invalid-config"},
        Case{"indented header with comment", "   [Interface]  # x\n" + text().substr(12), "ok"},
        Case{"lower-case header", "[interface]\n", "wireguard-unsupported-config"},
        Case{"spaces in header", "[ Interface ]\n", "wireguard-unsupported-config"},
        Case{"peer first", "[Peer]\n", "wireguard-unsupported-config"},
        Case{"second interface", "[Interface]\n[Interface]\n", "wireguard-unsupported-config"},
        Case{"second peer", text() + "[Peer]\n", "wireguard-unsupported-config"},
        Case{"interface after peer", text() + "[Interface]\n", "wireguard-unsupported-config"},
        Case{"other header", "[Other]\n", "wireguard-unsupported-config"},
        Case{"key before header", "PrivateKey = x\n[Interface]\n", "wireguard-unsupported-config"},
        Case{"line without equals", "[Interface]\nPrivateKey\n", "wireguard-invalid-config"},
        Case{"duplicate key", "[Interface]\n" + key_line + "\n" + key_line,
             "wireguard-invalid-config"},
        Case{"unknown key", text("PostUp = true"), "wireguard-unsupported-config"},
        Case{"table key", text("Table = off"), "wireguard-unsupported-config"},
        Case{"save key", text("SaveConfig = true"), "wireguard-unsupported-config"},
        Case{"key in wrong letter case", text("mtu = 1300"), "wireguard-unsupported-config"},
        Case{"peer key in interface", text("Endpoint = a:1"), "wireguard-unsupported-config"},
        Case{"interface key in peer", text("", "MTU = 1300"), "wireguard-unsupported-config"},
        Case{"dns", text("DNS = 1.1.1.1, 8.8.8.8"), "ok"},
        Case{"dns twice", text("DNS = 1.1.1.1\nDNS = 8.8.8.8"), "wireguard-invalid-config"},
        Case{"dns in peer", text("", "DNS = 1.1.1.1"), "wireguard-unsupported-config"},
        Case{"dns 1024 bytes", text("DNS = " + std::string(1024, 'a')), "ok"},
        Case{"dns 1025 bytes", text("DNS = " + std::string(1025, 'a')),
             "wireguard-invalid-config"},
        Case{"v4 and v6 addresses", text("", "", "Address = 10.0.0.2/32, fd00::2/128"), "ok"},
        Case{"two v4 addresses", text("", "", "Address = 10.0.0.2/32, 10.0.0.3/32"),
             "wireguard-invalid-config"},
        Case{"three addresses", text("", "", "Address = 10.0.0.2/32,fd00::2/128,fd00::3/128"),
             "wireguard-invalid-config"},
        Case{"address without prefix", text("", "", "Address = 10.0.0.2"),
             "wireguard-invalid-config"},
        Case{"unspecified address", text("", "", "Address = 0.0.0.0/0"),
             "wireguard-invalid-config"},
        Case{"unspecified v6 address", text("", "", "Address = ::/0"),
             "wireguard-invalid-config"},
        Case{"multicast address", text("", "", "Address = 224.0.0.1/32"),
             "wireguard-invalid-config"},
        Case{"multicast v6 address", text("", "", "Address = ff02::1/128"),
             "wireguard-invalid-config"},
        Case{"prefix too long", text("", "", "Address = 10.0.0.2/33"),
             "wireguard-invalid-config"},
        Case{"space around slash", text("", "", "Address = 10.0.0.2 /32"),
             "wireguard-invalid-config"},
        Case{"no address", text("", "", ""), "wireguard-invalid-config"},
        Case{"allowed trailing comma", text("", "", "Address = 10.0.0.2/32",
                                            "AllowedIPs = 10.0.0.0/24,"),
             "wireguard-invalid-config"},
        Case{"allowed double comma", text("", "", "Address = 10.0.0.2/32",
                                          "AllowedIPs = 10.0.0.0/24,,10.1.0.0/24"),
             "wireguard-invalid-config"},
        Case{"allowed empty", text("", "", "Address = 10.0.0.2/32", "AllowedIPs ="),
             "wireguard-invalid-config"},
        Case{"no allowed", text("", "", "Address = 10.0.0.2/32", ""), "wireguard-invalid-config"},
        Case{"mtu 1280", text("MTU = 1280"), "ok"},
        Case{"mtu 1420", text("MTU = 1420"), "ok"},
        Case{"mtu 1279", text("MTU = 1279"), "wireguard-invalid-config"},
        Case{"mtu 1421", text("MTU = 1421"), "wireguard-invalid-config"},
        Case{"mtu beyond 64 bits", text("MTU = 18446744073709551616"),
             "wireguard-invalid-config"},
        Case{"keepalive 65535", text("", "PersistentKeepalive = 65535"), "ok"},
        Case{"keepalive 65536", text("", "PersistentKeepalive = 65536"),
             "wireguard-invalid-config"},
        Case{"listen port -1", text("ListenPort = -1"), "wireguard-invalid-config"},
        Case{"listen port plus", text("ListenPort = +1"), "ok"},
        Case{"listen port lone plus", text("ListenPort = +"), "wireguard-invalid-config"},
        Case{"listen port two plus", text("ListenPort = ++1"), "wireguard-invalid-config"},
        Case{"listen port empty", text("ListenPort ="), "wireguard-invalid-config"},
        Case{"listen port hex", text("ListenPort = 0x10"), "wireguard-invalid-config"},
        Case{"bracketed v6 endpoint", text("", "", "Address = 10.0.0.2/32",
                                           "AllowedIPs = 10.0.0.0/24",
                                           "Endpoint = [fd00::1]:51820"),
             "ok"},
        Case{"endpoint port 0", text("", "", "Address = 10.0.0.2/32", "AllowedIPs = 10.0.0.0/24",
                                     "Endpoint = host:0"),
             "wireguard-invalid-config"},
        Case{"endpoint port 65536", text("", "", "Address = 10.0.0.2/32",
                                         "AllowedIPs = 10.0.0.0/24", "Endpoint = host:65536"),
             "wireguard-invalid-config"},
        Case{"endpoint empty host", text("", "", "Address = 10.0.0.2/32",
                                         "AllowedIPs = 10.0.0.0/24", "Endpoint = :51820"),
             "wireguard-invalid-config"},
        Case{"endpoint at sign", text("", "", "Address = 10.0.0.2/32",
                                      "AllowedIPs = 10.0.0.0/24", "Endpoint = me@host:51820"),
             "wireguard-invalid-config"},
        Case{"endpoint slash", text("", "", "Address = 10.0.0.2/32", "AllowedIPs = 10.0.0.0/24",
                                    "Endpoint = a/b:51820"),
             "wireguard-invalid-config"},
        Case{"endpoint backslash", text("", "", "Address = 10.0.0.2/32",
                                        "AllowedIPs = 10.0.0.0/24", "Endpoint = a\\b:51820"),
             "wireguard-invalid-config"},
        Case{"endpoint inner space", text("", "", "Address = 10.0.0.2/32",
                                          "AllowedIPs = 10.0.0.0/24", "Endpoint = a b:51820"),
             "wireguard-invalid-config"},
        Case{"endpoint no-break space", text("", "", "Address = 10.0.0.2/32",
                                             "AllowedIPs = 10.0.0.0/24",
                                             "Endpoint = a\xC2\xA0"
                                             "b:51820"),
             "wireguard-invalid-config"},
        Case{"endpoint control char", text("", "", "Address = 10.0.0.2/32",
                                           "AllowedIPs = 10.0.0.0/24", "Endpoint = a\x01:51820"),
             "wireguard-invalid-config"},
        Case{"endpoint host not UTF-8", text("", "", "Address = 10.0.0.2/32",
                                             "AllowedIPs = 10.0.0.0/24", "Endpoint = a\xff:51820"),
             "wireguard-invalid-config"},
        Case{"endpoint host cut UTF-8", text("", "", "Address = 10.0.0.2/32",
                                             "AllowedIPs = 10.0.0.0/24", "Endpoint = \xC3:51820"),
             "wireguard-invalid-config"},
        Case{"endpoint without colon", text("", "", "Address = 10.0.0.2/32",
                                            "AllowedIPs = 10.0.0.0/24", "Endpoint = host"),
             "wireguard-invalid-config"},
        Case{"no endpoint", text("", "", "Address = 10.0.0.2/32", "AllowedIPs = 10.0.0.0/24", ""),
             "wireguard-invalid-config"},
        Case{"endpoint 301 bytes", text("", "", "Address = 10.0.0.2/32",
                                        "AllowedIPs = 10.0.0.0/24",
                                        "Endpoint = " + std::string(295, 'h') + ":51820"),
             "wireguard-invalid-config"},
        Case{"bad peer key",
             [] {
                 // 44 is the length of a 32-byte key in base64, so the whole peer key is replaced
                 // and the rest of its line stays intact.
                 std::string t = text();
                 return t.replace(t.find(peer_key), 44, "abc");
             }(),
             "wireguard-invalid-key"},
        Case{"bad psk", text("", "PresharedKey = abc="), "wireguard-invalid-key"},
        Case{"unicode white space trimmed", text("\xE2\x80\x83MTU = 1300\xE3\x80\x80"), "ok"}),
    [](const auto& info) {
        // Test names may not hold spaces or punctuation: "mtu 1280" becomes mtu_1280. Two labels
        // that differ just in punctuation would collide.
        std::string name = info.param.name;
        for (char& c : name) {
            // Without the cast, a negative char passed to isalnum is undefined behaviour.
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// The limit is 32768 bytes, inclusive, and counts comments as well as settings.
TEST(ConfigText, SizeLimit) {
    std::string exact = text();
    // text() ends with a newline, so the padding forms one long comment line and leaves the
    // settings alone. The subtraction is unsigned and needs text() to be shorter than the limit.
    exact += std::string(32768 - exact.size(), '#');
    EXPECT_EQ(outcome(exact), "ok");
    EXPECT_EQ(outcome(exact + "#"), "wireguard-invalid-config");
    // Blank lines alone would answer wireguard-invalid-key, as the "empty" case does. Getting the
    // other code shows that the size is checked ahead of the content.
    EXPECT_EQ(outcome(std::string(32769, '\n')), "wireguard-invalid-config");
}

// At most 128 networks are accepted.
TEST(ConfigText, AllowedIpsCountLimit) {
    std::string list;
    for (int i = 0; i < 129; ++i) {
        list += (i ? "," : "") + std::string("10.1.") + std::to_string(i) + ".0/24";
    }
    // Cutting at the last comma drops the 129th network, so the two lists differ by one entry.
    const std::string first128 = list.substr(0, list.rfind(','));
    EXPECT_EQ(outcome(text("", "", "Address = 10.0.0.2/32", "AllowedIPs = " + first128)), "ok");
    EXPECT_EQ(outcome(text("", "", "Address = 10.0.0.2/32", "AllowedIPs = " + list)),
              "wireguard-invalid-config");
}

TEST(ConfigText, ParsingStopsAtFirstRefusedLine) {
    // The unsupported key comes first; the malformed line after it is never looked at.
    EXPECT_EQ(outcome("[Interface]\nPostUp = x\nbroken\n"), "wireguard-unsupported-config");
    // The same two bad lines in the other order give the other code, so the result depends on
    // position and not on a ranking of faults.
    EXPECT_EQ(outcome("[Interface]\nbroken\nPostUp = x\n"), "wireguard-invalid-config");
}

// `valid` tells whether key() should accept `text` as a key.
struct KeyCase {
    const char* text;
    bool valid;
};

// 32 bytes are 256 bits, while 43 base64 characters carry 258, so a key is 43 characters plus one
// `=` and the last character has two spare bits that must be zero. The final `s` is 44, binary
// 101100, and passes; `t` is 45, binary 101101, and sets a spare bit. A lenient decoder would read
// both as the same key.
TEST(ConfigKey, DecodesOnlyCanonicalBase64Of32NonZeroBytes) {
    const KeyCase cases[] = {
        {private_key, true},
        {"", false},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", false},  // all zero
        {"GEp4kNz5BG1K1btKcyTFDyteITtYEirlDwlWYs9ePVs", false},   // padding missing
        {"GEp4kNz5BG1K1btKcyTFDyteITtYEirlDwlWYs9ePVt=", false},  // leftover bits set
        {"GEp4kNz5BG1K1btKcyTFDyteITtYEirlDwlWYs9ePV==", false},  // 31 bytes
        {"GEp4kNz5BG1K1btKcyTFDyteITtYEirlDwlWYs9ePVsA", false},  // 33 bytes
        {"GEp4kNz5BG1K1btKcyTFDyte ITtYEirlDwlWYs9ePVs=", false},
        {"GEp4kNz5BG1K1btKcyTFDyteITtYEirlDwlWYs9eP-s=", false},  // url-safe alphabet
    };
    for (const auto& c : cases) {
        // The cast turns the result into a plain bool, so it can be compared with the expected
        // flag.
        EXPECT_EQ(static_cast<bool>(kestrovan_wireguard::config::key(c.text)), c.valid) << c.text;
    }
    auto decoded = kestrovan_wireguard::config::key(private_key);
    ASSERT_TRUE(decoded);
    // `G` is 6 and `E` is 4, so the first byte is 6 shifted left by two, plus the top two bits of
    // 4, which are zero: 24, or 0x18.
    EXPECT_EQ((*decoded)[0], 0x18);
}

// Compares the derivation with a value from another implementation, so a mistake shared by the
// encoder and decoder here would still show.
TEST(ConfigKey, ClientPublicKeyMatchesWireGuardTools) {
    auto parsed = Config::parse(text());
    ASSERT_TRUE(parsed);
    auto derived = parsed->client_public_key();
    ASSERT_TRUE(derived);
    Config other;
    other.private_key = kestrovan_wireguard::SecretText(derived_public);
    // The derived key, read back as a key, equals the text wireguard-tools printed.
    auto expected = kestrovan_wireguard::config::key(derived_public);
    ASSERT_TRUE(expected);
    // Compares the raw 32 bytes, since the derived key is not text.
    EXPECT_EQ(0, std::memcmp(derived->data(), expected->data(), 32));
    Config broken;
    // A Config that was never given a private key answers with an error instead of deriving a key
    // from nothing.
    EXPECT_EQ(broken.client_public_key().error(), "wireguard-invalid-key");
}

// An address is permitted when an allowed network contains it and the configuration has an own
// address of the same family.
TEST(ConfigPermits, NeedsAllowedNetworkAndOwnAddressOfTheFamily) {
    auto parsed = Config::parse(text("", "", "Address = 10.0.0.2/24",
                                     "AllowedIPs = 10.0.0.0/24, 192.168.7.0/25, fd00::/64"));
    ASSERT_TRUE(parsed) << parsed.error();
    struct Query {
        const char* address;
        bool permitted;
    } queries[] = {{"10.0.0.9", true},       {"10.0.1.9", false}, {"192.168.7.127", true},
                   {"192.168.7.128", false}, {"fd00::5", false},  // no IPv6 address of our own
                   {"fd01::5", false}};
    for (const auto& q : queries) {
        EXPECT_EQ(parsed->permits(*Address::parse(q.address)), q.permitted) << q.address;
    }
    // With an IPv6 address added, fd00::5 becomes permitted although the new entry is a single
    // host, /128. fd01::5 stays refused because fd00::/64 does not contain it. The answer follows
    // the current address list, not a state fixed at parse time.
    parsed->addresses.push_back(*kestrovan_wireguard::config::Network::parse("fd00::2/128"));
    EXPECT_TRUE(parsed->permits(*Address::parse("fd00::5")));
    EXPECT_FALSE(parsed->permits(*Address::parse("fd01::5")));
}

TEST(ConfigNetwork, KeepsHostBitsAndPrefixZeroMatchesAll) {
    auto network = kestrovan_wireguard::config::Network::parse("10.0.0.2/24");
    ASSERT_TRUE(network);
    EXPECT_EQ(network->text(), "10.0.0.2/24");
    EXPECT_TRUE(network->contains(*Address::parse("10.0.0.200")));
    auto everything = kestrovan_wireguard::config::Network::parse("0.0.0.0/0");
    EXPECT_TRUE(everything->contains(*Address::parse("203.0.113.1")));
    // Prefix 0 compares no bits, so the family check is what keeps ::1 out of an IPv4 network.
    EXPECT_FALSE(everything->contains(*Address::parse("::1")));
}

// A copied Config must hold its own secrets: wiping the source may not reach the copy.
TEST(ConfigCopy, CopyKeepsSecretsAndSourceWipeLeavesCopy) {
    auto parsed = Config::parse(text("", std::string("PresharedKey = ") + psk));
    ASSERT_TRUE(parsed);
    Config copy = *parsed;
    // Wiped after the copy is made; if both shared storage, the comparison with private_key below
    // would fail.
    parsed->private_key.wipe();
    EXPECT_TRUE(parsed->private_key.empty());
    EXPECT_EQ(copy.private_key.view(), private_key);
    EXPECT_EQ(copy.preshared_key.view(), psk);
}

}  // namespace

}  // namespace config_text_test
