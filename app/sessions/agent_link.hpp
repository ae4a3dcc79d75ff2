// Where a new session meets the agent: the ticket that an approved agent operation gives
// a connection, and the share that a reconnecting tab carries over. The agent's automation
// is not built yet: a request that names an agent operation is refused with
// "codex-disabled", every other request gets a ticket with its title.
#pragma once

#include <optional>
#include <string>

#include "kestrovan/support/result.hpp"
#include "sessions/registry.hpp"
#include "sessions/request.hpp"

namespace kestrovan::codex {

namespace automation {

struct Ticket {
    std::string title;
    std::optional<std::string> operation_id;
};

// The ticket for a connection of `window`; run inside the vault-access guard.
support::Result<Ticket> connection_ticket(const Request& request, const std::string& window);

// Stores the ticket's title and operation with the registered session, under the registry
// lock held by the caller; "codex-session-closed" when the session is not registered.
support::Status register_connection(SessionMap& map, const Ticket& ticket, const std::string& id);

}  // namespace automation

// Under the registry lock held by the caller. When `previous` names another registered
// session, it must belong to `window`, be neither connected nor moving and, when shared,
// be shared under `tab_id`; else "codex-session-changed" and nothing changes. It is then
// cancelled and removed; its share and journal pass to the new session when the
// connection target is unchanged, else the share ends. The target is stored with the new
// session in every successful case.
support::Status reconnect(SessionMap& map, const std::optional<std::string>& previous,
                          const std::string& id, const std::string& window,
                          const std::string& tab_id, ConnectionTarget target);

}  // namespace kestrovan::codex
