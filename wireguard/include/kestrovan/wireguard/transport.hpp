// Running user-space tunnels: the tunnel record with its worker's message queue, TCP streams
// through a tunnel, and the worker's side of connectivity checks.
#pragma once

#include <kestrovan/support/cancellation.hpp>
#include <kestrovan/support/oneshot.hpp>
#include <kestrovan/support/queue.hpp>
#include <kestrovan/support/result.hpp>
#include <kestrovan/wireguard/config.hpp>
#include <kestrovan/wireguard/secret.hpp>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <variant>

namespace kestrovan_wireguard::transport {

using kestrovan::support::Result;

// The transport error: every failure of a tunnel without a more specific text.
inline constexpr const char* unavailable = "WireGuard transport is unavailable";
inline constexpr const char* outside_allowed_ips = "The server IP is outside WireGuard AllowedIPs";
inline constexpr const char* check_cancelled = "WireGuard check cancelled";
inline std::string error() {
    return unavailable;
}

struct Target {
    config::Address address;
    std::uint16_t port = 0;
};

struct CheckStatus {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    bool connected = false;
    bool finished = false;
};

struct CheckRequest {
    kestrovan::support::OneShot<CheckStatus> result;
    // Statuses while the check runs; the caller keeps the receiving end.
    kestrovan::support::queue::Sender<CheckStatus> progress;
    kestrovan::support::CancellationToken token;
    std::chrono::steady_clock::duration limit;
};

// Whether a decrypted packet may enter the stack: source inside AllowedIPs, destination one
// of the interface's own addresses.
bool accepted(const config::Config& config, std::span<const std::uint8_t> packet);

struct OpenRequest;
using Message = std::variant<std::shared_ptr<OpenRequest>, CheckRequest>;
class Tunnel;

using IoResult = kestrovan::support::Result<std::size_t, std::error_code>;
using IoStatus = kestrovan::support::Result<void, std::error_code>;

// The byte stream of one TCP connection through a tunnel. Once the tunnel side is gone,
// reads give the buffered bytes and then 0 (end of stream); writes fail with a broken pipe.
class Stream {
  public:
    Stream(Stream&&) noexcept;
    Stream& operator=(Stream&&) noexcept;
    ~Stream();

    asio::awaitable<IoResult> read(std::span<std::byte> into);
    // Takes as many bytes as fit, waiting while none do.
    asio::awaitable<IoResult> write(std::span<const std::byte> bytes);
    // Nothing is held back: completes at once.
    asio::awaitable<IoStatus> flush();
    // Ends the writing; the connection then ends as a whole.
    asio::awaitable<IoStatus> shutdown();
    // Writes the first non-empty buffer only.
    asio::awaitable<IoResult> write_vectored(std::span<const std::span<const std::byte>> buffers);
    bool is_write_vectored() const { return false; }
    kestrovan::support::CancellationToken cancellation() const;

  private:
    friend class Tunnel;
    struct State;
    explicit Stream(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

class Tunnel : public std::enable_shared_from_this<Tunnel> {
  public:
    // Validates, resolves the endpoint, sets up the UDP socket and the engine, and starts the
    // worker. The configuration's keys are wiped before the tunnel keeps its copy.
    static asio::awaitable<Result<std::shared_ptr<Tunnel>>> create(config::Config config);

    ~Tunnel();
    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;

    // Opens a TCP connection through the tunnel.
    asio::awaitable<Result<Stream>> connect(Target target);
    // Hands a check request to the worker; false when the worker is gone.
    asio::awaitable<bool> submit(CheckRequest request);
    // A connectivity check on the worker: `progress` sees each status, the final one last.
    // Errors: "WireGuard check cancelled" once `token` is cancelled, or the transport error
    // when the worker does not take the request or drops it unanswered.
    asio::awaitable<Result<CheckStatus>> check(std::chrono::steady_clock::duration limit,
                                               kestrovan::support::CancellationToken token,
                                               std::function<void(const CheckStatus&)> progress);

    const config::Config& configuration() const { return config_; }
    const PublicKey& client_public_key() const { return client_public_key_; }

  private:
    Tunnel(config::Config config, kestrovan::support::queue::Sender<Message> queue,
           PublicKey client_public_key, asio::any_io_executor executor);

    config::Config config_;
    kestrovan::support::queue::Sender<Message> queue_;
    PublicKey client_public_key_;
    asio::any_io_executor executor_;
};

}  // namespace kestrovan_wireguard::transport

namespace kestrovan_wireguard {

// The running tunnel for `key`, or a new one built from `config`. Errors: "Invalid WireGuard
// key", "This WireGuard identity is already active in another profile", the transport error,
// or the text of a resolver or socket error.
asio::awaitable<kestrovan::support::Result<std::shared_ptr<transport::Tunnel>>> shared(
    std::string key, config::Config config);

}  // namespace kestrovan_wireguard
