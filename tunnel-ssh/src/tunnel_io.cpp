/*
 * Presents a tunnel stream as the byte stream of a session. At first TunnelIo forwards each call
 * straight to the stream. Once take_native_socket succeeds, the stream belongs to a Bridge, the
 * caller holds one end of a socket pair, and direct calls fail with bad_file_descriptor. The
 * Bridge copies bytes with one coroutine per direction, and these keep it alive through their
 * shared pointers. Whichever ends last cancels the token and closes the socket.
 */
#include "tunnel_io.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <vector>

#include "kestrovan/wireguard/transport.hpp"

namespace kestrovan_tunnel_ssh {

namespace {

using kestrovan::support::CancellationToken;
using kestrovan::support::fail;
using kestrovan_ssh::transport::Io;
using kestrovan_ssh::transport::IoResult;
using kestrovan_ssh::transport::IoStatus;
namespace wg = kestrovan_wireguard;

constexpr std::size_t kPumpBuffer = 65536;

// Carries bytes between the tunnel stream and our end of a socket pair whose other end the
// SSH library owns. Both pumps run on one strand; each waits for room before reading more,
// so neither side is ever buffered without bound.
class Bridge : public std::enable_shared_from_this<Bridge> {
  public:
    Bridge(const asio::any_io_executor& executor, wg::transport::Stream stream, int fd)
        : strand_(asio::make_strand(executor)),
          socket_(strand_),
          stream_(std::move(stream)),
          token_(stream_.cancellation()) {
        // On success the socket owns fd; on failure it is closed here, so the caller must not
        // close it in either case. A constructor returns nothing, which is why ready() has to be
        // asked before start().
        std::error_code error;
        socket_.assign(asio::local::stream_protocol(), fd, error);
        if (error) ::close(fd);
    }

    bool ready() const { return socket_.is_open(); }

    static void start(const std::shared_ptr<Bridge>& self) {
        // The tunnel connection ending (the guard released, the server gone, the tunnel shut
        // down) stops the library's writes; what is still buffered is handed on first.
        std::weak_ptr<Bridge> weak = self;
        // The bridge owns this registration, so a strong pointer in the callback would form a
        // cycle and keep the bridge alive. Posting to the strand keeps the shutdown from running
        // at the same time as a pump's use of the socket.
        self->registration_ = self->token_.on_cancel([weak] {
            if (auto bridge = weak.lock()) {
                asio::post(bridge->strand_, [bridge] {
                    std::error_code ignored;
                    bridge->socket_.shutdown(asio::socket_base::shutdown_receive, ignored);
                });
            }
        });
        asio::co_spawn(self->strand_, to_library(self), asio::detached);
        asio::co_spawn(self->strand_, from_library(self), asio::detached);
    }

  private:
    static asio::awaitable<void> to_library(std::shared_ptr<Bridge> self) {
        std::vector<std::byte> buffer(kPumpBuffer);
        for (;;) {
            auto reading = self->stream_.read(buffer);
            IoResult got = co_await std::move(reading);
            // A failed read and the end of the stream are treated alike: both go on to the
            // half-close below.
            if (!got || *got == 0) break;
            std::error_code error;
            // Completes only when all the bytes read are written, which is what holds back the
            // next tunnel read. The redirected error ends the loop; an exception would skip the
            // shutdown and ended() below.
            auto writing = asio::async_write(self->socket_, asio::buffer(buffer.data(), *got),
                                             asio::redirect_error(asio::use_awaitable, error));
            co_await std::move(writing);
            if (error) break;
        }
        // The library reads end of stream after the last byte.
        std::error_code ignored;
        // Closes the sending direction only, so the library can still send what it has left
        // through from_library.
        self->socket_.shutdown(asio::socket_base::shutdown_send, ignored);
        self->ended();
    }

    static asio::awaitable<void> from_library(std::shared_ptr<Bridge> self) {
        std::vector<std::byte> buffer(kPumpBuffer);
        for (bool open = true; open;) {
            std::error_code error;
            auto reading =
                self->socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                              asio::redirect_error(asio::use_awaitable, error));
            std::size_t size = co_await std::move(reading);
            if (error || size == 0) break;
            // A write may take only part of the data. If 65536 bytes were read and the stream
            // accepts 40000, the next pass sends the remaining 25536 from offset 40000.
            for (std::size_t at = 0; at < size;) {
                auto writing = self->stream_.write(std::span(buffer).subspan(at, size - at));
                IoResult wrote = co_await std::move(writing);
                if (!wrote) {
                    // The break leaves only the inner loop; clearing the flag ends the outer one
                    // too.
                    open = false;
                    break;
                }
                at += *wrote;
            }
        }
        // Ends the tunnel connection as a whole.
        auto closing = self->stream_.shutdown();
        (void)co_await std::move(closing);
        self->ended();
    }

    // Each pump calls this once as its last step. The first call only counts, so the other
    // direction can finish. A plain int is enough because both pumps run on the strand. If
    // cancelling triggers the callback from start(), its posted shutdown runs after the close and
    // the error is ignored.
    void ended() {
        if (++ended_ < 2) return;
        token_.cancel();
        std::error_code ignored;
        socket_.close(ignored);
    }

    // Members are initialised in this order: the socket needs the strand, and the token is taken
    // from stream_ after the constructor argument has been moved into it.
    asio::strand<asio::any_io_executor> strand_;
    asio::local::stream_protocol::socket socket_;
    wg::transport::Stream stream_;
    CancellationToken token_;
    CancellationToken::Registration registration_;
    int ended_ = 0;
};

// The tunnel stream as the session's byte stream. The SSH library needs a descriptor, so
// handing the socket over puts the stream behind a socket pair.
class TunnelIo final : public Io {
  public:
    TunnelIo(wg::transport::Stream stream, asio::any_io_executor executor)
        : stream_(std::move(stream)), executor_(std::move(executor)) {}

    asio::awaitable<IoResult> read(std::span<std::byte> into) override {
        if (!stream_) co_return fail(std::make_error_code(std::errc::bad_file_descriptor));
        auto reading = stream_->read(into);
        co_return co_await std::move(reading);
    }
    asio::awaitable<IoResult> write(std::span<const std::byte> bytes) override {
        if (!stream_) co_return fail(std::make_error_code(std::errc::bad_file_descriptor));
        auto writing = stream_->write(bytes);
        co_return co_await std::move(writing);
    }
    asio::awaitable<IoStatus> flush() override {
        if (!stream_) co_return fail(std::make_error_code(std::errc::bad_file_descriptor));
        auto flushing = stream_->flush();
        co_return co_await std::move(flushing);
    }
    asio::awaitable<IoStatus> shutdown() override {
        if (!stream_) co_return fail(std::make_error_code(std::errc::bad_file_descriptor));
        auto closing = stream_->shutdown();
        co_return co_await std::move(closing);
    }
    asio::awaitable<IoResult> write_vectored(
        std::span<const std::span<const std::byte>> buffers) override {
        if (!stream_) co_return fail(std::make_error_code(std::errc::bad_file_descriptor));
        auto writing = stream_->write_vectored(buffers);
        co_return co_await std::move(writing);
    }
    bool is_write_vectored() const override { return false; }

    // Gives the caller a descriptor it then owns. When the socket pair or its flags fail, the
    // stream has not been touched and direct calls go on working. From the move into the Bridge
    // on, this object no longer has it.
    std::optional<int> take_native_socket() override {
        if (!stream_) return std::nullopt;
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::nullopt;
        // As a connected TCP socket handed over by the runtime would be.
        int flags = ::fcntl(ends[1], F_GETFL);
        // Only the end handed out is set here, since asio manages the blocking mode of the end it
        // is given.
        if (flags < 0 || ::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK) != 0) {
            ::close(ends[0]);
            ::close(ends[1]);
            return std::nullopt;
        }
        auto bridge = std::make_shared<Bridge>(executor_, std::move(*stream_), ends[0]);
        stream_.reset();
        // The Bridge has already closed ends[0] in this case, so only the other end is left to
        // close.
        if (!bridge->ready()) {
            ::close(ends[1]);
            return std::nullopt;
        }
        Bridge::start(bridge);
        return ends[1];
    }

  private:
    // Empty once the stream has been moved into a Bridge, which is what every method checks before
    // using it, is_write_vectored aside.
    std::optional<wg::transport::Stream> stream_;
    asio::any_io_executor executor_;
};

}  // namespace

std::unique_ptr<Io> tunnel_io(wg::transport::Stream stream, asio::any_io_executor executor) {
    return std::make_unique<TunnelIo>(std::move(stream), std::move(executor));
}

}  // namespace kestrovan_tunnel_ssh
