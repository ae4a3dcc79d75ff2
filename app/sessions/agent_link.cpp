/*
 * Moves a share from a tab's earlier session to the one that replaces it. All checks on the old
 * session come before the first change, so a refusal leaves both entries as they were.
 */
#include "sessions/agent_link.hpp"

namespace kestrovan::codex {

support::Status reconnect(SessionMap& map, const std::optional<std::string>& previous,
                          const std::string& id, const std::string& window,
                          const std::string& tab_id, ConnectionTarget target) {
    auto current = map.find(id);
    if (current == map.end()) return support::fail("codex-session-closed");
    std::optional<Session> replaced;
    if (previous && *previous != id) {
        if (auto old = map.find(*previous); old != map.end()) {
            Active& before = old->second;
            if (before.window != window || before.connected || before.moving ||
                (before.codex.shared() && !before.codex.shared_under(tab_id)))
                return support::fail("codex-session-changed");
            before.token.cancel();
            // Taken out before the erase, which destroys the old entry.
            replaced = std::move(before.codex);
            map.erase(old);
        }
    }
    // Must be set before `take_over`, which compares it with the old session's target.
    current->second.codex.target = std::move(target);
    if (replaced) current->second.codex.take_over(std::move(*replaced));
    return {};
}

}  // namespace kestrovan::codex
