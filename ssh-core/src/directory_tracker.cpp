// The directory tracker: a loop on a channel of its own that asks for the shell's
// directory every 2 seconds and shortly after each typed line end.
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

#include "kestrovan/ssh/branch.hpp"
#include "kestrovan/ssh/directory.hpp"
#include "kestrovan/support/delays.hpp"
#include "terminal_channel.hpp"

namespace kestrovan_ssh::directory {

using namespace asio::experimental::awaitable_operators;
using kestrovan::support::fail;
using kestrovan::support::Result;
using kestrovan::support::scaled;

namespace {

constexpr const char* kUnavailable = "directory-unavailable";
// Applies to the whole buffer, including bytes outside a frame, and is tested before the frame is
// looked for.
constexpr std::size_t kAnswerLimit = 32768;

// One framed answer; extended data is not part of it.
asio::awaitable<Result<std::optional<std::string>>> read_answer(
    Connection& connection, const std::shared_ptr<branch::Channel>& channel) {
    std::vector<std::uint8_t> buffer;
    for (;;) {
        co_await terminal_channel::ready(connection, channel);
        terminal_channel::Taken taken = co_await terminal_channel::take(connection, channel);
        if (!taken.bytes.empty()) {
            if (taken.extended) continue;
            buffer.insert(buffer.end(), taken.bytes.begin(), taken.bytes.end());
            if (buffer.size() > kAnswerLimit) co_return fail(kUnavailable);
            // The inner optional is passed on as it is: a frame without a directory is a
            // successful answer, not a failure.
            if (auto answer = take_answer(buffer)) co_return std::move(*answer);
        } else if (taken.ended) {
            // Reached only when a take brings no bytes, so data that arrives together with the end
            // is still searched for a frame.
            co_return fail(kUnavailable);
        }
    }
}

// An expiry is an error, not an empty answer, and track stops on it. If it went on, a late frame
// could be taken for the answer to the next tick.
asio::awaitable<Result<std::optional<std::string>>> answer_within(
    Connection& connection, const std::shared_ptr<branch::Channel>& channel) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, scaled(std::chrono::seconds(3)));
    auto reading = read_answer(connection, channel);
    auto limit = timer.async_wait(asio::use_awaitable);
    auto first = co_await (std::move(reading) || std::move(limit));
    if (first.index() == 1) co_return fail(kUnavailable);
    co_return std::get<0>(std::move(first));
}

// Bounds the whole start-up at 30 seconds before scaling, and reports the expiry with a text of
// its own.
asio::awaitable<Result<startup::Prepared>> prepare_within(startup::Startup& script,
                                                          startup::ScriptChannel& channel) {
    auto executor = co_await asio::this_coro::executor;
    // The sudo phase of the tracker's own start-up never reaches the terminal view.
    auto [events, dropped] = queue::make_queue<Event>(executor, 1);
    dropped.close();
    asio::steady_timer timer(executor, scaled(std::chrono::seconds(30)));
    auto preparing = script.prepare(channel, events);
    auto limit = timer.async_wait(asio::use_awaitable);
    auto first = co_await (std::move(preparing) || std::move(limit));
    if (first.index() == 1) co_return fail(startup::kStartupTimedOut);
    co_return std::get<0>(std::move(first));
}

// Until 2 seconds pass or a line end was typed, and then 150 milliseconds more.
asio::awaitable<void> pause(kestrovan::support::Notifier& wake) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, scaled(std::chrono::seconds(2)));
    auto woken = wake.wait();
    auto limit = timer.async_wait(asio::use_awaitable);
    auto first = co_await (std::move(woken) || std::move(limit));
    // Index 0 means a line end was typed. The extra delay gives the shell time to act on that
    // line, such as a cd, before the next question.
    if (first.index() == 0) {
        timer.expires_after(scaled(std::chrono::milliseconds(150)));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

}  // namespace

// Runs until something fails and returns the text of that failure; there is no successful return.
// The order matters: attach the channel, get the terminal, start the command, let the start-up
// finish, and only then send ticks.
asio::awaitable<std::string> track(Tracker& tracker) {
    // Works on a clone, so putting the tracking script in as the command leaves the tracker's own
    // options unchanged.
    startup::StartupOptions options = tracker.options.clone();
    options.command = tracking_script(tracker.shell_pid);

    std::shared_ptr<Connection> connection = tracker.transport->handle();
    auto opening = branch::open(tracker.transport);
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::move(opened).error();
    std::shared_ptr<branch::Channel> channel = opened->reader;
    co_await terminal_channel::attach(*connection, channel);

    // The terminal must exist before the script runs, because its first command is stty and it
    // exits when that fails.
    auto pty = co_await terminal_channel::request_pty(*connection, channel, "dumb", 80, 24);
    if (auto ok = terminal_channel::accepted(std::move(pty)); !ok) co_return std::move(ok).error();

    startup::Startup script = startup::Startup::create(std::move(options));
    auto asking = terminal_channel::request_exec(*connection, channel, script.command_line(),
                                                 startup::kStartupNotRequested);
    auto asked = co_await std::move(asking);
    if (auto ok = terminal_channel::accepted(std::move(asked)); !ok)
        co_return std::move(ok).error();

    terminal_channel::ScriptReader reader(*connection, channel);
    auto preparing = prepare_within(script, reader);
    auto prepared = co_await std::move(preparing);
    if (!prepared) co_return std::move(prepared).error();

    // The outer optional tells "nothing sent yet" from "no directory", so the first answer is sent
    // even when it is empty. The answers none, "/tmp", "/tmp", none cause three events, with the
    // repeated "/tmp" left out.
    std::optional<std::optional<std::string>> last_sent;
    for (;;) {
        co_await tracker.turn.wait();
        // One newline completes one read in the remote loop, so each tick asks for exactly one
        // frame.
        std::vector<std::uint8_t> tick{'\n'};
        if (!co_await terminal_channel::write(*connection, channel, tick)) co_return kUnavailable;

        auto answer = co_await answer_within(*connection, channel);
        if (!answer) co_return std::move(answer).error();
        if (!last_sent || *last_sent != *answer) {
            // The turn is awaited again, since reading the answer may have taken seconds since the
            // wait above.
            co_await tracker.turn.wait();
            Event changed = event::Directory{*answer};
            if (!co_await tracker.events.send(std::move(changed))) co_return kUnavailable;
            // Recorded only after the send succeeded; the event holds its own copy, so the answer
            // can be moved here.
            last_sent = std::move(*answer);
        }
        co_await pause(tracker.wake);
    }
}

}  // namespace kestrovan_ssh::directory
