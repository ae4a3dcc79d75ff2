// The records a session task exchanges with the rest of the application: the events it
// reports to its terminal view, the requests it receives, the user's host-key answer,
// and the ends of the queues that carry them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrovan/support/cancellation.hpp"
#include "kestrovan/support/queue.hpp"
#include "kestrovan/support/result.hpp"

namespace kestrovan_ssh {

using kestrovan::support::Result;
// The session's queues are support's bounded queues.
namespace queue = kestrovan::support::queue;

// A trusted host key as the known-hosts file stores it.
struct HostKey {
    std::string algorithm;
    std::string fingerprint;
    friend bool operator==(const HostKey&, const HostKey&) = default;
};

enum class Phase {
    wireguard,
    network_access,
    network_checking,
    verifying,
    authenticating,
    passphrase_required,
    password_required,
    opening,
    // The server refused the pseudo-terminal and the default shell runs without one.
    no_terminal,
    sudo_password_required,
    attached,
};
std::string_view phase_text(Phase phase);

namespace event {
struct Phase {
    kestrovan_ssh::Phase phase;
};
struct HostKey {
    std::string host;
    std::uint16_t port = 0;
    std::string algorithm;
    std::string fingerprint;
    std::optional<kestrovan_ssh::HostKey> previous;
};
struct NetworkWaiting {
    std::string message;
};
struct Diagnostic {
    std::string message;
};
struct Connected {};
struct Directory {
    std::optional<std::string> path;
};
struct Data {
    std::uint64_t sequence = 0;
    std::vector<std::uint8_t> data;
};
struct Error {
    std::string message;
};
struct Closed {
    std::optional<std::uint32_t> exit_code;
    bool retryable = false;
    // Agent input still queued when the session ended that the agent was allowed to type:
    // it never reached the shell. Not part of the page's form of the event.
    std::size_t agent_input_unsent = 0;
};
}  // namespace event

using Event =
    std::variant<event::Phase, event::HostKey, event::NetworkWaiting, event::Diagnostic,
                 event::Connected, event::Directory, event::Data, event::Error, event::Closed>;

// The compact JSON form sent to the front end ("type" first, keys in fixed order).
Result<std::string> to_json(const Event& event);

namespace branch {
class Transport;
// A running session's answer to a duplication request.
struct Branch {
    std::shared_ptr<Transport> transport;
    std::string directory;
};
}  // namespace branch

namespace control {
struct RetryNetwork {};
struct Input {
    std::vector<std::uint8_t> bytes;
};
struct AgentInput {
    std::vector<std::uint8_t> bytes;
    std::shared_ptr<std::atomic<bool>> allowed;
};
struct Resize {
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
};
struct OpenBranch {
    queue::Sender<Result<branch::Branch>> reply;
};
}  // namespace control

using Control = std::variant<control::RetryNetwork, control::Input, control::AgentInput,
                             control::Resize, control::OpenBranch>;

enum class TrustDecision { Reject, Trust, Replace };
// "reject", "trust" or "replace"; nothing for any other text.
std::optional<TrustDecision> parse_trust_decision(std::string_view text);

inline constexpr std::size_t kControlCapacity = 32;
inline constexpr std::size_t kEventCapacity = 8;
inline constexpr std::size_t kAckCapacity = 4;

// Set while the view that shows the session is known to be stalled or starting again: the
// session then waits for its acknowledgement with no deadline, reading nothing meanwhile.
using PageHold = std::shared_ptr<std::atomic<bool>>;

// The ends a session task owns.
struct SessionChannels {
    queue::Receiver<Control> control;
    queue::Sender<Event> events;
    queue::Receiver<TrustDecision> trust;
    queue::Receiver<std::uint64_t> acks;
    kestrovan::support::CancellationToken cancel;
    PageHold page_held;
    // Agent input taken from `control` whose write failed (the connection went first).
    std::size_t agent_input_failed = 0;
};

// The matching ends the registry keeps.
struct SessionHandles {
    queue::Sender<Control> control;
    queue::Receiver<Event> events;
    queue::Sender<TrustDecision> trust;
    queue::Sender<std::uint64_t> acks;
    kestrovan::support::CancellationToken cancel;
    PageHold page_held;
};

struct SessionQueues {
    SessionChannels session;
    SessionHandles registry;
};
SessionQueues make_session_queues(asio::any_io_executor executor);

}  // namespace kestrovan_ssh
