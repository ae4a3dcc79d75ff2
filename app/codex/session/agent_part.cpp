/*
 * Moves a session's share through connecting, pausing, ending and reconnecting. Input permission
 * lives in a flag shared with queued input, and changes to the share advance share_counter.
 */
#include "codex/session/agent_part.hpp"

#include <atomic>

namespace kestrovan::codex {

std::uint64_t next_share_order() {
    static std::atomic<std::uint64_t> order{1};
    return order.fetch_add(1);
}

void Session::connected() {
    if (!grant) return;
    bool takes_input = !grant->paused && !private_output;
    if (takes_input && grant->input_allowed->load()) return;
    // Holders of the old flag can no longer type.
    grant->stop_input();
    // A fresh flag, because setting the old one again would revive input queued before the stop.
    grant->input_allowed = std::make_shared<std::atomic<bool>>(takes_input);
    ++share_counter;
}

void Session::ended(std::size_t unsent) {
    if (unsent > 0) journal->record("cancelled");
    if (!grant) return;
    grant->end();
    ++share_counter;
}

void Session::pause_for_lock() {
    if (!grant) return;
    grant->stop_input();
    grant->paused = true;
    journal->record("paused");
    ++share_counter;
}

bool Session::human_typed() {
    if (!grant || grant->mode != "control") return false;
    bool paused_now = !grant->paused;
    if (paused_now) {
        grant->stop_input();
        grant->paused = true;
        journal->record("paused");
        ++share_counter;
    }
    // Written after "paused", so "human" is the newest entry; further typing within the repeat
    // window adds nothing.
    journal->record("human");
    return paused_now;
}

void Session::take_over(Session before) {
    before.ended();
    if (!before.target || !target || *before.target != *target) return;
    // The share goes on here, with agent input still off until this session connects.
    if (before.grant) ++before.share_counter;
    // The assignment below overwrites this whole session, so what it must keep moves into `before`
    // first. The approval travels with its operation.
    if (operation_id) {
        before.operation_id = std::move(operation_id);
        before.approved_once = approved_once;
    }
    before.target = std::move(target);
    *this = std::move(before);
}

}  // namespace kestrovan::codex
