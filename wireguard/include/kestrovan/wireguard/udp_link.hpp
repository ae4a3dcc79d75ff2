// The engine on a UDP socket: one connected socket, a timer tick and a strand that owns the
// engine. IP packets go in with `send`; decrypted packets come out through the handler.
#pragma once

#include <kestrovan/support/result.hpp>
#include <kestrovan/wireguard/engine.hpp>

#include <asio/any_io_executor.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace kestrovan_wireguard::engine {

class UdpLink : public std::enable_shared_from_this<UdpLink> {
  public:
    // Called on the link's strand with each IP packet from the peer.
    using PacketHandler = std::function<void(Kind, std::span<const std::uint8_t>)>;

    // Binds to the unspecified address of the peer's family and `listen_port` (0: any),
    // connects to the peer and starts serving.
    static kestrovan::support::Result<std::shared_ptr<UdpLink>> open(asio::any_io_executor executor,
                                                                     Engine engine,
                                                                     asio::ip::udp::endpoint peer,
                                                                     std::uint16_t listen_port,
                                                                     PacketHandler on_packet);

    ~UdpLink();
    UdpLink(const UdpLink&) = delete;
    UdpLink& operator=(const UdpLink&) = delete;

    // Encrypts and sends an IP packet (from any thread).
    void send(std::vector<std::uint8_t> packet);
    // Asks for a handshake unless one is under way (from any thread).
    void initiate();
    // Stops serving and closes the socket (from any thread).
    void close();

    std::uint16_t local_port() const { return local_port_; }
    std::uint64_t handshakes() const { return handshakes_.load(); }
    // Whether the link still serves (a receive error other than a refused port ends it).
    bool serving() const { return serving_.load(); }

  private:
    UdpLink(asio::any_io_executor executor, Engine engine, PacketHandler on_packet);

    void receive();
    void tick();
    // Hands one engine result on; gives whether there was anything.
    bool deliver(const Output& output);
    void drain();
    void note();

    asio::strand<asio::any_io_executor> strand_;
    asio::ip::udp::socket socket_;
    asio::steady_timer timer_;
    Engine engine_;
    PacketHandler on_packet_;
    asio::ip::udp::endpoint peer_;
    std::optional<config::Address> peer_address_;
    std::vector<std::uint8_t> inbound_;
    std::vector<std::uint8_t> output_;
    std::uint16_t local_port_ = 0;
    std::atomic<std::uint64_t> handshakes_{0};
    std::atomic<bool> serving_{true};
};

}  // namespace kestrovan_wireguard::engine
