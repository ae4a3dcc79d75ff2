// A parsed, validated WireGuard configuration: one interface with one peer, its
// "[Interface]"/"[Peer]" text form, its JSON form and the small questions asked of it.
#pragma once

#include <kestrovan/support/result.hpp>
#include <kestrovan/wireguard/config_fault.hpp>
#include <kestrovan/wireguard/secret.hpp>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovan_wireguard::config {

using kestrovan::support::Result;
using kestrovan::support::Status;

inline constexpr const char* invalid_config = "wireguard-invalid-config";
inline constexpr const char* unsupported_config = "wireguard-unsupported-config";
inline constexpr const char* invalid_key = "wireguard-invalid-key";

enum class Family : std::uint8_t { v4, v6 };

// An IPv4 or IPv6 address; IPv4 uses the first four bytes.
struct Address {
    Family family = Family::v4;
    std::array<std::uint8_t, 16> bytes{};

    static std::optional<Address> parse(std::string_view text);
    static Address v4(const std::uint8_t* four);
    static Address v6(const std::uint8_t* sixteen);
    std::size_t size() const { return family == Family::v4 ? 4 : 16; }
    std::string text() const;
    bool unspecified() const;
    bool multicast() const;
    bool operator==(const Address&) const = default;
};

// An address kept exactly as written (host bits included) with its prefix length.
struct Network {
    Address address;
    std::uint8_t prefix = 0;

    // Exactly "address/prefix", no white space.
    static std::optional<Network> parse(std::string_view text);
    std::string text() const;
    bool contains(const Address& address) const;
    bool operator==(const Network&) const = default;
};

// Decodes one base64 key into its 32 bytes, or "wireguard-invalid-key".
Result<SecretKey> key(std::string_view text);

// The value of an Address or AllowedIPs line, or "wireguard-invalid-config".
Result<std::vector<Network>> networks(std::string_view value);

struct Config {
    SecretText private_key;
    std::string public_key;
    SecretText preshared_key;
    std::vector<Network> addresses;
    std::vector<Network> allowed_ips;
    std::string endpoint;
    std::uint16_t keepalive = 0;
    std::uint64_t mtu = 1280;
    std::uint16_t listen_port = 0;

    static Result<Config> parse(std::string_view text);
    // As `parse`, refusing with the first fault: its code is what `parse` answers.
    static Result<Config, Fault> parse_detailed(std::string_view text);
    static Status validate(const Config& config);

    // The X25519 public key of the private key: the client identity.
    Result<PublicKey> client_public_key() const;

    // Whether the tunnel may carry a connection to the address.
    bool permits(const Address& address) const;
};

// The JSON form: an object with the nine keys in field order, written compactly.
nlohmann::ordered_json to_json(const Config& config);
std::string to_json_text(const Config& config);

// Reads the JSON form (an object with exactly the nine keys, or an array of nine values).
// Only the JSON types and ranges are enforced, not the validation.
Result<Config> from_json(const nlohmann::json& value);
// As from_json, from text; a key given twice in an object is refused.
Result<Config> from_json_text(std::string_view text);

}  // namespace kestrovan_wireguard::config
