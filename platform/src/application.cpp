/*
 * Runs a desktop shell on GTK and WebKit: it opens the declared windows, answers their page
 * requests from built-in assets and turns the main loop until no window but spares is left.
 * Start-up builds the web context, its scheme handler and the stream listener before a first
 * window exists, because windows are created from that context. Window objects belong to the main
 * thread; other threads work through posted closures and through the outbox and spare tables,
 * which a mutex guards. Closures posted by label look the window up again when they run, since it
 * may have closed meanwhile. Closing goes through one routine that updates the tables, reports the
 * event and decides when the loop ends.
 */
#include "kestrovan/platform/application.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "application_impl.hpp"
#include "bridge.hpp"
#include "kestrovan/support/hop_trace.hpp"

namespace kestrovan::platform {
namespace {

// The web-process module: beside the program in an installed application folder, else
// where the build put it.
std::string web_process_folder() {
    // Both filesystem calls take `error` instead of throwing, so an unreadable link or folder
    // falls through to the build's path. A program at /opt/app/shell looks for
    // /opt/app/web-process/libkestrovan_web_process.so; it is the file that is tested, so an empty
    // folder does not count.
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        auto beside = program.parent_path() / "web-process";
        if (std::filesystem::is_regular_file(beside / "libkestrovan_web_process.so", error))
            return beside.string();
    }
    return KESTROVAN_WEB_PROCESS_DIR;
}

// The task bar and the window switcher show this for every window, dialogs included. A
// file that does not decode leaves the desktop's generic icon.
void set_default_icon(std::span<const std::uint8_t> png) {
    if (png.empty()) return;
    GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return;
    bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
    // The close stands first in the condition so that it also runs after a failed write: a loader
    // has to be closed before its last reference goes.
    if (!gdk_pixbuf_loader_close(loader.get(), nullptr) || !written) return;
    // The pixbuf belongs to the loader. GTK takes its own reference, so the loader may go at the
    // end of this scope.
    if (auto* icon = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_default_icon(icon);
}

}  // namespace

namespace {

// Set by `Application::create` and compared in `on_main_thread`. Until then it matches no running
// thread, so `on_main_thread` answers false everywhere. It has no lock, so create must come before
// other threads ask.
std::thread::id g_main_thread;

// Has no trailing slash; `create_window` adds one before the page name. The web process module
// receives the same string, so both sides agree on what the application's own pages are called.
std::string origin() {
    return std::string(Application::asset_scheme) + "://" + Application::asset_host;
}

// `code` is read in the G_IO_ERROR domain. WebKit does not take the error over, so it is freed
// here.
void finish_with_error(WebKitURISchemeRequest* request, int code, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

}  // namespace

// Answers one page request. Each path through here has to finish the request exactly once, with an
// error or with a response, or the page would wait for it. `data` is the heap-allocated Impl,
// whose address stays the same when its unique_ptr moves into the Application.
void Application::Impl::serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    // Host and path are copied out before the URI is released. A URI that does not parse gives an
    // empty host and path, and a URI without a host gives a null pointer, which is tested for
    // because std::string must not be built from it.
    std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    std::string path = uri ? g_uri_get_path(uri) : "";
    if (uri) g_uri_unref(uri);
    if (path.empty() || path == "/") path = "/index.html";
    std::optional<Asset> asset;
    // A foreign host leaves `asset` empty and so gets the same "Not found" as an unknown path.
    if (host == asset_host && impl->options.assets) asset = impl->options.assets->find(path);
    if (!asset) return finish_with_error(request, G_IO_ERROR_NOT_FOUND, "Not found");
    auto bytes = decompress(asset->compressed);
    if (!bytes) return finish_with_error(request, G_IO_ERROR_INVALID_DATA, "Damaged asset");

    // Read before the move below, which empties the vector.
    auto size = static_cast<gint64>(bytes->size());
    auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));  // freed by GBytes
    // WebKit may read the stream after this function has returned, so the bytes live in a heap
    // vector that GBytes points into. The vector is deleted with the last reference to the GBytes;
    // the stream holds one, which is why ours can be dropped right after.
    GBytes* gbytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(),
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
    GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(gbytes));
    g_bytes_unref(gbytes);
    GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    std::string mime(asset->mime);
    webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                impl->options.assets->content_security_policy().c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Finds the window by the id of its web view's page. When none matches, because the window closed
// before the hand-over ran, the connection is dropped together with the parameter.
void Application::Impl::attach_stream(std::uint64_t page_id, support::UniqueFd connection) {
    for (auto& [label, window] : windows) {
        if (webkit_web_view_get_page_id(window->view()) != page_id) continue;
        // The label and the outbox are copied into the callback because it lives on after this
        // loop. It reads `hooks` through `this`, so the Impl has to outlive the window's reader.
        window->attach_stream(
            std::move(connection), [this, label = label, outbox = window->outbox()](
                                       std::uint64_t page, std::vector<std::uint8_t> message) {
                handle_stream_call(label, outbox, page, std::move(message), hooks);
            });
        return;
    }
}

WebKitWebView* Application::Impl::automation_web_view(WebKitAutomationSession*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // The driver asks for a browsing context: hand it the first window.
    if (auto* main = impl->find("main")) return main->view();
    return impl->windows.empty() ? nullptr : impl->windows.begin()->second->view();
}

// Name and version are set as the session starts, so that the driver can match them against what
// its client asked for. The session keeps its own reference to the info. `data` is the Impl and is
// passed on to the signal that asks for a view.
void Application::Impl::automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                           gpointer data) {
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Kestrovan");
    webkit_application_info_set_version(info, 0, 2, 8);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_web_view), data);
}

// The callbacks look into `hooks` at the moment they are called and hold no copy. That is how
// `run` can silence windows that already exist by clearing hooks. An unset hook means that events
// are dropped and that navigation and key presses are answered with false.
Window::Callbacks Application::Impl::window_callbacks() {
    Window::Callbacks callbacks;
    callbacks.focus_gained = [this](Window& w) {
        if (hooks.window_events) hooks.window_events({WindowEventKind::focus_gained, w.label()});
    };
    callbacks.focus_lost = [this](Window& w) {
        if (hooks.window_events) hooks.window_events({WindowEventKind::focus_lost, w.label()});
    };
    callbacks.close_requested = [this](Window& w) {
        // Closing from inside the window's own signal: finish it on a later turn of the loop.
        std::string label = w.label();
        // Carries the label and not the window, which may be gone by that turn. Two close requests
        // in a row do no harm: the second finds no such label and returns.
        Application::post([this, label] { destroy_window(label); });
    };
    callbacks.navigation = [this](const std::string& uri) {
        return hooks.navigation ? hooks.navigation(uri) : false;
    };
    callbacks.message = [this](Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
        return handle_bridge_message(w, value, reply, hooks);
    };
    callbacks.key_press = [this](const WindowKey& key) {
        return hooks.key_press ? hooks.key_press(key) : false;
    };
    callbacks.page_ended = [this](Window& w) {
        std::string label = w.label();
        // The application learns of it before the new page can ask for anything.
        if (hooks.window_events) hooks.window_events({WindowEventKind::page_ended, label});
        // The posted closure may run after the Impl is destroyed, so it tests this weak pointer
        // before it touches `this`. The window is then searched for afresh, since it may have
        // closed after its page ended.
        std::weak_ptr<void> still = alive;
        Application::post([this, still, label] {
            if (still.expired()) return;
            if (auto* window = find(label)) window->restart_page();
        });
    };
    callbacks.responsiveness = [this](Window& w, bool responsive) {
        if (hooks.window_events)
            hooks.window_events(
                {responsive ? WindowEventKind::page_answering : WindowEventKind::page_stalled,
                 w.label()});
    };
    return callbacks;
}

// The label is taken by value on purpose: callers pass `windows.begin()->first`, and that key is
// destroyed by the erase below while the label is still needed for the tables and the event.
void Application::Impl::destroy_window(std::string label) {
    auto it = windows.find(label);
    if (it == windows.end()) return;
    // A question still open for this window is answered as if its dialog had been closed. The
    // response signal runs its handlers before this call returns, thus while the window still
    // exists.
    if (auto asked = questions.find(label); asked != questions.end())
        gtk_dialog_response(asked->second, GTK_RESPONSE_DELETE_EVENT);
    // Moved out first, so that the window is already missing from the tables while its destructor
    // runs.
    auto window = std::move(it->second);
    windows.erase(it);
    {
        // Other threads read these two tables, so both change under one lock. The lock ends before
        // the window is destroyed: destruction joins the window's reader, and a hook running there
        // may want the same mutex.
        std::lock_guard lock(windows_mutex);
        outboxes.erase(label);
        spares.erase(label);
    }
    window.reset();
    // Sent last, so that a hook which asks for the window list no longer finds this label.
    if (hooks.window_events) hooks.window_events({WindowEventKind::destroyed, label});
    // Outside the loop, as in a failed start or in the destructor, there is nothing to quit. With
    // "main" and one spare open, closing "main" leaves one outbox and one spare: `running` turns
    // false, the spare's own call returns here, and the loop is told to quit once.
    if (!running || !only_spares_left()) return;
    // A spare is no window of the user's: it never keeps the application open. Once: the
    // spares' own destruction must not quit the loop again.
    running = false;
    while (!windows.empty()) destroy_window(windows.begin()->first);
    gtk_main_quit();
}

// Comparing sizes is enough because a spare's label enters both tables together and leaves them
// together on destruction, so spares are a subset of the outboxes. Two outboxes and one spare mean
// a window of the user's is open; zero and zero also count as true.
bool Application::Impl::only_spares_left() {
    std::lock_guard lock(windows_mutex);
    return outboxes.size() == spares.size();
}

// Has to run before GTK opens the display, since the list is consulted then. The screen positions
// that `placement` and `move_window` work with exist on X11; a native Wayland client is not told
// its own.
void allow_x11_only() {
    // GDK keeps a copy of the list and drops the older one unfreed.
    static std::once_flag backends;
    std::call_once(backends, [] { gdk_set_allowed_backends("x11"); });
}

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Windows are closed one by one while the Impl is still whole, because their callbacks hold a raw
// pointer to it. Leaving them to the member destructors would also skip the destroyed events.
Application::~Application() {
    while (!impl_->windows.empty()) impl_->destroy_window(impl_->windows.begin()->first);
}

// Call it on the thread that will later run the loop: that thread becomes the main one. On failure
// the parts built so far are released with `impl`, and posted work sees that through `alive`.
support::Result<std::unique_ptr<Application>> Application::create(ShellOptions options,
                                                                  Hooks hooks) {
    g_main_thread = std::this_thread::get_id();
    allow_x11_only();
    // Unlike gtk_init, this reports a missing display instead of ending the process, so the caller
    // can still tell the user.
    if (!gtk_init_check(nullptr, nullptr)) return support::fail("cannot open the display");
    support::hop_trace::mark("startup_toolkit");
    // X11 windows take their class hint's name from the program name when they are created, so
    // this has to come before the first window. It replaces the name GTK derived at
    // initialization.
    g_set_prgname(options.identifier.c_str());
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    set_default_icon(options.icon);
    support::hop_trace::mark("startup_icon");

    auto impl = std::make_unique<Impl>();
    // From here on `options` is moved from; later steps read `impl->options`.
    impl->options = std::move(options);
    impl->hooks = std::move(hooks);

    auto home = data_home();
    if (!home) return support::fail("no data folder: HOME and XDG_DATA_HOME are unset");
    auto webkit_dir = (*home / "WebKit" / impl->options.identifier).string();
    // With HOME=/home/user, no XDG_DATA_HOME and the identifier org.example.app, the site data
    // goes to /home/user/.local/share/WebKit/org.example.app and the cache into its "cache"
    // subfolder.
    impl->data_manager.reset(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", webkit_dir.c_str(),
                     "base-cache-directory", (webkit_dir + "/cache").c_str(), nullptr)));
    impl->context.reset(webkit_web_context_new_with_website_data_manager(impl->data_manager.get()));
    auto* context = impl->context.get();
    support::hop_trace::mark("startup_web_context");
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    auto* security = webkit_web_context_get_security_manager(context);
    // A custom scheme is unknown to WebKit. Marked secure, its content is not treated as insecure
    // beside secure content; marked for CORS, cross-origin requests to it become possible at all.
    // Both are set before the first page loads.
    webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme);
    webkit_web_context_register_uri_scheme(context, asset_scheme, &Impl::serve_asset, impl.get(),
                                           nullptr);

    // Pages' streams come straight from their web processes (see web-process/).
    // The hand-over runs on a later turn of the main loop, which may come after this shell
    // is gone (another one may run the loop by then).
    auto* owner = impl.get();
    std::weak_ptr<void> alive = impl->alive;
    auto listener =
        StreamListener::start([owner, alive](std::uint64_t page_id, support::UniqueFd fd) {
            // std::function demands a copyable closure, while the descriptor can only be moved.
            // The shared pointer makes the closure copyable and still leaves one owner. If the
            // shell is gone by then, the connection goes with the closure.
            auto connection = std::make_shared<support::UniqueFd>(std::move(fd));
            Application::post([owner, alive, page_id, connection] {
                if (!alive.expired()) owner->attach_stream(page_id, std::move(*connection));
            });
        });
    if (!listener) return support::fail(std::move(listener).error());
    impl->streams = std::move(*listener);
    auto token = impl->streams->token();
    const auto extensions = web_process_folder();
    webkit_web_context_set_web_extensions_directory(context, extensions.c_str());
    // The module gets three values: the listener's address, the pages' origin and the token as a
    // byte array. GVariant copies the strings and the bytes, so the local `token` may go out of
    // scope. Folder and data must be in place before the first web process starts, because the
    // module is loaded there.
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new("(ss@ay)", impl->streams->address().c_str(), origin().c_str(),
                               g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, token.data(),
                                                         token.size(), 1)));
    if (impl->options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(&Impl::automation_started),
                         impl.get());
    }
    return std::unique_ptr<Application>(new Application(std::move(impl)));
}

// Opens the declared windows in order, runs the set-up hook and then blocks in the loop. The first
// failure stops the start and takes down the windows that were already open.
support::Status Application::run() {
    std::optional<std::string> failure;
    for (const auto& config : impl_->options.windows) {
        if (auto created = create_window(config); !created) {
            failure = "Unable to open the window " + config.label + ": " + created.error();
            break;
        }
    }
    // Runs when the windows exist but before the loop turns, so work that the hook posts is not
    // run until the loop starts.
    if (!failure && impl_->hooks.setup) {
        if (auto status = impl_->hooks.setup(); !status)
            failure = "Kestrovan set-up failed: " + status.error();
    }
    if (failure) {
        // The pages must not start calling into an application that is not there: the
        // windows go, unheard, before anything may turn the loop again. (The stream hook
        // stays: the windows' readers use it until they are joined.)
        impl_->hooks.commands = nullptr;
        impl_->hooks.window_events = nullptr;
        impl_->hooks.key_press = nullptr;
        while (!impl_->windows.empty()) impl_->destroy_window(impl_->windows.begin()->first);
        return support::fail(std::move(*failure));
    }
    impl_->running = true;
    // If the set-up hook closed the windows again, `running` was still false and nothing asked the
    // loop to quit. Entering it then would wait with no window left to end it.
    if (!impl_->windows.empty()) gtk_main();
    impl_->running = false;
    return {};
}

// Ends the loop and destroys nothing: windows still open go when the Application is destroyed.
// Outside the loop it does nothing.
void Application::quit() {
    if (impl_->running) gtk_main_quit();
}

bool Application::on_main_thread() {
    return std::this_thread::get_id() == g_main_thread;
}

void Application::post(std::function<void()> work) {
    // Always a later turn of the loop, also on the main thread: a window may be closing
    // from inside one of its own signal handlers.
    auto* boxed = new std::function<void()>(std::move(work));  // freed by the destroy notify
    // GLib's usual idle priority lies below redrawing, so a busy page could hold posted work back.
    // At default priority that does not happen, and closures run in the order they were posted.
    // GLib allows this call from any thread.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Removing the source makes this a single run and triggers the destroy notify, which
            // frees the closure. The notify also frees it if the source is removed without having
            // run.
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

support::Status Application::create_window(const WindowConfig& config) {
    // The label is the key of all the window tables. A spare's label is taken too, although
    // `has_window` denies it.
    if (impl_->windows.contains(config.label))
        return support::fail("a window with this label exists");
    // The page "index.html" becomes the origin followed by "/index.html"; `serve_asset` splits
    // this again and looks up the path "/index.html".
    auto uri = origin() + "/" + config.page;
    auto* related = impl_->windows.empty() ? nullptr : impl_->windows.begin()->second->view();
    auto window =
        std::make_unique<Window>(config, impl_->context.get(), related, impl_->options.automation,
                                 uri, impl_->window_callbacks());
    {
        // Outbox and spare mark appear under one lock. Between two separate locks another thread
        // could list a spare as a window of the user's.
        std::lock_guard lock(impl_->windows_mutex);
        impl_->outboxes[config.label] = window->outbox();
        if (config.spare) impl_->spares.insert(config.label);
    }
    if (impl_->menu) window->set_menu(*impl_->menu);
    impl_->windows.emplace(config.label, std::move(window));
    return {};
}

// Quit is handled first because it needs no focused window; the other items act on the focused one
// and do nothing without it. Closing is posted, as the menu's signal may come from the very window
// that is to go.
void Application::Impl::standard_item(StandardItem item) {
    if (item == StandardItem::quit) {
        // Every window closes as if its own close button had been pressed.
        Application::post([this] {
            while (!windows.empty()) destroy_window(windows.begin()->first);
        });
        return;
    }
    auto* window = focused();
    if (!window) return;
    switch (item) {
        case StandardItem::close_window:
            Application::post([this, label = window->label()] { destroy_window(label); });
            break;
        case StandardItem::undo:
            window->execute_editing_command(WEBKIT_EDITING_COMMAND_UNDO);
            break;
        case StandardItem::redo:
            window->execute_editing_command(WEBKIT_EDITING_COMMAND_REDO);
            break;
        case StandardItem::cut:
            window->execute_editing_command(WEBKIT_EDITING_COMMAND_CUT);
            break;
        case StandardItem::copy:
            window->execute_editing_command(WEBKIT_EDITING_COMMAND_COPY);
            break;
        case StandardItem::paste:
            window->execute_editing_command(WEBKIT_EDITING_COMMAND_PASTE);
            break;
        case StandardItem::select_all:
            window->execute_editing_command(WEBKIT_EDITING_COMMAND_SELECT_ALL);
            break;
        case StandardItem::minimize:
            gtk_window_iconify(window->gtk());
            break;
        case StandardItem::maximize:
            window->toggle_maximize();
            break;
        case StandardItem::fullscreen:
            window->toggle_fullscreen();
            break;
        case StandardItem::about:
        // Quit has already returned above, and About has no action of its own here.
        case StandardItem::quit:
            break;
    }
}

// A bar that cannot be built leaves the former one in place. Windows opened later receive the
// current bar in `create_window`.
support::Status Application::set_menu(std::vector<MenuEntry> bar,
                                      std::function<void(const std::string&)> handler) {
    // Stays empty, meaning no copy, unless automation is on and the variable names a file.
    std::string test_copy;
    if (const char* path = std::getenv("KESTROVAN_TEST_MENU_FILE");
        impl_->options.automation && path && *path)
        test_copy = path;
    auto made = MenuBar::create(
        std::move(bar), std::move(handler),
        [impl = impl_.get()](StandardItem item) { impl->standard_item(item); },
        std::move(test_copy));
    if (!made) return support::fail(made.error());
    impl_->menu = std::move(*made);
    for (auto& [label, window] : impl_->windows) window->set_menu(*impl_->menu);
    return {};
}

support::Status Application::set_menu_text(const MenuPath& path, const std::string& text) {
    if (!impl_->menu) return support::fail("there is no menu bar");
    return impl_->menu->set_text(path, text);
}

support::Status Application::set_menu_checked(const std::string& id, bool checked) {
    if (!impl_->menu) return support::fail("there is no menu bar");
    return impl_->menu->set_checked(id, checked);
}

std::vector<MenuEntry> Application::menu() const {
    return impl_->menu ? impl_->menu->entries() : std::vector<MenuEntry>{};
}

bool Application::has_window(const std::string& label) const {
    // The outbox table changes together with the window table, under the lock.
    std::lock_guard lock(impl_->windows_mutex);
    return impl_->outboxes.contains(label) && !impl_->spares.contains(label);
}

std::vector<std::string> Application::window_labels() const {
    std::lock_guard lock(impl_->windows_mutex);
    std::vector<std::string> labels;
    for (const auto& [label, outbox] : impl_->outboxes)
        if (!impl_->spares.contains(label)) labels.push_back(label);
    return labels;
}

// Taking the label out of `spares` is all that a claim does: from then on the window is listed and
// keeps the application open, but it stays hidden until someone shows it. Finding and removing
// happen under one lock, so two callers cannot get the same window.
std::optional<std::string> Application::claim_spare_window() {
    std::lock_guard lock(impl_->windows_mutex);
    if (impl_->spares.empty()) return std::nullopt;
    auto label = *impl_->spares.begin();
    impl_->spares.erase(impl_->spares.begin());
    return label;
}

bool Application::has_spare_window() const {
    std::lock_guard lock(impl_->windows_mutex);
    return !impl_->spares.empty();
}

void Application::raise_window(const std::string& label) {
    // Other threads never touch a window themselves: GDK's X connection belongs to the
    // main loop, and a thread that waits on it there can wait for good. Requests for a
    // window whose raise is still to come add nothing, so that agents polling at full speed
    // cannot flood the loop.
    {
        std::lock_guard lock(impl_->windows_mutex);
        // A hundred requests before the loop's next turn thus lead to one posted raise.
        if (!impl_->raising.insert(label).second) return;
    }
    Impl* owner = impl_.get();
    std::weak_ptr<void> alive = impl_->alive;
    post([owner, alive, label] {
        if (alive.expired()) return;
        {
            // The mark goes before the window is raised, not after: a request that arrives during
            // the raise then posts a new one instead of being lost.
            std::lock_guard lock(owner->windows_mutex);
            owner->raising.erase(label);
        }
        auto* window = owner->find(label);
        // A shown window that has the focus is in front already.
        if (!window || (gtk_widget_get_visible(GTK_WIDGET(window->gtk())) &&
                        gtk_window_is_active(window->gtk())))
            return;
        window->show();
        window->focus();
    });
}

// `create_window` and `destroy_window` change the window table without the mutex, so this call and
// the others that look up a window by label belong on the main thread.
support::Status Application::show_window(const std::string& label) {
    auto* window = impl_->find(label);
    if (!window) return support::fail("window not found");
    window->show();
    return {};
}

support::Status Application::focus_window(const std::string& label) {
    auto* window = impl_->find(label);
    if (!window) return support::fail("window not found");
    window->focus();
    return {};
}

support::Status Application::unminimize_window(const std::string& label) {
    auto* window = impl_->find(label);
    if (!window) return support::fail("window not found");
    gtk_window_deiconify(window->gtk());
    return {};
}

support::Status Application::set_clipboard_text(const std::string& text) {
    if (!on_main_thread()) return support::fail("clipboard used off the main thread");
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return support::fail("no clipboard");
    gtk_clipboard_clear(clipboard);
    // GTK copies the text, so the caller's string may go afterwards.
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    return {};
}

// The primary selection is what a middle click pastes on X11. It is separate from the clipboard,
// and setting it leaves the clipboard as it was.
support::Status Application::set_primary_text(const std::string& text) {
    if (!on_main_thread()) return support::fail("clipboard used off the main thread");
    GtkClipboard* primary = gtk_clipboard_get(GDK_SELECTION_PRIMARY);
    if (!primary) return support::fail("no primary selection");
    gtk_clipboard_set_text(primary, text.data(), static_cast<gint>(text.size()));
    return {};
}

// `done` is called once in either case. Off the main thread, or without a selection, it runs at
// once on the calling thread, so callers must not hold a lock that `done` needs.
void Application::request_primary_text(std::function<void(std::optional<std::string>)> done) {
    GtkClipboard* primary = on_main_thread() ? gtk_clipboard_get(GDK_SELECTION_PRIMARY) : nullptr;
    if (!primary) {
        done(std::nullopt);
        return;
    }
    // The owner answers through the main loop; the callback owns `done` until then.
    auto* waiting = new std::function<void(std::optional<std::string>)>(std::move(done));
    gtk_clipboard_request_text(
        primary,
        [](GtkClipboard*, const gchar* text, gpointer data) {
            // Takes the heap-allocated callback back, so it is freed after the answer. `text`
            // belongs to GTK and is copied; null means that the selection is empty or its owner
            // offers no text.
            std::unique_ptr<std::function<void(std::optional<std::string>)>> answer(
                static_cast<std::function<void(std::optional<std::string>)>*>(data));
            if (text)
                (*answer)(std::string(text));
            else
                (*answer)(std::nullopt);
        },
        waiting);
}

// This is GTK's shown flag: a minimized window still counts as visible.
support::Result<bool> Application::is_visible(const std::string& label) const {
    auto* window = impl_->find(label);
    if (!window) return support::fail("window not found");
    return gtk_widget_get_visible(GTK_WIDGET(window->gtk())) == TRUE;
}

support::Result<bool> Application::is_focused(const std::string& label) const {
    auto* window = impl_->find(label);
    if (!window) return support::fail("window not found");
    return gtk_window_is_active(window->gtk()) == TRUE;
}

// GTK measures in logical units, and the results are in device pixels. At scale 2, a window at
// 100,50 whose view starts 40 below its top gives an inner position of 200,180; a view of 800 by
// 600 becomes 1600 by 1200.
support::Result<WindowPlacement> Application::placement(const std::string& label) const {
    auto* window = impl_->find(label);
    if (!window) return support::fail("window not found");
    GtkWidget* top = GTK_WIDGET(window->gtk());
    GtkWidget* view = GTK_WIDGET(window->view());
    WindowPlacement placement;
    placement.scale = gtk_widget_get_scale_factor(top);
    placement.visible = gtk_widget_get_visible(top) == TRUE;
    GdkWindow* gdk = gtk_widget_get_window(top);
    // A window that was never realized has no GDK window yet. Scale and visibility are known, the
    // rest keeps its defaults.
    if (!gdk) return placement;
    placement.minimized = (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    int left = 0, top_edge = 0, dx = 0, dy = 0;
    gdk_window_get_origin(gdk, &left, &top_edge);
    (void)gtk_widget_translate_coordinates(view, top, 0, 0, &dx, &dy);
    GtkAllocation size;
    gtk_widget_get_allocation(view, &size);
    placement.inner = {(left + dx) * placement.scale, (top_edge + dy) * placement.scale,
                       size.width * placement.scale, size.height * placement.scale};
    placement.frame = {left * placement.scale, top_edge * placement.scale,
                       gdk_window_get_width(gdk) * placement.scale,
                       gdk_window_get_height(gdk) * placement.scale};
    return placement;
}

// The label serves to find the display. Areas leave out the desktop's panels and are multiplied by
// each monitor's own scale: a 1920 by 1080 area at scale 2 is reported as 3840 by 2160.
support::Result<std::vector<MonitorArea>> Application::monitors(const std::string& label) const {
    auto* window = impl_->find(label);
    if (!window) return support::fail("window not found");
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window->gtk()));
    std::vector<MonitorArea> areas;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        double scale = gdk_monitor_get_scale_factor(monitor);
        areas.push_back(
            {{area.x * scale, area.y * scale, area.width * scale, area.height * scale}, scale});
    }
    return areas;
}

support::Status Application::resize_window(const std::string& label, int width, int height) {
    auto* window = impl_->find(label);
    if (!window) return support::fail("window not found");
    // GTK refuses sizes below 1, so a request for 0 by -5 becomes 1 by 1.
    window->resize(std::max(1, width), std::max(1, height));
    return {};
}

support::Status Application::move_window(const std::string& label, int x, int y) {
    auto* window = impl_->find(label);
    if (!window) return support::fail("window not found");
    // Takes device pixels, as `placement` reports them, and turns them back into logical units.
    // The division drops the remainder: x = 101 at scale 2 moves to 50, which is pixel 100.
    int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window->gtk())));
    gtk_window_move(window->gtk(), x / scale, y / scale);
    return {};
}

support::Status Application::end_page_process(const std::string& label) {
    auto* window = impl_->find(label);
    if (!window) return support::fail("window not found");
    window->end_page_process();
    return {};
}

support::Result<bool> Application::page_responsive(const std::string& label) const {
    auto* window = impl_->find(label);
    if (!window) return support::fail("window not found");
    return window->page_responsive();
}

support::Status Application::set_window_notice(const std::string& label, const std::string& text) {
    auto* window = impl_->find(label);
    if (!window) return support::fail("window not found");
    window->set_notice(text);
    return {};
}

support::Status Application::announce(const std::string& label, const std::string& text) {
    auto* window = impl_->find(label);
    if (!window) return support::fail("window not found");
    window->announce(text);
    return {};
}

// Destroys at once, unlike the close button's path, so a caller inside one of the window's own
// signals has to post it. Closing the last window that is no spare also ends the loop.
support::Status Application::close_window(const std::string& label) {
    if (!impl_->find(label)) return support::fail("window not found");
    impl_->destroy_window(label);
    return {};
}

namespace {
std::vector<std::uint8_t> event_frame(const std::string& event,
                                      const nlohmann::ordered_json& payload,
                                      const std::string& target) {
    nlohmann::ordered_json body = {{"event", event}, {"payload", payload}};
    if (!target.empty()) body["target"] = target;
    // Text that is not valid UTF-8 would make the default dump throw; here the bad bytes become
    // replacement characters and the event still goes out.
    auto text = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return encode_frame(FrameKind::event, 0,
                        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}
}  // namespace

// The frame is encoded once, before the lock, and copied into each outbox. Spares receive it too,
// since their pages are already loaded or loading. The lock keeps outboxes from being removed
// during the loop.
support::Status Application::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    auto frame = event_frame(event, payload, "");
    std::lock_guard lock(impl_->windows_mutex);
    // A window that is closing misses the event along with everything else.
    for (auto& [label, outbox] : impl_->outboxes) (void)outbox->push_current(frame);
    return {};
}

// A missing label and an outbox that is already closed give the same error. The frame is built
// once the label is found, and it names the label as its target.
support::Status Application::emit_to(const std::string& label, const std::string& event,
                                     const nlohmann::ordered_json& payload) {
    std::lock_guard lock(impl_->windows_mutex);
    auto it = impl_->outboxes.find(label);
    if (it == impl_->outboxes.end() ||
        !it->second->push_current(event_frame(event, payload, label)))
        return support::fail("window not found");
    return {};
}

std::optional<std::filesystem::path> Application::data_home() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the XDG rules ask, and an empty one counts as unset.
    // With XDG_DATA_HOME=data and HOME=/home/user the result is /home/user/.local/share.
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg);
    const char* home = std::getenv("HOME");
    if (home && *home) return std::filesystem::path(home) / ".local" / "share";
    return std::nullopt;
}

// Gives a path and creates nothing. The folder lies beside the "WebKit" folder, not inside it, so
// the application's files stay apart from the site data.
std::optional<std::filesystem::path> Application::app_data_dir() const {
    auto home = data_home();
    if (!home) return std::nullopt;
    return *home / impl_->options.identifier;
}

}  // namespace kestrovan::platform
