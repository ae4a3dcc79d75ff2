/*
 * Carries a session's bytes over a TCP socket and chooses how a connection is made: through a
 * supplied opener, or else directly over the network. Socket errors come back as failed results
 * instead of exceptions. Apart from the byte stream, a guard owns a means to end the connection, a
 * duplicate descriptor or a cancellation token, and uses it when released.
 */
#include "kestrovan/ssh/transport.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <vector>

#include "failure_texts.hpp"
#include "kestrovan/ssh/network.hpp"

namespace kestrovan_ssh::transport {

using kestrovan::support::fail;

asio::awaitable<IoResult> TcpIo::read(std::span<std::byte> into) {
    std::error_code error;
    auto n = co_await socket_.async_read_some(asio::buffer(into.data(), into.size()),
                                              asio::redirect_error(asio::use_awaitable, error));
    // End of stream is a successful read of zero bytes, so callers can tell it from a failure.
    if (error == asio::error::eof) co_return std::size_t{0};
    if (error) co_return fail(error);
    co_return n;
}

asio::awaitable<IoResult> TcpIo::write(std::span<const std::byte> bytes) {
    std::error_code error;
    // May take only part of the bytes; the caller sends the rest, going by the returned count.
    auto n = co_await socket_.async_write_some(asio::buffer(bytes.data(), bytes.size()),
                                               asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return fail(error);
    co_return n;
}

asio::awaitable<IoStatus> TcpIo::flush() {
    co_return IoStatus{};
}

asio::awaitable<IoStatus> TcpIo::shutdown() {
    std::error_code error;
    // Closes only the sending side, so data from the peer can still be read.
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, error);
    if (error) co_return fail(error);
    co_return IoStatus{};
}

asio::awaitable<IoResult> TcpIo::write_vectored(
    std::span<const std::span<const std::byte>> buffers) {
    // Only pointers and sizes are gathered here, so the caller's bytes must stay in place until
    // the write completes.
    std::vector<asio::const_buffer> list;
    for (auto buffer : buffers) list.emplace_back(buffer.data(), buffer.size());
    std::error_code error;
    auto n =
        co_await socket_.async_write_some(list, asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return fail(error);
    co_return n;
}

std::optional<int> TcpIo::take_native_socket() {
    if (!socket_.is_open()) return std::nullopt;
    std::error_code error;
    // The caller must close the descriptor from here on. The socket is no longer open, so a second
    // call returns nothing.
    int fd = socket_.release(error);
    if (error) return std::nullopt;
    return fd;
}

SocketGuard SocketGuard::tcp(int duplicate_fd) {
    SocketGuard guard;
    guard.fd_ = duplicate_fd;
    return guard;
}

SocketGuard SocketGuard::cancelling(kestrovan::support::CancellationToken token) {
    SocketGuard guard;
    guard.token_ = std::move(token);
    return guard;
}

// The source is left with -1 and no token, so the two guards never act on the same connection.
SocketGuard::SocketGuard(SocketGuard&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), token_(std::exchange(other.token_, std::nullopt)) {}

SocketGuard& SocketGuard::operator=(SocketGuard&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        token_ = std::exchange(other.token_, std::nullopt);
    }
    return *this;
}

// Shutting down ends the connection for every duplicate of the descriptor, where closing alone
// would leave the others working. Clearing both fields makes a second call do nothing.
void SocketGuard::release() {
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
    }
    if (token_) {
        token_->cancel();
        token_.reset();
    }
}

asio::awaitable<Result<Stream>> connect(ConnectOptions& options, SessionChannels& channels) {
    if (options.opener) {
        auto opener = std::move(*options.opener);
        // The opener is used once: it has moved into this coroutine, which keeps it alive while
        // the open is awaited.
        options.opener.reset();
        // The tunnel is the only opener, so its phase is the one reported.
        Event wireguard_phase = event::Phase{Phase::wireguard};

        bool sent = co_await channels.events.send(std::move(wireguard_phase));
        if (!sent) co_return fail(kWindowClosed);
        auto opening = opener.open(options.host, options.port);
        Result<Stream> opened = co_await std::move(opening);
        co_return opened;
    }
    Result<Stream> stream =
        co_await network::connect(options.host, options.port, options.reconnecting, channels);
    co_return stream;
}

}  // namespace kestrovan_ssh::transport
