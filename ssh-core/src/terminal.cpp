#include "kestrovan/ssh/terminal.hpp"

#include <algorithm>
#include <array>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <random>

#include "failure_texts.hpp"
#include "kestrovan/ssh/directory.hpp"
#include "kestrovan/ssh/pipeline.hpp"
#include "kestrovan/support/delays.hpp"
#include "kestrovan/support/hop_trace.hpp"
#include "kestrovan/support/notifier.hpp"
#include "kestrovan/support/runtime.hpp"
#include "terminal_channel.hpp"

namespace kestrovan_ssh {

using namespace asio::experimental::awaitable_operators;
using kestrovan::support::fail;
using kestrovan::support::scaled;
using kestrovan::support::Status;

namespace {

constexpr const char* kInputTooLarge = "The input block is too large.";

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
                                    terminal_channel::NextOutput& next, bool channel_first) {
    auto control_ready = channels.control.ready();
    auto channel_ready = next.ready(connection, channel);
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
    // Known only when the start-up script ran.
    std::optional<std::uint32_t> shell_pid;
    kestrovan::support::Notifier& tracker_wake;
    directory::Turn& tracker_turn;
    kestrovan::support::Alarm& ack_alarm;
    std::uint64_t sequence = 0;
    std::optional<std::uint32_t> exit_status;
    bool exit_seen = false;
    terminal_channel::NextOutput next{};

    Connection& connection() { return *transport->handle(); }

    asio::awaitable<Status> write(std::vector<std::uint8_t>& bytes) {
        // Without a terminal no line discipline turns Enter's carriage return into the line
        // feed a shell reads a line up to: do it here, as a terminal's driver would.
        if (!pty_accepted)
            std::replace(bytes.begin(), bytes.end(), std::uint8_t{'\r'}, std::uint8_t{'\n'});
        bool line_end = has_line_end(bytes);
        bool written = co_await terminal_channel::write(connection(), channel, bytes);
        if (!written) co_return fail(kTransportLost);
        // A typed line end may have changed the directory.
        if (line_end) tracker_wake.notify();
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
                if (!written) {
                    ++channels.agent_input_failed;
                    co_return Outcome(fail(std::move(written).error()));
                }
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
            auto preparing = branch::prepare(transport, shell_pid);
            Result<branch::Branch> answer = co_await std::move(preparing);
            // Nobody may be waiting for the answer any more.
            (void)branch_request->reply.try_send(std::move(answer));
        }
        co_return std::nullopt;
    }

    asio::awaitable<std::optional<Outcome>> on_channel() {
        terminal_channel::Taken taken = next.take();
        kestrovan::support::hop_trace::mark("chunk_taken", taken.bytes.size());
        if (!taken.bytes.empty()) {
            // The next chunk is read while this one is on its way to the view.
            if (!taken.ended) next.prefetch(connection(), channel);
            auto sent = co_await send_output(channels, sequence, taken.bytes, ack_alarm);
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
            std::optional<Outcome> ended;
            if (next.filled()) {
                // Output is already taken: nothing to wait for, unless a control request
                // that the coin puts first is there as well.
                std::optional<Control> request;
                if (!channel_first) request = channels.control.try_receive();
                if (request)
                    ended = co_await on_control(*request);
                else
                    ended = co_await on_channel();
                if (ended) co_return std::move(*ended);
                continue;
            }
            tracker_turn.open();
            Source source =
                co_await next_source(channels, connection(), channel, next, channel_first);
            kestrovan::support::hop_trace::mark("source_ready", source == Source::channel);
            tracker_turn.close();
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

// Runs the start-up script on the terminal channel in place of the default shell.
asio::awaitable<Result<startup::Prepared>> run_script(
    const startup::StartupOptions& startup, std::shared_ptr<branch::Transport> transport,
    SessionChannels& channels, const std::shared_ptr<branch::Channel>& channel, bool pty_accepted,
    bool unix_shell) {
    if (!pty_accepted) co_return fail("ssh-pty-required");
    if (!unix_shell) co_return fail("ssh-unix-startup-required");

    Connection& connection = *transport->handle();
    startup::Startup script = startup::Startup::create(startup.clone());
    auto asking = terminal_channel::request_exec(connection, channel, script.command_line(),
                                                 startup::kStartupNotRequested);
    auto asked = co_await std::move(asking);
    if (auto ok = terminal_channel::accepted(std::move(asked)); !ok)
        co_return fail(std::move(ok).error());

    auto executor = co_await asio::this_coro::executor;
    terminal_channel::ScriptReader reader(connection, channel);
    asio::steady_timer timer(executor, scaled(std::chrono::seconds(30)));
    auto preparing = script.prepare(reader, channels.events);
    auto limit = timer.async_wait(asio::use_awaitable);
    auto first = co_await (std::move(preparing) || std::move(limit));
    if (first.index() == 1) co_return fail(startup::kStartupTimedOut);
    co_return std::get<0>(std::move(first));
}

// The directory tracker beside the loop. It never finishes on its own: the loop decides
// when the stage ends, and a tracker that stopped just leaves the session without
// directory events.
asio::awaitable<void> follow_directory(std::optional<directory::Tracker>& tracker) {
    if (tracker) {
        auto tracking = directory::track(*tracker);
        (void)co_await std::move(tracking);
    }
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer idle(executor, asio::steady_timer::time_point::max());
    co_await idle.async_wait(asio::use_awaitable);
}

// The pipeline's result in a form the runtime can hand across executors; nothing when the
// session was cancelled first. The pipeline watches the session's token itself: a
// cancellation signal sent from the session's strand into another strand would race.
asio::awaitable<std::optional<Result<Authenticated>>> pipeline_result(ConnectOptions& options,
                                                                      SessionChannels& channels) {
    kestrovan::support::CancellationToken cancel = channels.cancel;
    auto cancelled = cancel.wait();
    auto pipeline = connect_authenticated(options, channels);
    auto first = co_await (std::move(cancelled) || std::move(pipeline));
    if (first.index() == 0) co_return std::nullopt;
    co_return std::optional<Result<Authenticated>>(std::get<1>(std::move(first)));
}

// The view's acknowledgement of the chunk just sent, late after 15 s. While the view is
// known to be stalled or starting again the deadline waits, looked at every second, and
// starts afresh once the view answers.
asio::awaitable<queue::Receiver<std::uint64_t>::Received> acknowledgement(
    SessionChannels& channels, kestrovan::support::Alarm& alarm) {
    using std::chrono::steady_clock;
    const auto limit = scaled(std::chrono::seconds(15));
    const auto look_again = scaled(std::chrono::seconds(1));
    auto held = [&] { return channels.page_held && channels.page_held->load(); };
    bool waited = held();
    auto deadline = steady_clock::now() + (waited ? look_again : limit);
    for (;;) {
        auto acknowledged = channels.acks.receive_before(deadline, alarm);
        auto answer = co_await std::move(acknowledged);
        if (!answer.late) co_return answer;
        if (held()) {
            waited = true;
            deadline = steady_clock::now() + look_again;
        } else if (waited) {
            waited = false;
            deadline = steady_clock::now() + limit;
        } else {
            co_return answer;
        }
    }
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
                                    std::vector<std::uint8_t>& bytes,
                                    kestrovan::support::Alarm& alarm) {
    const std::size_t size = bytes.size();
    for (std::size_t at = 0; at < size; at += kOutputChunk) {
        ++sequence;
        // Output taken from the channel is one chunk at most: it goes as it is (the loop
        // runs once then, and the caller's buffer is left empty).
        std::vector<std::uint8_t> part;
        if (size <= kOutputChunk) {
            part.swap(bytes);
        } else {
            auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(at);
            part.assign(begin,
                        begin + static_cast<std::ptrdiff_t>(std::min(size - at, kOutputChunk)));
        }
        Event chunk = event::Data{sequence, std::move(part)};
        if (!co_await report(channels.events, chunk)) co_return fail(kWindowClosed);
        kestrovan::support::hop_trace::mark("chunk_queued", sequence);

        auto answer = co_await acknowledgement(channels, alarm);
        if (answer.late) co_return fail("The terminal is not responding. Connection closed.");
        const std::optional<std::uint64_t>& number = answer.value;
        kestrovan::support::hop_trace::mark("ack_taken", number.value_or(0));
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

    // Answered before the terminal channel opens: some servers (dropbear) close every
    // session channel that has not started its command yet when the check's child exits.
    bool unix_shell = false;
    if (startup.needs_script()) {
        auto checking = startup::supports_unix(transport);
        unix_shell = co_await std::move(checking);
    }

    auto opening_channel = branch::open(transport);
    auto opened = co_await std::move(opening_channel);
    // A server that allows one session may refuse this open while it still frees the Unix
    // check's session; it has had the check's close, and frees it before the next open.
    if (!opened && startup.needs_script() && opened.error() == branch::kNoMoreSessions) {
        auto opening_again = branch::open(transport);
        opened = co_await std::move(opening_again);
    }
    if (!opened) co_return fail(std::move(opened).error());
    std::shared_ptr<branch::Channel> channel = opened->reader;
    kestrovan::support::hop_trace::mark("channel_open");
    Connection& connection = *transport->handle();
    co_await terminal_channel::attach(connection, channel);

    auto pty = co_await terminal_channel::request_pty(connection, channel, "xterm-256color",
                                                      columns, rows);
    if (!pty) co_return fail(std::move(pty).error());
    kestrovan::support::hop_trace::mark("pty_ready");
    startup::StartupOptions tracker_options{std::string(), std::string(),
                                            startup.sudo_password.clone(), startup.elevate_to_root};

    std::vector<std::uint8_t> initial_output;
    std::optional<std::uint32_t> shell_pid;
    if (startup.needs_script()) {
        auto starting = run_script(startup, transport, channels, channel, *pty, unix_shell);
        auto started = co_await std::move(starting);
        if (!started) co_return fail(std::move(started).error());
        initial_output = std::move(started->initial_output);
        shell_pid = started->shell_pid;
    } else {
        auto shell = co_await terminal_channel::request_shell(connection, channel);
        if (auto ok = terminal_channel::accepted(std::move(shell)); !ok)
            co_return fail(std::move(ok).error());
        if (!*pty) {
            Event no_terminal = event::Phase{Phase::no_terminal};
            if (!co_await report(channels.events, no_terminal)) co_return fail(kWindowClosed);
        }
    }

    kestrovan::support::hop_trace::mark("shell_started");
    Event connected = event::Connected{};
    if (!co_await report(channels.events, connected)) co_return fail(kWindowClosed);
    if (permit) permit->connected();

    auto executor = co_await asio::this_coro::executor;
    kestrovan::support::Notifier wake(executor);
    directory::Turn turn(executor);
    // One deadline timer for every chunk's acknowledgement.
    kestrovan::support::Alarm ack_alarm(executor);
    Loop loop{channels, transport, channel, *pty,         shell_pid, wake,
              turn,     ack_alarm, 0,       std::nullopt, false};
    auto sent = co_await send_output(channels, loop.sequence, initial_output, ack_alarm);
    if (!sent) co_return fail(std::move(sent).error());

    std::optional<directory::Tracker> tracker;
    if (shell_pid)
        tracker.emplace(directory::Tracker{std::move(tracker_options), *shell_pid, transport,
                                           channels.events, wake, turn});
    auto looping = loop.run();
    auto following = follow_directory(tracker);
    auto first = co_await (std::move(looping) || std::move(following));
    if (first.index() != 0) co_return Outcome(std::optional<std::uint32_t>());
    co_return std::get<0>(std::move(first));
}

asio::awaitable<Outcome> connect_and_run(ConnectOptions& options, SessionChannels& channels) {
    // The pipeline runs on a strand of its own; the stage stays on the caller's strand.
    auto executor = co_await asio::this_coro::executor;
    auto pipeline_strand = asio::make_strand(kestrovan::support::unstranded(executor));
    auto pipeline = pipeline_result(options, channels);
    // Not cancelled from here (see pipeline_result); it ends soon after the session's token.
    auto unbound = asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
    auto off_strand = asio::co_spawn(pipeline_strand, std::move(pipeline), unbound);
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

asio::awaitable<void> finish(Outcome& outcome, const queue::Sender<Event>& events,
                             std::size_t agent_input_unsent) {
    Event closed = event::Closed{std::nullopt, false, agent_input_unsent};
    if (outcome) {
        closed = event::Closed{*outcome, false, agent_input_unsent};
    } else {
        std::string_view code = outcome.error();
        bool marked = code.ends_with(kNotRetriedMark);
        if (marked) code.remove_suffix(kNotRetriedMark.size());
        bool again = !marked && retryable(code);
        Event failed = event::Error{std::string(code)};
        if (!co_await report(events, failed)) co_return;
        closed = event::Closed{std::nullopt, again, agent_input_unsent};
    }
    (void)co_await report(events, closed);
}

namespace {

asio::awaitable<void> until_cancelled(asio::awaitable<Outcome> body, SessionChannels& channels);

// Closes the control queue, so that nothing more is accepted for a session that has ended,
// and counts the agent input left in it that the agent was still allowed to type: input
// the agent was told was queued and that never reached the shell.
std::size_t unsent_agent_input(queue::Receiver<Control>& requests) {
    std::size_t count = 0;
    for (auto& request : requests.close())
        if (auto* agent = std::get_if<control::AgentInput>(&request))
            if (agent->allowed && agent->allowed->load()) ++count;
    return count;
}

asio::awaitable<void> run_serialized(ConnectOptions options, SessionChannels channels) {
    co_await until_cancelled(connect_and_run(options, channels), channels);
}

// Until the token is cancelled or `body` ends; then the final events.
asio::awaitable<void> until_cancelled(asio::awaitable<Outcome> body, SessionChannels& channels) {
    queue::Sender<Event> events = channels.events;
    kestrovan::support::CancellationToken cancel = channels.cancel;
    Outcome outcome = std::optional<std::uint32_t>();
    if (!cancel.is_cancelled()) {
        auto cancelled = cancel.wait();
        auto first = co_await (std::move(cancelled) || std::move(body));
        if (first.index() == 1) outcome = std::get<1>(std::move(first));
    }
    std::size_t unsent = channels.agent_input_failed + unsent_agent_input(channels.control);
    co_await finish(outcome, events, unsent);
    events.reset();
    // A traced session's steps are on file once it ends: the process may be killed later.
    kestrovan::support::hop_trace::flush();
}

asio::awaitable<void> run_branch_serialized(std::string directory,
                                            std::shared_ptr<branch::Transport> transport,
                                            SessionChannels channels, std::uint32_t columns,
                                            std::uint32_t rows) {
    startup::StartupOptions startup;
    if (!directory.empty()) startup.working_directory = std::move(directory);
    std::optional<recovery::Permit> no_permit;
    auto stage = [&]() -> asio::awaitable<Outcome> {
        auto outcome = co_await terminal(startup, transport, channels, columns, rows, no_permit);
        if (!outcome && transport->handle()->ended()) co_return fail(kTransportLost);
        co_return outcome;
    };
    co_await until_cancelled(stage(), channels);
}

}  // namespace

asio::awaitable<void> run_branch(std::string directory,
                                 std::shared_ptr<branch::Transport> transport,
                                 SessionChannels channels, std::uint32_t columns,
                                 std::uint32_t rows) {
    auto executor = co_await asio::this_coro::executor;
    auto strand = asio::make_strand(executor);
    auto session = run_branch_serialized(std::move(directory), std::move(transport),
                                         std::move(channels), columns, rows);
    auto on_strand = asio::co_spawn(strand, std::move(session), asio::use_awaitable);
    co_await std::move(on_strand);
}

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
