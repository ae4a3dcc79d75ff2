/*
 * Decides what the stored policy lets the agent see and do, and withdraws access that a policy no
 * longer covers. `policy` loads the record, `setting` finds the entry that applies to a server,
 * and `allowed` and `automatic` build on it; the command checks add approval and placement on top.
 * Changes run through `persist_policy`, which withdraws first and stores second. The withdrawals
 * work on the operation table and catalogue in `Inner` and on the session registry, so callers
 * must hold the automation lock.
 */
#include "codex/automation/rules.hpp"

#include <algorithm>
#include <cctype>
#include <span>

#include "codex/bridge/integration.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/vault/format.hpp"

namespace kestrovan::codex::automation {

namespace {

using nlohmann::json;
using support::fail;
using support::Result;
using support::Status;

// Setting a result is what marks an operation as finished, so this value both ends it and gives
// the reason.
const json kRevoked = {{"error", manifest::rejections::kCodexPermissionRevoked}};

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Input is stopped before the session lets go of the grant, since afterwards it can no longer be
// reached from here.
void withdraw(Active& session) {
    if (session.codex.grant) session.codex.grant->stop_input();
    session.codex.grant.reset();
}

}  // namespace

// Empty text counts as blank. The character is taken as unsigned because `isspace` is undefined
// for negative values, which bytes above 127 could give.
bool blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isspace(c) != 0; });
}

// Missing, wrongly typed and empty all come out as empty text; use `optional_text` where the
// difference matters.
std::string text_of(const json& record, const char* member) {
    return optional_text(record, member).value_or(std::string());
}

std::optional<std::string> optional_text(const json& record, const char* member) {
    if (!record.is_object()) return std::nullopt;
    auto it = record.find(member);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// No record means the default policy, which allows no server. A record that cannot be read is an
// error instead, because the default would also lift a restriction to approved commands.
Result<Policy> policy(const Vault& vault) {
    auto stored = vault.get(kPolicyRecord);
    if (!stored) return fail(std::move(stored).error());
    if (!*stored) return Policy{};
    // SecretBytes wipes its buffer, spare capacity included, when released.
    auto read = Policy::read_text((*stored)->view());
    if (!read) return fail(manifest::rejections::kCodexPolicyError);
    return read;
}

// A failed read is passed on and must not be taken for "not restricted".
Result<bool> restricted(const Vault& vault) {
    auto read = policy(vault);
    if (!read) return fail(std::move(read).error());
    return read->command_only;
}

// The copy in memory and its stamp change only after the vault has accepted the record, so the two
// do not drift apart on a failed write.
Status store_policy(Vault& vault, Inner& inner, const Policy& next) {
    std::string text = next.to_text();
    support::SecretBytes bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    auto stored = vault.put(kPolicyRecord, std::move(bytes));
    if (!stored) return stored;
    ++inner.policy_stamp;
    inner.stored_policy = next;
    return {};
}

// Withdraws what the new policy forbids before storing it, so no access outlasts the change. If
// storing fails, everything is revoked and the integration is switched off, as the vault may still
// hold a wider policy. The change event is sent here in that case; on success the caller sends it.
Status persist_policy(Context& context, Vault& vault, Inner& inner, const Policy& next) {
    revoke_invalid(inner, next, context.backend);
    auto stored = store_policy(vault, inner, next);
    if (stored) return {};
    revoke_everything(inner, context.backend);
    context.integration.set_enabled(false);
    if (context.host.emit_all) {
        context.host.emit_all(manifest::events::kCodexAllRevoked);
        context.host.emit_all(manifest::events::kCodexChanged);
    }
    return stored;
}

// Both withdrawals act on the operation table first, then take the registry even when an
// earlier failure left it unusable: withdrawing access must not depend on it.
void revoke_invalid(Inner& inner, const Policy& next, Backend& backend) {
    std::vector<std::string> bound;
    for (auto& [id, operation] : inner.operations) {
        if (operation.result) continue;
        bool saving = operation.kind == "save" || operation.kind == "update";
        bool keep = true;
        // Ended on every call, whatever the policy says: it names no server that could be checked.
        if (operation.kind == "share_all") {
            keep = false;
        } else if (saving && (!next.save_commands || next.command_only)) {
            keep = false;
        } else if (auto server_id = optional_text(operation.arguments, "server_id")) {
            // Reached by any other operation that names a server, saving ones included. A server
            // removed from the catalogue fails just like one no longer allowed; an operation that
            // names none, such as the manual form, is kept.
            keep = std::any_of(
                inner.catalog.servers.begin(), inner.catalog.servers.end(), [&](const json& entry) {
                    return optional_text(entry, "id") == *server_id && allowed(next, entry);
                });
        }
        if (keep) continue;
        operation.result = kRevoked;
        if (operation.session_id) bound.push_back(*operation.session_id);
    }
    (void)backend.salvage([&](SessionMap& map) {
        // Unlike in the loop below, a session tied to an operation ended just now is cancelled
        // whether or not it is connected.
        for (const auto& id : bound)
            if (auto it = map.find(id); it != map.end()) it->second.token.cancel();
        for (auto& [id, session] : map) {
            // Sessions not opened by an operation, or without a saved server, are left alone here.
            if (!session.codex.operation_id || !session.server_id) continue;
            const json* found = nullptr;
            for (const auto& entry : inner.catalog.servers)
                if (optional_text(entry, "id") == *session.server_id && allowed(next, entry)) {
                    found = &entry;
                    break;
                }
            // A one-time approval stands in for the missing automatic permission but not for
            // visibility: once the server is hidden, the session is withdrawn all the same.
            bool keep = found && (session.codex.approved_once || automatic(next, *found));
            if (keep) continue;
            withdraw(session);
            if (!session.connected) session.token.cancel();
        }
    });
}

// Goes further than `revoke_invalid`: every session loses its grant, including those the agent did
// not open. Connected tabs stay open for the user.
void revoke_everything(Inner& inner, Backend& backend) {
    for (auto& [id, operation] : inner.operations)
        if (!operation.result) operation.result = kRevoked;
    (void)backend.salvage([&](SessionMap& map) {
        for (auto& [id, session] : map) {
            withdraw(session);
            if (session.codex.operation_id && !session.connected) session.token.cancel();
        }
    });
}

// The server's own entry wins over its folder's: with folder true and server false the answer is
// false. No value means that neither has an entry, which callers treat differently from false.
std::optional<bool> setting(const json& item, const std::unordered_map<std::string, bool>& by_id,
                            const std::unordered_map<std::string, bool>& by_folder) {
    if (auto id = optional_text(item, "id"))
        if (auto it = by_id.find(*id); it != by_id.end()) return it->second;
    if (auto folder = optional_text(item, "folderId"))
        if (auto it = by_folder.find(*folder); it != by_folder.end()) return it->second;
    return std::nullopt;
}

// The plain lists count only if no visibility entry applies. A server named in `servers` is still
// hidden when its folder's entry is false.
bool allowed(const Policy& policy, const json& server) {
    if (auto decided = setting(server, policy.server_visibility, policy.folder_visibility))
        return *decided;
    auto id = optional_text(server, "id");
    auto folder = optional_text(server, "folderId");
    return (id && contains(policy.servers, *id)) || (folder && contains(policy.folders, *folder));
}

bool automatic(const Policy& policy, const json& server) {
    // A missing ask entry is not false, so without an explicit choice the user is asked.
    return allowed(policy, server) &&
           setting(server, policy.server_ask, policy.folder_ask) == std::optional<bool>(false);
}

// Answers for the folder alone; a server in it may have an entry of its own that says otherwise.
bool folder_allowed(const Policy& policy, const std::string& folder_id) {
    if (auto it = policy.folder_visibility.find(folder_id); it != policy.folder_visibility.end())
        return it->second;
    return contains(policy.folders, folder_id);
}

// The pointer leads into the catalogue and holds only until that is replaced, so use it under the
// same lock.
Result<const json*> server(const Inner& inner, const Policy& policy, const std::string& id) {
    if (!inner.library_ready) return fail(kLibraryNotReadyRead);
    for (const auto& entry : inner.catalog.servers)
        if (optional_text(entry, "id") == id && allowed(policy, entry)) return &entry;
    return fail(kServerNotPermitted);
}

// A server that is not automatic can still be worked on through a connected, shared session of it.
// If the registry cannot be used, the answer is no.
bool may_work(Backend& backend, const Policy& policy, const json& server) {
    if (automatic(policy, server)) return true;
    auto id = optional_text(server, "id");
    auto found = backend.with([&](SessionMap& map) {
        return std::any_of(map.begin(), map.end(), [&](const auto& entry) {
            const Active& session = entry.second;
            return session.connected && !session.token.is_cancelled() && session.shared() &&
                   session.server_id == id;
        });
    });
    return found && *found;
}

// Both ties must match if set; a command with neither suits every server. A server without a
// folder never matches a command tied to one.
bool visible_command(const Command& command, const json& server) {
    if (command.server_id && optional_text(server, "id") != command.server_id) return false;
    if (command.server_folder_id && optional_text(server, "folderId") != command.server_folder_id)
        return false;
    return true;
}

// Under the restriction the folder must still be approved and the command's content unchanged. An
// edit alters the fingerprint and so ends the approval until the folder is allowed again.
bool command_approved(const Policy& policy, const Command& command) {
    if (!policy.command_only) return true;
    if (!command.folder_id || !policy.command_folders.contains(*command.folder_id)) return false;
    auto it = policy.approved_commands.find(command.id);
    return it != policy.approved_commands.end() && it->second.fingerprint == fingerprint(command);
}

// With a server, the command must fit that server. Without one, the agent needs library access
// through either permission and reaches only commands tied to no server or server folder. Absent,
// unapproved and misplaced commands share one refusal.
Result<const Command*> command_in_scope(const Inner& inner, const Policy& policy,
                                        const std::optional<std::string>& server_id,
                                        const std::string& command_id) {
    const json* bookmark = nullptr;
    if (server_id) {
        auto found = server(inner, policy, *server_id);
        if (!found) return fail(std::move(found).error());
        bookmark = *found;
    } else if (!policy.save_commands && !policy.command_only) {
        return fail(manifest::rejections::kCodexLibraryAccessNotPermitted);
    }
    const Command* command = first_command(inner.catalog, command_id);
    if (!command || !command_approved(policy, *command))
        return fail(manifest::rejections::kCodexCommandNotAvailable);
    bool placed = bookmark ? visible_command(*command, *bookmark)
                           : !command->server_id && !command->server_folder_id;
    if (!placed) return fail(manifest::rejections::kCodexCommandNotAvailable);
    return command;
}

// Matters only under the restriction. The startup text must equal an approved command exactly, so
// even an extra space at the end is refused.
Status permitted_bootstrap(const Inner& inner, const Policy& policy, const json& server) {
    std::string startup = text_of(server, "startupCommand");
    if (!policy.command_only || blank(startup)) return {};
    for (const Command* command : distinct_commands(inner.catalog))
        if (command->command == startup && visible_command(*command, server) &&
            command_approved(policy, *command))
            return {};
    return fail(kBootstrapNotApproved);
}

// Hashes the written form, so a change to what `write_command` produces would void the approvals
// already stored. Each of the 32 bytes gives two digits, high half first: 0xA7 becomes "a7".
std::string fingerprint(const Command& command) {
    std::string text = write_command(command);
    auto digest = kestrovan_vault::sha256(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (auto byte : digest) {
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 15]);
    }
    return out;
}

}  // namespace kestrovan::codex::automation
