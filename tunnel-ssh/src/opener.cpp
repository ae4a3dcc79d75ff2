/*
 * Builds the opener that reaches a server through a profile's WireGuard tunnel. Each call parses
 * the host, then runs the tunnel lookup and the connect on a new strand, raced against a timer.
 * The outcome comes back in a shared slot, which is empty when the time ran out and otherwise
 * holds a stream or an error. A stream is finally wrapped by tunnel_io and paired with a guard
 * made from its cancellation token.
 */
#include "kestrovan/tunnel_ssh/opener.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/address.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>

#include "kestrovan/support/delays.hpp"
#include "kestrovan/support/runtime.hpp"
#include "kestrovan/wireguard/transport.hpp"
#include "tunnel_io.hpp"

namespace kestrovan_tunnel_ssh {

namespace {

using namespace asio::experimental::awaitable_operators;
using kestrovan::support::fail;
using kestrovan::support::Result;
using kestrovan_ssh::transport::SocketGuard;
using kestrovan_ssh::transport::Stream;
namespace wg = kestrovan_wireguard;

constexpr const char* kVpnUnavailable = "ssh-vpn-unavailable";
constexpr auto kOpenLimit = std::chrono::seconds(20);

struct Tunnel {
    std::string profile_id;
    std::shared_ptr<const wg::config::Config> config;
};

std::optional<wg::config::Address> literal(const std::string& host) {
    std::error_code error;
    auto address = asio::ip::make_address(host, error);
    if (error) return std::nullopt;
    if (address.is_v4()) return wg::config::Address::v4(address.to_v4().to_bytes().data());
    return wg::config::Address::v6(address.to_v6().to_bytes().data());
}

using Opened = std::optional<Result<wg::transport::Stream>>;

asio::awaitable<void> open_stream(Tunnel tunnel, wg::transport::Target target,
                                  std::shared_ptr<Opened> slot) {
    // The shared configuration is const and may serve other calls, so a copy is made to be moved
    // into the lookup.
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
    // The operator cancels the loser and waits for it to end, so nothing writes to the slot after
    // this line. Index 0 means the open finished, with or without success; index 1 means the timer
    // did.
    auto first = co_await (std::move(opening) || std::move(waiting));
    // The open was abandoned: a stream made meanwhile is released, which ends its connection.
    if (first.index() == 1) slot->reset();
}

// Gets the profile's tunnel and opens a stream to `host` and `port`, both within the limit.
asio::awaitable<Result<Stream>> connect_tunnel(Tunnel tunnel, std::string host,
                                               std::uint16_t port) {
    // Checked before the configuration, so a hostname gets its own message even when there is no
    // configuration.
    auto address = literal(host);
    if (!address) co_return fail("WireGuard requires a server IP address, not a hostname.");
    if (!tunnel.config) co_return fail(kVpnUnavailable);
    auto executor = co_await asio::this_coro::executor;
    auto runtime = kestrovan::support::unstranded(executor);
    auto slot = std::make_shared<Opened>();
    auto opening = open_within_limit(std::move(tunnel), {*address, port}, slot);
    auto spawned =
        asio::co_spawn(asio::make_strand(runtime), std::move(opening), asio::use_awaitable);
    co_await std::move(spawned);
    // Covers both an empty slot, when the limit passed, and a slot that holds an error.
    if (!*slot || !**slot) co_return fail(kVpnUnavailable);
    wg::transport::Stream stream = std::move(**slot).value();
    slot->reset();
    // The token has to be fetched before the stream is moved into tunnel_io on the next line.
    SocketGuard guard = SocketGuard::cancelling(stream.cancellation());
    co_return Stream{tunnel_io(std::move(stream), runtime), std::move(guard)};
}

}  // namespace

kestrovan_ssh::transport::StreamOpener opener(std::string profile_id,
                                              std::shared_ptr<const wg::config::Config> config) {
    kestrovan_ssh::transport::StreamOpener made;
    // Copied here because the next statement moves profile_id away.
    made.route = profile_id;
    made.open = [tunnel = Tunnel{std::move(profile_id), std::move(config)}](std::string host,
                                                                            std::uint16_t port) {
        // Passes a copy of the captured tunnel, so the opener can be called again and each
        // coroutine owns its arguments.
        return connect_tunnel(tunnel, std::move(host), port);
    };
    return made;
}

}  // namespace kestrovan_tunnel_ssh
