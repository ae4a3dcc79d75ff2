/*
 * Checks the JSON form of a configuration in both directions. One sample string is read and
 * written back byte for byte, and compared with the same settings parsed from text. The refusal
 * cases then edit that sample one place at a time through replaced(), so each differs from a
 * readable input by a single change.
 */
#include <gtest/gtest.h>

#include <kestrovan/wireguard/config.hpp>

namespace config_json_test {

namespace {

using kestrovan_wireguard::config::Config;
using kestrovan_wireguard::config::from_json_text;

// Must stay compact and in the writer's field order, because the round trip compares whole
// strings.
const std::string sample =
    R"({"private_key":"GEp4kNz5BG1K1btKcyTFDyteITtYEirlDwlWYs9ePVs=",)"
    R"("public_key":"Mb4CoFjIVfHluvu3hqTaQ9PqzQ4393iS53BX9VTYyls=","preshared_key":"",)"
    R"("addresses":["10.0.0.2/24","fd00::2/128"],"allowed_ips":["10.0.0.0/24"],)"
    R"("endpoint":"vpn.example.test:51820","keepalive":25,"mtu":1280,"listen_port":0})";

TEST(ConfigJson, RoundTripsCompactInFieldOrder) {
    auto read = from_json_text(sample);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(kestrovan_wireguard::config::to_json_text(*read), sample);
    // Leaves out MTU, ListenPort and PresharedKey, so equality with the sample also checks the
    // defaults 1280, 0 and empty.
    auto parsed_text = Config::parse(
        "[Interface]\nPrivateKey = GEb6zQr9FT8P6grFieZRXwfzWBhYLzkjAxyXId3iKLo=\nAddress = "
        "10.0.0.2/24, fd00::2/128\n[Peer]\nPublicKey = "
        "Mb4CoFjIVfHluvu3hqTaQ9PqzQ4393iS53BX9VTYyls=\nAllowedIPs = 10.0.0.0/24\nEndpoint = "
        "vpn.example.test:51820\nPersistentKeepalive = 25\n");
    ASSERT_TRUE(parsed_text) << parsed_text.error();
    EXPECT_EQ(kestrovan_wireguard::config::to_json_text(*parsed_text), sample);
}

TEST(ConfigJson, ReadsArrayOfNineValues) {
    // The array form goes by position, in the field order of the sample: mtu is eighth,
    // listen_port ninth.
    auto read = from_json_text(R"(["a","b","",["10.0.0.2/32"],["0.0.0.0/0"],"h:1",0,9000,65535])");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->mtu, 9000u);
    EXPECT_EQ(read->listen_port, 65535);
    EXPECT_FALSE(Config::validate(*read));
}

// Changes the first match. A `from` that is not in the sample makes std::string::replace throw, so
// a stale pattern cannot pass unnoticed.
std::string replaced(const std::string& from, const std::string& to) {
    std::string out = sample;
    out.replace(out.find(from), from.size(), to);
    return out;
}

TEST(ConfigJson, RefusesWrongShapes) {
    // The explicit length 2 keeps the NUL byte; without it the literal would be empty and the
    // sample would stay readable. The 100000 nested brackets check that deep nesting is answered
    // with an error.
    const std::string refused[] = {
        replaced("\"listen_port\":0", "\"listen_port\":0,\"extra\":1"),
        replaced(",\"mtu\":1280", ""),
        replaced("\"keepalive\":25", "\"keepalive\":70000"),
        replaced("\"keepalive\":25", "\"keepalive\":-1"),
        replaced("\"keepalive\":25", "\"keepalive\":2.5"),
        replaced("\"mtu\":1280", "\"mtu\":\"1280\""),
        replaced("\"listen_port\":0", "\"listen_port\":65536"),
        replaced("\"preshared_key\":\"\"", "\"preshared_key\":null"),
        replaced("\"10.0.0.2/24\"", "\"10.0.0.2\""),
        replaced("\"10.0.0.2/24\"", "\" 10.0.0.2/24\""),
        replaced("\"10.0.0.2/24\"", "7"),
        replaced("\"endpoint\":\"vpn.example.test:51820\"",
                 "\"endpoint\":\"a\",\"endpoint\":\"vpn.example.test:51820\""),
        R"(["a","b","",[],[],"h:1",0,1280])",
        "not json",
        "[]",
        sample + std::string("\0{", 2),
        replaced("\"mtu\":1280", "\"mtu\":" + std::string(100000, '[') + std::string(100000, ']')),
    };
    for (const auto& text : refused) {
        auto read = from_json_text(text);
        EXPECT_FALSE(read) << text;
        // EXPECT_FALSE does not end the loop, so error() is read just when there is one.
        if (!read) {
            EXPECT_EQ(read.error(), "wireguard-storage");
        }
    }
}

// Reading checks shape and integer width, while the MTU limits belong to validation: 9000 comes
// through unchanged.
TEST(ConfigJson, ReadsValueThatValidationRefuses) {
    auto read = from_json_text(replaced("\"mtu\":1280", "\"mtu\":9000"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->mtu, 9000u);
}

}  // namespace

}  // namespace config_json_test
