// One top-level window: a GTK window holding the page's web view and, for an overlay
// title bar, the native window buttons drawn over the page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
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
        // The page's web process ended (crashed, killed or ended on purpose).
        std::function<void(Window&)> page_ended;
        // The page's web process stopped or started answering again.
        std::function<void(Window&, bool responsive)> responsiveness;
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
    // Loads the window's page anew, in a new web process when its own is gone.
    void restart_page();
    // Ends the page's web process (and with it every page that process runs).
    void end_page_process();
    bool page_responsive() const;
    // One line over the top of the page; empty hides it.
    void set_notice(const std::string& text);
    // What a screen reader says for the window now (UTF-8).
    void announce(const std::string& text);
    // The window's size in logical pixels, the menu bar included.
    void resize(int width, int height);
    void focus();
    void toggle_fullscreen();
    bool is_fullscreen() const { return fullscreen_; }
    void start_dragging();
    void toggle_maximize();
    // Gives the keyboard focus to the first or the last window button of an overlay title
    // bar (Tab on from the page's last control, Shift+Tab back from its first).
    void focus_window_button(bool first);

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
    // WebKit notices a silent web process only when it sends it input; the window asks its
    // page a trivial question every second as well, and a page that has not answered for
    // `kSilentAfter` counts as not answering.
    static gboolean on_probe_tick(gpointer self);
    static void on_probe_answer(GObject* view, GAsyncResult* result, gpointer self);
    void set_silent(bool probe, bool webkit);
    static constexpr std::chrono::seconds kSilentAfter{3};
    static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                               gpointer self);
    void add_window_buttons(GtkWidget* overlay, const WindowConfig& config);
    // The page's view is the window's focus.
    void focus_page();
    // Sizes and places the window buttons for the desktop's text scale.
    void scale_window_buttons();

    std::string label_;
    std::string start_uri_;
    Callbacks callbacks_;
    GtkWidget* window_ = nullptr;
    GtkWidget* box_ = nullptr;
    // Holds a spare window's content until the window first shows (see show()).
    GtkWidget* offscreen_ = nullptr;
    GtkWidget* menu_bar_ = nullptr;
    GtkWidget* notice_ = nullptr;
    // The window buttons of an overlay title bar, their style and logical place.
    GtkWidget* button_box_ = nullptr;
    GtkCssProvider* button_style_ = nullptr;
    int buttons_x_ = 0;
    int buttons_y_ = 0;
    GtkAccelGroup* accelerators_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::shared_ptr<Outbox> outbox_;
    std::unique_ptr<StreamReader> reader_;
    bool fullscreen_ = false;
    guint probe_source_ = 0;
    GCancellable* probe_cancel_ = nullptr;
    std::optional<std::chrono::steady_clock::time_point> probe_sent_;
    bool probe_silent_ = false;
    bool webkit_silent_ = false;
};

}  // namespace kestrovan::platform
