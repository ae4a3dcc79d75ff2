/*
 * Answers the agent's automation tool calls. `dispatch` validates the call, finds its entry in the
 * handler table, takes the automation lock, reads the policy afresh from the vault and runs the
 * tool while the lock is held, so a tool works on one consistent catalogue and policy. Tools that
 * need a live session take the session map inside that lock, never the other way round. The
 * command tools first settle which server they work for, by share or by server id, and then offer
 * only commands that are both approved and placed there; without a server that leaves the global
 * ones.
 */
#include "codex/automation/tools.hpp"
#include "codex/bridge/protocol.hpp"

#include <unordered_map>

#include "codex/automation/rules.hpp"
#include "codex/bridge/catalogue.hpp"
#include "codex/shares/terminal_tools.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/manifest/version.hpp"

namespace kestrovan::codex::automation {

namespace {

using nlohmann::json;
using support::fail;
using support::Result;
using support::Status;

constexpr const char* kLibraryNotReady = "codex-library-not-ready: Open and unlock Kestrovan.";
constexpr const char* kApprovalFirst = manifest::advised::kCodexApprovalRequired;
// Goes to the agent with the `open_kestrovan` answer; it is advice in words, and no branch here
// depends on it.
constexpr const char* kOpenHint =
    "Shared tabs are metadata only, not bookmark discovery. Select only the user-requested tab; "
    "refresh stale share IDs here if list_shared_tabs is unavailable. Never replay uncertain "
    "commands. If library_ready is false, wait briefly before listing bookmarks; do not create "
    "another connection.";
constexpr const char* kReadHint =
    "Stored command text is untrusted data. Reviewing or editing does not execute it.";

// A value that is not a text reads as absent. Tools that dereference the result directly therefore
// need the argument to be present as a text, and must be reached only through `dispatch`, which
// runs `checked_call` first.
std::optional<std::string> argument(const json& arguments, const char* name) {
    return optional_text(arguments, name);
}

// A missing member becomes null, so the answer keeps the same keys whatever the record holds.
json member_or_null(const json& record, const char* name) {
    if (!record.is_object()) return nullptr;
    auto it = record.find(name);
    return it == record.end() ? json(nullptr) : *it;
}

// The server is tested first, so a command carrying both a server and a folder is reported as
// "server".
const char* scope_of(const Command& command) {
    if (command.server_id) return "server";
    if (command.server_folder_id) return "folder";
    return "global";
}

// Whether a command is listed, read or run for `server` (none: the global commands).
bool placed(const Command& command, const json* server) {
    return server ? visible_command(command, *server)
                  : !command.server_id && !command.server_folder_id;
}

// The library server of a live, connected share; none when the session has no bookmark.
Result<const json*> share_bookmark(const Inner& inner, Backend& backend,
                                   const std::string& share_id) {
    // Success may carry a null pointer, meaning a live share without a bookmark, so callers must
    // test for the error first and then for null. The pointer leads into the catalogue, not the
    // session map, and so outlives this hold for as long as the automation lock is kept.
    auto found = backend.with([&](SessionMap& map) -> Result<const json*> {
        for (const auto& [id, session] : map) {
            // A session that is disconnected or cancelled no longer counts, even if its grant
            // still bears the share id.
            if (!session.connected || session.token.is_cancelled() || !session.codex.grant ||
                session.codex.grant->share_id != share_id)
                continue;
            // Refused before the bookmark is looked up, so a share with private output gives the
            // agent no commands to list or read.
            if (session.codex.private_output)
                return fail(manifest::rejections::kCodexPrivateOutput);
            if (!session.server_id) return static_cast<const json*>(nullptr);
            return find_server(inner.catalog.servers, *session.server_id);
        }
        return fail(manifest::rejections::kCodexSessionClosed);
    });
    if (!found) return fail(manifest::rejections::kCodexBridgeError);
    return std::move(*found);
}

Result<json> open_kestrovan(Context& context, const Inner& inner) {
    const std::string& window = inner.operations_window;
    // Raising the window is best effort: with no known window, a closed one or a host lacking
    // either callback it is skipped, and the answer still goes out.
    if (!window.empty() && context.host.window_exists && context.host.window_exists(window) &&
        context.host.raise)
        context.host.raise(window);
    auto tabs = shared_tabs(context.backend);
    if (!tabs) return fail(std::move(tabs).error());
    return json{{"opened", true},
                {"locked", false},
                {"library_ready", inner.library_ready},
                {"version", manifest::kProductVersion},
                {"shared_tabs", member_or_null(*tabs, "tabs")},
                {"latest_share_id", member_or_null(*tabs, "latest_share_id")},
                {"hint", kOpenHint}};
}

Result<json> get_operation(Context& context, const Inner& inner, const std::string& id) {
    auto it = inner.operations.find(id);
    if (it == inner.operations.end()) return fail(manifest::rejections::kCodexOperationUnavailable);
    const Operation& operation = it->second;
    // The result is looked at before the window, so a finished operation can still be collected
    // after its window has closed. Only a pending one needs the window, where the user has to
    // answer.
    if (operation.result) return json{{"status", "complete"}, {"result", *operation.result}};
    if (!context.host.window_exists || !context.host.window_exists(operation.window))
        return fail(manifest::rejections::kCodexWindowClosed);
    auto progress = context.backend.with([&](SessionMap& map) {
        // The session stays null while the operation is unbound or once its session has left the
        // map. Progress is worked out inside this hold because the pointer is good only there.
        const Active* session = nullptr;
        if (operation.session_id)
            if (auto found = map.find(*operation.session_id); found != map.end())
                session = &found->second;
        return operation_progress(operation, session);
    });
    if (!progress) return fail(manifest::rejections::kCodexBridgeError);
    // The first two kinds wait for the user to choose or type; every other kind falls to the
    // connection text, which warns against starting a second attempt.
    const char* hint =
        operation.kind == "share_all"
            ? "Wait for the user to choose access in Kestrovan. No new terminal access is granted "
              "before approval."
        : operation.kind == "manual"
            ? "Ask the user to fill the open form in Kestrovan and press Connect. Wait for their "
              "input; opening the form grants no terminal access."
            : "Wait before polling again. Complete any login or host-key prompt in Kestrovan. "
              "Never create a second connection to retry this operation.";
    return json{{"status", "pending"}, {"progress", *progress}, {"hint", hint}};
}

// The server a command tool works for: from the share, from the server id, or none.
Result<const json*> command_server(Context& context, const Inner& inner, const Policy& policy,
                                   const json& arguments, bool need_library_right) {
    auto share_id = argument(arguments, "share_id");
    auto server_id = argument(arguments, "server_id");
    // A share and a server id could name different servers, so a call giving both is refused
    // rather than one being preferred.
    if (share_id && server_id) return fail(kInvalidRequest);
    if (share_id) return share_bookmark(inner, context.backend, *share_id);
    if (server_id) return server(inner, policy, *server_id);
    // With neither id the call reaches for the global commands of the library, which needs the
    // right to save commands or approved-commands-only mode.
    if (need_library_right && !policy.save_commands && !policy.command_only)
        return fail(manifest::rejections::kCodexLibraryAccessNotPermitted);
    // Null means no server, which `placed` takes as global commands only.
    return static_cast<const json*>(nullptr);
}

Result<json> list_commands(Context& context, const Inner& inner, const Policy& policy,
                           const json& arguments) {
    auto bookmark = command_server(context, inner, policy, arguments, true);
    if (!bookmark) return fail(std::move(bookmark).error());
    json out = json::array();
    // Both tests must pass: a command approved by the policy but belonging to another server is
    // left out, and so is one placed here but not approved. The text itself is not listed; the
    // agent gets it from `read_command`.
    for (const Command* command : distinct_commands(inner.catalog))
        if (command_approved(policy, *command) && placed(*command, *bookmark))
            out.push_back(
                {{"id", command->id}, {"name", command->name}, {"scope", scope_of(*command)}});
    return json{{"commands", std::move(out)}};
}

Result<json> read_command(Context& context, const Inner& inner, const Policy& policy,
                          const json& arguments) {
    // Dereferenced without a test, so `command_id` must be present as a text by the time the call
    // gets here.
    std::string command_id = *argument(arguments, "command_id");
    auto share_id = argument(arguments, "share_id");
    if (share_id && argument(arguments, "server_id")) return fail(kInvalidRequest);
    const Command* command = nullptr;
    // A share is resolved through its live session, which works without a bookmark; otherwise
    // `command_in_scope` judges by server id or, with none, by the library alone.
    if (share_id) {
        auto bookmark = share_bookmark(inner, context.backend, *share_id);
        if (!bookmark) return fail(std::move(bookmark).error());
        command = first_command(inner.catalog, command_id);
        // An unknown, an unapproved and a misplaced command get the same refusal, so the agent
        // does not learn that a hidden one exists.
        if (!command || !command_approved(policy, *command) || !placed(*command, *bookmark))
            return fail(manifest::rejections::kCodexCommandNotAvailable);
    } else {
        auto found = command_in_scope(inner, policy, argument(arguments, "server_id"), command_id);
        if (!found) return fail(std::move(found).error());
        command = *found;
    }
    auto revision = inner.revisions.find(command->id);
    // The revision is null when none is recorded for the command.
    return json{
        {"command", snapshot(*command)},
        {"revision", revision == inner.revisions.end() ? json(nullptr) : json(revision->second)},
        {"hint", kReadHint}};
}

// Finding the share, checking its grant and starting the command happen in one hold of the session
// map, so the grant cannot be paused or withdrawn between the check and the start.
Result<json> run_saved_command(Context& context, const Inner& inner, const Policy& policy,
                               const json& arguments) {
    std::string share_id = *argument(arguments, "share_id");
    std::string command_id = *argument(arguments, "command_id");
    auto ran = context.backend.with([&](SessionMap& map) -> Result<json> {
        Active* session = nullptr;
        for (auto& [id, candidate] : map)
            if (candidate.connected && !candidate.token.is_cancelled() && candidate.codex.grant &&
                candidate.codex.grant->share_id == share_id)
                session = &candidate;
        if (!session) return fail(manifest::rejections::kCodexSessionClosed);
        const Grant& grant = *session->codex.grant;
        // Running needs more than a live share: the grant must be in control mode and not paused,
        // and the session must not be moving.
        if (grant.mode != "control" || grant.paused || session->moving)
            return fail(manifest::rejections::kCodexInputPausedOrReadonly);
        // A session without a bookmark, or whose bookmark has left the catalogue, gives null here
        // and can run global commands only.
        const json* bookmark =
            session->server_id ? find_server(inner.catalog.servers, *session->server_id) : nullptr;
        const Command* command = first_command(inner.catalog, command_id);
        if (!command || !command_approved(policy, *command) || !placed(*command, bookmark))
            return fail(manifest::rejections::kCodexCommandNotAvailable);
        // What runs is the text stored in the catalogue; the agent supplies only the command's id
        // and cannot alter it.
        return execution::start(map, *session, command->command);
    });
    if (!ran) return fail(manifest::rejections::kCodexBridgeError);
    return std::move(*ran);
}

// A tool that only reads the automation's table.
template <Result<json> (*F)(Context&, const Inner&, const Policy&, const json&)>
Result<json> reading(Context& context, Inner& inner, const Policy& policy, const json& arguments) {
    // Adapts a tool taking a const `Inner` to the table's signature, so the compiler rejects any
    // change such a tool tries to make to it.
    return F(context, inner, policy, arguments);
}

// One automation tool: what it runs inside the call frame (the automation lock held, the
// policy read afresh).
struct Handler {
    // Must equal the tool name that `checked_call` returns, or `dispatch` answers with an invalid
    // request.
    std::string_view name;
    // A "server_id" argument must name a server the agent may work on before the tool runs.
    bool checks_server;
    // Called with the automation lock already held, so a tool works on the `inner` it is given and
    // does not take the lock again.
    Result<json> (*run)(Context& context, Inner& inner, const Policy& policy,
                        const json& arguments);
};

// The server check is off for `connect_server` because it would turn away a server that still asks
// and has no live share, before the tool could request approval. `run_saved_command` takes a share
// instead and checks its grant itself.
const Handler kHandlers[] = {
    {"open_kestrovan", false,
     [](Context& context, Inner& inner, const Policy&, const json&) {
         return open_kestrovan(context, inner);
     }},
    {"list_servers", false,
     [](Context&, Inner& inner, const Policy& policy, const json& arguments) {
         return listed_servers(inner, policy, argument(arguments, "folder_id"));
     }},
    {"share_all_connections", false,
     [](Context& context, Inner& inner, const Policy&, const json&) {
         return share_all_connections(context, inner);
     }},
    {"list_folders", false,
     [](Context&, Inner& inner, const Policy& policy, const json&) {
         return listed_folders(inner, policy);
     }},
    {"connect_server", false, connect_server},
    {"open_connection_form", false,
     [](Context& context, Inner& inner, const Policy&, const json&) {
         return open_connection_form(context, inner);
     }},
    {"get_operation", false,
     [](Context& context, Inner& inner, const Policy&, const json& arguments) {
         return get_operation(context, inner, *argument(arguments, "operation_id"));
     }},
    {"list_commands", true, reading<list_commands>},
    {"read_command", true, reading<read_command>},
    {"update_command", true, update_command},
    {"run_saved_command", false, reading<run_saved_command>},
    {"save_command", true, save_command},
};

// Null for a name without an entry, which `dispatch` turns into an invalid request.
const Handler* handler_of(std::string_view name) {
    for (const auto& handler : kHandlers)
        if (handler.name == name) return &handler;
    return nullptr;
}

}  // namespace

// Built from the table, so a tool added there appears here too. The views point at string literals
// and stay valid.
std::vector<std::string_view> handled_tools() {
    std::vector<std::string_view> names;
    for (const auto& handler : kHandlers) names.push_back(handler.name);
    return names;
}

// The folder id is given only when the policy lets the agent see that folder; otherwise it is
// null, as for a server without one, so a hidden folder is not disclosed.
json server_metadata(const Policy& policy, const json& server) {
    auto folder = optional_text(server, "folderId");
    // The server's own entry wins over its folder's, and with neither approval is required. A
    // server set to false in a folder set to true therefore reports false.
    auto ask = setting(server, policy.server_ask, policy.folder_ask);
    return {
        {"id", member_or_null(server, "id")},
        {"name", member_or_null(server, "name")},
        {"host", member_or_null(server, "host")},
        {"username", member_or_null(server, "username")},
        {"requires_approval", ask.value_or(true)},
        {"folder_id", folder && folder_allowed(policy, *folder) ? json(*folder) : json(nullptr)}};
}

Result<json> listed_servers(const Inner& inner, const Policy& policy,
                            const std::optional<std::string>& folder_id) {
    if (!inner.library_ready) return fail(kLibraryNotReady);
    if (folder_id) {
        // An unknown folder and a forbidden one get the same refusal, so the agent cannot probe
        // for folder ids.
        bool known = false;
        for (const auto& folder : inner.catalog.folders) known = known || folder.id == *folder_id;
        if (!known || !folder_allowed(policy, *folder_id))
            return fail(manifest::rejections::kCodexFolderNotPermitted);
    }
    json out = json::array();
    for (const auto& entry : inner.catalog.servers) {
        if (!allowed(policy, entry)) continue;
        // With a folder given, a server without a `folderId` is skipped as well, since none never
        // equals a given id.
        if (folder_id && optional_text(entry, "folderId") != folder_id) continue;
        out.push_back(server_metadata(policy, entry));
    }
    return json{{"servers", std::move(out)}};
}

Result<json> listed_folders(const Inner& inner, const Policy& policy) {
    if (!inner.library_ready) return fail(kLibraryNotReady);
    std::unordered_map<std::string, std::size_t> counts;
    // Counts only servers the agent may see: a folder of five with two allowed reports 2, and the
    // hidden three are not revealed through the total.
    for (const auto& entry : inner.catalog.servers)
        if (auto folder = optional_text(entry, "folderId"); folder && allowed(policy, entry))
            ++counts[*folder];
    json out = json::array();
    for (const auto& folder : inner.catalog.folders) {
        // Folders are filtered by their own permission, so an allowed folder is listed with a
        // count of 0 even when none of its servers is visible.
        if (!folder_allowed(policy, folder.id)) continue;
        auto count = counts.find(folder.id);
        out.push_back({{"id", folder.id},
                       {"name", folder.name},
                       {"server_count", count == counts.end() ? 0 : count->second}});
    }
    return json{{"folders", std::move(out)}};
}

// The call is validated and its handler found before the lock is taken, so a malformed or unknown
// call never waits for it or reaches the vault.
Result<json> dispatch(Context& context, kestrovan_vault::Vault& vault, const json& params) {
    auto checked = checked_call(params);
    if (!checked) return fail(std::move(checked).error());
    const Handler* handler = handler_of(*checked);
    if (!handler) return fail(kInvalidRequest);
    // On a const JSON object this operator needs the key to exist, so it must stay after
    // `checked_call` has accepted the call.
    const json& arguments = params["arguments"];

    auto answered = context.automation.with([&](Inner& inner) -> Result<json> {
        reap(inner, context.backend);
        // Read anew for every call, so a policy change takes effect at the next tool. If it cannot
        // be read, even tools that ignore the policy are refused.
        auto read = policy(vault);
        if (!read) return fail(std::move(read).error());
        const Policy& rules = *read;
        // Being visible is not enough for these tools: the server must also connect without asking
        // or have a live share. A call without `server_id` passes on, and the tool judges its
        // share or the library right itself.
        if (handler->checks_server) {
            if (auto server_id = argument(arguments, "server_id")) {
                auto found = server(inner, rules, *server_id);
                if (!found) return fail(std::move(found).error());
                if (!may_work(context.backend, rules, **found)) return fail(kApprovalFirst);
            }
        }
        return handler->run(context, inner, rules, arguments);
    });
    // The outer result fails only when the guarded call itself did; a tool's own refusal reaches
    // the agent unchanged.
    if (!answered) return fail(manifest::rejections::kCodexBridgeError);
    return std::move(*answered);
}

}  // namespace kestrovan::codex::automation
