// The byte stream under an SSH session and the guard that can tear it down from outside.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "kestrovan/ssh/channels.hpp"
#include "kestrovan/ssh/options.hpp"
#include "kestrovan/support/cancellation.hpp"

namespace kestrovan_ssh::transport {

using IoResult = kestrovan::support::Result<std::size_t, std::error_code>;
using IoStatus = kestrovan::support::Result<void, std::error_code>;

// A byte stream: the operating system's TCP stream or a stream through a tunnel.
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

class TcpIo final : public Io {
  public:
    explicit TcpIo(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
    asio::awaitable<IoResult> read(std::span<std::byte> into) override;
    asio::awaitable<IoResult> write(std::span<const std::byte> bytes) override;
    asio::awaitable<IoStatus> flush() override;
    asio::awaitable<IoStatus> shutdown() override;
    asio::awaitable<IoResult> write_vectored(
        std::span<const std::span<const std::byte>> buffers) override;
    bool is_write_vectored() const override { return true; }
    std::optional<int> take_native_socket() override;

  private:
    asio::ip::tcp::socket socket_;
};

// Ends the connection when released, whatever holds the stream at that moment.
class SocketGuard {
  public:
    SocketGuard() = default;
    static SocketGuard tcp(int duplicate_fd);
    static SocketGuard tunnel(kestrovan::support::CancellationToken token);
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

// Opens the stream for the options' host and port; takes the tunnel out of the options.
asio::awaitable<Result<Stream>> connect(ConnectOptions& options, SessionChannels& channels);

}  // namespace kestrovan_ssh::transport
