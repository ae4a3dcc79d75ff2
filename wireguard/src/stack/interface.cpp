/*
 * Runs one lwIP core for the whole process and attaches each tunnel to it as a network interface.
 * Packets in packets_.inbound go through poll() into lwIP, which runs the receive callback to
 * append payload to a socket; what lwIP sends comes back through the output callbacks as copies in
 * packets_.outbound. The lwIP calls used here aren't thread-safe, so create() and the destructor
 * take the core lock themselves, and callers hold it around connect(), poll() and socket use.
 */
#include "interface.hpp"

extern "C" {
#include <lwip/init.h>
#include <lwip/ip.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/tcp.h>
#include <lwip/tcpip.h>
}

#include <sodium.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>

namespace kestrovan_wireguard::stack {

namespace {

bool secure_seed(std::uint32_t& seed) {
    if (sodium_init() < 0) return false;
    randombytes_buf(&seed, sizeof seed);
    return true;
}

std::atomic<SeedSource> seed_source{secure_seed};

ip_addr_t lwip_address(const config::Address& address) {
    ip_addr_t out{};
    if (address.family == config::Family::v4) {
        IP_SET_TYPE_VAL(out, IPADDR_TYPE_V4);
        std::memcpy(&ip_2_ip4(&out)->addr, address.bytes.data(), 4);
    } else {
        IP_SET_TYPE_VAL(out, IPADDR_TYPE_V6);
        std::memcpy(ip_2_ip6(&out)->addr, address.bytes.data(), 16);
    }
    return out;
}

}  // namespace

bool start() {
    static std::mutex starting;
    static bool started = false;
    std::lock_guard lock(starting);
    if (started) return true;
    std::uint32_t seed = 0;
    if (!seed_source.load()(seed)) return false;
    // Before tcpip_init: lwIP draws its first local ports while it initialises.
    std::srand(seed);
    std::promise<void> ready;
    tcpip_init([](void* promise) { static_cast<std::promise<void>*>(promise)->set_value(); },
               &ready);
    // The callback runs on lwIP's own thread; returning earlier would destroy the promise it
    // points to and let callers use a half-built stack.
    ready.get_future().wait();
    started = true;
    return true;
}

void set_seed_source_for_tests(SeedSource source) {
    seed_source = source ? source : secure_seed;
}

// The C callbacks of lwIP; they run with the core lock held.
struct Callbacks {
    // Takes over the pbuf by returning ERR_OK. The window stays reduced by these bytes until
    // TcpSocket::receive calls tcp_recved, which slows a sender whose data isn't being read.
    static err_t receive(void* arg, tcp_pcb*, pbuf* data, err_t error) {
        auto* socket = static_cast<TcpSocket*>(arg);
        if (data == nullptr) return ERR_OK;  // the peer's FIN: the state says close-wait
        if (error != ERR_OK || socket == nullptr) {
            pbuf_free(data);
            return ERR_OK;
        }
        socket->buffered_ += data->tot_len;
        if (socket->received_ == nullptr) {
            socket->received_ = data;
        } else {
            // pbuf_cat hands our reference to the chain, so data must not be freed here.
            pbuf_cat(socket->received_, data);
        }
        return ERR_OK;
    }

    // The pcb is gone already (reset, timeout or abort).
    static void error(void* arg, err_t) {
        // Later calls then see a closed socket instead of freed memory; bytes in received_ stay
        // readable.
        if (auto* socket = static_cast<TcpSocket*>(arg)) socket->pcb_ = nullptr;
    }

    static err_t connected(void*, tcp_pcb*, err_t) { return ERR_OK; }

    static err_t output(netif* device, pbuf* packet) {
        auto* self = static_cast<Interface*>(device->state);
        if (self->packets_.outbound.size() >= Packets::capacity) return ERR_MEM;
        try {
            // The pbuf still belongs to lwIP and may be a chain, so its parts are flattened into
            // one buffer.
            Packet copy(packet->tot_len);
            pbuf_copy_partial(packet, copy.data(), packet->tot_len, 0);
            self->packets_.outbound.push_back(std::move(copy));
        } catch (...) {  // nothing may escape into the C stack
            return ERR_MEM;
        }
        return ERR_OK;
    }

    static err_t output4(netif* device, pbuf* packet, const ip4_addr_t*) {
        return output(device, packet);
    }

    static err_t output6(netif* device, pbuf* packet, const ip6_addr_t*) {
        return output(device, packet);
    }

    // Called from inside netif_add_noaddr, so state and mtu_ must be set by then.
    static err_t initialise(netif* device) {
        auto* self = static_cast<Interface*>(device->state);
        device->output = output4;
        device->output_ip6 = output6;
        device->mtu = self->mtu_;
        device->flags = 0;  // medium IP: no link layer, no neighbour discovery, no MLD
        device->name[0] = 'w';
        device->name[1] = 'g';
        return ERR_OK;
    }
};

CoreLock::CoreLock() {
    LOCK_TCPIP_CORE();
}

CoreLock::~CoreLock() {
    UNLOCK_TCPIP_CORE();
}

TcpSocket::~TcpSocket() {
    // Detaches from lwIP first, so no callback can reach this object while it goes away.
    abort();
    if (received_ != nullptr) pbuf_free(received_);
}

TcpState TcpSocket::state() const {
    if (pcb_ == nullptr) return TcpState::closed;
    // Works only while TcpState lists its values in lwIP's tcp_state order; established and
    // ESTABLISHED, for example, are both 4.
    return static_cast<TcpState>(pcb_->state);
}

bool TcpSocket::may_receive() const {
    const TcpState now = state();
    return buffered_ > 0 || now == TcpState::established || now == TcpState::fin_wait_1 ||
           now == TcpState::fin_wait_2;
}

bool TcpSocket::can_send() const {
    const TcpState now = state();
    // The state test guards the rest: a null pcb_ reads as closed, so tcp_sndbuf isn't reached
    // with it.
    return (now == TcpState::established || now == TcpState::close_wait) && tcp_sndbuf(pcb_) > 0 &&
           tcp_sndqueuelen(pcb_) < TCP_SND_QUEUELEN;
}

std::size_t TcpSocket::send(std::span<const std::uint8_t> bytes) {
    if (!can_send() || bytes.empty()) return 0;
    // With 5000 bytes offered and 3000 free, 3000 are queued and returned; the caller offers the
    // other 2000 again.
    const std::size_t size = std::min<std::size_t>(bytes.size(), tcp_sndbuf(pcb_));
    if (tcp_write(pcb_, bytes.data(), static_cast<u16_t>(size), TCP_WRITE_FLAG_COPY) != ERR_OK) {
        return 0;
    }
    tcp_output(pcb_);
    return size;
}

std::size_t TcpSocket::receive(std::span<std::uint8_t> out) {
    if (received_ == nullptr || out.empty()) return 0;
    const auto size = static_cast<u16_t>(
        std::min<std::size_t>({out.size(), buffered_, static_cast<std::size_t>(0xFFFF)}));
    pbuf_copy_partial(received_, out.data(), size, 0);
    // Frees used-up pbufs and trims the next: with two of 1000 bytes and a read of 1500, the first
    // is freed and 500 bytes of the second remain. A full read leaves null.
    received_ = pbuf_free_header(received_, size);
    buffered_ -= size;
    if (pcb_ != nullptr) tcp_recved(pcb_, size);
    return size;
}

void TcpSocket::abort() {
    if (pcb_ == nullptr) return;
    tcp_pcb* pcb = pcb_;
    // tcp_abort runs the error callback with this argument; once it is cleared, the callback can't
    // touch a socket that may be in destruction.
    tcp_arg(pcb, nullptr);
    pcb_ = nullptr;
    tcp_abort(pcb);
}

Interface::Interface() : netif_(std::make_unique<netif>()) {}

std::unique_ptr<Interface> Interface::create(std::span<const config::Network> addresses,
                                             std::uint16_t mtu) {
    if (!start()) return nullptr;
    std::unique_ptr<Interface> self(new Interface());
    self->mtu_ = mtu;
    self->packets_.mtu = mtu;
    // Declared after self, so a failed return releases the lock before self's destructor takes it
    // again.
    CoreLock lock;
    if (netif_add_noaddr(self->netif_.get(), self.get(), Callbacks::initialise, ip_input) ==
        nullptr) {
        return nullptr;
    }
    for (const auto& network : addresses) {
        if (network.address.family == config::Family::v4) {
            ip4_addr_t address{};
            ip4_addr_t mask{};
            ip4_addr_t gateway{};
            std::memcpy(&address.addr, network.address.bytes.data(), 4);
            mask.addr = 0xFFFFFFFFu;
            IP4_ADDR(&gateway, 0, 0, 0, 1);
            netif_set_addr(self->netif_.get(), &address, &mask, &gateway);
        } else {
            ip6_addr_t address{};
            std::memcpy(address.addr, network.address.bytes.data(), 16);
            netif_ip6_addr_set(self->netif_.get(), 0, &address);
            netif_ip6_addr_set_state(self->netif_.get(), 0, IP6_ADDR_PREFERRED);
        }
    }
    netif_set_up(self->netif_.get());
    netif_set_link_up(self->netif_.get());
#if LWIP_IPV6_SEND_ROUTER_SOLICIT
    self->netif_->rs_count = 0;  // no router to ask on a tunnel
#endif
    return self;
}

Interface::~Interface() {
    CoreLock lock;
    // Done while the lock is held and netif_ still exists, since each socket's abort may send a
    // reset through it.
    sockets_.clear();
    // Removing an interface that still has addresses makes lwIP abort every TCP connection
    // with one of those local addresses, including those of other tunnels with the same
    // address. This interface's own sockets are gone, so its addresses are simply dropped.
    ip_addr_set_zero_ip4(&netif_->ip_addr);
    for (int i = 0; i < LWIP_IPV6_NUM_ADDRESSES; ++i) {
        netif_->ip6_addr_state[i] = IP6_ADDR_INVALID;
    }
    netif_remove(netif_.get());
}

void Interface::poll() {
    // Each packet may provoke replies, so input stops once 128 packets wait outbound; the rest
    // stay queued for the next call.
    while (!packets_.inbound.empty() && packets_.outbound.size() < Packets::capacity) {
        Packet packet = std::move(packets_.inbound.front());
        packets_.inbound.pop_front();
        pbuf* buffer = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(packet.size()), PBUF_RAM);
        // The packet is already off the queue, so it is lost here as on a real network and left to
        // TCP to resend.
        if (buffer == nullptr) continue;
        pbuf_take(buffer, packet.data(), static_cast<u16_t>(packet.size()));
        if (netif_->input(buffer, netif_.get()) != ERR_OK) pbuf_free(buffer);
    }
}

std::optional<Interface::Handle> Interface::connect(const config::Address& local,
                                                    std::uint16_t local_port,
                                                    const config::Address& target,
                                                    std::uint16_t port) {
    const u8_t type = local.family == config::Family::v4 ? IPADDR_TYPE_V4 : IPADDR_TYPE_V6;
    tcp_pcb* pcb = tcp_new_ip_type(type);
    if (pcb == nullptr) return std::nullopt;
    auto socket = std::make_unique<TcpSocket>();
    // Ties routing to this tunnel even if another interface has the same address.
    tcp_bind_netif(pcb, netif_.get());
    // One lwIP core serves every tunnel, and two tunnels may own the same address: ports are
    // then only unique per connection (the stack still refuses a duplicate four-tuple).
    ip_set_option(pcb, SOF_REUSEADDR);
    const ip_addr_t from = lwip_address(local);
    const ip_addr_t to = lwip_address(target);
    if (tcp_bind(pcb, &from, local_port) != ERR_OK) {
        tcp_abort(pcb);
        return std::nullopt;
    }
    socket->pcb_ = pcb;
    tcp_arg(pcb, socket.get());
    tcp_recv(pcb, Callbacks::receive);
    tcp_err(pcb, Callbacks::error);
    // Only starts the handshake: the caller gets its handle in syn_sent and follows state() from
    // there.
    if (tcp_connect(pcb, &to, port, Callbacks::connected) != ERR_OK) {
        socket->abort();
        return std::nullopt;
    }
    const Handle handle = next_handle_++;
    // lwIP keeps the raw TcpSocket pointer as callback argument; the unique_ptr keeps that address
    // fixed.
    sockets_.emplace(handle, std::move(socket));
    return handle;
}

TcpSocket* Interface::socket(Handle handle) {
    const auto found = sockets_.find(handle);
    return found == sockets_.end() ? nullptr : found->second.get();
}

void Interface::remove(Handle handle) {
    sockets_.erase(handle);
}

}  // namespace kestrovan_wireguard::stack
