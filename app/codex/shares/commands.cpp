/*
 * Connects the page's share commands and the pause-all key to the functions that work on the table
 * of shares. A command reads its typed arguments if it has some, runs inside the vault-access
 * guard (publishing goes without it), takes the registry and the integration from the app's state
 * and turns the resulting status into a reply. A successful share, access, privacy or pause
 * command then tells the windows; copying a prompt and publishing text do not. The key takes a
 * path of its own, through a gate whose failure leaves the key to the page.
 */
#include "codex/shares/commands.hpp"

#include <chrono>

#include "codex/bridge/integration.hpp"
#include "codex/shares/sharing.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "security/security.hpp"
#include "sessions/registry.hpp"

#include "arguments/codex_access.hpp"
#include "arguments/codex_copy_prompt.hpp"
#include "arguments/codex_privacy_ready.hpp"
#include "arguments/codex_publish.hpp"
#include "arguments/codex_share.hpp"

namespace kestrovan::codex {

namespace {

using dispatch::Reply;

Reply answer(support::Status status) {
    if (!status) return support::fail(std::move(status).error());
    return dispatch::Value(nullptr);
}

// The registry and the integration.
template <class F>
support::Status with_states(App& app, F&& work) {
    return work(app.state<Backend>(), app.state<Integration>());
}

// The work needs access to be granted but not the vault itself, so the vault argument is dropped.
// Whatever status the guard returns is the command's answer.
support::Status guarded(App& app, const std::function<support::Status()>& work) {
    return security::with_access(app, [&](security::Vault&) { return work(); });
}

}  // namespace

void notify(App& app) {
    if (!app.has_shell()) return;
    try {
        (void)app.emit(manifest::events::kCodexChanged, nullptr);
    } catch (...) {
        // A window that cannot be told learns of the change on its next status request.
    }
}

bool pause_key(App& app, const platform::WindowKey& key) {
    // Control+Shift+Escape matches and so does Super+Shift+Escape; with Alt held as well, neither
    // does.
    bool pause_all_key = key.key == "Escape" && key.shift && (key.control || key.super) && !key.alt;
    if (!pause_all_key) return false;
    auto now = std::chrono::steady_clock::now();
    auto paused = security::gated(app, [&]() -> support::Result<bool> {
        return pause_all_unanswered(app.state<Backend>(), key.page_answering, now);
    });
    // Two layers: an empty result means the gate or the registry refused, a false value means the
    // page is left to answer. Both hand the key back, and no window is told.
    if (!paused || !*paused) return false;
    notify(app);
    return true;
}

void register_share_commands(dispatch::Dispatcher& dispatcher, App& app) {
    // The handlers outlive this call, so they copy a pointer to the app; the app has to live as
    // long as they can be called.
    App* a = &app;
    dispatcher.add_sync("codex_share", [a](platform::Call& call) -> Reply {
        auto args = arguments::CodexShare::read(call);
        if (!args) return support::fail(std::move(args).error());
        auto& [id, title, tab, mode, snapshot] = *args;
        return answer(guarded(*a, [&] {
            return with_states(*a, [&](Backend& backend, Integration& integration) {
                // The window comes from the call, not from the page's arguments, so a page cannot
                // name another window's session as its own.
                auto shared = share(backend, integration, call.window,
                                    ShareRequest{id, title, tab, mode, snapshot});
                // Runs once the registry work has returned, so the event is not sent from inside
                // it.
                if (shared) notify(*a);
                return shared;
            });
        }));
    });
    dispatcher.add_sync("codex_access", [a](platform::Call& call) -> Reply {
        auto args = arguments::CodexAccess::read(call);
        if (!args) return support::fail(std::move(args).error());
        auto& [share_id, action] = *args;
        return answer(guarded(*a, [&] {
            return with_states(*a, [&](Backend& backend, Integration&) {
                auto changed = access(
                    backend, share_id, action,
                    [a](const std::string& window, const nlohmann::json& payload) {
                        // This runs inside the registry work of the access call, so a failed emit
                        // is dropped here, not thrown through it. The share then simply stays
                        // private, because asking the page changes no state.
                        try {
                            (void)a->emit_to(window, manifest::events::kCodexPrivacyReset, payload);
                        } catch (...) {
                        }
                    });
                if (changed) notify(*a);
                return changed;
            });
        }));
    });
    dispatcher.add_sync("codex_privacy_ready", [a](platform::Call& call) -> Reply {
        auto args = arguments::CodexPrivacyReady::read(call);
        if (!args) return support::fail(std::move(args).error());
        auto& [id, share_id, epoch] = *args;
        return answer(guarded(*a, [&] {
            return with_states(*a, [&](Backend& backend, Integration&) {
                auto ready = privacy_ready(backend, call.window, id, share_id, epoch);
                if (ready) notify(*a);
                return ready;
            });
        }));
    });
    dispatcher.add_sync("codex_pause_all", [a](platform::Call&) -> Reply {
        return answer(guarded(*a, [&] {
            return with_states(*a, [&](Backend& backend, Integration&) {
                auto paused = pause_all(backend);
                if (paused) notify(*a);
                return paused;
            });
        }));
    });
    dispatcher.add_sync("codex_copy_prompt", [a](platform::Call& call) -> Reply {
        auto args = arguments::CodexCopyPrompt::read(call);
        if (!args) return support::fail(std::move(args).error());
        auto& [share_ids, text] = *args;
        return answer(guarded(*a, [&] {
            return with_states(*a, [&](Backend& backend, Integration&) {
                return copy_prompt(backend, share_ids, text, [a](const std::string& prompt) {
                    // The shell is touched only after the check that there is one. Without a shell
                    // the result is false, which the caller reports as a clipboard error.
                    return a->has_shell() && bool(a->shell().set_clipboard_text(prompt));
                });
            });
        }));
    });
    dispatcher.add_sync("codex_publish", [a](platform::Call& call) -> Reply {
        auto args = arguments::CodexPublish::read(call);
        if (!args) return support::fail(std::move(args).error());
        auto& [id, epoch, snapshot] = *args;
        // No event follows, since the published text is not part of the status rows.
        return answer(with_states(*a, [&](Backend& backend, Integration&) {
            return publish(backend, call.window, id, epoch, snapshot);
        }));
    });
}

}  // namespace kestrovan::codex
