// IP addresses and networks in their standard text forms.
#include <arpa/inet.h>

#include <kestrovan/wireguard/config.hpp>

#include <charconv>
#include <cstring>

#include "kestrovan/support/utf8.hpp"

namespace kestrovan_wireguard::config {

Address Address::v4(const std::uint8_t* four) {
    Address out;
    out.family = Family::v4;
    std::memcpy(out.bytes.data(), four, 4);
    return out;
}

Address Address::v6(const std::uint8_t* sixteen) {
    Address out;
    out.family = Family::v6;
    std::memcpy(out.bytes.data(), sixteen, 16);
    return out;
}

std::optional<Address> Address::parse(std::string_view text) {
    // inet_pton needs a terminated string, which a view does not promise. The limit leaves at
    // least one zero byte at the end of the buffer.
    if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
    char buffer[INET6_ADDRSTRLEN + 1] = {};
    std::memcpy(buffer, text.data(), text.size());
    std::uint8_t bytes[16] = {};
    if (inet_pton(AF_INET, buffer, bytes) == 1) return v4(bytes);
    if (inet_pton(AF_INET6, buffer, bytes) == 1) return v6(bytes);
    return std::nullopt;
}

std::string Address::text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    inet_ntop(family == Family::v4 ? AF_INET : AF_INET6, bytes.data(), buffer, sizeof buffer);
    return buffer;
}

bool Address::unspecified() const {
    for (std::size_t i = 0; i < size(); ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

bool Address::multicast() const {
    return family == Family::v4 ? (bytes[0] >= 224 && bytes[0] <= 239) : bytes[0] == 0xFF;
}

std::optional<Network> Network::parse(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto address = Address::parse(text.substr(0, slash));
    if (!address) return std::nullopt;
    const std::string_view digits = text.substr(slash + 1);
    // Three digits bound the number at 999, so it cannot overflow before the range check, and a
    // leading zero as in 024 is accepted.
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    unsigned prefix = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        prefix = prefix * 10 + static_cast<unsigned>(c - '0');
    }
    if (prefix > address->size() * 8) return std::nullopt;
    return Network{*address, static_cast<std::uint8_t>(prefix)};
}

std::string Network::text() const {
    return address.text() + "/" + std::to_string(prefix);
}

bool Network::contains(const Address& other) const {
    if (other.family != address.family) return false;
    const std::size_t whole = prefix / 8;
    if (std::memcmp(address.bytes.data(), other.bytes.data(), whole) != 0) return false;
    const unsigned rest = prefix % 8;
    // Has to return before the masking: a /128 has whole = 16, one past the last address byte.
    if (rest == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (address.bytes[whole] & mask) == (other.bytes[whole] & mask);
}

// One bad entry fails the whole list. An empty value, a doubled comma or a trailing one gives an
// empty piece, which does not parse.
Result<std::vector<Network>> networks(std::string_view value) {
    std::vector<Network> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = value.find(',', start);
        const std::string_view piece = kestrovan::support::trim_white_space(
            value.substr(start, comma == std::string_view::npos ? value.npos : comma - start));
        auto network = Network::parse(piece);
        if (!network) return kestrovan::support::fail(invalid_config);
        out.push_back(*network);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

}  // namespace kestrovan_wireguard::config
