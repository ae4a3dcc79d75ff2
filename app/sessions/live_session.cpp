/*
 * Judges from the acknowledgement clocks whether pages still answer, and turns an ended session
 * into the closed record kept for the agent.
 */
#include "sessions/live_session.hpp"

namespace kestrovan {

bool pages_stalled(const std::unordered_map<std::string, Active>& sessions,
                   std::chrono::steady_clock::time_point now) {
    for (const auto& [id, session] : sessions)
        if (session.unanswered_since && now - *session.unanswered_since > kUnansweredBound)
            return true;
    return false;
}

bool Active::page_answers(const std::unordered_map<std::string, Active>& sessions,
                          std::chrono::steady_clock::time_point now) const {
    return channel.page_answering() && !pages_stalled(sessions, now);
}

void Active::keep_closed() {
    connected = false;
    token.cancel();
    closed = true;
    // Ended sessions owe no acknowledgement; a time left here would soon make every page count as
    // stalled.
    unanswered_since.reset();
    codex.ended();
}

}  // namespace kestrovan
