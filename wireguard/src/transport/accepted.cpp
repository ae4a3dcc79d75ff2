/*
 * Lets an IP packet through only if its source lies in one of the allowed networks and its
 * destination equals one of the tunnel's own addresses.
 */
#include <kestrovan/wireguard/transport.hpp>

namespace kestrovan_wireguard::transport {

bool accepted(const config::Config& config, std::span<const std::uint8_t> packet) {
    if (packet.empty()) return false;
    config::Address source;
    config::Address destination;
    // The IP version is the high half of the first byte: 0x45 gives 4. The size checks cover the
    // shortest header of each version, which holds both addresses.
    switch (packet[0] >> 4) {
        case 4:
            if (packet.size() < 20) return false;
            source = config::Address::v4(packet.data() + 12);
            destination = config::Address::v4(packet.data() + 16);
            break;
        case 6:
            if (packet.size() < 40) return false;
            source = config::Address::v6(packet.data() + 8);
            destination = config::Address::v6(packet.data() + 24);
            break;
        default:
            return false;
    }
    bool allowed = false;
    for (const auto& network : config.allowed_ips) allowed = allowed || network.contains(source);
    if (!allowed) return false;
    for (const auto& own : config.addresses) {
        if (own.address == destination) return true;
    }
    return false;
}

}  // namespace kestrovan_wireguard::transport
