// Errors that a connected UDP socket reports after an ICMP error came back: port or host
// unreachable, a firewall's administratively-prohibited reject, and the like. They say
// that one datagram did not arrive, not that the tunnel is over: the peer may be
// restarting, a route may come back, a reject rule may be lifted.
#pragma once

#include <asio/error.hpp>

#include <cerrno>

namespace kestrovan_wireguard {

inline bool passing_network_error(const asio::error_code& error) {
    if (error.category() != asio::system_category()) return false;
    switch (error.value()) {
        case ECONNREFUSED:  // port unreachable
        case EHOSTUNREACH:  // host unreachable, host or packet filtered (prohibited)
        case ENETUNREACH:   // network unreachable, network prohibited
        case EACCES:        // ICMPv6 administratively prohibited
        case ENOPROTOOPT:   // protocol unreachable
        case EPROTO:        // parameter problem
            return true;
        default:
            return false;
    }
}

}  // namespace kestrovan_wireguard
