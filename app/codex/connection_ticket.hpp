// What "ssh_connect" learns from the agent automation about a connection, and the binding
// of a new session to it. The automation state is not part of this build yet: a request
// that names an agent operation is refused, every other request gets its ticket.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "backend/backend.hpp"
#include "kestrovan/support/result.hpp"
#include "request/request.hpp"

namespace kestrovan::codex::automation {

struct Ticket {
    std::string title;
    std::optional<std::string> operation_id;
    std::optional<std::string> server_id;
    std::optional<nlohmann::json> server;
};

// The ticket for a connection of `window`; run inside the vault-access guard.
support::Result<Ticket> connection_ticket(const Request& request, const std::string& window);

// Stores the ticket's title (and what else the automation approved) with the session;
// "codex-session-closed" when the session is not registered, "codex-bridge-error" when
// the registry is unusable.
support::Status register_connection(Backend& backend, const Ticket& ticket, const std::string& id);

}  // namespace kestrovan::codex::automation
