// What the permission policy means: reading it afresh from the vault, storing it (after
// withdrawing what it no longer covers, failing closed when the vault refuses), and the
// predicates every tool, operation command and connection ticket asks.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "codex/automation/operations.hpp"
#include "codex/automation/policy.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/vault/vault.hpp"

namespace kestrovan::codex::automation {

using kestrovan_vault::Vault;

inline constexpr const char* kLibraryNotReadyRead =
    "codex-library-not-ready: Open and unlock Kestrovan, then retry this read.";
inline constexpr const char* kServerNotPermitted = manifest::advised::kCodexServerNotPermitted;
inline constexpr const char* kBootstrapNotApproved = manifest::advised::kCodexBootstrapNotApproved;

// The stored policy, or the default without a record; a vault error as its own text,
// "codex-policy-error" for a record that does not read.
support::Result<Policy> policy(const Vault& vault);
// Approved-commands-only mode, or the error of `policy`.
support::Result<bool> restricted(const Vault& vault);

// Writes `next` as the vault record and, once stored, remembers it for the connection
// tickets made before. The automation lock is held by the caller.
support::Status store_policy(Vault& vault, Inner& inner, const Policy& next);
// Stores `next` after `revoke_invalid`; on a refused store withdraws everything, switches
// the integration off and tells every window. The automation lock is held by the caller.
support::Status persist_policy(Context& context, Vault& vault, Inner& inner, const Policy& next);
// Withdraws the pending operations and agent sessions that `next` no longer covers. Both
// withdrawals also act on a registry an earlier failure left unusable.
void revoke_invalid(Inner& inner, const Policy& next, Backend& backend);
// Withdraws every pending operation and every share.
void revoke_everything(Inner& inner, Backend& backend);

// A server's or folder's own entry in one of the maps, else its folder's; none when neither.
std::optional<bool> setting(const nlohmann::json& item,
                            const std::unordered_map<std::string, bool>& by_id,
                            const std::unordered_map<std::string, bool>& by_folder);
bool allowed(const Policy& policy, const nlohmann::json& server);
bool automatic(const Policy& policy, const nlohmann::json& server);
bool folder_allowed(const Policy& policy, const std::string& folder_id);

// The first catalogue server with this id that the policy lets the agent see.
support::Result<const nlohmann::json*> server(const Inner& inner, const Policy& policy,
                                              const std::string& id);
// Whether the agent may act on the server now (automatic, or a live agent share for it).
bool may_work(Backend& backend, const Policy& policy, const nlohmann::json& server);
bool visible_command(const Command& command, const nlohmann::json& server);
bool command_approved(const Policy& policy, const Command& command);
// The usable command for a tool call, or its refusal.
support::Result<const Command*> command_in_scope(const Inner& inner, const Policy& policy,
                                                 const std::optional<std::string>& server_id,
                                                 const std::string& command_id);
support::Status permitted_bootstrap(const Inner& inner, const Policy& policy,
                                    const nlohmann::json& server);
// SHA-256 of the command's compact JSON, 64 lower-case hexadecimal digits.
std::string fingerprint(const Command& command);

// Empty or white space only.
bool blank(const std::string& text);
// The text member of a record, empty when missing or not a text.
std::string text_of(const nlohmann::json& record, const char* member);
// The text member, none when missing or not a text.
std::optional<std::string> optional_text(const nlohmann::json& record, const char* member);

}  // namespace kestrovan::codex::automation
