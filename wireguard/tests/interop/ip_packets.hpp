// IPv4 ICMP echo packets for the interop tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrovan_wireguard::testing_support {

using Ip4 = std::array<std::uint8_t, 4>;

// The Internet checksum: the one's complement of the sum of big-endian 16-bit words, with carries
// added back in. A sum of 0x2ABCD folds to 0xABCD + 2 = 0xABCF and yields 0x5430. Over data that
// already contains its correct checksum the result is 0, which parse_echo relies on.
inline std::uint16_t checksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += bytes[i] << 8 | bytes[i + 1];
    // A last odd byte counts as the high half of a word whose low half is zero. The 9-byte ping
    // payload needs this, as its ICMP part is 17 bytes long.
    if (bytes.size() % 2) sum += bytes.back() << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

inline std::vector<std::uint8_t> icmp_echo(Ip4 source, Ip4 destination, std::uint8_t type,
                                           std::uint16_t id, std::uint16_t sequence,
                                           std::span<const std::uint8_t> payload) {
    // 20 bytes of IPv4 header and 8 of ICMP header. The total must fit the 16-bit length field; a
    // 9-byte payload gives 37, stored as 0x00 0x25.
    const std::size_t total = 20 + 8 + payload.size();
    std::vector<std::uint8_t> packet(total, 0);
    packet[0] = 0x45;
    packet[2] = static_cast<std::uint8_t>(total >> 8);
    packet[3] = static_cast<std::uint8_t>(total);
    packet[8] = 64;  // TTL
    packet[9] = 1;   // ICMP
    std::copy(source.begin(), source.end(), packet.begin() + 12);
    std::copy(destination.begin(), destination.end(), packet.begin() + 16);
    // Computed while bytes 10 and 11 are still zero, as the algorithm requires, and after the
    // other header fields are set.
    const auto header = checksum(std::span(packet).first(20));
    packet[10] = static_cast<std::uint8_t>(header >> 8);
    packet[11] = static_cast<std::uint8_t>(header);
    packet[20] = type;
    packet[24] = static_cast<std::uint8_t>(id >> 8);
    packet[25] = static_cast<std::uint8_t>(id);
    packet[26] = static_cast<std::uint8_t>(sequence >> 8);
    packet[27] = static_cast<std::uint8_t>(sequence);
    std::copy(payload.begin(), payload.end(), packet.begin() + 28);
    // Covers the ICMP header and the payload, so it has to follow the payload copy, with its own
    // field at bytes 22 and 23 still zero.
    const auto icmp = checksum(std::span(packet).subspan(20));
    packet[22] = static_cast<std::uint8_t>(icmp >> 8);
    packet[23] = static_cast<std::uint8_t>(icmp);
    return packet;
}

// Numbers are in host order, addresses in packet order. The payload is a copy, so an Echo outlives
// the packet it was read from.
struct Echo {
    Ip4 source{};
    Ip4 destination{};
    std::uint8_t type = 0;
    std::uint16_t id = 0;
    std::uint16_t sequence = 0;
    std::vector<std::uint8_t> payload;
};

// Reads an ICMP echo request or reply whose checksums hold.
inline std::optional<Echo> parse_echo(std::span<const std::uint8_t> packet) {
    // The length test comes first so that the reads after it stay in range. 0x45 means a header
    // without options, which puts the ICMP part at byte 20.
    if (packet.size() < 28 || packet[0] != 0x45 || packet[9] != 1) return std::nullopt;
    if (checksum(packet.first(20)) != 0 || checksum(packet.subspan(20)) != 0) return std::nullopt;
    Echo echo;
    std::copy_n(packet.begin() + 12, 4, echo.source.begin());
    std::copy_n(packet.begin() + 16, 4, echo.destination.begin());
    // Taken over without a check, so callers tell requests (8) from replies (0) themselves, as
    // ping() does.
    echo.type = packet[20];
    echo.id = static_cast<std::uint16_t>(packet[24] << 8 | packet[25]);
    echo.sequence = static_cast<std::uint16_t>(packet[26] << 8 | packet[27]);
    echo.payload.assign(packet.begin() + 28, packet.end());
    return echo;
}

}  // namespace kestrovan_wireguard::testing_support
