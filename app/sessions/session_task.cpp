#include "sessions/session_task.hpp"

#include "kestrovan/ssh/pipeline.hpp"

namespace kestrovan::sessions {

namespace {

namespace event = kestrovan_ssh::event;

// Until the SSH engine offers its terminal stage (shell, output flow control, input), an
// authenticated session ends here with this sentence.
constexpr const char* kTerminalUnavailable =
    "The terminal is not available in this version of Kestrovan.";

// Sends through a named value; no temporary lives inside the co_await operand.
asio::awaitable<bool> report(kestrovan_ssh::SessionChannels& channels, kestrovan_ssh::Event event) {
    co_return co_await channels.events.send(std::move(event));
}

asio::awaitable<void> finish(kestrovan_ssh::SessionChannels& channels,
                             std::optional<std::string> error) {
    if (error && !channels.cancel.is_cancelled()) {
        kestrovan_ssh::Event failed = event::Error{std::move(*error)};
        if (!co_await report(channels, std::move(failed))) co_return;
    }
    kestrovan_ssh::Event closed = event::Closed{std::nullopt, false};
    (void)co_await report(channels, std::move(closed));
}

// Call point of the terminal stage: the shell channel, start-up script, output with flow
// control and input belong to the SSH engine's session loop.
asio::awaitable<std::optional<std::string>> run_terminal(kestrovan_ssh::Authenticated&,
                                                         kestrovan_ssh::SessionChannels&) {
    co_return std::optional<std::string>(kTerminalUnavailable);
}

}  // namespace

asio::awaitable<void> run_session(kestrovan_ssh::ConnectOptions options,
                                  kestrovan_ssh::SessionChannels channels) {
    std::optional<std::string> error;
    auto authenticated = co_await kestrovan_ssh::connect_authenticated(options, channels);
    if (!authenticated)
        error = std::move(authenticated).error();
    else
        error = co_await run_terminal(*authenticated, channels);
    co_await finish(channels, std::move(error));
}

}  // namespace kestrovan::sessions
