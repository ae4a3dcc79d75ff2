// The page's commands of the automation: publishing the catalogue ("codex_catalog"), the
// window's half of an operation ("codex_pending", "codex_begin", "codex_progress",
// "codex_complete"), the user's decision ("codex_decide") and the policy commands
// ("codex_policy", "codex_set_policy", "codex_bulk_policy", "codex_command_folder").
// The bodies run inside the vault-access guard; `register_commands` wires them.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex/automation/operations.hpp"
#include "codex/automation/policy.hpp"
#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "kestrovan/vault/vault.hpp"

namespace kestrovan::codex::automation {

using kestrovan_vault::Vault;

support::Status publish(Context& context, const std::string& window, const Catalog& catalog,
                        Vault& vault);

support::Result<nlohmann::json> pending(Context& context, const std::string& window);
support::Result<nlohmann::json> begin(Context& context, Vault& vault, const std::string& window,
                                      const std::string& operation_id);
// Checked before the guard: one of the five progress values.
bool known_progress(const std::string& progress);
support::Status progress(Context& context, const std::string& window,
                         const std::string& operation_id, const std::string& value);
// Checked before the lock: the result's size limits.
bool result_fits(const nlohmann::json& result);
support::Status complete(Context& context, Vault& vault, const std::string& window,
                         const std::string& operation_id, const nlohmann::json& result);

support::Status decide(Context& context, Vault& vault, const std::string& window,
                       const std::string& operation_id, const std::string& decision);
// Shares the candidates that still stand as they did when the user was asked.
support::Result<nlohmann::json> share_connections(SessionMap& map, const nlohmann::json& candidates,
                                                  const std::string& mode);

// The id limits of "codex_set_policy": at most 20000 entries, ids of 1 to 128 bytes.
bool policy_fits(const Policy& policy);
support::Result<nlohmann::json> policy_view(Context& context, Vault& vault);
support::Status set_policy(Context& context, Vault& vault, const Policy& next);
// The new policy as stored: its ten members in their declared order.
support::Result<nlohmann::ordered_json> bulk_policy(Context& context, Vault& vault,
                                                    const std::string& action,
                                                    const std::vector<std::string>& server_ids,
                                                    const std::vector<std::string>& folder_ids);
support::Status command_folder(Context& context, Vault& vault, const std::string& folder_id,
                               bool allow);

void register_commands(dispatch::Dispatcher& dispatcher, App& app);

}  // namespace kestrovan::codex::automation
