// The byte stream of a session whose server sits behind a WireGuard profile: a TCP
// connection opened by the profile's shared user-space tunnel.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "kestrovan/ssh/options.hpp"
#include "kestrovan/ssh/transport.hpp"

namespace kestrovan_ssh::transport {

// Gets the profile's tunnel and opens a stream to `host` (an IP literal) and `port`, both
// within 20 seconds. Every failure is "ssh-vpn-unavailable"; the detail is dropped.
asio::awaitable<Result<Stream>> connect_tunnel(Tunnel tunnel, const std::string& host,
                                               std::uint16_t port);

}  // namespace kestrovan_ssh::transport
