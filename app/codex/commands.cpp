/*
 * Registers the page's agent commands and builds the hooks that session code calls back.
 * "codex_status" runs as a blocking job and "codex_configure" synchronously, but both do their
 * work inside the vault-access guard. Failures from arguments, guard or work travel back as the
 * command's error.
 */
#include "codex/commands.hpp"

#include "codex/agent/agent.hpp"
#include "codex/automation/agent_link.hpp"
#include "codex/automation/automation.hpp"
#include "codex/bridge/bridge.hpp"
#include "codex/shares/shares.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "security/security.hpp"
#include "sessions/registry.hpp"

#include "arguments/codex_configure.hpp"

namespace kestrovan::codex {

using dispatch::Reply;

sessions::AgentHooks session_hooks(App& app) {
    sessions::AgentHooks hooks;
    // The context is built anew for each check, not kept from registration. Both hooks hold a
    // reference to the App, which must outlive them.
    hooks.check =
        automation::connection_check([&app] { return std::optional(automation::context_of(app)); });
    hooks.changed = [&app] { notify(app); };
    return hooks;
}

void register_commands(dispatch::Dispatcher& dispatcher, App& app) {
    register_share_commands(dispatcher, app);
    App* a = &app;
    dispatcher.add_async("codex_status", [a](platform::Call&) -> asio::awaitable<Reply> {
        co_return co_await dispatch::blocking(
            a->runtime(), manifest::rejections::kCodexBridgeError, [a]() -> Reply {
                auto& backend = a->state<Backend>();
                auto& integration = a->state<Integration>();
                // The policy is read and the status built within one guarded call, so the mode
                // reported is the one the vault held at that moment.
                return security::with_access(*a, [&](security::Vault& vault) -> Reply {
                    // A policy that does not read is refused, never shown as some mode.
                    auto limited = automation::restricted(vault);
                    if (!limited) return support::fail(std::move(limited).error());
                    auto result = status(backend, integration, *limited);
                    if (!result) return support::fail(std::move(result).error());
                    return dispatch::Value(std::move(*result));
                });
            });
    });
    dispatcher.add_sync("codex_configure", [a](platform::Call& call) -> Reply {
        auto args = arguments::CodexConfigure::read(call);
        if (!args) return support::fail(std::move(args).error());
        // This binds by reference into `args`, which must therefore live until the guarded call
        // below returns.
        auto& [enabled] = *args;
        auto configured = security::with_access(
            *a, [&](security::Vault&) -> support::Status { return configure(*a, enabled); });
        if (!configured) return support::fail(std::move(configured).error());
        // Success carries no data: the page gets null and has to ask for the status separately.
        return dispatch::Value(nullptr);
    });
}

}  // namespace kestrovan::codex
