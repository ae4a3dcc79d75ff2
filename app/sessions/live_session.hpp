// One live terminal session as the registry keeps it: the window that owns it, the ends of
// its session task's queues, the page channel its events go to, what the page must be
// shown again after a move, and the agent's part.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "codex/session/agent_part.hpp"
#include "kestrovan/platform/channel.hpp"
#include "kestrovan/ssh/channels.hpp"
#include "kestrovan/support/cancellation.hpp"
#include "kestrovan/support/notifier.hpp"

namespace kestrovan {

struct Active {
    std::string window;
    std::string title;  // what the agent calls the session
    // The saved server the session was opened from, while the agent's catalogue still
    // describes it.
    std::optional<std::string> server_id;
    codex::Session codex;
    support::CancellationToken token;
    support::queue::Sender<kestrovan_ssh::Control> control;
    std::optional<support::queue::Sender<kestrovan_ssh::TrustDecision>> trust;
    support::queue::Sender<std::uint64_t> acks;
    platform::Channel channel;
    // Where the session stands, for a page that shows it anew: the latest phase, the
    // host-key question and network wait still open, the last output sequence passed on.
    std::string phase;
    std::optional<kestrovan_ssh::Event> host_key;
    std::optional<std::string> network_wait;
    std::uint64_t last_sequence = 0;
    // A tab that moves to another window holds its events until `resume` is notified;
    // the move names the window it may go to, and that window's page hands over its channel.
    bool moving = false;
    std::optional<std::string> destination;
    std::optional<platform::Channel> attached;
    std::shared_ptr<support::Notifier> resume;
    bool connected = false;
    bool closed = false;

    bool shared() const { return codex.shared(); }
    // The treatment of a session that ended while the agent shares it: it stays, closed.
    void keep_closed();
};

}  // namespace kestrovan
