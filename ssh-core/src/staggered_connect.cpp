#include "staggered_connect.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "kestrovan/support/delays.hpp"

namespace kestrovan_ssh::network {

namespace {

using asio::ip::tcp;
using RaceClock = std::chrono::steady_clock;

// Shared by the attempt and its connects, which all run on the attempt's strand; the
// connects may outlive the attempt until their closed sockets have answered.
struct Race {
    Race(const asio::any_io_executor& executor, std::size_t count)
        : wake(executor, RaceClock::time_point::max()) {
        sockets.reserve(count);
        for (std::size_t i = 0; i < count; ++i) sockets.emplace_back(executor);
        results.resize(count);
    }
    std::vector<tcp::socket> sockets;
    std::vector<std::optional<std::error_code>> results;
    std::optional<std::size_t> winner;  // the first address that connected
    asio::steady_timer wake;
};

asio::awaitable<void> connect_one(std::shared_ptr<Race> race, std::size_t index,
                                  tcp::endpoint endpoint) {
    std::error_code error;
    co_await race->sockets[index].async_connect(endpoint,
                                                asio::redirect_error(asio::use_awaitable, error));
    race->results[index] = error;
    if (!error && !race->winner) race->winner = index;
    race->wake.cancel();
}

}  // namespace

asio::awaitable<std::variant<tcp::socket, std::error_code>> connect_staggered(
    std::vector<tcp::endpoint> endpoints) {
    auto executor = co_await asio::this_coro::executor;
    const std::size_t count = endpoints.size();
    if (count == 0) co_return std::error_code(asio::error::invalid_argument);
    auto race = std::make_shared<Race>(executor, count);
    // Whatever ends the attempt (a winner, all failed, its limit, the session's end) closes
    // the rest.
    struct CloseAll {
        std::shared_ptr<Race> race;
        ~CloseAll() {
            std::error_code ignored;
            for (auto& socket : race->sockets) socket.close(ignored);
        }
    } close_all{race};
    const auto head_start = kestrovan::support::scaled(std::chrono::milliseconds(250));
    std::size_t started = 0;
    RaceClock::time_point next_start = RaceClock::now();
    for (;;) {
        if (race->winner) co_return std::move(race->sockets[*race->winner]);
        bool all_failed = true;
        for (std::size_t i = 0; i < started; ++i) all_failed = all_failed && race->results[i];
        if (started == count && all_failed) co_return *race->results.back();
        if (started < count && (all_failed || RaceClock::now() >= next_start)) {
            asio::co_spawn(executor, connect_one(race, started, endpoints[started]),
                           asio::detached);
            ++started;
            next_start = RaceClock::now() + head_start;
            continue;
        }
        // Woken by the next start's time or by a connect that ended; the checks above run
        // again either way.
        race->wake.expires_at(started < count ? next_start : RaceClock::time_point::max());
        std::error_code woken;
        co_await race->wake.async_wait(asio::redirect_error(asio::use_awaitable, woken));
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none)
            co_return std::error_code(asio::error::operation_aborted);
    }
}

}  // namespace kestrovan_ssh::network
