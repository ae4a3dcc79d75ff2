// One live terminal session as the registry keeps it: the window that owns it, the ends of
// its session task's queues, the page channel its events go to, what the page must be
// shown again after a move, and the agent's part.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>

#include "codex/session/agent_part.hpp"
#include "kestrovan/platform/channel.hpp"
#include "kestrovan/ssh/channels.hpp"
#include "kestrovan/support/cancellation.hpp"
#include "kestrovan/support/notifier.hpp"

namespace kestrovan {

// Output that waits this long for its acknowledgement means the page has stopped answering.
inline constexpr std::chrono::seconds kUnansweredBound{3};

struct Active;
// Whether any session's output has waited longer than `kUnansweredBound`.
bool pages_stalled(const std::unordered_map<std::string, Active>& sessions,
                   std::chrono::steady_clock::time_point now);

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
    // Since when the last output passed on waits for the page's acknowledgement; none once
    // the page has answered it or the session ended.
    std::optional<std::chrono::steady_clock::time_point> unanswered_since;
    std::uint64_t last_acknowledged = 0;
    // What a page needs to show the session as a tab again: "title", "serverId" and the
    // tab's "connection" settings (no secrets).
    nlohmann::ordered_json tab = nlohmann::ordered_json::object();
    // The page that showed the session is gone: the session holds its events until the
    // window's restarted page takes it back. While the page is gone or stalled, `page_held`
    // keeps the acknowledgement deadline from ending the session.
    bool orphaned = false;
    kestrovan_ssh::PageHold page_held;
    // A tab that moves to another window holds its events until `resume` is notified;
    // the move names the window it may go to, and that window's page hands over its channel.
    bool moving = false;
    std::optional<std::string> destination;
    std::optional<platform::Channel> attached;
    std::shared_ptr<support::Notifier> resume;
    bool connected = false;
    bool closed = false;

    bool shared() const { return codex.shared(); }
    // The page that shows the session is still there and answering: its channel's page is
    // current and its web process is not known to be dead or stuck, and no output anywhere
    // has waited for an answer longer than `kUnansweredBound` (every window's page runs in
    // one web process, so one page that stopped answering means none answers). What the
    // agent types is refused meanwhile: nobody could see it or stop it.
    bool page_answers(const std::unordered_map<std::string, Active>& sessions,
                      std::chrono::steady_clock::time_point now) const;
    // The treatment of a session that ended while the agent shares it: it stays, closed.
    void keep_closed();
};

}  // namespace kestrovan
