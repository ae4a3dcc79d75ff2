#include "backup/backups.hpp"

#include "codex/codex.hpp"
#include "core/restarting.hpp"
#include "security/security.hpp"
#include "sessions/registry.hpp"
#include "shell/shell.hpp"

namespace kestrovan::backup {

void register_commands(dispatch::Dispatcher& dispatcher, App& app) {
    Context context;
    context.runtime = &app.runtime();
    context.security = security::lookup(app);
    context.backups = app.shared_state<Backups>();
    context.ask = dialogs::native(app);
    context.window_count = [&app] {
        return app.has_shell() ? app.shell().window_labels().size() : std::size_t{0};
    };
    context.live_sessions = [&app] { return app.state<Backend>().live_count(); };
    context.pending_transfers = [&app] {
        return app.state<shell::Shell>().has_pending_transfers();
    };
    context.restart = [&app] {
        // Tool calls under way answer before the process image is replaced.
        codex::stop(app);
        lifecycle::reexecute();
    };
    register_commands(dispatcher, std::move(context));
}

}  // namespace kestrovan::backup
