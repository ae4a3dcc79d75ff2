// The settings' policy commands: read for display, replace, bulk actions and command-folder
// approvals. Every change goes through `persist_policy`.
#include "codex/automation/commands.hpp"
#include "codex/automation/rules.hpp"
#include "codex/bridge/protocol.hpp"
#include "kestrovan/manifest/contract.hpp"

namespace kestrovan::codex::automation {

namespace {

using nlohmann::json;
using support::fail;
using support::Result;
using support::Status;

// Applies to sums, not to one list: `policy_fits` adds up six containers and `bulk_policy` adds
// both id lists, so repeated ids count each time.
constexpr std::size_t kEntryLimit = 20000;
constexpr std::size_t kIdLimit = 128;

// Length is counted in bytes: an id of 128 bytes passes, while one of 129 or an empty one is
// refused.
bool id_fits(const std::string& id) {
    return !id.empty() && id.size() <= kIdLimit;
}

// Two failures are kept apart: when the step could not be run under the automation lock the caller
// gets the bridge error, while the step's own result, success or refusal, is passed on unchanged.
template <class F>
auto under_lock(Context& context, F&& step) -> decltype(step(std::declval<Inner&>())) {
    using R = decltype(step(std::declval<Inner&>()));
    auto outcome = context.automation.with(std::forward<F>(step));
    if (!outcome) return R(fail(manifest::rejections::kCodexBridgeError));
    return std::move(*outcome);
}

// Stops agent input on every share until the user resumes it.
Status pause_shares(Backend& backend) {
    // Sessions without a grant are skipped, as there is nothing to pause. The grant itself stays
    // in place, unlike in a withdrawal, so a paused share can carry on later.
    auto paused = backend.with([](SessionMap& map) {
        for (auto& [id, session] : map) {
            if (!session.codex.grant) continue;
            session.codex.grant->stop_input();
            session.codex.grant->paused = true;
            session.codex.journal->record("paused");
        }
    });
    if (!paused) return fail(manifest::rejections::kCodexBridgeError);
    return {};
}

}  // namespace

bool policy_fits(const Policy& policy) {
    // The command folders and approvals are left out of the sum and of the id checks; `set_policy`
    // takes those two from the stored policy, not from the request. With 15000 servers and 5001
    // server ask entries the sum is 20001, and the policy is refused before any id is looked at.
    std::size_t entries = policy.servers.size() + policy.folders.size() +
                          policy.server_visibility.size() + policy.folder_visibility.size() +
                          policy.server_ask.size() + policy.folder_ask.size();
    if (entries > kEntryLimit) return false;
    auto list_fits = [](const std::vector<std::string>& ids) {
        return std::all_of(ids.begin(), ids.end(), id_fits);
    };
    auto map_fits = [](const std::unordered_map<std::string, bool>& map) {
        return std::all_of(map.begin(), map.end(), [](const auto& e) { return id_fits(e.first); });
    };
    return list_fits(policy.servers) && list_fits(policy.folders) &&
           map_fits(policy.server_visibility) && map_fits(policy.folder_visibility) &&
           map_fits(policy.server_ask) && map_fits(policy.folder_ask);
}

// The approved ids are worked out from the current catalogue on each read. While `command_only` is
// off, `command_approved` accepts everything, so every distinct command is listed.
Result<json> policy_view(Context& context, Vault& vault) {
    auto rules = policy(vault);
    if (!rules) return fail(std::move(rules).error());
    return under_lock(context, [&](Inner& inner) -> Result<json> {
        json out = json::parse(rules->to_text());
        json approved = json::array();
        for (const Command* command : distinct_commands(inner.catalog))
            if (command_approved(*rules, *command)) approved.push_back(command->id);
        // Added for display only; it is not one of the record's ten members.
        out["approvedCommandIds"] = std::move(approved);
        return out;
    });
}

// The stored policy is read inside the lock, so the read, the merge and the write form one step
// for other holders of that lock.
Status set_policy(Context& context, Vault& vault, const Policy& requested) {
    return under_lock(context, [&](Inner& inner) -> Status {
        auto stored = policy(vault);
        if (!stored) return fail(std::move(stored).error());
        Policy next = requested;
        // Whatever the request holds for these two members is ignored. A page that sends them
        // empty or out of date therefore cannot drop or invent an approval; `command_folder` is
        // the way to grant one.
        next.command_folders = stored->command_folders;
        next.approved_commands = stored->approved_commands;
        // Switching the restriction on or off both count. Pausing comes before storing, so a
        // failed pause leaves the stored policy as it was.
        if (next.command_only != stored->command_only)
            if (auto paused = pause_shares(context.backend); !paused) return paused;
        if (auto persisted = persist_policy(context, vault, inner, next); !persisted)
            return persisted;
        notify_changed(context);
        return {};
    });
}

// Builds the new policy from an empty one and copies over only what the action keeps. Earlier
// visibility and ask entries, and the plain server and folder lists, are therefore replaced and
// not merged: an id absent from the arguments loses its entry.
Result<nlohmann::ordered_json> bulk_policy(Context& context, Vault& vault,
                                           const std::string& action,
                                           const std::vector<std::string>& server_ids,
                                           const std::vector<std::string>& folder_ids) {
    auto stored = policy(vault);
    if (!stored) return fail(std::move(stored).error());
    Policy next;
    if (action == "revoke_all") {
        // Only the restriction survives a full revocation. Falling back to the default here would
        // lift it and make the policy looser.
        next.command_only = stored->command_only;
    } else if (action == "discover_all" || action == "automatic_all") {
        if (server_ids.size() + folder_ids.size() > kEntryLimit ||
            !std::all_of(server_ids.begin(), server_ids.end(), id_fits) ||
            !std::all_of(folder_ids.begin(), folder_ids.end(), id_fits))
            return fail(kInvalidRequest);
        // "discover_all" for server "a" gives visibility true and ask true; "automatic_all" gives
        // visibility true and ask false, the one value `automatic` accepts.
        bool ask = action == "discover_all";
        next.save_commands = stored->save_commands;
        next.command_only = stored->command_only;
        next.command_folders = stored->command_folders;
        next.approved_commands = stored->approved_commands;
        for (const auto& id : server_ids) {
            next.server_visibility[id] = true;
            next.server_ask[id] = ask;
        }
        for (const auto& id : folder_ids) {
            next.folder_visibility[id] = true;
            next.folder_ask[id] = ask;
        }
    } else {
        return fail(kInvalidRequest);
    }
    return under_lock(context, [&](Inner& inner) -> Result<nlohmann::ordered_json> {
        if (action == "revoke_all") {
            // Access is withdrawn before the empty policy is stored, so it ends even if the vault
            // refuses the write.
            revoke_everything(inner, context.backend);
            if (context.host.emit_all) context.host.emit_all(manifest::events::kCodexAllRevoked);
        }
        if (auto persisted = persist_policy(context, vault, inner, next); !persisted)
            return fail(std::move(persisted).error());
        notify_changed(context);
        return next.to_value();
    });
}

Status command_folder(Context& context, Vault& vault, const std::string& folder_id, bool allow) {
    return under_lock(context, [&](Inner& inner) -> Status {
        const auto& folders = inner.catalog.command_folders;
        bool listed = std::any_of(folders.begin(), folders.end(),
                                  [&](const Folder& folder) { return folder.id == folder_id; });
        // Withdrawing needs a listed folder too, not just allowing.
        if (!listed) return fail(manifest::rejections::kCodexCommandFolderUnavailable);
        auto stored = policy(vault);
        if (!stored) return fail(std::move(stored).error());
        Policy next = std::move(*stored);
        // Old approvals go first in both directions. Allowing a folder again thus approves its
        // commands as they stand now, with fresh fingerprints, and forgets those that have since
        // left it.
        next.command_folders.erase(folder_id);
        std::erase_if(next.approved_commands,
                      [&](const auto& entry) { return entry.second.folder_id == folder_id; });
        if (allow) {
            next.command_folders.insert(folder_id);
            for (const Command* command : distinct_commands(inner.catalog))
                if (command->folder_id == folder_id)
                    next.approved_commands[command->id] = {folder_id, fingerprint(*command)};
        }
        if (auto persisted = persist_policy(context, vault, inner, next); !persisted)
            return persisted;
        // Shares are paused after either kind of change, once the new approvals are stored.
        if (auto paused = pause_shares(context.backend); !paused) return paused;
        notify_changed(context);
        return {};
    });
}

}  // namespace kestrovan::codex::automation
