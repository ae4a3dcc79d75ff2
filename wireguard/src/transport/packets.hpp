// The packet device between the engine and the TCP/IP stack of one tunnel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace kestrovan_wireguard::transport {

using Packet = std::vector<std::uint8_t>;

struct Packets {
    static constexpr std::size_t capacity = 128;
    std::deque<Packet> inbound;   // decrypted, waiting for the stack
    std::deque<Packet> outbound;  // built by the stack, waiting for encryption
    std::uint16_t mtu = 1280;
};

}  // namespace kestrovan_wireguard::transport
