// The terminal stage of a session: the shell channel with its pseudo-terminal, output
// in numbered chunks under the view's acknowledgements, input and size changes from the
// control queue, and the final events.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovan/ssh/branch.hpp"
#include "kestrovan/ssh/channels.hpp"
#include "kestrovan/ssh/options.hpp"
#include "kestrovan/ssh/recovery.hpp"
#include "kestrovan/ssh/startup.hpp"
#include "kestrovan/support/alarm.hpp"

namespace kestrovan_ssh {

inline constexpr std::size_t kOutputChunk = 16384;
inline constexpr std::size_t kInputLimit = 65536;
inline constexpr std::size_t kAgentInputLimit = 65537;

// How a session ended: the shell's exit status (none when unknown), or an error text.
using Outcome = Result<std::optional<std::uint32_t>>;

// Whether a failure with this text may succeed when tried again.
bool retryable(std::string_view error);

// The whole session task: pipeline, terminal stage and the final events, ended early by
// the session's cancellation token (then "closed" alone is sent). Runs itself on a strand,
// so it may be spawned on a runtime with several threads.
asio::awaitable<void> run(ConnectOptions options, SessionChannels channels);

// The task of a duplicated session: a second shell on `transport`, an already
// authenticated connection, started in `directory` (the server's default when empty),
// never elevated; then the final events. Ended early by the session's token like `run`.
asio::awaitable<void> run_branch(std::string directory,
                                 std::shared_ptr<branch::Transport> transport,
                                 SessionChannels channels, std::uint32_t columns,
                                 std::uint32_t rows);

// The pipeline followed by the terminal stage. Both arguments must outlive the call; like
// `terminal`, it must run on a strand (or a single thread).
asio::awaitable<Outcome> connect_and_run(ConnectOptions& options, SessionChannels& channels);

// Opens the shell on an authenticated connection (through the start-up script when the
// options ask for a directory, a command or elevation, with the directory tracker beside
// the loop) and runs the session loop until the shell ends, the control queue closes or
// something fails. The permit, if any, is reported successful once "connected" went out.
asio::awaitable<Outcome> terminal(const startup::StartupOptions& startup,
                                  std::shared_ptr<branch::Transport> transport,
                                  SessionChannels& channels, std::uint32_t columns,
                                  std::uint32_t rows, std::optional<recovery::Permit>& permit);

// "error" (for a failure) and then "closed", which carries the count of agent input that
// never reached the shell; a closed event queue is ignored.
asio::awaitable<void> finish(Outcome& outcome, const queue::Sender<Event>& events,
                             std::size_t agent_input_unsent = 0);

// Sends `bytes` as "data" chunks of at most 16384 bytes, each after the previous one was
// acknowledged with its sequence number; advances `sequence`. `alarm`, of the caller's
// strand, keeps the deadline of each acknowledgement. `bytes` may be left empty.
asio::awaitable<kestrovan::support::Status> send_output(SessionChannels& channels,
                                                        std::uint64_t& sequence,
                                                        std::vector<std::uint8_t>& bytes,
                                                        kestrovan::support::Alarm& alarm);

}  // namespace kestrovan_ssh
