// The byte stream under an SSH session, the guard that can tear it down from outside, and
// the seam through which a layer above this library opens the stream in its own way.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "kestrovan/support/cancellation.hpp"
#include "kestrovan/support/result.hpp"

namespace kestrovan_ssh::transport {

using IoResult = kestrovan::support::Result<std::size_t, std::error_code>;
using IoStatus = kestrovan::support::Result<void, std::error_code>;

// A byte stream: the operating system's TCP stream or one an opener made.
class Io {
  public:
    virtual ~Io() = default;
    // Fewer bytes than asked may arrive; zero at the end of the stream.
    virtual asio::awaitable<IoResult> read(std::span<std::byte> into) = 0;
    // May accept fewer bytes than offered.
    virtual asio::awaitable<IoResult> write(std::span<const std::byte> bytes) = 0;
    virtual asio::awaitable<IoStatus> flush() = 0;
    // Ends the writing direction.
    virtual asio::awaitable<IoStatus> shutdown() = 0;
    virtual asio::awaitable<IoResult> write_vectored(
        std::span<const std::span<const std::byte>> buffers) = 0;
    virtual bool is_write_vectored() const = 0;
    // The operating-system socket behind the stream, handed over to the caller, when
    // there is one; the stream is unusable afterwards.
    virtual std::optional<int> take_native_socket() { return std::nullopt; }
};

// Ends the connection when released, whatever holds the stream at that moment.
class SocketGuard {
  public:
    SocketGuard() = default;
    // Shuts down and closes a duplicate of the stream's descriptor.
    static SocketGuard tcp(int duplicate_fd);
    // Cancels the token that ends an opener's stream.
    static SocketGuard cancelling(kestrovan::support::CancellationToken token);
    SocketGuard(SocketGuard&& other) noexcept;
    SocketGuard& operator=(SocketGuard&& other) noexcept;
    SocketGuard(const SocketGuard&) = delete;
    SocketGuard& operator=(const SocketGuard&) = delete;
    ~SocketGuard() { release(); }

    void release();

  private:
    int fd_ = -1;
    std::optional<kestrovan::support::CancellationToken> token_;
};

struct Stream {
    std::unique_ptr<Io> io;
    SocketGuard guard;
};

// Opens the session's stream when something other than a direct TCP connection carries it
// (today only the WireGuard tunnel, which lives above this library). The session reports
// the "wireguard" phase before it calls `open`.
struct StreamOpener {
    // Names the route, so that reconnect pacing keeps it apart from the same address
    // reached directly (the WireGuard profile id).
    std::string route;
    // Opens a stream to the checked host and port. A failure's text reaches the user as it
    // is; cancelling the awaiting session abandons the open.
    std::function<asio::awaitable<kestrovan::support::Result<Stream>>(std::string host,
                                                                      std::uint16_t port)>
        open;
};

}  // namespace kestrovan_ssh::transport
