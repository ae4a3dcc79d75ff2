// The agent's part of a live session: what the session is connected to, the agent
// operation it carries out, its share with the agent, its activity journal and whether it
// is hidden from the agent. Session code reaches the share only through the calls below.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "codex/session/activity_journal.hpp"
#include "codex/session/connection_target.hpp"

namespace kestrovan::codex {

// The next share order: 1 for the first share of the process, larger for every later one.
std::uint64_t next_share_order();

// The share of one session with the agent.
struct Grant {
    std::string share_id;
    std::string mode;  // "control" or "view"
    std::string title;
    std::string tab_id;
    bool paused = false;
    // Carried by the agent's queued input; the session drops that input once it is off.
    std::shared_ptr<std::atomic<bool>> input_allowed = std::make_shared<std::atomic<bool>>(false);
    // Drawn from the process-wide share order when the grant is made; newest is largest.
    std::uint64_t shared_order = 0;
    std::string snapshot;
    std::uint64_t snapshot_revision = 0;

    // Stops agent input already queued or still to come; one atomic exchange.
    void stop_input() const { input_allowed->exchange(false); }
    // The session ended: no input, no published text.
    void end() {
        stop_input();
        snapshot.clear();
        ++snapshot_revision;
    }
};

struct Session {
    std::optional<ConnectionTarget> target;
    std::optional<std::string> operation_id;
    // The operation that opened the session was approved for this one connection.
    bool approved_once = false;
    std::optional<Grant> grant;
    std::shared_ptr<execution::Runtime> journal = std::make_shared<execution::Runtime>();
    // Raised on entering and on leaving private mode; published text counts only with
    // the current epoch.
    std::uint64_t privacy_epoch = 0;
    // Private mode: the agent may neither read nor type. Outlives the share.
    bool private_output = false;
    // Advanced on every change of the share: made, paused, resumed, ended, carried, dropped.
    std::uint64_t share_counter = 0;

    bool shared() const { return grant.has_value(); }
    bool shared_under(const std::string& tab_id) const { return grant && grant->tab_id == tab_id; }

    // The session reports "connected". A share whose input was stopped (by the end of the
    // session it was carried from) gets a new flag, set unless the share is paused or the
    // output private; a flag still set stays, so that input already queued goes.
    void connected();
    // The session ended or closed: the share publishes nothing more. Agent input it was
    // given and never wrote (`unsent`, counted by the session) leaves "cancelled" in the
    // journal: the agent was told it was queued, and must not take it for typed.
    void ended(std::size_t unsent = 0);
    // The vault is being locked: the agent stops typing until the user resumes it.
    void pause_for_lock();
    // The session's tab starts moving to another window: the same pause as for a lock.
    void pause_for_move() { pause_for_lock(); }
    // The user typed. On a share the agent controls, the share is paused (true when it
    // was not paused before, so that the change is announced) and the journal notes it.
    bool human_typed();
    // A reconnecting tab's new session. When both connect to the same target, the agent
    // part of the session it replaces passes over whole: share, journal, private mode and
    // epoch, and the operation link unless this session has one of its own. Otherwise the
    // old share just ends.
    void take_over(Session before);
};

}  // namespace kestrovan::codex
