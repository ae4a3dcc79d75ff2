// The operation table's routines: lifetime, clean-up, cancellation, the window's right to
// finish an operation and the progress the agent is told.
#include <algorithm>

#include "codex/automation/operations.hpp"
#include "codex/bridge/integration.hpp"
#include "kestrovan/manifest/contract.hpp"

namespace kestrovan::codex::automation {

using nlohmann::json;

bool valid(const Operation& operation, Clock::time_point now) {
    // The cast drops fractions: an age of 179.9 s counts as 179 and is still valid, while exactly
    // 180 s is expired. The steady clock keeps changes of the system time out of it.
    return std::chrono::duration_cast<std::chrono::seconds>(now - operation.created) <
           kOperationLife;
}

json to_json(const Operation& operation) {
    // The window, the bound session, the target and the once mark are left out. A null result
    // means the operation is not settled.
    return {{"id", operation.id},
            {"kind", operation.kind},
            {"arguments", operation.arguments},
            {"result", operation.result ? *operation.result : json(nullptr)},
            {"approved", operation.approved}};
}

bool waiting(const Operation& operation) {
    if (operation.result) return false;
    // Saves and updates never count as waiting, and an approved connect stops counting even before
    // it has a result.
    return operation.kind == "share_all" || operation.kind == "manual" ||
           (operation.kind == "connect" && !operation.approved);
}

Host host_of(App& app) {
    Host host;
    // The closures keep this bare pointer, so the Host must not outlive the App. Each one asks for
    // the shell when called, not when the Host is made.
    App* a = &app;
    host.window_exists = [a](const std::string& label) {
        return a->has_shell() && a->shell().has_window(label);
    };
    host.window_labels = [a]() -> std::vector<std::string> {
        if (!a->has_shell()) return {};
        return a->shell().window_labels();
    };
    // Tool calls run on the bridge's threads with the security lock held: the window is
    // raised later by the main loop, and the call does not wait for it.
    host.raise = [a](const std::string& label) {
        if (a->has_shell()) a->shell().raise_window(label);
    };
    host.emit_to = [a](const std::string& label, const std::string& event) {
        // A missing window is reported as false before anything is sent; an exception from the
        // send gives the same answer.
        if (!a->has_shell() || !a->shell().has_window(label)) return false;
        try {
            return bool(a->emit_to(label, event, nullptr));
        } catch (...) {
            return false;
        }
    };
    host.emit_all = [a](const std::string& event) {
        try {
            (void)a->emit(event, nullptr);
        } catch (...) {
            // A window that misses the event reads the state on its next request.
        }
    };
    return host;
}

Context context_of(App& app) {
    return Context{app.state<Automation>(), app.state<Backend>(), app.state<Integration>(),
                   host_of(app)};
}

void notify_changed(Context& context) {
    // A Host may be built without this function, and calling an empty std::function would throw.
    if (context.host.emit_all) context.host.emit_all(manifest::events::kCodexChanged);
}

support::Status enabled(const Context& context) {
    if (!context.integration.enabled()) return support::fail(manifest::rejections::kCodexDisabled);
    return {};
}

void reap(Inner& inner, Backend& backend, Clock::time_point now) {
    // Expiry is the table's own: it must not wait for a sound registry, or expired
    // operations would hold the table full.
    std::vector<std::string> abandoned;
    std::erase_if(inner.operations, [&](const auto& entry) {
        const Operation& operation = entry.second;
        if (valid(operation, now)) return false;
        // Only unsettled operations give up their session. The ids are collected first because the
        // registry is reached separately, after the table has been cleaned.
        if (!operation.result && operation.session_id) abandoned.push_back(*operation.session_id);
        return true;
    });
    (void)backend.salvage([&](SessionMap& map) {
        for (const auto& id : abandoned) {
            auto session = map.find(id);
            // A session that has already connected is left running; only one still connecting is
            // cancelled.
            if (session != map.end() && !session->second.connected) session->second.token.cancel();
        }
        // Runs after the expired entries are gone, so it settles only live operations whose
        // session has left the registry.
        for (auto& [id, operation] : inner.operations)
            if (!operation.result && operation.session_id && !map.contains(*operation.session_id))
                operation.result = json{{"error", manifest::rejections::kCodexSessionClosed}};
        // Also catches sessions cancelled by the first loop. Input is stopped before the grant is
        // destroyed, since the call needs the grant.
        for (auto& [id, session] : map) {
            if (!session.token.is_cancelled() || session.closed || !session.codex.grant) continue;
            session.codex.grant->stop_input();
            session.codex.grant.reset();
        }
    });
}

void cancel_pending(App& app) {
    cancel_pending(app.state<Automation>(), app.state<Backend>());
}

void cancel_pending(Automation& automation, Backend& backend) {
    (void)automation.with([&](Inner& inner) {
        (void)backend.with([&](SessionMap& map) {
            for (auto& [id, operation] : inner.operations) {
                if (operation.result) continue;
                // A stored result is final: can_complete refuses the operation from now on, so a
                // late success from the window cannot replace the cancellation.
                operation.result = json{{"error", manifest::rejections::kCodexOperationCancelled}};
                if (!operation.session_id) continue;
                auto session = map.find(*operation.session_id);
                if (session != map.end() && !session->second.connected)
                    session->second.token.cancel();
            }
        });
    });
}

bool can_complete(const Operation& operation, const std::string& window, const json& result) {
    if (operation.window != window || operation.result) return false;
    if (operation.begun) return true;
    // Before begin, a window may only report failure: {"error":"closed"} is accepted, while
    // {"error":5} or {"tab_id":"1"} is not. After begin any result passes this test.
    return result.is_object() && result.contains("error") && result["error"].is_string();
}

// The order sets the priority: a missing approval hides everything else, then what the live
// session shows wins over what the window last reported. The session may be null.
std::string operation_progress(const Operation& operation, const Active* session) {
    if (!operation.approved) return "waiting_approval";
    if (session) {
        if (session->host_key) return "waiting_host_key";
        if (session->network_wait) return "waiting_network";
        if (session->connected) return "connected";
        const std::string& phase = session->phase;
        if (phase == "password_required" || phase == "passphrase_required" ||
            phase == "sudo_password_required")
            return "waiting_credentials";
        // Any other phase is passed on under its own name.
        if (!phase.empty()) return phase;
    }
    if (auto it = operation.arguments.find("progress");
        it != operation.arguments.end() && it->is_string())
        return it->get<std::string>();
    if (operation.kind == "manual") return "waiting_form";
    return "waiting_app";
}

}  // namespace kestrovan::codex::automation
