/*
 * Ties a new connection to the agent in two stages. The check built by connection_check first
 * obtains a ticket, and without one the connection is refused. It then returns a binding that
 * carries the ticket until the session has an id. Running the binding registers the session and,
 * as part of that registration, lets reconnect replace the tab's earlier session.
 */
#include "codex/automation/agent_link.hpp"

#include "codex/automation/operations.hpp"
#include "kestrovan/manifest/contract.hpp"

namespace kestrovan::codex {

support::Status reconnect(SessionMap& map, const std::optional<std::string>& previous,
                          const std::string& id, const std::string& window,
                          const std::string& tab_id, ConnectionTarget target) {
    auto current = map.find(id);
    if (current == map.end()) return support::fail(manifest::rejections::kCodexSessionClosed);
    std::optional<Session> replaced;
    if (previous && *previous != id) {
        // A previous id that is no longer registered is no error: nothing is taken over and only
        // the target is stored.
        if (auto old = map.find(*previous); old != map.end()) {
            Active& before = old->second;
            if (before.window != window || before.connected || before.moving ||
                (before.codex.shared() && !before.codex.shared_under(tab_id)))
                return support::fail(manifest::rejections::kCodexSessionChanged);
            // Every check has passed by now, so a refusal leaves the map untouched. The agent part
            // is moved out before the erase destroys its owner, and `current` is used afterwards,
            // so erasing one entry must not invalidate iterators to others.
            before.token.cancel();
            replaced = std::move(before.codex);
            map.erase(old);
        }
    }
    // The target goes in before take_over, because whether the share survives depends on the new
    // session's target.
    current->second.codex.target = std::move(target);
    if (replaced) current->second.codex.take_over(std::move(*replaced));
    return {};
}

sessions::AgentCheck automation::connection_check(
    std::function<std::optional<Context>()> automation) {
    return [automation](const Vault& vault, const Request& request,
                        const std::string& window) -> support::Result<sessions::Binding> {
        auto context = automation ? automation() : std::nullopt;
        auto ticket = connection_ticket(context ? &*context : nullptr, vault, request, window);
        if (!ticket) return support::fail(std::move(ticket).error());
        // The binding owns copies of window and ids, as the references it was built from may be
        // gone when it runs.
        sessions::Binding binding =
            [automation, ticket = std::move(*ticket), previous = request.previous_session_id,
             window, tab_id = request.codex_tab_id](Backend& backend, const std::string& id,
                                                    ConnectionTarget target) {
                // The context is fetched again rather than kept from the ticket stage, so the
                // automation may have gone or appeared in between.
                auto context = automation ? automation() : std::nullopt;
                return register_connection(
                    context ? &*context : nullptr, backend, ticket, id, [&](SessionMap& map) {
                        // This moves `target` out, so the callback can run only once for each call
                        // of the binding.
                        return reconnect(map, previous, id, window, tab_id, std::move(target));
                    });
            };
        return binding;
    };
}

}  // namespace kestrovan::codex
