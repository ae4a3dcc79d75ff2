// Whether a server runs commands through a Unix shell, asked once per connection.
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

#include "kestrovan/ssh/branch.hpp"
#include "kestrovan/ssh/startup.hpp"
#include "kestrovan/support/delays.hpp"
#include "terminal_channel.hpp"

namespace kestrovan_ssh::startup {

using namespace asio::experimental::awaitable_operators;

namespace {

// Counts standard output and error together; exactly 65536 bytes still pass, one more makes the
// answer false.
constexpr std::size_t kCheckOutputLimit = 65536;

asio::awaitable<bool> run_check(std::shared_ptr<branch::Transport> transport) {
    std::shared_ptr<Connection> connection = transport->handle();
    auto opening = branch::open(transport);
    auto opened = co_await std::move(opening);
    if (!opened) co_return false;
    std::shared_ptr<branch::Channel> channel = opened->reader;
    // Has to come before the exec request: the callbacks installed here record the exit status and
    // the held output that the loop below reads.
    co_await terminal_channel::attach(*connection, channel);
    auto asking = terminal_channel::request_exec(*connection, channel, "/bin/sh -c 'exit 0'",
                                                 startup::kStartupNotRequested);
    auto asked = co_await std::move(asking);
    // An error (no answer in time, channel gone) and a plain refusal both count as no Unix shell.
    if (!asked || !*asked) co_return false;
    std::size_t counted = 0;
    bool answer = false;
    for (;;) {
        co_await terminal_channel::ready(*connection, channel);
        terminal_channel::Taken taken = co_await terminal_channel::take(*connection, channel);
        counted += taken.bytes.size();
        if (counted > kCheckOutputLimit) co_return false;
        // Each take repeats the last status seen, so later rounds keep the answer; a command ended
        // by a signal brings no status and leaves it false.
        if (taken.exit_status) answer = *taken.exit_status == 0;
        // The end is reported only by a take that found no bytes, so output still held is drained
        // first.
        if (taken.ended) break;
    }
    // The close goes out before the terminal channel's open: a server that allows one
    // session frees the check's only once it has the close.
    auto closing = opened->lease.close();
    co_await std::move(closing);
    co_return answer;
}

// Races the whole check, its open and close included, against a scaled three-second timer;
// whichever finishes first cancels the other, and a timeout answers false.
asio::awaitable<bool> check_within_limit(std::shared_ptr<branch::Transport> transport) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, kestrovan::support::scaled(std::chrono::seconds(3)));
    auto checking = run_check(std::move(transport));
    auto limit = timer.async_wait(asio::use_awaitable);
    auto first = co_await (std::move(checking) || std::move(limit));
    co_return first.index() == 0 && std::get<0>(first);
}

}  // namespace

asio::awaitable<bool> supports_unix(std::shared_ptr<branch::Transport> transport) {
    branch::Transport& cell = *transport;
    // Passed as a callable, so no channel is opened until unix_support invokes it; the captured
    // pointer keeps the transport alive for it.
    branch::Transport::UnixCheck check = [transport]() { return check_within_limit(transport); };
    auto answering = cell.unix_support(std::move(check));
    co_return co_await std::move(answering);
}

}  // namespace kestrovan_ssh::startup
