// Two network namespaces joined by a veth pair, with wireguard-go running in the second as
// the peer. Everything is created under names unique to the test process and removed again.
#pragma once

#include <kestrovan/wireguard/secret.hpp>

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace kestrovan_wireguard::testing_support {

struct PeerOptions {
    PublicKey our_public{};
    // When set, the peer knows where to reach us and may start handshakes itself.
    std::optional<std::string> our_endpoint;
};

class PeerNamespace {
  public:
    // `index` tells several peers of one test apart: names and the underlay subnet
    // (10.200.1.0/24 for 0, 10.200.3.0/24 for 1, ...) differ; tunnel addresses do not.
    explicit PeerNamespace(int index = 0);
    ~PeerNamespace();
    PeerNamespace(const PeerNamespace&) = delete;
    PeerNamespace& operator=(const PeerNamespace&) = delete;

    // Why the machine cannot run the test, or nothing when it can.
    static std::optional<std::string> unavailable();

    // Creates the namespaces and the veth pair; false with a reason on failure.
    bool create(std::string& why);
    // As create, but our side is the namespace of `first`, which must outlive this one.
    bool create_beside(const PeerNamespace& first, std::string& why);
    // Starts wireguard-go and configures it; false with a reason on failure.
    bool start_peer(const PeerOptions& options, std::string& why);
    void stop_peer();

    // Runs `work` with the calling thread inside our namespace (sockets made there stay there).
    bool inside_ours(const std::function<void()>& work) { return inside(ours_, work); }
    bool inside_peer(const std::function<void()>& work) { return inside(theirs_, work); }
    // Runs a shell command inside the peer's namespace; gives its exit status.
    int run_in_peer(const std::string& command);

    const PublicKey& peer_public() const { return peer_public_; }
    const std::string& our_underlay_address() const { return our_underlay_; }
    const std::string& peer_underlay_address() const { return peer_underlay_; }
    const std::string& peer_interface() const { return interface_; }
    const std::string& our_namespace() const { return ours_; }
    static constexpr const char* our_underlay = "10.200.1.1";
    static constexpr const char* peer_underlay = "10.200.1.2";
    static constexpr const char* our_tunnel = "10.200.2.1";
    static constexpr const char* peer_tunnel = "10.200.2.2";
    static constexpr const char* our_tunnel6 = "fd00:200::1";
    static constexpr const char* peer_tunnel6 = "fd00:200::2";
    static constexpr unsigned short peer_port = 51820;

  private:
    bool inside(const std::string& name, const std::function<void()>& work);

    bool link(std::string& why);

    std::string ours_, theirs_, veth_ours_, veth_theirs_, interface_;
    std::string our_underlay_, peer_underlay_;
    bool owns_ours_ = true;
    SecretKey peer_private_;
    PublicKey peer_public_{};
    pid_t peer_pid_ = -1;
    bool created_ = false;
};

}  // namespace kestrovan_wireguard::testing_support
