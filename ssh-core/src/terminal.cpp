#include "kestrovan/ssh/terminal.hpp"

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <random>

#include "kestrovan/ssh/pipeline.hpp"
#include "kestrovan/support/delays.hpp"
#include "terminal_channel.hpp"

namespace kestrovan_ssh {

using namespace asio::experimental::awaitable_operators;
using kestrovan::support::fail;
using kestrovan::support::scaled;
using kestrovan::support::Status;

namespace {

constexpr const char* kWindowClosed = "The window was closed.";
constexpr const char* kTransportLost = "ssh-transport-lost";
constexpr const char* kInputTooLarge = "The input block is too large.";

// Stands where the remote start-up script will run; until then such sessions stop here
// instead of silently running a plain shell.
constexpr const char* kStartupUnavailable =
    "Remote start-up is not available in this version of Kestrovan.";

asio::awaitable<bool> report(const queue::Sender<Event>& events, Event& event) {
    co_return co_await events.send(std::move(event));
}

bool has_line_end(const std::vector<std::uint8_t>& bytes) {
    return std::any_of(bytes.begin(), bytes.end(),
                       [](std::uint8_t b) { return b == '\r' || b == '\n'; });
}

enum class Source { control, channel };

// Waits for the control queue or the channel, checking them in a random order so that
// neither starves the other; takes nothing from either.
asio::awaitable<Source> next_source(SessionChannels& channels, Connection& connection,
                                    const std::shared_ptr<branch::Channel>& channel,
                                    bool channel_first) {
    auto control_ready = channels.control.ready();
    auto channel_ready = terminal_channel::ready(connection, channel);
    if (channel_first) {
        auto first = co_await (std::move(channel_ready) || std::move(control_ready));
        co_return first.index() == 0 ? Source::channel : Source::control;
    }
    auto first = co_await (std::move(control_ready) || std::move(channel_ready));
    co_return first.index() == 0 ? Source::control : Source::channel;
}

struct Loop {
    SessionChannels& channels;
    std::shared_ptr<branch::Transport> transport;
    std::shared_ptr<branch::Channel> channel;
    bool pty_accepted = false;
    std::uint64_t sequence = 0;
    std::optional<std::uint32_t> exit_status;
    bool exit_seen = false;

    Connection& connection() { return *transport->handle(); }

    asio::awaitable<Status> write(std::vector<std::uint8_t>& bytes) {
        bool line_end = has_line_end(bytes);
        (void)line_end;  // wakes the directory tracker once there is one
        bool written = co_await terminal_channel::write(connection(), channel, bytes);
        if (!written) co_return fail(kTransportLost);
        co_return Status();
    }

    // Nothing to end the loop, the outcome that ends it, or an error.
    asio::awaitable<std::optional<Outcome>> on_control(Control& request) {
        if (auto* input = std::get_if<control::Input>(&request)) {
            if (input->bytes.size() > kInputLimit) co_return Outcome(fail(kInputTooLarge));
            auto written = co_await write(input->bytes);
            if (!written) co_return Outcome(fail(std::move(written).error()));
        } else if (auto* agent = std::get_if<control::AgentInput>(&request)) {
            if (agent->bytes.size() > kAgentInputLimit) co_return Outcome(fail(kInputTooLarge));
            if (agent->allowed && agent->allowed->load()) {
                auto written = co_await write(agent->bytes);
                if (!written) co_return Outcome(fail(std::move(written).error()));
            }
        } else if (auto* resize = std::get_if<control::Resize>(&request)) {
            if (auto valid = validate_size(resize->columns, resize->rows); !valid)
                co_return Outcome(fail(std::move(valid).error()));
            if (pty_accepted) {
                bool sent = co_await terminal_channel::resize(connection(), channel,
                                                              resize->columns, resize->rows);
                if (!sent) co_return Outcome(fail(kTransportLost));
            }
        } else if (auto* branch_request = std::get_if<control::OpenBranch>(&request)) {
            // Without the start-up script the shell's directory is unknown.
            Result<branch::Branch> answer = fail(kTransportLost);
            if (!transport->handle()->ended()) answer = branch::Branch{transport, std::string()};
            (void)branch_request->reply.try_send(std::move(answer));
        }
        co_return std::nullopt;
    }

    asio::awaitable<std::optional<Outcome>> on_channel() {
        terminal_channel::Taken taken = co_await terminal_channel::take(connection(), channel);
        if (!taken.bytes.empty()) {
            auto sent = co_await send_output(channels, sequence, taken.bytes);
            if (!sent) co_return Outcome(fail(std::move(sent).error()));
        }
        if (taken.exit_status) exit_status = taken.exit_status;
        exit_seen = exit_seen || taken.exit_seen;
        if (taken.ended) {
            if (!exit_seen && (taken.connection_gone || transport->handle()->ended()))
                co_return Outcome(fail(kTransportLost));
            co_return Outcome(exit_status);
        }
        co_return std::nullopt;
    }

    asio::awaitable<Outcome> run() {
        std::minstd_rand coin(std::random_device{}());
        for (;;) {
            bool channel_first = (coin() & 1) != 0;
            Source source = co_await next_source(channels, connection(), channel, channel_first);
            std::optional<Outcome> ended;
            if (source == Source::control) {
                std::optional<Control> request = channels.control.try_receive();
                if (!request) {
                    if (channels.control.senders_gone()) co_return Outcome(exit_status);
                    continue;
                }
                ended = co_await on_control(*request);
            } else {
                ended = co_await on_channel();
            }
            if (ended) co_return std::move(*ended);
        }
    }
};

// The pipeline's result in a form the runtime can hand across executors.
asio::awaitable<std::optional<Result<Authenticated>>> pipeline_result(ConnectOptions& options,
                                                                      SessionChannels& channels) {
    auto result = co_await connect_authenticated(options, channels);
    co_return std::optional<Result<Authenticated>>(std::move(result));
}

}  // namespace

bool retryable(std::string_view error) {
    static constexpr std::array<std::string_view, 7> codes{
        "ssh-transport-lost",      "ssh-network-refused",     "ssh-network-timeout",
        "ssh-network-unreachable", "ssh-network-unavailable", "ssh-vpn-unavailable",
        "ssh-negotiation-failed"};
    return std::find(codes.begin(), codes.end(), error) != codes.end();
}

asio::awaitable<Status> send_output(SessionChannels& channels, std::uint64_t& sequence,
                                    std::vector<std::uint8_t>& bytes) {
    auto executor = co_await asio::this_coro::executor;
    for (std::size_t at = 0; at < bytes.size(); at += kOutputChunk) {
        auto end =
            bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + kOutputChunk));
        ++sequence;
        Event chunk = event::Data{
            sequence,
            std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at), end)};
        if (!co_await report(channels.events, chunk)) co_return fail(kWindowClosed);

        asio::steady_timer timer(executor, scaled(std::chrono::seconds(15)));
        auto acknowledged = channels.acks.receive();
        auto limit = timer.async_wait(asio::use_awaitable);
        auto answer = co_await (std::move(acknowledged) || std::move(limit));
        if (answer.index() == 1)
            co_return fail("The terminal is not responding. Connection closed.");
        const std::optional<std::uint64_t>& number = std::get<0>(answer);
        if (!number || *number != sequence) co_return fail("The terminal stream was interrupted.");
    }
    co_return Status();
}

asio::awaitable<Outcome> terminal(const startup::StartupOptions& startup,
                                  std::shared_ptr<branch::Transport> transport,
                                  SessionChannels& channels, std::uint32_t columns,
                                  std::uint32_t rows, std::optional<recovery::Permit>& permit) {
    if (auto valid = validate_size(columns, rows); !valid) co_return fail(std::move(valid).error());
    if (auto valid = startup.validate(); !valid) co_return fail(std::move(valid).error());

    Event opening = event::Phase{Phase::opening};
    if (!co_await report(channels.events, opening)) co_return fail(kWindowClosed);

    auto opening_channel = branch::open(transport);
    auto opened = co_await std::move(opening_channel);
    if (!opened) co_return fail(std::move(opened).error());
    std::shared_ptr<branch::Channel> channel = opened->reader;
    Connection& connection = *transport->handle();
    co_await terminal_channel::attach(connection, channel);

    auto pty = co_await terminal_channel::request_pty(connection, channel, columns, rows);
    if (!pty) co_return fail(std::move(pty).error());

    bool startup_needed =
        !startup.working_directory.empty() || !startup.command.empty() || startup.elevate_to_root;
    if (startup_needed) co_return fail(kStartupUnavailable);

    auto shell = co_await terminal_channel::request_shell(connection, channel);
    if (!shell) co_return fail(std::move(shell).error());
    if (!*shell) co_return fail("The server refused the SSH request.");

    Event connected = event::Connected{};
    if (!co_await report(channels.events, connected)) co_return fail(kWindowClosed);
    if (permit) permit->connected();

    Loop loop{channels, transport, channel, *pty, 0, std::nullopt, false};
    co_return co_await loop.run();
}

asio::awaitable<Outcome> connect_and_run(ConnectOptions& options, SessionChannels& channels) {
    // The pipeline runs on the runtime's own executor; the stage stays on the caller's strand.
    auto executor = co_await asio::this_coro::executor;
    asio::any_io_executor runtime_executor = executor;
    if (auto* strand = executor.target<asio::strand<asio::any_io_executor>>())
        runtime_executor = strand->get_inner_executor();
    auto pipeline = pipeline_result(options, channels);
    auto off_strand = asio::co_spawn(runtime_executor, std::move(pipeline), asio::use_awaitable);
    std::optional<Result<Authenticated>> spawned = co_await std::move(off_strand);
    if (!spawned) co_return fail(kTransportLost);
    Result<Authenticated>& authenticated = *spawned;
    if (!authenticated) co_return fail(std::move(authenticated).error());
    std::shared_ptr<branch::Transport> transport = authenticated->transport;
    auto stage = terminal(options.startup, transport, channels, options.columns, options.rows,
                          authenticated->permit);
    auto outcome = co_await std::move(stage);
    // Whatever the stage saw, a connection that has gone is the reason.
    if (!outcome && transport->handle()->ended()) co_return fail(kTransportLost);
    co_return outcome;
}

asio::awaitable<void> finish(Outcome& outcome, const queue::Sender<Event>& events) {
    Event closed = event::Closed{std::nullopt, false};
    if (outcome) {
        closed = event::Closed{*outcome, false};
    } else {
        bool again = retryable(outcome.error());
        Event failed = event::Error{outcome.error()};
        if (!co_await report(events, failed)) co_return;
        closed = event::Closed{std::nullopt, again};
    }
    (void)co_await report(events, closed);
}

namespace {

asio::awaitable<void> run_serialized(ConnectOptions options, SessionChannels channels) {
    queue::Sender<Event> events = channels.events;
    kestrovan::support::CancellationToken cancel = channels.cancel;
    Outcome outcome = std::optional<std::uint32_t>();
    if (!cancel.is_cancelled()) {
        auto cancelled = cancel.wait();
        auto body = connect_and_run(options, channels);
        auto first = co_await (std::move(cancelled) || std::move(body));
        if (first.index() == 1) outcome = std::get<1>(std::move(first));
    }
    co_await finish(outcome, events);
    events.reset();
}

}  // namespace

asio::awaitable<void> run(ConnectOptions options, SessionChannels channels) {
    // The awaitable operators cancel and complete their branches without locking: on a
    // runtime with several threads the whole session runs on a strand of its own.
    auto executor = co_await asio::this_coro::executor;
    auto strand = asio::make_strand(executor);
    auto session = run_serialized(std::move(options), std::move(channels));
    auto on_strand = asio::co_spawn(strand, std::move(session), asio::use_awaitable);
    co_await std::move(on_strand);
}

}  // namespace kestrovan_ssh
