/*
 * Tracks an agent's share of a session through connecting, pausing, ending and handover. Without a
 * grant these steps do nothing, and each change to the share raises `share_counter`.
 */
#include "sessions/agent_part.hpp"

#include <atomic>

namespace kestrovan::codex {

std::uint64_t next_share_order() {
    // Hands out 1, then 2 and so on; the atomic add keeps concurrent callers from getting the same
    // number.
    static std::atomic<std::uint64_t> order{1};
    return order.fetch_add(1);
}

void Session::connected(bool private_output) {
    if (!grant) return;
    // Holders of the old flag can no longer type.
    grant->stop_input();
    grant->input_allowed = std::make_shared<std::atomic<bool>>(!grant->paused && !private_output);
    ++share_counter;
}

void Session::ended() {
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

// True only for the input that newly pauses the share: the first records "paused" and "human", the
// next only "human" and returns false.
bool Session::human_typed() {
    if (!grant || grant->mode != "control") return false;
    bool paused_now = !grant->paused;
    if (paused_now) {
        grant->stop_input();
        grant->paused = true;
        journal->record("paused");
        ++share_counter;
    }
    journal->record("human");
    return paused_now;
}

void Session::take_over(Session before) {
    before.ended();
    if (before.grant && before.target && target && *before.target == *target) {
        // The share goes on here, with agent input still off.
        grant = std::move(before.grant);
        journal = std::move(before.journal);
        // Continues the old count: 4 becomes 5 in `ended` and 6 here.
        share_counter = before.share_counter + 1;
    }
}

}  // namespace kestrovan::codex
