/*
 * Opens an SSH byte stream through a WireGuard tunnel and makes it usable by a library that wants
 * a socket descriptor. The host is parsed as an address, the stream is opened on a strand of its
 * own within a time limit, and the result is paired with a guard built from the stream's
 * cancellation token. Reads and writes go straight to the tunnel stream until the descriptor is
 * taken. From then on a bridge owns the stream, and two coroutines copy bytes between it and one
 * end of a socket pair.
 */
#include "tunnel_transport.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/address.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <vector>

#include "kestrovan/support/delays.hpp"
#include "kestrovan/support/runtime.hpp"
#include "kestrovan/wireguard/transport.hpp"

namespace kestrovan_ssh::transport {

namespace {

using namespace asio::experimental::awaitable_operators;
using kestrovan::support::CancellationToken;
using kestrovan::support::fail;
namespace wg = kestrovan_wireguard;

constexpr const char* kVpnUnavailable = "ssh-vpn-unavailable";
// Covers fetching the tunnel and connecting through it together, not each on its own.
constexpr auto kOpenLimit = std::chrono::seconds(20);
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
        std::error_code error;
        socket_.assign(asio::local::stream_protocol(), fd, error);
        // A failed assign leaves the descriptor unowned, so it is closed here, and `ready` then
        // reports false.
        if (error) ::close(fd);
    }

    bool ready() const { return socket_.is_open(); }

    static void start(const std::shared_ptr<Bridge>& self) {
        // The tunnel connection ending (the guard released, the server gone, the tunnel shut
        // down) stops the library's writes; what is still buffered is handed on first.
        std::weak_ptr<Bridge> weak = self;
        // The bridge owns this registration, so a strong pointer in the callback would let the
        // bridge keep itself alive. The shutdown is posted because a cancellation can come from
        // outside the strand, while the socket is used on it.
        self->registration_ = self->token_.on_cancel([weak] {
            if (auto bridge = weak.lock()) {
                asio::post(bridge->strand_, [bridge] {
                    std::error_code ignored;
                    bridge->socket_.shutdown(asio::socket_base::shutdown_receive, ignored);
                });
            }
        });
        // Each pump holds a shared pointer, so the bridge lives at least until both have finished.
        asio::co_spawn(self->strand_, to_library(self), asio::detached);
        asio::co_spawn(self->strand_, from_library(self), asio::detached);
    }

  private:
    static asio::awaitable<void> to_library(std::shared_ptr<Bridge> self) {
        std::vector<std::byte> buffer(kPumpBuffer);
        for (;;) {
            auto reading = self->stream_.read(buffer);
            IoResult got = co_await std::move(reading);
            // A failed read and the end of the stream are handled alike: the library just sees its
            // input end.
            if (!got || *got == 0) break;
            std::error_code error;
            auto writing = asio::async_write(self->socket_, asio::buffer(buffer.data(), *got),
                                             asio::redirect_error(asio::use_awaitable, error));
            co_await std::move(writing);
            if (error) break;
        }
        // The library reads end of stream after the last byte.
        std::error_code ignored;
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
            // Reached when the library closes its end, or when a cancellation has shut the
            // receiving side and the buffered bytes have been read.
            if (error || size == 0) break;
            // The stream may accept only part of a chunk: with 100 bytes read and 60 written, the
            // next round offers the 40 from offset 60.
            for (std::size_t at = 0; at < size;) {
                auto writing = self->stream_.write(std::span(buffer).subspan(at, size - at));
                IoResult wrote = co_await std::move(writing);
                if (!wrote) {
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

    // Runs once per pump. The first call only counts, so the other direction can still finish; the
    // second cancels the token and closes the socket. The plain counter needs no lock because both
    // pumps run on the strand.
    void ended() {
        if (++ended_ < 2) return;
        token_.cancel();
        std::error_code ignored;
        socket_.close(ignored);
    }

    // Declaration order matters: the socket is built on the strand, and the token is read from the
    // stream, so each must follow what it uses.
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
        // The stream is gone once `take_native_socket` has given it to a bridge, and reading here
        // then fails.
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

    // Turns the stream into a descriptor: `ends[0]` goes to the bridge and `ends[1]` to the
    // caller, who must close it. If the socket pair cannot be made or configured, the stream stays
    // here and can still be used; once it has moved into a bridge it is gone, even on failure.
    std::optional<int> take_native_socket() override {
        if (!stream_) return std::nullopt;
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::nullopt;
        // As a connected TCP socket handed over by the runtime would be.
        int flags = ::fcntl(ends[1], F_GETFL);
        if (flags < 0 || ::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK) != 0) {
            ::close(ends[0]);
            ::close(ends[1]);
            return std::nullopt;
        }
        auto bridge = std::make_shared<Bridge>(executor_, std::move(*stream_), ends[0]);
        // An optional whose value was moved out still counts as filled, so it is emptied to let
        // the `stream_` checks see that the stream is gone.
        stream_.reset();
        // The bridge's constructor has already closed `ends[0]` in this case, so only the other
        // end is left to close.
        if (!bridge->ready()) {
            ::close(ends[1]);
            return std::nullopt;
        }
        // This cannot happen in the constructor, since the pumps and the weak pointer need the
        // shared pointer that owns the bridge.
        Bridge::start(bridge);
        return ends[1];
    }

  private:
    std::optional<wg::transport::Stream> stream_;
    asio::any_io_executor executor_;
};

// Accepts only a numeric IPv4 or IPv6 address and never looks a name up; a host name gives
// nothing.
std::optional<wg::config::Address> literal(const std::string& host) {
    std::error_code error;
    auto address = asio::ip::make_address(host, error);
    if (error) return std::nullopt;
    if (address.is_v4()) return wg::config::Address::v4(address.to_v4().to_bytes().data());
    return wg::config::Address::v6(address.to_v6().to_bytes().data());
}

using Opened = std::optional<Result<wg::transport::Stream>>;

// Reports through the slot, which stays empty until the attempt finishes and then holds either the
// error from fetching the tunnel or the result of connecting. The arguments are taken by value, so
// the coroutine does not depend on its caller's variables.
asio::awaitable<void> open_stream(Tunnel tunnel, wg::transport::Target target,
                                  std::shared_ptr<Opened> slot) {
    wg::config::Config config = *tunnel.config;
    auto getting = wg::shared(std::move(tunnel.profile_id), std::move(config));
    auto running = co_await std::move(getting);
    if (!running) {
        slot->emplace(fail(std::move(running).error()));
        co_return;
    }
    // Our own reference to the tunnel goes with this frame; the stream keeps its own.
    std::shared_ptr<wg::transport::Tunnel> held = std::move(*running);
    auto connecting = held->connect(target);
    auto stream = co_await std::move(connecting);
    slot->emplace(std::move(stream));
}

// Runs on a strand of its own: the awaitable operators are not thread-safe.
asio::awaitable<void> open_within_limit(Tunnel tunnel, wg::transport::Target target,
                                        std::shared_ptr<Opened> slot) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer limit(executor, kestrovan::support::scaled(kOpenLimit));
    auto opening = open_stream(std::move(tunnel), target, slot);
    auto waiting = limit.async_wait(asio::use_awaitable);
    // The first to finish cancels the other, and this resumes only when both have stopped, so
    // nothing writes the slot after the check below. Index 0 means the open came first, index 1
    // the limit.
    auto first = co_await (std::move(opening) || std::move(waiting));
    // The open was abandoned: a stream made meanwhile is released, which ends its connection.
    if (first.index() == 1) slot->reset();
}

}  // namespace

asio::awaitable<Result<Stream>> connect_tunnel(Tunnel tunnel, const std::string& host,
                                               std::uint16_t port) {
    auto address = literal(host);
    // The config is dereferenced later in `open_stream`, so a tunnel without one must be turned
    // away here.
    if (!address || !tunnel.config) co_return fail(kVpnUnavailable);
    auto executor = co_await asio::this_coro::executor;
    auto runtime = kestrovan::support::unstranded(executor);
    auto slot = std::make_shared<Opened>();
    auto opening = open_within_limit(std::move(tunnel), {*address, port}, slot);
    // Waiting for the spawned work to end means the slot is read only after the last write to it.
    auto spawned =
        asio::co_spawn(asio::make_strand(runtime), std::move(opening), asio::use_awaitable);
    co_await std::move(spawned);
    // The first test catches an attempt that ran out of time, the second one that finished with an
    // error. Both give the same text, and the detailed cause is not passed on.
    if (!*slot || !**slot) co_return fail(kVpnUnavailable);
    wg::transport::Stream stream = std::move(**slot).value();
    slot->reset();
    // The token is taken before the stream moves into `TunnelIo`. A bridge made later listens to
    // the cancellation of that same stream.
    SocketGuard guard = SocketGuard::tunnel(stream.cancellation());
    std::unique_ptr<Io> io = std::make_unique<TunnelIo>(std::move(stream), runtime);
    co_return Stream{std::move(io), std::move(guard)};
}

}  // namespace kestrovan_ssh::transport
