// The shell's private state, shared by its source files.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "kestrovan/platform/application.hpp"
#include "menu_bar.hpp"
#include "stream_listener.hpp"
#include "window.hpp"

namespace kestrovan::platform {

template <class T>
struct GObjectDeleter {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// Window placement and hidden windows need X11; Wayland cannot place windows. Before GTK
// opens its display; once per process.
void allow_x11_only();

struct Application::Impl {
    ShellOptions options;
    Hooks hooks;
    GPtr<WebKitWebsiteDataManager> data_manager;
    GPtr<WebKitWebContext> context;
    std::map<std::string, std::unique_ptr<Window>> windows;
    std::mutex windows_mutex;  // guards `outboxes`, the windows as other threads see them
    std::map<std::string, std::shared_ptr<Outbox>> outboxes;
    std::set<std::string> raising;  // windows with a raise posted and not yet run; same lock
    std::set<std::string> spares;   // windows made ahead of need and not claimed; same lock
    bool running = false;
    std::unique_ptr<StreamListener> streams;
    std::unique_ptr<MenuBar> menu;
    // The native question each window shows, if any (see question.cpp).
    std::map<std::string, GtkDialog*> questions;
    // Expires with this shell; work posted for it checks it first.
    std::shared_ptr<void> alive = std::make_shared<int>(0);

    Window* find(const std::string& label) {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }

    static void serve_asset(WebKitURISchemeRequest* request, gpointer data);
    // A web process connected the stream of the page with this id.
    void attach_stream(std::uint64_t page_id, support::UniqueFd connection);
    static WebKitWebView* automation_web_view(WebKitAutomationSession*, gpointer data);
    static void automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                   gpointer data);

    Window* focused() {
        for (auto& [label, window] : windows)
            if (gtk_window_is_active(window->gtk())) return window.get();
        return nullptr;
    }
    // A standard menu item, carried out on the focused window.
    void standard_item(StandardItem item);

    Window::Callbacks window_callbacks();
    // By value: callers pass the key of the entry it erases.
    void destroy_window(std::string label);
    // Whether only spare windows (or none) are left.
    bool only_spares_left();
};

}  // namespace kestrovan::platform
