/*
 * Looks up both sessions and makes every check before the first change, so that a refusal leaves
 * the map as it was.
 */
#include "codex/reconnect.hpp"

namespace kestrovan::codex {

support::Status reconnect(SessionMap& map, const std::optional<std::string>& previous,
                          const std::string& id, const std::string& window,
                          const std::string& tab_id, ConnectionTarget target) {
    auto current = map.find(id);
    if (current == map.end()) return support::fail("codex-session-closed");
    // A `previous` equal to `id` skips the replacement, which would otherwise erase the very
    // session being set up.
    if (previous && *previous != id) {
        auto old = map.find(*previous);
        if (old != map.end()) {
            Active& before = old->second;
            if (before.window != window || before.connected || before.moving ||
                (before.codex.grant && before.codex.grant->tab_id != tab_id))
                return support::fail("codex-session-changed");
            before.token.cancel();
            // Taken out before the erase, which destroys the entry `before` refers to.
            Session agent = std::move(before.codex);
            map.erase(old);
            // Ending comes before any hand-over: it switches off the flag that input queued for
            // the old session carries.
            if (agent.grant) agent.grant->end();
            if (agent.grant && agent.target && *agent.target == target) {
                // The share goes on in the new session, with agent input still off.
                current->second.codex.grant = std::move(agent.grant);
                current->second.codex.journal = std::move(agent.journal);
            }
        }
    }
    current->second.codex.target = std::move(target);
    return {};
}

}  // namespace kestrovan::codex
