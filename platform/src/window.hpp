// One top-level window: a GTK window holding the page's web view and, for an overlay
// title bar, the native window buttons drawn over the page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrovan/platform/application.hpp"
#include "kestrovan/platform/outbox.hpp"
#include "kestrovan/platform/window_config.hpp"
#include "menu_bar.hpp"
#include "stream_reader.hpp"

namespace kestrovan::platform {

class Window {
  public:
    struct Callbacks {
        std::function<void(Window&)> focus_gained;
        std::function<void(Window&)> focus_lost;
        std::function<void(Window&)> close_requested;
        std::function<bool(const std::string& uri)> navigation;
        std::function<gboolean(Window&, JSCValue*, WebKitScriptMessageReply*)> message;
        std::function<bool(const WindowKey&)> key_press;
    };

    // `related`, when given, is an open window's view whose web process this one shares.
    Window(const WindowConfig& config, WebKitWebContext* context, WebKitWebView* related,
           bool automation, const std::string& start_uri, Callbacks callbacks);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return label_; }
    WebKitWebView* view() const { return view_; }
    GtkWindow* gtk() const { return GTK_WINDOW(window_); }
    const std::shared_ptr<Outbox>& outbox() const { return outbox_; }

    // The page's stream connection: frames go out through the outbox, calls come in on
    // `calls` with the page generation they belong to.
    using StreamCalls = std::function<void(std::uint64_t page, std::vector<std::uint8_t>)>;
    void attach_stream(support::UniqueFd connection, StreamCalls calls);

    // Shows the application's menu bar at the top of the window, with its shortcuts.
    void set_menu(const MenuBar& bar);
    void execute_editing_command(const char* command);

    void show();
    // The window's size in logical pixels, the menu bar included.
    void resize(int width, int height);
    void focus();
    void toggle_fullscreen();
    bool is_fullscreen() const { return fullscreen_; }
    void start_dragging();
    void toggle_maximize();

  private:
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);
    static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                      gpointer self);
    static void on_responsive_changed(GObject*, GParamSpec*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                               gpointer self);
    void add_window_buttons(GtkWidget* overlay, const WindowConfig& config);

    std::string label_;
    Callbacks callbacks_;
    GtkWidget* window_ = nullptr;
    GtkWidget* box_ = nullptr;
    // Holds a spare window's content until the window first shows (see show()).
    GtkWidget* offscreen_ = nullptr;
    GtkWidget* menu_bar_ = nullptr;
    GtkAccelGroup* accelerators_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::shared_ptr<Outbox> outbox_;
    std::unique_ptr<StreamReader> reader_;
    bool fullscreen_ = false;
};

}  // namespace kestrovan::platform
