// The approved-server check shared by the connection tickets and the operation commands;
// the tickets themselves are declared where a session meets the agent (agent_link.hpp).
#pragma once

#include <nlohmann/json.hpp>

#include "codex/automation/agent_link.hpp"
#include "codex/automation/operations.hpp"
#include "codex/automation/policy.hpp"

namespace kestrovan::codex::automation {

// The server record an approved, unanswered, living operation may connect to: the
// submitted form of a manual operation, else the permitted catalogue server that still
// equals the approved record and is approved once or connects without asking.
support::Result<const nlohmann::json*> operation_server(const Inner& inner, const Policy& policy,
                                                        const Operation& operation);

}  // namespace kestrovan::codex::automation
