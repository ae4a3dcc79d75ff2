// Opens SSH sessions' byte streams through a WireGuard profile's shared user-space tunnel.
#pragma once

#include <memory>
#include <string>

#include "kestrovan/ssh/byte_stream.hpp"
#include "kestrovan/wireguard/config.hpp"

namespace kestrovan_tunnel_ssh {

// An opener for ConnectOptions::opener whose route is `profile_id`. It gets the profile's
// tunnel and opens a TCP connection to the host (an IP literal, else "WireGuard requires a
// server IP address, not a hostname.") within 20 seconds; every other failure is
// "ssh-vpn-unavailable", the detail dropped.
kestrovan_ssh::transport::StreamOpener opener(
    std::string profile_id, std::shared_ptr<const kestrovan_wireguard::config::Config> config);

}  // namespace kestrovan_tunnel_ssh
