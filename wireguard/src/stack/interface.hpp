// The user-space TCP/IP stack under the tunnels: one process-wide lwIP core, one network
// interface per tunnel (medium IP, no link layer) and TCP sockets bound to that interface.
// Everything here except `Interface::create` and the destructor needs the `CoreLock`.
#pragma once

#include <kestrovan/wireguard/config.hpp>

#include "../transport/packets.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct netif;
struct tcp_pcb;
struct pbuf;

namespace kestrovan_wireguard::stack {

// Starts the stack once per process. lwIP draws its random numbers from the C library's
// rand(), so that is first seeded from the system's secure random source. False when the
// source failed: the stack is then not started, and a later call tries again.
bool start();

// For tests: where the seed comes from (false when the source failed).
using SeedSource = bool (*)(std::uint32_t& seed);
void set_seed_source_for_tests(SeedSource source);

// Holds the stack's core lock; the stack has been started (`Interface::create` needs that).
class CoreLock {
  public:
    CoreLock();
    ~CoreLock();
    CoreLock(const CoreLock&) = delete;
    CoreLock& operator=(const CoreLock&) = delete;
};

using transport::Packet;
using transport::Packets;

enum class TcpState {
    closed,
    listen,
    syn_sent,
    syn_received,
    established,
    fin_wait_1,
    fin_wait_2,
    close_wait,
    closing,
    last_ack,
    time_wait
};

class TcpSocket {
  public:
    ~TcpSocket();
    TcpState state() const;
    // Established, fin-wait-1, fin-wait-2, or received bytes still buffered.
    bool may_receive() const;
    bool can_send() const;
    // Copies as much as the send buffer takes; gives the number of bytes taken.
    std::size_t send(std::span<const std::uint8_t> bytes);
    std::size_t buffered() const { return buffered_; }
    // Takes up to `out.size()` received bytes from the front.
    std::size_t receive(std::span<std::uint8_t> out);
    // Resets a live connection and forgets the socket's connection.
    void abort();

  private:
    friend class Interface;
    friend struct Callbacks;

    tcp_pcb* pcb_ = nullptr;
    pbuf* received_ = nullptr;
    std::size_t buffered_ = 0;
};

class Interface {
  public:
    using Handle = std::uint32_t;

    // Addresses become host addresses (/32, /128); the MTU is the device's. Nothing when the
    // stack could not be started.
    static std::unique_ptr<Interface> create(std::span<const config::Network> addresses,
                                             std::uint16_t mtu);
    ~Interface();
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;

    Packets& packets() { return packets_; }
    // Hands inbound packets to the stack while the outbound queue has room.
    void poll();

    // Starts a TCP connection from (local, local_port) to (target, port), or nothing when the
    // stack refuses it.
    std::optional<Handle> connect(const config::Address& local, std::uint16_t local_port,
                                  const config::Address& target, std::uint16_t port);
    TcpSocket* socket(Handle handle);
    // Aborts the socket (a live connection gets a reset) and drops it.
    void remove(Handle handle);
    std::size_t sockets() const { return sockets_.size(); }

  private:
    Interface();
    friend struct Callbacks;

    std::unique_ptr<netif> netif_;
    std::uint16_t mtu_ = 1280;
    Packets packets_;
    std::map<Handle, std::unique_ptr<TcpSocket>> sockets_;
    Handle next_handle_ = 1;
};

}  // namespace kestrovan_wireguard::stack
