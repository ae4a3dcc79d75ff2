// A running session's answer to a duplication request, with the directory its shell
// sits in when that can be found.
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

#include "failure_texts.hpp"
#include "kestrovan/ssh/branch.hpp"
#include "kestrovan/ssh/directory.hpp"
#include "kestrovan/support/delays.hpp"
#include "kestrovan/support/utf8.hpp"
#include "terminal_channel.hpp"

namespace kestrovan_ssh::branch {

using namespace asio::experimental::awaitable_operators;
using kestrovan::support::fail;

namespace {

constexpr const char* kUnavailable = "directory-unavailable";
// A path that valid_directory accepts has at most 4096 code points, the first being the one-byte
// '/', so at most 16381 bytes of UTF-8. With a "\r\n" behind it that is 16383, still within this
// limit.
constexpr std::size_t kOutputLimit = 16384;

// Runs the probe against a 3-second timer (before scaling) and turns both a failure and an expiry
// into an empty string, so prepare has one "not found" case to handle.
asio::awaitable<std::string> directory_within_limit(std::shared_ptr<Transport> transport,
                                                    std::uint32_t shell_pid) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, kestrovan::support::scaled(std::chrono::seconds(3)));
    auto asking = current_directory(std::move(transport), shell_pid);
    auto limit = timer.async_wait(asio::use_awaitable);
    auto first = co_await (std::move(asking) || std::move(limit));
    if (first.index() == 1) co_return std::string();
    Result<std::string>& answer = std::get<0>(first);
    co_return answer ? std::move(*answer) : std::string();
}

}  // namespace

asio::awaitable<Result<std::string>> current_directory(std::shared_ptr<Transport> transport,
                                                       std::uint32_t shell_pid) {
    // The connection is taken from the transport first, because the next line moves the transport
    // away.
    std::shared_ptr<Connection> connection = transport->handle();
    auto opening = open(std::move(transport));
    auto opened = co_await std::move(opening);
    if (!opened) co_return fail(kUnavailable);
    std::shared_ptr<Channel> channel = opened->reader;
    co_await terminal_channel::attach(*connection, channel);
    // Through /bin/sh whatever the login shell: the probe is a POSIX script.
    auto asking = terminal_channel::request_exec(
        *connection, channel, startup::sh_command_line(directory::probe(shell_pid, true)),
        startup::kStartupNotRequested);
    auto asked = co_await std::move(asking);
    if (!asked || !*asked) co_return fail(kUnavailable);

    std::string output;
    std::optional<std::uint32_t> exit_status;
    // An end alone does not stop the loop: it must come with an empty take, so output still queued
    // is read first. The exit status can come with any take, so it is kept when seen.
    for (;;) {
        co_await terminal_channel::ready(*connection, channel);
        terminal_channel::Taken taken = co_await terminal_channel::take(*connection, channel);
        if (taken.exit_status) exit_status = taken.exit_status;
        if (!taken.extended) output.append(taken.bytes.begin(), taken.bytes.end());
        if (output.size() > kOutputLimit) co_return fail(kUnavailable);
        if (taken.bytes.empty() && taken.ended) break;
    }
    if (!kestrovan::support::is_valid_utf8(output)) co_return fail(kUnavailable);
    // Just one line end is removed. Any other stays in the text for the control-character check
    // below.
    if (output.ends_with("\r\n"))
        output.resize(output.size() - 2);
    else if (output.ends_with('\n'))
        output.pop_back();
    // A status that never arrived also fails, since an empty optional is unequal to 0.
    if (exit_status != 0u || !directory::valid_directory(output)) co_return fail(kUnavailable);
    co_return output;
}

asio::awaitable<Result<Branch>> prepare(std::shared_ptr<Transport> transport,
                                        std::optional<std::uint32_t> shell_pid) {
    std::string directory;
    // No shell pid, or a probe without result, still gives a Branch, with an empty directory.
    if (shell_pid) {
        auto asking = directory_within_limit(transport, *shell_pid);
        directory = co_await std::move(asking);
    }
    // Checked after the probe, since the connection may have ended during that wait.
    if (transport->handle()->ended()) co_return fail(kTransportLost);
    co_return Branch{std::move(transport), std::move(directory)};
}

}  // namespace kestrovan_ssh::branch
