// A tunnel connection as an SSH session's byte stream. The SSH library needs a descriptor,
// so handing the socket over puts the tunnel stream behind a socket pair.
#pragma once

#include <asio/any_io_executor.hpp>
#include <memory>

#include "kestrovan/ssh/byte_stream.hpp"
#include "kestrovan/wireguard/transport.hpp"

namespace kestrovan_tunnel_ssh {

// `executor` runs the pumps between the socket pair and the tunnel stream.
std::unique_ptr<kestrovan_ssh::transport::Io> tunnel_io(
    kestrovan_wireguard::transport::Stream stream, asio::any_io_executor executor);

}  // namespace kestrovan_tunnel_ssh
