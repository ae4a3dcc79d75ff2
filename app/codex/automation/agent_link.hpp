// Where a new session meets the agent: the ticket that binds a connection to the agent
// operation the user or the policy approved (exactly one session per approval), and the
// share that a reconnecting tab carries over.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "codex/automation/policy.hpp"
#include "kestrovan/vault/vault.hpp"

#include "kestrovan/support/result.hpp"
#include "sessions/connect_options.hpp"
#include "sessions/registry.hpp"
#include "sessions/request.hpp"

namespace kestrovan::codex {

namespace automation {
using kestrovan_vault::Vault;
}

namespace automation {

struct Context;

// Carries a connection from its credential read to its registration: the tab title, the
// agent operation it is opened for, the saved server it was opened from (identity only
// while the bookmark still describes the connection) and, for an operation, the policy it
// was checked against.
struct Ticket {
    std::string title;
    std::optional<std::string> operation_id;
    std::optional<std::string> server_id;
    std::optional<nlohmann::json> server;
    std::optional<Policy> policy;
    std::uint64_t policy_stamp = 0;
};

// The ticket for a connection of `window`; run inside the vault-access guard. Without the
// automation (`context` null) a request naming an operation is refused ("codex-disabled").
support::Result<Ticket> connection_ticket(Context* context, const Vault& vault,
                                          const Request& request, const std::string& window);

// Binds the ticket's operation to the registered session `id`, then under the registry
// lock stores title, saved-server identity and operation with the session and runs `also`.
// Takes the automation lock before the registry's; neither may be held by the caller.
support::Status register_connection(Context* context, Backend& backend, const Ticket& ticket,
                                    const std::string& id,
                                    const std::function<support::Status(SessionMap&)>& also);

// Whether a bookmark record describes the request: the connection target, and with `full`
// also what runs after login, the stored credential and that it is no reconnect.
bool matches_request(const nlohmann::json& record, const Request& request, bool full);

// The agent side's say on the connections of "ssh_connect": the ticket, then at
// registration its binding and the reconnect below. `automation` gives the automation's
// context each time, none in builds and tests without it.
sessions::AgentCheck connection_check(std::function<std::optional<Context>()> automation);

}  // namespace automation

// Under the registry lock held by the caller. When `previous` names another registered
// session, it must belong to `window`, be neither connected nor moving and, when shared,
// be shared under `tab_id`; else "codex-session-changed" and nothing changes. It is then
// cancelled and removed; its agent part (share, journal, private mode and epoch,
// operation link) passes to the new session when the connection target is unchanged, else
// the share ends. The target is stored with the new session in every successful case.
support::Status reconnect(SessionMap& map, const std::optional<std::string>& previous,
                          const std::string& id, const std::string& window,
                          const std::string& tab_id, ConnectionTarget target);

}  // namespace kestrovan::codex
