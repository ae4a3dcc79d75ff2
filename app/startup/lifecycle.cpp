/*
 * Takes the desktop application from process start to exit status. run_desktop builds the
 * application context, secures the data folders, then creates the shell with hooks that lead back
 * into the functions here for set-up, commands, navigation and window events. The hooks share one
 * App handle, which is filled in after the shell exists and before its main loop runs, together
 * with the states and commands they look up. A failure before the loop ends the process through
 * stop, while a failure of the loop itself is shown and turned into the exit status.
 */
#include "startup/lifecycle.hpp"

#include <glib.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "about/about.hpp"
#include "authorizations/authorizations.hpp"
#include "authorizations/commands.hpp"
#include "backup/backups.hpp"
#include "codex/automation/automation.hpp"
#include "codex/codex.hpp"
#include "codex/commands.hpp"
#include "codex/shares/commands.hpp"
#include "core/build_profile.hpp"
#include "core/manifest_adapter.hpp"
#include "credentials/commands.hpp"
#include "identity/identity.hpp"
#include "kestrovan/manifest/commands.hpp"
#include "kestrovan/manifest/manifest.hpp"
#include "kestrovan/support/hop_trace.hpp"
#include "library_files/library_files.hpp"
#include "network_settings/network_settings.hpp"
#include "security/security.hpp"
#include "server_tabs/server_tabs.hpp"
#include "sessions/duplicate.hpp"
#include "sessions/handover.hpp"
#include "sessions/primary_selection.hpp"
#include "sessions/registry.hpp"
#include "sessions/wiring.hpp"
#include "shell/page_watch.hpp"
#include "shell/shell.hpp"
#include "startup/private_folders.hpp"
#include "startup/security_setup.hpp"
#include "startup/stop_notice.hpp"
#include "updates/state.hpp"
#include "updates/updates.hpp"
#include "wireguard/checks.hpp"
#include "wireguard/commands.hpp"

namespace kestrovan::lifecycle {

namespace {

// Shifting by 20 multiplies by 1,048,576, so this is 8,388,608 bytes.
constexpr std::size_t kStartupStack = 8u << 20;

// Builds the application context on a thread with an 8 MiB stack and waits for it.
std::optional<manifest::Context> build_context_on_startup_thread() {
    // The job lives on this function's stack and the new thread writes to it through a pointer, so
    // the function must not return before the join.
    struct Job {
        std::optional<manifest::Context> context;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStartupStack);
    pthread_t thread;
    int created = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto* job = static_cast<Job*>(data);
            // An exception that left a thread's start function would terminate the process. Caught
            // here, it leaves the context empty, just like a build that returns nothing, and the
            // caller reports both in the same way.
            try {
                if (auto context = manifest::build_context()) job->context = std::move(*context);
            } catch (...) {
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    // pthread_create leaves the thread id undefined when it fails, so this must come before the
    // join; stop does not return.
    if (created != 0) stop("Unable to create the start-up thread with an 8 MiB stack.");
    pthread_join(thread, nullptr);
    // The explicit move is needed because a member of a local is not moved implicitly on return.
    return std::move(job.context);
}

// With a test driver attached, KESTROVAN_TEST_WINDOWS="a,b" opens further visible
// windows with those labels (copies of the first), so tests can call from them.
void add_test_windows(platform::ShellOptions& options) {
    const char* labels = std::getenv("KESTROVAN_TEST_WINDOWS");
    // The variable alone opens nothing: automation must already be set in the options, and there
    // must be a first window to copy. run_desktop therefore calls this after filling in both.
    if (!options.automation || !labels || options.windows.empty()) return;
    std::string_view rest(labels);
    // Each round takes the text before the next comma. "a,,b" gives "a", then an empty label that
    // is skipped, then "b"; with no comma left, rest becomes empty and the loop ends. Repeated
    // labels are not filtered out.
    while (!rest.empty()) {
        auto comma = rest.find(',');
        auto label = rest.substr(0, comma);
        if (!label.empty()) {
            // A copy, not a reference: push_back may reallocate the vector and leave a reference
            // to its first element dangling.
            auto config = options.windows.front();
            config.label = std::string(label);
            config.visible = true;
            options.windows.push_back(std::move(config));
        }
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
}

// Runs once the App handle exists. Security comes first, and the shell last, whose status is the
// only one returned: the earlier steps have no result to check here.
support::Status setup_hook(App& app) {
    security::setup(app);
    support::hop_trace::mark("setup_security");
    if (auto folder = app.shell().app_data_dir()) {
        // Spawned on the runtime so that set-up does not wait for the deletion. The folder is
        // captured by value because the local optional is gone once this block ends.
        app.runtime().spawn([folder = *folder]() -> asio::awaitable<void> {
            remove_legacy_statistics(folder);
            co_return;
        });
    }
    // Both callbacks look the shell up when they are called, not now, and hold the App by
    // reference, so it must outlive the update state that keeps them.
    updates::ShellView windows;
    windows.last_workspace = [&app] { return shell::last_workspace(app); };
    windows.transfers_pending = [&app] {
        return app.state<shell::Shell>().has_pending_transfers();
    };
    // The status passed to the listener is ignored because the About panel reads the published
    // update state itself when it renders.
    updates::setup(
        app, [&app](const updates::Status&) { about::refresh(app); }, std::move(windows));
    support::hop_trace::mark("setup_updates");
    codex::setup(app);
    support::hop_trace::mark("setup_agent");
    auto status = shell::setup(app);
    support::hop_trace::mark("startup_setup");
    return status;
}

}  // namespace

void remove_legacy_statistics(const std::filesystem::path& data_folder) {
    auto inventory = data_folder / "inventory";
    struct stat info {};
    // lstat does not follow links, so a symbolic link fails the directory test and whatever it
    // points to keeps its files.
    if (::lstat(inventory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    // Only these four names are removed. The rmdir that follows fails on a folder that is not
    // empty, so any other file in it survives along with the folder.
    for (const char* name : {"inventory.sqlite3", "inventory.sqlite3-wal", "inventory.sqlite3-shm",
                             "inventory.sqlite3-journal"})
        ::unlink((inventory / name).c_str());
    ::rmdir(inventory.c_str());
}

bool navigation_allowed(std::string_view uri) {
    // g_uri_parse accepts absolute URIs only: a relative one such as "/index.html" gives null and
    // is refused.
    GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return false;
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    // Either part can be absent, as the host is in "mailto:x", and building a string_view from
    // null is undefined, so both are tested first. The strings belong to the parsed URI, so the
    // comparison must finish before the unref.
    bool allowed = scheme && host &&
                   std::string_view(scheme) == platform::Application::asset_scheme &&
                   std::string_view(host) == platform::Application::asset_host;
    g_uri_unref(parsed);
    return allowed;
}

// Must run before the main loop, since window_event and the callbacks of the set-up hook fetch
// these states by type. The security and update states are not among them: setup_hook adds those.
void manage_states(App& app) {
    app.manage(std::make_shared<wireguard::Checks>());
    app.manage(std::make_shared<Backend>());
    app.manage(std::make_shared<backup::Backups>());
    app.manage(std::make_shared<shell::Shell>());
    app.manage(std::make_shared<shell::PageWatch>());
    app.manage(std::make_shared<server_tabs::ServerTabs>());
}

void register_commands(dispatch::Dispatcher& dispatcher, App& app) {
    dispatcher.add_sync("app_build_profile", [](platform::Call&) -> dispatch::Reply {
        return build_profile::to_json({});
    });
    shell::register_commands(dispatcher, app);
    security::register_commands(dispatcher, app);
    backup::register_commands(dispatcher, app);
    library_files::register_commands(dispatcher, app);
    credentials::register_commands(dispatcher, app);
    authorizations::register_commands(dispatcher, app);
    // The session hooks are built here, before the set-up hook has run codex::setup, so building
    // them must not depend on anything that set-up adds.
    sessions::register_commands(dispatcher, app, codex::session_hooks(app));
    sessions::primary_selection::register_commands(dispatcher, app);
    wireguard::register_commands(dispatcher, app);
    network_settings::register_commands(dispatcher, app);
    updates::register_commands(dispatcher, app);
    server_tabs::register_commands(dispatcher, app);
    sessions::duplicate::register_commands(dispatcher, app);
    session_transfer::register_commands(dispatcher, app);
    codex::register_commands(dispatcher, app);
    codex::automation::register_commands(dispatcher, app);
}

// The shell sees every event first, and the switch then adds what the other parts need. The switch
// has no default, so a compiler can warn when a new kind is not handled.
void window_event(App& app, const platform::WindowEvent& event) {
    shell::window_event(app, event);
    switch (event.kind) {
        case platform::WindowEventKind::focus_gained: {
            // Spawned for each focus gain without waiting; whether a refresh is due is decided
            // inside the call.
            app.runtime().spawn(updates::refresh_if_due(app));
            // Through the guard's gate (the main thread never waits for the security
            // lock); the gate before the session registry, as everywhere.
            (void)security::gated(
                app, [&] { return app.state<Backend>().retry_network(event.label, std::nullopt); });
            break;
        }
        case platform::WindowEventKind::page_ended:
        case platform::WindowEventKind::page_stalled:
        case platform::WindowEventKind::page_answering:
            shell::page_event(app, event);
            break;
        // Everything held for the window goes by its label: picked keys, sessions, WireGuard
        // checks and server tabs. A new kind of state kept per window needs its own clean-up here.
        case platform::WindowEventKind::destroyed:
            shell::page_event(app, event);
            authorizations::clear_pending(app, event.label);
            app.state<Backend>().close_window(event.label);
            app.state<wireguard::Checks>().cancel_window(event.label, std::nullopt);
            server_tabs::remove_window(app, event.label);
            break;
        case platform::WindowEventKind::focus_lost:
            break;
    }
}

int run_desktop() {
    auto context = build_context_on_startup_thread();
    if (!context) stop("Creating the generated application context failed.");
    support::hop_trace::mark("startup_context");
    // The roots before the migration writes in them (with no home the migration says so),
    // the data folders before the web view or the vault opens anything in them.
    auto roots = identity::roots_from_environment();
    // A failure to find the roots is not reported yet: identity::prepare gets the first chance to
    // explain it, and the test after it catches the case where prepare succeeds all the same.
    if (roots) {
        if (auto checked = check_data_roots(*roots); !checked)
            stop("Unable to protect Kestrovan's data: " + checked.error());
    }
    if (auto migrated = identity::prepare(context->identifier); !migrated)
        stop("Unable to prepare Kestrovan data migration: " + migrated.error());
    if (!roots) stop("Unable to protect Kestrovan's data: " + roots.error());
    if (auto secured = secure_data_folders(context->identifier, *roots); !secured)
        stop("Unable to protect Kestrovan's data: " + secured.error());
    support::hop_trace::mark("startup_folders");

    // Locals are destroyed in reverse order, so declaring the runtime first lets it outlive the
    // dispatcher and the App, which both refer to it.
    support::Runtime runtime;
    dispatch::Dispatcher dispatcher(runtime);
    std::unique_ptr<App> app;

    platform::ShellOptions options;
    options.identifier = context->identifier;
    for (const auto& window : context->windows)
        options.windows.push_back(manifest_adapter::window_config(window));
    options.assets = &manifest_adapter::assets();
    options.icon = manifest::window_icon();
    const char* automation = std::getenv("KESTROVAN_AUTOMATION");
    // Exactly "1" switches automation on; unset, empty or "true" leaves it off.
    options.automation = automation && std::string_view(automation) == "1";
    add_test_windows(options);

    platform::Hooks hooks;
    // The hooks capture the unique_ptr by reference while it is still null and dereference it only
    // when called, so none that uses it may fire before the App is assigned below.
    hooks.setup = [&] { return setup_hook(*app); };
    hooks.commands = [&](platform::Call& call) { return dispatcher.dispatch(call); };
    // Output acknowledgements are a session's flow control: they come on the page's stream
    // so that they never wait behind the main loop. A moving session's pause comes there
    // too, so that its answer reaches the page behind the session's earlier messages. The
    // catalogue marks them; their bodies are safe on any thread.
    hooks.stream_commands = [&](platform::Call& call) {
        // For a command the catalogue does not mark, the left side is false and nothing is
        // dispatched here.
        return manifest::travels_on_stream(call.name) && dispatcher.dispatch(call);
    };
    hooks.permitted = [](const std::string& label) { return manifest::permitted(label); };
    hooks.navigation = [](const std::string& uri) { return navigation_allowed(uri); };
    hooks.window_events = [&](const platform::WindowEvent& event) { window_event(*app, event); };
    // The agent's pause-all key must work when the page that would take it does not answer.
    hooks.key_press = [&](const platform::WindowKey& key) { return codex::pause_key(*app, key); };

    auto shell = platform::Application::create(std::move(options), std::move(hooks));
    if (!shell) stop("Unable to start Kestrovan: " + shell.error());
    support::hop_trace::mark("startup_shell");
    // The App needs the finished shell, so it can only be made now. States and commands must
    // follow before run, because the first window event or page call may ask for them.
    app = std::make_unique<App>(**shell, runtime);
    manage_states(*app);
    register_commands(dispatcher, *app);

    auto ran = (*shell)->run();
    // No window is left by now: nothing else tells the user.
    if (!ran) tell_stop(ran.error());
    // The bridge's threads use the windows and the states: they end before either goes.
    codex::stop(*app);
    // Comes after codex::stop, so the runtime still works while the bridge winds down.
    runtime.shutdown();
    // 101 is also the status stop uses, so a failed loop and a failed start look the same to
    // whoever launched the process.
    return ran ? 0 : 101;
}

}  // namespace kestrovan::lifecycle
