/*
 * Carries WireGuard traffic over one connected UDP socket and hands decrypted packets to a
 * callback instead of a TCP/IP stack. Opening sets up the socket and posts the first receive and
 * the first tick; each then starts its own successor. Sending, starting a handshake and closing
 * are posted to the same strand, so the engine and its shared output buffer are used by one
 * handler at a time. Each engine call is followed by a delivery and a drain of what else it has
 * queued.
 */
#include <kestrovan/wireguard/udp_link.hpp>

#include "icmp_errors.hpp"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>

#include <chrono>

namespace kestrovan_wireguard::engine {

namespace {

constexpr std::size_t buffer_size = 65536;
constexpr auto tick_period = std::chrono::milliseconds(100);
// Queued results handed out after one datagram, at most.
constexpr int drain_limit = 128;

config::Address address_of(const asio::ip::address& address) {
    if (address.is_v4()) return config::Address::v4(address.to_v4().to_bytes().data());
    return config::Address::v6(address.to_v6().to_bytes().data());
}

}  // namespace

// Each socket step runs only if the one before it succeeded, and the first error is returned as
// text. No handler has been posted by then, so the half-made link is simply released.
kestrovan::support::Result<std::shared_ptr<UdpLink>> UdpLink::open(asio::any_io_executor executor,
                                                                   Engine engine,
                                                                   asio::ip::udp::endpoint peer,
                                                                   std::uint16_t listen_port,
                                                                   PacketHandler on_packet) {
    std::shared_ptr<UdpLink> link(new UdpLink(executor, std::move(engine), std::move(on_packet)));
    asio::error_code ec;
    const auto protocol = peer.protocol();
    link->socket_.open(protocol, ec);
    if (!ec) {
        // The wildcard address must be of the peer's family, or the bind would fail.
        const auto any = protocol == asio::ip::udp::v4()
                             ? asio::ip::address(asio::ip::address_v4())
                             : asio::ip::address(asio::ip::address_v6());
        link->socket_.bind({any, listen_port}, ec);
    }
    // Connecting lets later sends go without an address and makes the system pass on only
    // datagrams from this peer.
    if (!ec) link->socket_.connect(peer, ec);
    if (ec) return kestrovan::support::fail(ec.message());
    // Read back from the socket because a listen port of 0 lets the system choose one.
    link->local_port_ = link->socket_.local_endpoint(ec).port();
    link->peer_ = peer;
    link->peer_address_ = address_of(peer.address());
    // Posted so that even the first receive and tick run on the strand; the captured pointer keeps
    // the link alive until then.
    asio::post(link->strand_, [link] {
        link->receive();
        link->tick();
    });
    return link;
}

UdpLink::UdpLink(asio::any_io_executor executor, Engine engine, PacketHandler on_packet)
    : strand_(asio::make_strand(executor)),
      socket_(strand_),
      timer_(strand_),
      engine_(std::move(engine)),
      on_packet_(std::move(on_packet)),
      inbound_(buffer_size),
      output_(buffer_size) {}

UdpLink::~UdpLink() = default;

// Returns at once and reports no failure. A packet whose turn comes after the socket has closed is
// dropped.
void UdpLink::send(std::vector<std::uint8_t> packet) {
    asio::post(strand_, [self = shared_from_this(), packet = std::move(packet)] {
        if (!self->socket_.is_open()) return;
        self->deliver(self->engine_.encapsulate(packet, Clock::now(), self->output_));
        self->drain();
    });
}

void UdpLink::initiate() {
    asio::post(strand_, [self = shared_from_this()] {
        if (!self->socket_.is_open()) return;
        self->deliver(self->engine_.format_handshake_initiation(Clock::now(), self->output_));
        self->drain();
    });
}

// Closing the socket ends the pending receive with an error and cancelling the timer ends the
// tick, so both handlers let go of their shares in the link.
void UdpLink::close() {
    asio::post(strand_, [self = shared_from_this()] {
        self->serving_ = false;
        asio::error_code ignored;
        self->timer_.cancel();
        self->socket_.close(ignored);
    });
}

void UdpLink::receive() {
    socket_.async_receive(asio::buffer(inbound_),
                          asio::bind_executor(strand_, [self = shared_from_this()](
                                                           asio::error_code ec, std::size_t size) {
                              if (passing_network_error(ec)) {
                                  // An ICMP error (the peer restarting, a reject rule)
                                  // passes.
                                  self->receive();
                                  return;
                              }
                              // Any other error ends receiving for good, as no new receive is
                              // started.
                              if (ec) {
                                  self->serving_ = false;
                                  return;
                              }
                              // The result is delivered before the next receive or engine call,
                              // since both buffers are used again.
                              const Output result = self->engine_.decapsulate(
                                  std::span(self->inbound_).first(size), self->peer_address_,
                                  Clock::now(), self->output_);
                              self->note();
                              self->deliver(result);
                              self->drain();
                              self->receive();
                          }));
}

// The wait is set anew after each round, so the time spent working adds to the 100 ms.
void UdpLink::tick() {
    timer_.expires_after(tick_period);
    timer_.async_wait(
        asio::bind_executor(strand_, [self = shared_from_this()](asio::error_code ec) {
            if (ec || !self->socket_.is_open()) return;
            self->deliver(self->engine_.update_timers(Clock::now(), self->output_));
            self->drain();
            self->tick();
        }));
}

// Returns whether there was something to deliver, which drain uses to decide if it should ask
// again. A datagram that could not be sent still counts as delivered, so one failed send does not
// hold up the rest.
bool UdpLink::deliver(const Output& output) {
    switch (output.kind) {
        case Kind::network: {
            asio::error_code ignored;
            socket_.send(asio::buffer(output.bytes.data(), output.bytes.size()), 0, ignored);
            return true;
        }
        case Kind::tunnel_v4:
        case Kind::tunnel_v6:
            if (on_packet_) on_packet_(output.kind, output.bytes);
            return true;
        case Kind::done:
        case Kind::error:
            return false;
    }
    return false;
}

void UdpLink::drain() {
    for (int i = 0; i < drain_limit; ++i) {
        if (!deliver(engine_.decapsulate({}, std::nullopt, Clock::now(), output_))) break;
    }
}

// Copies the engine's count on the strand after each datagram, the point at which a handshake may
// have completed.
void UdpLink::note() {
    handshakes_ = engine_.stats().handshakes;
}

}  // namespace kestrovan_wireguard::engine
