/*
 * Runs the switch under one lock: the skill file and the configuration entry are changed first,
 * and the integration counts as enabled only once both have succeeded.
 */
#include "codex/agent/configure.hpp"

#include <filesystem>

#include "codex/agent/files.hpp"
#include "codex/automation/operations.hpp"
#include "codex/bridge/integration.hpp"
#include "codex/shares/commands.hpp"
#include "codex/shares/sharing.hpp"
#include "core/program_path.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "sessions/registry.hpp"

namespace kestrovan::codex {

support::Status configure(App& app, bool enabled) {
    auto* integration = &app.state<Integration>();
    std::lock_guard lock(integration->config_lock);
    if (enabled) {
        // Without its socket the bridge cannot serve the agent. A skill file that could
        // not be refreshed at start-up is tried again and reports its own problem.
        const auto& error = integration->startup_error;
        if (error && (*error == manifest::rejections::kCodexBridgeError ||
                      *error == manifest::rejections::kCodexBridgeBusy))
            return support::fail(manifest::rejections::kCodexBridgeError);
        if (auto skill = configure_skill(integration->config_path, true); !skill) return skill;
    } else {
        // Agent work ends before the files are touched, so a failure further down still leaves the
        // integration off with its shares dropped. A failed drop returns here, with the entry
        // still in place. The result of removing the skill file is ignored, so it cannot keep the
        // entry from being removed.
        automation::cancel_pending(app);
        integration->set_enabled(false);
        if (auto dropped = drop_all(app.state<Backend>()); !dropped) return dropped;
        notify(app);
        (void)configure_skill(integration->config_path, false);
    }
    const auto& executable = program_path();
    if (executable.empty()) return support::fail(std::string(kConfigError));
    if (auto edited = edit_config(integration->config_path, integration->socket_path.string(),
                                  executable, enabled, integration->earlier_socket_paths);
        !edited)
        return edited;
    // Reached only after the entry was written or already right, so it is no longer outdated.
    integration->set_entry_outdated(false);
    integration->set_enabled(enabled);
    notify(app);
    return {};
}

}  // namespace kestrovan::codex
