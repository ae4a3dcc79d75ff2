#include "backup/backups.hpp"

#include <future>

#include "core/restarting.hpp"
#include "sessions/registry.hpp"
#include "shell/shell.hpp"

namespace kestrovan::backup {
namespace {

// The shell's window list lives on the main thread.
std::size_t page_windows(App& app) {
    if (platform::Application::on_main_thread()) return app.shell().window_labels().size();
    auto counted = std::make_shared<std::promise<std::size_t>>();
    auto answer = counted->get_future();
    platform::Application::post(
        [&app, counted] { counted->set_value(app.shell().window_labels().size()); });
    return answer.get();
}

}  // namespace

void register_commands(dispatch::Dispatcher& dispatcher, App& app) {
    Context context;
    context.runtime = &app.runtime();
    context.security = [&app] { return app.try_state<security::Security>(); };
    if (auto managed = app.try_state<Backups>()) context.backups = std::move(managed);
    context.ask = dialogs::native(app);
    context.window_count = [&app] { return page_windows(app); };
    context.live_sessions = [&app]() -> support::Result<std::size_t> {
        auto backend = app.try_state<Backend>();
        if (!backend) return std::size_t{0};
        return backend->live_count();
    };
    context.pending_transfers = [&app] {
        auto shell = app.try_state<shell::Shell>();
        return shell && shell->has_pending_transfers();
    };
    context.restart = [] { lifecycle::reexecute(); };
    register_commands(dispatcher, std::move(context));
}

}  // namespace kestrovan::backup
