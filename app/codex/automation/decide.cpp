// The user's answer to a connection or share-all request.
#include "codex/automation/commands.hpp"
#include "codex/automation/rules.hpp"
#include "codex/bridge/protocol.hpp"
#include "core/restarting.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/uuid.hpp"

namespace kestrovan::codex::automation {

namespace {

using nlohmann::json;
using support::fail;
using support::Result;
using support::Status;

// Whether the candidate still names the same live session in the same share state.
Active* standing(SessionMap& map, const json& candidate) {
    // A candidate is JSON recorded when the request was made, so its members are read again here.
    // A missing or ill-typed one gives null rather than an error, and share_connections then skips
    // that entry instead of failing the whole request.
    if (!candidate.is_object()) return nullptr;
    auto id = optional_text(candidate, "session_id");
    auto owner = optional_text(candidate, "owner");
    auto generation = candidate.find("generation");
    if (!id || !owner || generation == candidate.end() || !generation->is_number_unsigned())
        return nullptr;
    auto it = map.find(*id);
    if (it == map.end()) return nullptr;
    Active& session = it->second;
    // The recorded generation must equal the current share counter, which goes up with each new
    // grant. A candidate recorded at 4 is refused once a share has raised the counter to 5.
    if (!session.connected || session.moving || session.token.is_cancelled() ||
        session.window != *owner || session.codex.share_counter != generation->get<std::uint64_t>())
        return nullptr;
    // Points into the map, so it may be used only while the caller holds the registry.
    return &session;
}

Status approve_connection(Context& context, Vault& vault, Inner& inner, Operation& operation,
                          const std::string& decision) {
    if (decision != "once" && decision != "always") return fail(kInvalidRequest);
    auto rules = policy(vault);
    if (!rules) return fail(std::move(rules).error());
    auto server_id = optional_text(operation.arguments, "server_id");
    if (!server_id) return fail(kInvalidRequest);
    auto found = server(inner, *rules, *server_id);
    if (!found) return fail(std::move(found).error());
    // The server is looked up afresh and compared as a whole JSON value with the entry recorded in
    // the operation, so an approval cannot carry over to an entry edited in between.
    if (!operation.target || *operation.target != **found)
        return fail(manifest::rejections::kCodexServerChanged);
    // The policy is stored before the operation is marked approved. If storing fails, the
    // operation stays undecided and the user can answer again.
    if (decision == "always") {
        auto id = optional_text(**found, "id");
        if (!id) return fail(kInvalidRequest);
        Policy next = std::move(*rules);
        next.server_ask[*id] = false;
        if (auto stored = store_policy(vault, inner, next); !stored) return stored;
    }
    operation.approved = true;
    operation.once = decision == "once";
    notify_changed(context);
    return {};
}

}  // namespace

Result<json> share_connections(SessionMap& map, const json& candidates, const std::string& mode) {
    if (mode != "control" && mode != "view") return fail(kInvalidRequest);
    json shares = json::array();
    for (const auto& candidate : candidates) {
        Active* session = standing(map, candidate);
        if (!session) continue;
        Session& agent = session->codex;
        if (!agent.grant) {
            // Raising the counter also settles duplicates: two entries for one unshared session,
            // both at generation 4, give one share, because the second no longer matches 5.
            ++agent.share_counter;
            // complete accepts only a session still bound to its operation, so clearing the id
            // stops an unfinished connection from adding a second share.
            agent.operation_id.reset();
            Grant grant;
            grant.share_id = support::new_uuid_v4();
            grant.title = session->title;
            grant.mode = mode;
            grant.input_allowed = std::make_shared<std::atomic<bool>>(true);
            grant.shared_order = next_share_order();
            agent.grant = std::move(grant);
        }
        // A session that was already shared is reported with its existing mode, which may differ
        // from the one asked for.
        const Grant& grant = *agent.grant;
        shares.push_back({{"share_id", grant.share_id},
                          {"title", grant.title},
                          {"mode", grant.mode},
                          {"paused", grant.paused}});
    }
    // Each candidate adds at most one share, so this cannot wrap: five candidates with two gone
    // give three shares and 2 skipped.
    std::size_t skipped = candidates.size() - shares.size();
    return json{{"shares", std::move(shares)}, {"skipped", skipped}};
}

Status decide(Context& context, Vault& vault, const std::string& window,
              const std::string& operation_id, const std::string& decision) {
    if (auto on = enabled(context); !on) return on;
    if (lifecycle::RESTARTING.load()) return fail(manifest::rejections::kUpdateBusy);
    auto outcome = context.automation.with([&](Inner& inner) -> Status {
        // Expired operations are dropped before the lookup, so a late answer finds nothing to
        // decide.
        reap(inner, context.backend);
        auto it = inner.operations.find(operation_id);
        if (it == inner.operations.end())
            return fail(manifest::rejections::kCodexOperationUnavailable);
        Operation& operation = it->second;
        if (operation.window != window || operation.begun || operation.result ||
            operation.approved || (operation.kind != "connect" && operation.kind != "share_all"))
            return fail(manifest::rejections::kCodexOperationUnavailable);
        if (decision == "deny") {
            // The denial is stored as the result, which settles the operation: begin and complete
            // both refuse one that has a result.
            operation.result = json{{"error", manifest::rejections::kCodexUserDenied}};
            return {};
        }
        if (operation.kind == "connect")
            return approve_connection(context, vault, inner, operation, decision);
        if (!operation.target || !operation.target->is_array()) return fail(kInvalidRequest);
        // The registry is taken inside the automation lock, the same order as in reap, complete
        // and cancel_pending. Reversing it in one place could deadlock.
        auto shared = context.backend.with([&](SessionMap& map) -> Status {
            auto result = share_connections(map, *operation.target, decision);
            if (!result) return fail(std::move(result).error());
            // Sharing finishes here, so begun and result are set together and pending no longer
            // lists the operation.
            operation.begun = true;
            operation.result = std::move(*result);
            notify_changed(context);
            return {};
        });
        // This failure means the registry could not be used; the step's own refusal is the inner
        // status returned below.
        if (!shared) return fail(manifest::rejections::kCodexBridgeError);
        return std::move(*shared);
    });
    if (!outcome) return fail(manifest::rejections::kCodexBridgeError);
    return std::move(*outcome);
}

}  // namespace kestrovan::codex::automation
