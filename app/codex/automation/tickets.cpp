// Connection tickets: every connection passes here before it reads credentials and again
// once its session is registered; a connection for an agent operation must be exactly
// the one that was approved, and one approval opens at most one session.
#include "codex/automation/tickets.hpp"
#include "codex/bridge/protocol.hpp"

#include "codex/automation/rules.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/utf8.hpp"

namespace kestrovan::codex::automation {

namespace {

using nlohmann::json;
using support::fail;
using support::Result;
using support::Status;

// Caps the title whether it came from the request or fell back to the host.
constexpr std::size_t kTitleLimit = 256;

// A missing member, or one that is not a boolean, reads as false, so a record without the flag
// matches a request that leaves the option off.
bool flag_of(const json& record, const char* member) {
    auto it = record.find(member);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

// An absent text is written as JSON null, which `optional_text` reads back as none, so a recorded
// form still equals the request it was made from.
json nullable(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

// Writes the members under the same names that `matches_request` reads; a member renamed on one
// side only would make a manual connection fail the check against its own form.
json form_record(const Request& request) {
    return {{"id", nullable(request.saved_server_id)},
            {"name", request.codex_title},
            {"host", request.host},
            {"port", request.port},
            {"username", request.username},
            {"authentication", request.method},
            {"keyPath", request.key_path},
            {"authorizationId", nullable(request.authorization_id)},
            {"wireguardProfileId", nullable(request.wireguard_profile_id)},
            {"workingDirectory", request.working_directory},
            {"startupCommand", request.startup_command},
            {"elevateToRoot", request.elevate_to_root},
            {"sudoUseLoginPassword", request.sudo_use_login_password}};
}

// The operation a connection may use: of this window, connect or manual, begun, unanswered,
// unbound and alive.
bool usable(const Operation& operation, const std::string& window) {
    // Once `register_connection` has set `session_id`, this fails for the operation, so no further
    // ticket is made for an approval already spent.
    return operation.window == window &&
           (operation.kind == "manual" || operation.kind == "connect") && operation.begun &&
           !operation.result && !operation.session_id && valid(operation);
}

}  // namespace

// Without `full`, only what decides where and how to log in is compared: host, port, user,
// authentication, key path and the two profile ids. With `full`, what runs after login must agree
// too, as an approval covers that as well.
bool matches_request(const json& record, const Request& request, bool full) {
    if (!record.is_object()) return false;
    if (text_of(record, "host") != request.host) return false;
    // The port must be a JSON integer: 22 matches a request for port 22, while the text "22", the
    // float 22.0 or a missing member does not.
    auto port = record.find("port");
    if (port == record.end() || !port->is_number_integer() || port->get<std::int64_t>() < 0 ||
        port->get<std::int64_t>() != request.port)
        return false;
    if (text_of(record, "username") != request.username) return false;
    if (text_of(record, "authentication") != request.method) return false;
    if (text_of(record, "keyPath") != request.key_path) return false;
    // Both sides are optional here: a missing or null id in the record equals only an absent id in
    // the request.
    if (optional_text(record, "wireguardProfileId") != request.wireguard_profile_id) return false;
    if (optional_text(record, "authorizationId") != request.authorization_id) return false;
    if (!full) return true;
    if (text_of(record, "workingDirectory") != request.working_directory) return false;
    if (text_of(record, "startupCommand") != request.startup_command) return false;
    if (flag_of(record, "elevateToRoot") != request.elevate_to_root) return false;
    if (flag_of(record, "sudoUseLoginPassword") != request.sudo_use_login_password) return false;
    // Credentials named by the request must belong to the record's own id, so a manual form
    // without a saved server id refuses any `credential_id`.
    if (request.credential_id && optional_text(record, "id") != request.credential_id) return false;
    // A reconnect never passes the full comparison, so it cannot use an operation's approval.
    return !request.reconnecting;
}

// The returned pointer leads into the operation's target or the catalogue held by `inner`, so use
// it only while the automation lock is held and neither is replaced.
Result<const json*> operation_server(const Inner& inner, const Policy& policy,
                                     const Operation& operation) {
    if (!operation.approved || operation.result || !valid(operation))
        return fail(manifest::rejections::kCodexApprovalRequired);
    // A manual operation has no target until `connection_ticket` stores the submitted form. The
    // policy is not consulted for it, since the form is not a catalogue server.
    if (operation.kind == "manual") {
        if (!operation.target) return fail(manifest::rejections::kCodexFormNotSubmitted);
        return &*operation.target;
    }
    auto server_id = optional_text(operation.arguments, "server_id");
    if (!server_id) return fail(kInvalidRequest);
    auto found = server(inner, policy, *server_id);
    if (!found) return fail(std::move(found).error());
    if (auto bootstrap = permitted_bootstrap(inner, policy, **found); !bootstrap)
        return fail(std::move(bootstrap).error());
    // The whole record is compared, so any edit to the bookmark after approval, even of its name,
    // ends the approval. An operation not approved once also needs the server to still connect
    // without asking.
    if (!operation.target || *operation.target != **found ||
        !(operation.once || automatic(policy, **found)))
        return fail(manifest::rejections::kCodexPermissionRevoked);
    return *found;
}

// For a connection without an operation id the ticket carries only the title and the bookmark, and
// the policy is not read. With one, the request must pass every check below before a ticket
// exists.
Result<Ticket> connection_ticket(Context* context, const Vault& vault, const Request& request,
                                 const std::string& window) {
    Ticket ticket;
    std::string title(support::trim_white_space(request.codex_title));
    // A title of white space only is empty after trimming and gives way to the host.
    ticket.title =
        std::string(support::first_characters(title.empty() ? request.host : title, kTitleLimit));
    ticket.operation_id = request.codex_operation_id;
    // Without a context there are no operations to look up, so a request naming one is refused
    // while an ordinary connection goes on.
    if (!context) {
        if (request.codex_operation_id) return fail(manifest::rejections::kCodexDisabled);
        return ticket;
    }
    auto made = context->automation.with([&](Inner& inner) -> Result<Ticket> {
        if (request.saved_server_id && !inner.catalog.servers.empty()) {
            if (const json* bookmark =
                    find_server(inner.catalog.servers, *request.saved_server_id)) {
                // The bookmark is copied even when the request differs from it, but `server_id` is
                // set only when the login details agree. With a bookmark on port 22 and a request
                // for port 2222, the session later gets no bookmark identity.
                ticket.server = *bookmark;
                if (matches_request(*bookmark, request, false))
                    ticket.server_id = *request.saved_server_id;
            }
        }
        if (!request.codex_operation_id) return ticket;
        if (auto on = enabled(*context); !on) return fail(std::move(on).error());
        auto it = inner.operations.find(*request.codex_operation_id);
        if (it == inner.operations.end() || !usable(it->second, window))
            return fail(manifest::rejections::kCodexOperationUnavailable);
        Operation& operation = it->second;
        // The form is stored before `operation_server` runs, because that call reads it back as
        // the target. Approval is tested first so that an unapproved form is never recorded. A
        // second ticket with a different form replaces the target, and the earlier ticket then
        // fails in `register_connection`.
        if (operation.kind == "manual") {
            if (!operation.approved) return fail(manifest::rejections::kCodexApprovalRequired);
            json form = form_record(request);
            ticket.server = form;
            operation.target = std::move(form);
        }
        auto read = policy(vault);
        if (!read) return fail(std::move(read).error());
        auto approved = operation_server(inner, *read, operation);
        if (!approved) return fail(std::move(approved).error());
        const json& record = **approved;
        bool same = matches_request(record, request, true);
        // A connect operation must also name the approved bookmark itself; equal login details
        // under another id are not enough. The presence test keeps two absent ids from counting as
        // a match.
        if (operation.kind == "connect")
            same = same && request.saved_server_id &&
                   optional_text(record, "id") == request.saved_server_id;
        if (!same) return fail(manifest::rejections::kCodexServerChanged);
        // The policy travels with its stamp so that `register_connection` can tell whether another
        // one was stored while the connection was being made.
        ticket.policy = std::move(*read);
        ticket.policy_stamp = inner.policy_stamp;
        return ticket;
    });
    // Only a failure of the guarded call itself becomes the bridge error; a refusal made inside it
    // is passed on unchanged.
    if (!made) return fail(manifest::rejections::kCodexBridgeError);
    return std::move(*made);
}

// Repeats the approval checks, since policy, bookmark and operation may all have changed since the
// ticket was made. The automation lock is taken first and the session map inside it; other code
// needing both must keep that order.
Status register_connection(Context* context, Backend& backend, const Ticket& ticket,
                           const std::string& id, const std::function<Status(SessionMap&)>& also) {
    auto write = [&](Inner* inner) -> Status {
        std::optional<std::string> identity;
        bool once = false;
        if (inner && ticket.operation_id) {
            if (auto on = enabled(*context); !on) return on;
            auto it = inner->operations.find(*ticket.operation_id);
            if (it == inner->operations.end())
                return fail(manifest::rejections::kCodexOperationUnavailable);
            Operation& operation = it->second;
            // A policy stored since the ticket was made decides in place of the ticket's: a
            // change elsewhere leaves the approval standing, one to this server's visibility
            // or asking, or a revoke-all, withdraws it.
            const Policy* rules = ticket.policy ? &*ticket.policy : nullptr;
            if (ticket.policy_stamp != inner->policy_stamp)
                rules = inner->stored_policy ? &*inner->stored_policy : nullptr;
            // There are no rules when the ticket carried no policy, or when the stamp moved and no
            // stored policy is remembered; both count as revoked.
            if (!rules) return fail(manifest::rejections::kCodexPermissionRevoked);
            auto approved = operation_server(*inner, *rules, operation);
            if (!approved) return fail(std::move(approved).error());
            if (!ticket.server || *ticket.server != **approved)
                return fail(manifest::rejections::kCodexServerChanged);
            // Two tickets may have been made for one approval before either session registered.
            // The first to arrive sets `session_id`, and the second is refused here.
            if (operation.result || operation.session_id || !valid(operation))
                return fail(manifest::rejections::kCodexOperationUnavailable);
            // The binding is made before the session is looked up and stays even if that lookup
            // fails, so the approval is spent either way.
            operation.session_id = id;
            once = operation.once;
        }
        // A bookmark edited or removed since the ticket was made leaves the identity empty: the
        // session is still registered, but not as that server.
        if (inner && ticket.server_id) {
            const json* current = find_server(inner->catalog.servers, *ticket.server_id);
            if (current && ticket.server && *current == *ticket.server) identity = ticket.server_id;
        }
        // `also` runs under the same hold of the session map, after the fields are set, so it sees
        // the session complete with title, identity and operation.
        auto outcome = backend.with([&](SessionMap& map) -> Status {
            auto it = map.find(id);
            if (it == map.end()) return fail(manifest::rejections::kCodexSessionClosed);
            Active& session = it->second;
            session.title = ticket.title;
            session.server_id = identity;
            session.codex.approved_once = once;
            session.codex.operation_id = ticket.operation_id;
            return also ? also(map) : Status{};
        });
        if (!outcome) return fail(manifest::rejections::kCodexBridgeError);
        return std::move(*outcome);
    };
    // Without the automation state the session still gets its title, but no server identity and no
    // approval.
    if (!context) return write(nullptr);
    auto outcome = context->automation.with([&](Inner& inner) { return write(&inner); });
    if (!outcome) return fail(manifest::rejections::kCodexBridgeError);
    return std::move(*outcome);
}

}  // namespace kestrovan::codex::automation
