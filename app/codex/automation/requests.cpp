// The five tools that become an operation: their limits, what they record for the window
// that carries them out, and the announcement to that one window.
#include <algorithm>
#include <cctype>

#include "codex/automation/rules.hpp"
#include "codex/automation/tools.hpp"
#include "codex/bridge/protocol.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/uuid.hpp"

namespace kestrovan::codex::automation {

namespace {

using nlohmann::json;
using support::fail;
using support::Result;
using support::Status;

// Name and description are measured in UTF-16 units, the command in UTF-8 bytes.
constexpr std::size_t kNameLimit = 120;
constexpr std::size_t kDescriptionLimit = 2000;
constexpr std::size_t kCommandBytes = 65536;

// The proposed texts land in the window's command library, whose limits count UTF-16 code
// units; counted the same way here, a text the library would refuse is refused at once
// instead of failing the operation later. A character beyond the Basic Multilingual Plane
// (a four-byte UTF-8 sequence) takes two units.
std::size_t utf16_units(const std::string& text) {
    std::size_t units = 0;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // Bytes of the form 10xxxxxx continue a character and add nothing. The seven bytes 61, C3
        // A9, F0 9F 98 80 count as 1 + 1 + 2 = 4 units.
        if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// Counts only operations that `waiting` picks out, unlike `table_size`, which counts the whole
// table.
Status approval_queue(const Inner& inner) {
    auto count = std::count_if(inner.operations.begin(), inner.operations.end(),
                               [](const auto& entry) { return waiting(entry.second); });
    if (static_cast<std::size_t>(count) >= kWaitingLimit)
        return fail(manifest::rejections::kCodexApprovalBusy);
    return {};
}

// Finished operations count as well for as long as they remain in the table.
Status table_size(const Inner& inner) {
    if (inner.operations.size() >= kOperationLimit)
        return fail(manifest::rejections::kCodexOperationsBusy);
    return {};
}

// The restriction to approved commands outranks the permission to save: with both switched on,
// saving is refused. The caller supplies the refusal, since saving and updating report it
// differently.
Status may_save(const Policy& policy, const char* refusal) {
    if (!policy.save_commands || policy.command_only) return fail(refusal);
    return {};
}

// A missing name or description passes, as does one that is not text; `save_command` asks for a
// name itself. A missing command reads as empty text, which is blank and so refused.
Status text_checks(const json& arguments) {
    if (auto name = optional_text(arguments, "name"); name && utf16_units(*name) > kNameLimit)
        return fail(kInvalidRequest);
    if (auto description = optional_text(arguments, "description");
        description && utf16_units(*description) > kDescriptionLimit)
        return fail(kInvalidRequest);
    std::string command = text_of(arguments, "command");
    // Exactly 65536 bytes still pass. A NUL is refused anywhere in the text, not just at its end.
    if (command.size() > kCommandBytes || blank(command) || command.find('\0') != std::string::npos)
        return fail(kInvalidRequest);
    return {};
}

// Builds the text shown for a server. A port that is missing, negative or not an integer becomes
// 22, so user "ops" on host "db1" without a port gives "ops@db1:22".
std::string address(const json& server) {
    std::string port = "22";
    // The library tells unsigned from signed integers by how the value was stored, so a
    // non-negative signed port needs the second branch.
    if (auto it = server.find("port"); it != server.end() && it->is_number_unsigned())
        port = std::to_string(it->get<std::uint64_t>());
    else if (it != server.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0)
        port = std::to_string(it->get<std::int64_t>());
    return text_of(server, "username") + "@" + text_of(server, "host") + ":" + port;
}

// Copies the member with whatever type it has, where `text_of` would turn anything but text into
// an empty string.
json stored_or_null(const json& record, const char* name) {
    auto it = record.find(name);
    return it == record.end() ? json(nullptr) : *it;
}

// The window that carries new operations out: the remembered one while it is open, else
// the first open label, which is then remembered.
Result<std::string> operations_window(Context& context, Inner& inner) {
    // Without a `window_exists` hook the remembered label cannot be confirmed, and the choice
    // falls through to the list.
    const std::string& current = inner.operations_window;
    if (!current.empty() && context.host.window_exists && context.host.window_exists(current))
        return current;
    std::vector<std::string> labels =
        context.host.window_labels ? context.host.window_labels() : std::vector<std::string>{};
    if (labels.empty()) return fail(manifest::rejections::kCodexLibraryNotReady);
    // Sorting makes the choice independent of the order in which the host lists its windows.
    std::sort(labels.begin(), labels.end());
    inner.operations_window = labels.front();
    return labels.front();
}

// Shared last step of the five tools: it fills in id, window and creation time, enters the
// operation in the table and announces it. It checks no limits or permissions, so callers must
// have done that first.
Result<json> make(Context& context, Inner& inner, Operation operation) {
    auto window = operations_window(context, inner);
    if (!window) return fail(std::move(window).error());
    operation.id = support::new_uuid_v4();
    operation.window = *window;
    operation.created = Clock::now();
    // Copied because the operation, with its id, is moved into the table before the id is used
    // again.
    std::string id = operation.id;
    // Connecting, sharing and the manual form bring the window forward; saving and updating a
    // command leave it where it is.
    bool raise =
        operation.kind == "manual" || operation.kind == "connect" || operation.kind == "share_all";
    // The entry has to be in the table before the event goes out, because the event carries no id
    // and the window must be able to find the operation.
    inner.operations.emplace(id, std::move(operation));
    if (raise && context.host.window_exists && context.host.window_exists(*window) &&
        context.host.raise)
        context.host.raise(*window);
    if (!context.host.emit_to || !context.host.emit_to(*window, manifest::events::kCodexOperation))
        return fail(manifest::rejections::kCodexWindowClosed);
    return json{{"operation_id", id}, {"status", "pending"}};
}

}  // namespace

// Refusals that need no look at the library come first. An unknown server and one the policy hides
// get the same answer from `server`, so the agent cannot tell them apart.
Result<json> connect_server(Context& context, Inner& inner, const Policy& policy,
                            const json& arguments) {
    std::string server_id = text_of(arguments, "server_id");
    if (auto queue = approval_queue(inner); !queue) return fail(std::move(queue).error());
    // One unfinished connection per server. An operation that has its result no longer blocks a
    // new request for the same id.
    for (const auto& [id, operation] : inner.operations)
        if (operation.kind == "connect" && !operation.result &&
            optional_text(operation.arguments, "server_id") == server_id)
            return fail(manifest::advised::kCodexConnectionPending);
    if (auto size = table_size(inner); !size) return fail(std::move(size).error());
    auto found = server(inner, policy, server_id);
    if (!found) return fail(std::move(found).error());
    const json& entry = **found;
    // Checked before the operation exists, since connecting would run the server's startup
    // command, which has to be approved under the restriction too.
    if (auto bootstrap = permitted_bootstrap(inner, policy, entry); !bootstrap)
        return fail(std::move(bootstrap).error());
    Operation operation;
    operation.kind = "connect";
    operation.arguments = arguments;
    // Set after the agent's arguments are copied, so values it sent under these names are
    // overwritten by those of the saved server.
    operation.arguments["title"] = stored_or_null(entry, "name");
    operation.arguments["host"] = stored_or_null(entry, "host");
    operation.arguments["address"] = address(entry);
    // A copy of the record as it is now; a catalogue published later does not alter it.
    operation.target = entry;
    // Approved from the start only if the policy says outright not to ask for this server.
    operation.approved = automatic(policy, entry);
    return make(context, inner, std::move(operation));
}

// Only one request to share everything may be open at a time. The tabs are fixed when the request
// is made, so one that connects afterwards is not part of it.
Result<json> share_all_connections(Context& context, Inner& inner) {
    if (auto queue = approval_queue(inner); !queue) return fail(std::move(queue).error());
    if (auto size = table_size(inner); !size) return fail(std::move(size).error());
    for (const auto& [id, operation] : inner.operations)
        if (operation.kind == "share_all" && !operation.result)
            return fail(manifest::rejections::kCodexSharingPending);
    auto listed = context.backend.with([&](SessionMap& map) {
        std::vector<std::pair<std::string, const Active*>> candidates;
        // Leaves out tabs that are moving, cancelled or without an open window.
        for (const auto& [id, session] : map)
            if (session.connected && !session.moving && !session.token.is_cancelled() &&
                context.host.window_exists && context.host.window_exists(session.window))
                candidates.emplace_back(id, &session);
        // The map's order is not relied on. Titles and targets are then filled in one loop, so
        // entry n of one belongs to entry n of the other.
        std::sort(candidates.begin(), candidates.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        // Built while the registry is held, because the candidates point into its sessions.
        json titles = json::array();
        json target = json::array();
        for (const auto& [id, session] : candidates) {
            titles.push_back(session->title);
            // Records owner and share counter as they stood at the time of the request, next to
            // the session id.
            target.push_back({{"session_id", id},
                              {"owner", session->window},
                              {"generation", session->codex.share_counter}});
        }
        return std::make_pair(std::move(titles), std::move(target));
    });
    if (!listed) return fail(manifest::rejections::kCodexBridgeError);
    if (listed->second.empty()) return fail(manifest::rejections::kCodexNoConnectedTabs);
    Operation operation;
    operation.kind = "share_all";
    operation.arguments = {{"titles", std::move(listed->first)}};
    operation.target = std::move(listed->second);
    return make(context, inner, std::move(operation));
}

Result<json> save_command(Context& context, Inner& inner, const Policy& policy,
                          const json& arguments) {
    if (auto size = table_size(inner); !size) return fail(std::move(size).error());
    if (auto allowed = may_save(policy, manifest::advised::kCodexSaveNotPermitted); !allowed)
        return fail(std::move(allowed).error());
    // A new command needs a name, which `text_checks` alone would not insist on.
    if (blank(text_of(arguments, "name"))) return fail(kInvalidRequest);
    if (auto checked = text_checks(arguments); !checked) return fail(std::move(checked).error());
    Operation operation;
    operation.kind = "save";
    operation.arguments = arguments;
    operation.approved = true;
    return make(context, inner, std::move(operation));
}

// The agent must send back the revision it read. If the command changed in a later catalogue,
// `next_revisions` gave it a new one, and the outdated edit is refused instead of overwriting the
// newer text.
Result<json> update_command(Context& context, Inner& inner, const Policy& policy,
                            const json& arguments) {
    if (auto size = table_size(inner); !size) return fail(std::move(size).error());
    if (auto allowed = may_save(policy, manifest::rejections::kCodexSaveNotPermitted); !allowed)
        return fail(std::move(allowed).error());
    auto command = command_in_scope(inner, policy, optional_text(arguments, "server_id"),
                                    text_of(arguments, "command_id"));
    if (!command) return fail(std::move(command).error());
    auto revision = inner.revisions.find((*command)->id);
    if (revision == inner.revisions.end() || revision->second != text_of(arguments, "revision"))
        return fail("codex-command-conflict: Read the command again before editing.");
    if (auto checked = text_checks(arguments); !checked) return fail(std::move(checked).error());
    Operation operation;
    operation.kind = "update";
    operation.arguments = arguments;
    // Keeps the command as it was when the edit was accepted, replacing any "expected" the agent
    // sent.
    operation.arguments["expected"] = snapshot(**command);
    operation.approved = true;
    return make(context, inner, std::move(operation));
}

// Takes neither arguments nor policy, as it names no server. It is approved at once, yet still
// refused while the approval queue is full.
Result<json> open_connection_form(Context& context, Inner& inner) {
    if (auto queue = approval_queue(inner); !queue) return fail(std::move(queue).error());
    if (auto size = table_size(inner); !size) return fail(std::move(size).error());
    Operation operation;
    operation.kind = "manual";
    operation.approved = true;
    operation.once = true;
    return make(context, inner, std::move(operation));
}

}  // namespace kestrovan::codex::automation
