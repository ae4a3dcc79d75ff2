// The window's half of an operation: list, begin, report progress, complete.
#include <algorithm>

#include "codex/automation/commands.hpp"
#include "codex/automation/rules.hpp"
#include "codex/automation/tickets.hpp"
#include "codex/bridge/protocol.hpp"
#include "codex/shares/sharing.hpp"
#include "core/restarting.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/uuid.hpp"

namespace kestrovan::codex::automation {

namespace {

using nlohmann::json;
using support::fail;
using support::Result;
using support::Status;

constexpr const char* kUnavailable = manifest::rejections::kCodexOperationUnavailable;
// Counted in bytes of the serialised text, not in characters.
constexpr std::size_t kResultLimit = 524288;
constexpr std::size_t kTabIdLimit = 128;

// Runs `step` under the automation lock after `reap`; an unusable lock is the bridge's error.
template <class R, class F>
R locked(Context& context, F&& step) {
    // References and pointers into Inner obtained by a step are good only until it returns, so
    // steps hand back copies such as the JSON from to_json.
    auto outcome = context.automation.with([&](Inner& inner) -> R {
        reap(inner, context.backend);
        return step(inner);
    });
    // Two layers of failure meet here: the outer one is the lock's, the inner one is whatever the
    // step returned.
    if (!outcome) return R(fail(manifest::rejections::kCodexBridgeError));
    return std::move(*outcome);
}

// Gives null for an unknown id. The pointer stays good while the entry is in the table, so it must
// not be kept across a reap.
Operation* find(Inner& inner, const std::string& id) {
    auto it = inner.operations.find(id);
    return it == inner.operations.end() ? nullptr : &it->second;
}

// Everything is judged against the policy as it stands when the window begins, not as it stood
// when the agent asked. Nothing is changed here, so a refusal leaves the operation pending.
Status begin_checks(Context& context, Inner& inner, const Policy& rules, Operation& operation) {
    const std::string& kind = operation.kind;
    if ((kind == "save" || kind == "update") && (!rules.save_commands || rules.command_only))
        return fail(manifest::rejections::kCodexSaveNotPermitted);
    if ((kind == "manual" || kind == "connect") && !operation.approved)
        return fail(manifest::rejections::kCodexApprovalRequired);
    // Only success matters at this point; complete resolves the server again before it creates the
    // share.
    if (kind == "connect")
        if (auto approved = operation_server(inner, rules, operation); !approved)
            return fail(std::move(approved).error());
    auto server_id = optional_text(operation.arguments, "server_id");
    // A save or update without a server id skips the server lookup and the may_work test; an
    // update still has its command checked below.
    if (server_id) {
        auto found = server(inner, rules, *server_id);
        if (!found) return fail(std::move(found).error());
        if ((kind == "save" || kind == "update") && !may_work(context.backend, rules, **found))
            return fail(manifest::rejections::kCodexApprovalRequired);
    }
    if (kind == "update") {
        auto command_id = optional_text(operation.arguments, "command_id");
        if (!command_id) return fail(kInvalidRequest);
        auto command = command_in_scope(inner, rules, server_id, *command_id);
        if (!command) return fail(std::move(command).error());
        // The agent's revision must match the recorded one, so an update based on old text cannot
        // overwrite a newer one. Recorded "r2" with given "r1" conflicts, and so does recorded
        // "r2" with none given; none recorded and none given passes.
        auto current = inner.revisions.find((*command)->id);
        auto given = optional_text(operation.arguments, "revision");
        bool same = given ? current != inner.revisions.end() && current->second == *given
                          : current == inner.revisions.end();
        if (!same) return fail(manifest::rejections::kCodexCommandConflict);
    }
    return {};
}

std::string share_title(const json& record) {
    // An empty name falls through to the host, whereas a host that is present is used even when
    // empty.
    if (auto name = optional_text(record, "name"); name && !name->empty()) return *name;
    if (auto host = optional_text(record, "host")) return *host;
    return "Server";
}

}  // namespace

Result<json> pending(Context& context, const std::string& window) {
    if (auto on = enabled(context); !on) return fail(std::move(on).error());
    return locked<Result<json>>(context, [&](Inner& inner) -> Result<json> {
        json out = json::array();
        // Approval is not tested, so operations still waiting for the user's answer are listed
        // too; the "approved" member of each entry tells them apart.
        for (const auto& [id, operation] : inner.operations)
            if (operation.window == window && !operation.begun && !operation.result)
                out.push_back(to_json(operation));
        return out;
    });
}

Result<json> begin(Context& context, Vault& vault, const std::string& window,
                   const std::string& operation_id) {
    if (auto on = enabled(context); !on) return fail(std::move(on).error());
    if (lifecycle::RESTARTING.load()) return fail(manifest::rejections::kUpdateBusy);
    return locked<Result<json>>(context, [&](Inner& inner) -> Result<json> {
        // Read under the automation lock, so the checks and the begun mark below belong to one
        // uninterrupted step.
        auto rules = policy(vault);
        if (!rules) return fail(std::move(rules).error());
        Operation* operation = find(inner, operation_id);
        // An operation can be begun once. A second call gets the same answer as an unknown id or
        // another window's operation.
        if (!operation || operation->window != window || operation->begun || operation->result)
            return fail(kUnavailable);
        if (auto checked = begin_checks(context, inner, *rules, *operation); !checked)
            return fail(std::move(checked).error());
        // Set only after every check has passed, so a refused begin can be tried again until the
        // operation expires.
        operation->begun = true;
        return to_json(*operation);
    });
}

bool known_progress(const std::string& value) {
    static const char* const kValues[] = {"connecting", "waiting_form", "waiting_network",
                                          "waiting_host_key", "waiting_credentials"};
    // The match is exact and case-sensitive, so "Connecting" is not known.
    return std::any_of(std::begin(kValues), std::end(kValues),
                       [&](const char* known) { return value == known; });
}

Status progress(Context& context, const std::string& window, const std::string& operation_id,
                const std::string& value) {
    // This path does not run reap, so an expired operation may still be in the table; the valid
    // test below turns it away.
    auto outcome = context.automation.with([&](Inner& inner) -> Status {
        Operation* operation = find(inner, operation_id);
        if (!operation || operation->window != window || !operation->begun || operation->result ||
            !valid(*operation))
            return fail(kUnavailable);
        // Kept among the arguments, where operation_progress looks when the session itself tells
        // nothing; each report replaces the one before.
        operation->arguments["progress"] = value;
        return {};
    });
    if (!outcome) return fail(manifest::rejections::kCodexBridgeError);
    return std::move(*outcome);
}

bool result_fits(const json& result) {
    // Invalid UTF-8 is replaced instead of making dump throw. The limit applies to this text, so
    // escapes and replacement characters count towards it.
    std::string text = result.dump(-1, ' ', false, json::error_handler_t::replace);
    if (text.size() > kResultLimit) return false;
    // The snapshot has a limit of its own, measured on the raw string before JSON escaping.
    if (result.is_object())
        if (auto it = result.find("snapshot");
            it != result.end() && it->is_string() &&
            it->get_ref<const std::string&>().size() > kSnapshotLimit)
            return false;
    return true;
}

Status complete(Context& context, Vault& vault, const std::string& window,
                const std::string& operation_id, const json& result) {
    if (auto on = enabled(context); !on) return on;
    // Measured before the lock is taken, so serialising a large result does not hold up other work
    // on the operation table.
    if (!result_fits(result)) return fail(kInvalidRequest);
    return locked<Status>(context, [&](Inner& inner) -> Status {
        auto rules = policy(vault);
        if (!rules) return fail(std::move(rules).error());
        Operation* operation = find(inner, operation_id);
        if (!operation || !can_complete(*operation, window, result)) return fail(kUnavailable);
        bool connection = operation->kind == "connect" || operation->kind == "manual";
        // Saves, updates and share-alls keep the window's result as it came, and so does any
        // operation that ends in an error. Only a successful connect or manual operation goes on
        // to create a share.
        if (!connection || (result.is_object() && result.contains("error"))) {
            operation->result = result;
            return {};
        }
        // The policy or the server may have changed since begin, so the right to connect is tested
        // again. A refusal stores no result, and the window may still complete the operation
        // later.
        auto approved = operation_server(inner, *rules, *operation);
        if (!approved) return fail(std::move(approved).error());
        const json& record = **approved;
        if (!operation->session_id) return fail(manifest::rejections::kCodexSessionClosed);
        auto shared = context.backend.with([&](SessionMap& map) -> Status {
            auto it = map.find(*operation->session_id);
            if (it == map.end()) return fail(manifest::rejections::kCodexSessionClosed);
            Active& session = it->second;
            // A manual connection is not compared by server id; a connect operation must have
            // ended at the very server it names.
            bool same_server =
                operation->kind == "manual" || session.server_id == optional_text(record, "id");
            // The session must still belong to this operation and have no grant. share_connections
            // clears operation_id when it shares, so a session shared that way in the meantime is
            // refused here.
            if (session.window != window || !session.connected || session.moving ||
                session.token.is_cancelled() || session.codex.operation_id != operation->id ||
                session.codex.grant || !same_server)
                return fail(manifest::rejections::kCodexSessionClosed);
            auto tab = result.is_object() ? result.find("tab_id") : result.end();
            if (!result.is_object() || tab == result.end() || !tab->is_string() ||
                tab->get_ref<const std::string&>().size() > kTabIdLimit)
                return fail(kInvalidRequest);
            // Makes share-all candidates recorded before this point stale, since standing compares
            // their generation with this counter.
            ++session.codex.share_counter;
            Grant grant;
            grant.share_id = support::new_uuid_v4();
            grant.tab_id = tab->get<std::string>();
            grant.title = share_title(record);
            grant.mode = "control";
            auto snapshot = result.find("snapshot");
            if (snapshot != result.end() && snapshot->is_string())
                grant.snapshot = snapshot->get<std::string>();
            // The revision starts at 1 whether or not the window sent a snapshot.
            grant.snapshot_revision = 1;
            grant.input_allowed = std::make_shared<std::atomic<bool>>(true);
            grant.shared_order = next_share_order();
            // The stored result is built anew instead of copying the window's: the tab id and the
            // snapshot stay with the grant. It needs share_id, so it must come before the grant is
            // moved away. The contains test is required because reading a missing key from a const
            // JSON object is undefined.
            operation->result = json{{"mode", "control"},
                                     {"server_id", record.contains("id") ? record["id"] : json()},
                                     {"share_id", grant.share_id}};
            session.codex.grant = std::move(grant);
            notify_changed(context);
            return {};
        });
        if (!shared) return fail(manifest::rejections::kCodexBridgeError);
        return std::move(*shared);
    });
}

}  // namespace kestrovan::codex::automation
