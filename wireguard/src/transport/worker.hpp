// The worker of one tunnel: owns the UDP socket, the engine, the TCP/IP interface and every
// connection and check of the tunnel.
#pragma once

#include <kestrovan/support/queue.hpp>
#include <kestrovan/wireguard/config.hpp>
#include <kestrovan/wireguard/engine.hpp>
#include <kestrovan/wireguard/transport.hpp>

#include <asio/any_io_executor.hpp>
#include <asio/ip/udp.hpp>

namespace kestrovan_wireguard::transport {

struct WorkerSetup {
    config::Config config;  // keys wiped
    engine::Engine engine;
    asio::ip::udp::socket socket;  // bound and connected to the endpoint
    asio::ip::address endpoint;
    kestrovan::support::queue::Receiver<Message> queue;
};

// Starts the worker as tasks of the runtime; nobody waits for it.
void start_worker(asio::any_io_executor executor, WorkerSetup setup);

}  // namespace kestrovan_wireguard::transport
