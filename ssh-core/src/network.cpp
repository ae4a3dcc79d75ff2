/*
 * Opens the TCP connection for a session and keeps trying while the network may still become
 * available. Each attempt resolves the host and connects under one time limit, and its error is
 * reduced to a kind that decides what follows. A reconnecting session gets a single attempt.
 * Otherwise a permission or unreachable error starts a grace period of quick repeats, and when
 * that runs out the user is told and a retry request is awaited. Two deadlines steer this: one for
 * the current grace period, and one for the entire wait, which is set once and not extended.
 */
#include "kestrovan/ssh/network.hpp"

#include <unistd.h>

#include <asio/error.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/address.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <optional>

#include "failure_texts.hpp"
#include "kestrovan/support/delays.hpp"
#include "kestrovan/support/host_lookup.hpp"
#include "staggered_connect.hpp"

namespace kestrovan_ssh::network {

using namespace asio::experimental::awaitable_operators;
using kestrovan::support::fail;
using kestrovan::support::scaled;
using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

namespace {

// Only these categories carry operating system error numbers. Values from others, such as the
// resolver's, must not be shown as such.
bool is_system_error(const std::error_code& error) {
    return error.category() == std::system_category() ||
           error.category() == std::generic_category() ||
           error.category() == asio::system_category();
}

// Lets callers pass a braced error, which is converted to the variant here.
std::variant<tcp::socket, AttemptError> failure(AttemptError error) {
    return error;
}

// Looks the host up and connects to its addresses, staggered, so that a first address that
// drops packets does not take the whole attempt; the last address's error wins. The lookup
// runs on a thread of its own, so neither the attempt's limit nor the session's cancellation
// waits for the system resolver, and no session's lookup waits behind another.
asio::awaitable<std::variant<tcp::socket, AttemptError>> try_addresses(const std::string& host,
                                                                       std::uint16_t port) {
    std::vector<tcp::endpoint> endpoints;
    std::error_code error;
    auto literal = asio::ip::make_address(host, error);
    // An address literal goes straight to the endpoint list and needs no lookup.
    if (!error) {
        endpoints.emplace_back(literal, port);
    } else {
        auto looking_up = kestrovan::support::look_up_host(host);
        auto found = co_await std::move(looking_up);
        if (!found) co_return failure({ErrorKind::other, found.error()});
        for (const auto& address : *found) endpoints.emplace_back(address, port);
        if (endpoints.empty())
            co_return failure({ErrorKind::invalid_input, "The host name has no addresses."});
    }
    auto connecting = connect_staggered(std::move(endpoints));
    auto connected = co_await std::move(connecting);
    if (connected.index() == 0) co_return std::get<0>(std::move(connected));
    co_return failure(attempt_error(std::get<1>(connected)));
}

// One attempt within `limit`; its expiry is a time-out.
asio::awaitable<std::variant<tcp::socket, AttemptError>> attempt(const std::string& host,
                                                                 std::uint16_t port,
                                                                 Clock::duration limit) {
    // The timer covers lookup and connecting together, so a slow lookup leaves less time for the
    // addresses.
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, limit);
    auto trying = try_addresses(host, port);
    auto limit_reached = timer.async_wait(asio::use_awaitable);
    auto outcome = co_await (std::move(trying) || std::move(limit_reached));
    // The operator flattens the variants: socket, attempt error, or the limit's expiry.
    if (outcome.index() == 2) {
        AttemptError expired{ErrorKind::timed_out, "The connection attempt timed out."};
        co_return failure(std::move(expired));
    }
    if (outcome.index() == 1) co_return failure(std::get<1>(std::move(outcome)));
    co_return std::get<0>(std::move(outcome));
}

// The guard gets a descriptor of its own for the same socket, so it stays usable when the stream's
// side closes its own. If dup fails, the socket is closed on return, as it is owned by the
// parameter.
Result<Stream> prepare(tcp::socket socket) {
    int duplicate = ::dup(socket.native_handle());
    if (duplicate < 0) return fail("Could not prepare the connection.");
    return Stream{std::make_unique<transport::TcpIo>(std::move(socket)),
                  transport::SocketGuard::tcp(duplicate)};
}

// A wait that ends with an error just ends the sleep early, because the error is redirected
// instead of thrown.
asio::awaitable<void> sleep_until(Clock::time_point when) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, when);
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace

ErrorKind kind_of(const std::error_code& error) {
    // Asio reports socket errors in its own category; both forms are recognised.
    auto is = [&](asio::error::basic_errors asio_code, std::errc standard) {
        return error == asio_code || error == standard;
    };
    // Refused access and a forbidden operation are one kind to the callers, and so are an
    // unreachable host and an unreachable network below.
    if (is(asio::error::access_denied, std::errc::permission_denied) ||
        is(asio::error::no_permission, std::errc::operation_not_permitted))
        return ErrorKind::permission_denied;
    if (is(asio::error::connection_refused, std::errc::connection_refused))
        return ErrorKind::connection_refused;
    if (is(asio::error::host_unreachable, std::errc::host_unreachable) ||
        is(asio::error::network_unreachable, std::errc::network_unreachable))
        return ErrorKind::unreachable;
    if (is(asio::error::timed_out, std::errc::timed_out)) return ErrorKind::timed_out;
    if (is(asio::error::invalid_argument, std::errc::invalid_argument))
        return ErrorKind::invalid_input;
    return ErrorKind::other;
}

AttemptError attempt_error(const std::error_code& error) {
    std::string description = error.message();
    // On Linux a refused connection reads "Connection refused (os error 111)".
    if (is_system_error(error)) description += " (os error " + std::to_string(error.value()) + ")";
    return {kind_of(error), description};
}

std::string connection_error(const AttemptError& error) {
    switch (error.kind) {
        case ErrorKind::permission_denied:
            return "ssh-network-permission";
        case ErrorKind::connection_refused:
            return "ssh-network-refused";
        case ErrorKind::unreachable:
            return "ssh-network-unreachable";
        case ErrorKind::timed_out:
            return "ssh-network-timeout";
        // Covers invalid input and everything kind_of did not recognise, including lookup
        // failures.
        default:
            return "ssh-network-unavailable";
    }
}

// These are the only kinds that can start a grace period in connect; a time-out is merely
// tolerated within one.
bool may_need_permission(const AttemptError& error) {
    return error.kind == ErrorKind::permission_denied || error.kind == ErrorKind::unreachable;
}

asio::awaitable<Result<Stream>> connect(const std::string& host, std::uint16_t port,
                                        bool reconnecting, SessionChannels& channels) {
    const bool wait_allowed = !reconnecting;
    // Empty outside a grace period. Its presence is what makes a time-out tolerable below.
    std::optional<Clock::time_point> access_deadline;
    std::optional<Clock::time_point> wait_deadline;
    std::optional<AttemptError> previous;
    for (;;) {
        auto now = Clock::now();
        if (wait_deadline && now >= *wait_deadline) co_return fail("ssh-network-wait-expired");
        Clock::duration limit = scaled(std::chrono::seconds(12));
        // Must be worked out before the limit is shortened. With 5 seconds of grace left the limit
        // becomes 5 instead of 12 and this is true; with 20 left it stays 12 and this is false.
        const bool cut_by_grace = access_deadline && *access_deadline - now < limit;
        if (access_deadline) limit = std::min(limit, *access_deadline - now);
        if (wait_deadline) limit = std::min(limit, *wait_deadline - now);
        auto outcome = co_await attempt(host, port, limit);
        if (outcome.index() == 0) co_return prepare(std::move(std::get<0>(outcome)));
        AttemptError error = std::get<1>(std::move(outcome));
        // The last attempt of a grace period may be left a few microseconds; its expiry says
        // nothing about the network, so the grace period keeps the error it already has.
        if (cut_by_grace && error.kind == ErrorKind::timed_out && previous) error = *previous;
        previous = error;

        bool final_failure = !wait_allowed;
        // A time-out is final on the very first attempt and on the first one after a retry, when
        // no grace period runs. A refused connection is final even within one.
        if (!final_failure && !may_need_permission(error))
            final_failure = !(access_deadline && error.kind == ErrorKind::timed_out);
        if (final_failure) {
            Event diagnostic = event::Diagnostic{error.description};

            (void)co_await channels.events.send(std::move(diagnostic));
            co_return fail(connection_error(error));
        }
        now = Clock::now();
        // Set at the first tolerated failure and then kept, so retries do not extend the 10
        // minutes.
        if (!wait_deadline) wait_deadline = now + scaled(std::chrono::seconds(600));
        bool starts_grace = false;
        if (!access_deadline) {
            // A grace period cannot outlast the whole wait: one that starts 590 seconds into it
            // gets 10 seconds, not 30.
            access_deadline = std::min(*wait_deadline, now + scaled(std::chrono::seconds(30)));
            starts_grace = true;
        }
        if (now >= *wait_deadline) co_return fail("ssh-network-wait-expired");
        if (starts_grace) {
            Event access_phase = event::Phase{Phase::network_access};

            bool sent = co_await channels.events.send(std::move(access_phase));
            if (!sent) co_return fail(kWindowClosed);
        }
        // Pauses a second between attempts, or less near the end: with 0.4 seconds left it sleeps
        // 0.4, and the test after it then falls through to waiting for the user.
        if (Clock::now() < *access_deadline) {
            auto pause = std::min<Clock::duration>(scaled(std::chrono::seconds(1)),
                                                   *access_deadline - Clock::now());
            co_await sleep_until(Clock::now() + pause);
            if (Clock::now() < *access_deadline) continue;
        }
        // The grace period is over: tell the user and wait for a retry.
        while (channels.control.try_receive()) {
        }
        Event waiting_diagnostic = event::Diagnostic{error.description};

        (void)co_await channels.events.send(std::move(waiting_diagnostic));
        Event waiting = event::NetworkWaiting{connection_error(error)};

        bool told = co_await channels.events.send(std::move(waiting));
        if (!told) co_return fail(kWindowClosed);
        // Requests queued before this wait were discarded above, so an old retry does not end it
        // at once.
        for (;;) {
            auto executor = co_await asio::this_coro::executor;
            // The timer is built anew on each pass but for the same fixed moment, so discarded
            // input does not prolong the wait.
            asio::steady_timer timer(executor, *wait_deadline);
            auto receiving = channels.control.receive();
            auto expiring = timer.async_wait(asio::use_awaitable);
            auto next = co_await (std::move(receiving) || std::move(expiring));
            if (next.index() == 1) co_return fail("ssh-network-wait-expired");
            auto request = std::get<0>(std::move(next));
            // An empty request means the control channel has closed, which is reported as a closed
            // window.
            if (!request) co_return fail(kWindowClosed);
            if (std::holds_alternative<control::RetryNetwork>(*request)) break;
            // Anything else (typed input, resizes, duplicate requests) is discarded.
        }
        // The next attempt gets its full 12 seconds again, unless the whole wait ends sooner, and
        // a tolerated failure then starts a new grace period with its own phase event.
        access_deadline.reset();
        Event checking_phase = event::Phase{Phase::network_checking};

        bool checking = co_await channels.events.send(std::move(checking_phase));
        if (!checking) co_return fail(kWindowClosed);
    }
}

}  // namespace kestrovan_ssh::network
