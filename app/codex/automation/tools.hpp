// The twelve automation tools of the agent: the call frame they share (schema check,
// clean-up of the operation table, a fresh policy read, the server check), the seven that
// answer at once, and the five that become an operation for one window to carry out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex/automation/operations.hpp"
#include "codex/automation/policy.hpp"
#include "kestrovan/vault/vault.hpp"

namespace kestrovan::codex::automation {

// The tool's name when the call {"name", "arguments"} fits one of the twelve schemas:
// declared arguments only, every one a string, the required ones present; else
// "codex-invalid-request". Takes no lock.
support::Result<std::string> checked_call(const nlohmann::json& params);

// One call {"name", "arguments"}, run inside the vault-access guard.
support::Result<nlohmann::json> dispatch(Context& context, kestrovan_vault::Vault& vault,
                                         const nlohmann::json& params);

// {"servers": [...]} or {"folders": [...]} as the agent may see them.
support::Result<nlohmann::json> listed_servers(const Inner& inner, const Policy& policy,
                                               const std::optional<std::string>& folder_id);
support::Result<nlohmann::json> listed_folders(const Inner& inner, const Policy& policy);
nlohmann::json server_metadata(const Policy& policy, const nlohmann::json& server);

// The names of the tools dispatch answers, in catalogue order.
std::vector<std::string_view> handled_tools();

// The five tools that become an operation: checked, recorded and announced to one window;
// {"operation_id", "status": "pending"}. Run inside the call frame, the automation lock held.
support::Result<nlohmann::json> connect_server(Context& context, Inner& inner, const Policy& policy,
                                               const nlohmann::json& arguments);
support::Result<nlohmann::json> open_connection_form(Context& context, Inner& inner);
support::Result<nlohmann::json> share_all_connections(Context& context, Inner& inner);
support::Result<nlohmann::json> save_command(Context& context, Inner& inner, const Policy& policy,
                                             const nlohmann::json& arguments);
support::Result<nlohmann::json> update_command(Context& context, Inner& inner, const Policy& policy,
                                               const nlohmann::json& arguments);

}  // namespace kestrovan::codex::automation
