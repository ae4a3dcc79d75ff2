#include "window.hpp"

#include "bridge.hpp"
#include "view_drawing.hpp"

#include <fcntl.h>
#include <gdk/gdkx.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "kestrovan/support/hop_trace.hpp"

namespace kestrovan::platform {

namespace {

// The page learns its window label, whether a test driver is attached and whether its
// window was made ahead of need before any of its own script runs.
std::string shell_info_script(const std::string& label, bool automation, bool spare) {
    nlohmann::json info = {{"label", label}, {"automation", automation}, {"spare", spare}};
    return "Object.defineProperty(window, '__KESTROVAN__', {value: Object.freeze(" + info.dump() +
           "), writable: false, configurable: false});";
}

// The buttons' look at a text scale of `scale`: the page is zoomed by the desktop's text
// scale, so the buttons in its title bar grow with it.
std::string button_style(double scale) {
    auto px = [scale](double logical) {
        return std::to_string(std::lround(logical * scale)) + "px";
    };
    return ".kestrovan-window-button { min-width: " + px(12) + "; min-height: " + px(12) +
           "; padding: 0; margin-right: " + px(8) + "; border-radius: " + px(6) +
           R"css(; border: none; box-shadow: none; background-image: none; }
.kestrovan-window-button.close { background-color: #ff5f57; }
.kestrovan-window-button.minimize { background-color: #febc2e; }
.kestrovan-window-button.zoom { background-color: #28c840; }
.kestrovan-window-button:backdrop { background-color: #5a5a5a; }
.kestrovan-window-button:focus { outline: 2px solid #aaaaaa; outline-offset: 1px; }
)css";
}

// The desktop's text scale (GNOME's text-scaling-factor, or Xft.dpi without a settings
// daemon): GTK holds it as the font resolution, in 1024ths of a dot per inch over 96.
double text_scale() {
    gint dpi = -1;
    g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &dpi, nullptr);
    return dpi > 0 ? dpi / (96.0 * 1024.0) : 1.0;
}

}  // namespace

Window::Window(const WindowConfig& config, WebKitWebContext* context, WebKitWebView* related,
               bool automation, const std::string& start_uri, Callbacks callbacks)
    : label_(config.label),
      start_uri_(start_uri),
      callbacks_(std::move(callbacks)),
      outbox_(std::make_shared<Outbox>()) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
    if (config.min_width > 0 || config.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = config.min_width;
        hints.min_height = config.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), config.focus);
    if (config.overlay_title_bar) gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);

    auto* content = webkit_user_content_manager_new();
    auto* script =
        webkit_user_script_new(shell_info_script(label_, automation, config.spare).c_str(),
                               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-with-reply-received::kestrovan",
                     G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "kestrovan",
                                                                           nullptr);

    // A view related to an open window's shares its web process: no process has to start.
    // It takes its context and automation from that view, and WebKit refuses them beside it.
    view_ = related
                ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                               "user-content-manager", content, nullptr))
                : WEBKIT_WEB_VIEW(g_object_new(
                      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                      "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    auto* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    set_up_view_drawing(view_);
    // Page console on standard output, for diagnosing a page that fails to start.
    if (const char* console = std::getenv("KESTROVAN_PAGE_CONSOLE"); console && *console == '1')
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    GdkRGBA background{config.background.red, config.background.green, config.background.blue,
                       config.background.alpha};
    webkit_web_view_set_background_color(view_, &background);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
    g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed),
                     this);

    auto* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
    if (config.overlay_title_bar) add_window_buttons(overlay, config);
    // Shown over a page that has ended or stopped answering, which draws nothing itself.
    notice_ = gtk_label_new(nullptr);
    gtk_widget_set_name(notice_, "kestrovan-page-notice");
    gtk_widget_set_halign(notice_, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(notice_, GTK_ALIGN_CENTER);
    gtk_widget_set_no_show_all(notice_, TRUE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), notice_);
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(box_), overlay, TRUE, TRUE, 0);
    if (!config.spare) {
        gtk_container_add(GTK_CONTAINER(window_), box_);
    } else {
        // A spare window keeps its content in an offscreen toplevel of its size until it
        // first shows: the web view counts as shown there, so its page draws while it waits
        // and the window's first frame on screen is not its first composite.
        offscreen_ = gtk_offscreen_window_new();
        gtk_window_set_default_size(GTK_WINDOW(offscreen_), config.width, config.height);
        gtk_container_add(GTK_CONTAINER(offscreen_), box_);
    }
    focus_page();

    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    // Before the window's own handler, which hands the key to the web view.
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);

    gtk_widget_show_all(box_);
    gtk_widget_realize(window_);
    if (offscreen_) {
        // Unseen, it is no window for a screen reader either: the accessibility root leaves
        // out a toplevel shown with this role.
        atk_object_set_role(gtk_widget_get_accessible(offscreen_), ATK_ROLE_REDUNDANT_OBJECT);
        gtk_widget_show(offscreen_);
    }
    support::hop_trace::mark("window_built");
    webkit_web_view_load_uri(view_, start_uri.c_str());
    if (config.visible) show();
    probe_cancel_ = g_cancellable_new();
    probe_source_ = g_timeout_add_seconds(1, on_probe_tick, this);
}

Window::~Window() {
    if (probe_source_) g_source_remove(probe_source_);
    if (probe_cancel_) {
        g_cancellable_cancel(probe_cancel_);
        g_object_unref(probe_cancel_);
    }
    outbox_->close();
    reader_.reset();
    if (button_style_) {
        g_signal_handlers_disconnect_by_data(gtk_settings_get_default(), this);
        g_object_unref(button_style_);
    }
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        g_signal_handlers_disconnect_by_data(view_, this);
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
        if (offscreen_) gtk_widget_destroy(offscreen_);
        gtk_widget_destroy(window_);
    }
    if (accelerators_) g_object_unref(accelerators_);
}

void Window::add_window_buttons(GtkWidget* overlay, const WindowConfig& config) {
    button_style_ = gtk_css_provider_new();
    button_box_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    auto* box = button_box_;
    buttons_x_ = config.buttons_x;
    buttons_y_ = config.buttons_y;
    gtk_widget_set_halign(box, GTK_ALIGN_START);
    gtk_widget_set_valign(box, GTK_ALIGN_START);
    scale_window_buttons();
    g_signal_connect(gtk_settings_get_default(), "notify::gtk-xft-dpi",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                         static_cast<Window*>(self)->scale_window_buttons();
                     }),
                     this);
    struct Spec {
        const char* style;
        const char* tooltip;
        void (*act)(Window*);
    };
    static const Spec specs[] = {
        {"close", "Close", [](Window* w) { on_delete(nullptr, nullptr, w); }},
        {"minimize", "Minimize", [](Window* w) { gtk_window_iconify(w->gtk()); }},
        {"zoom", "Zoom", [](Window* w) { w->toggle_maximize(); }},
    };
    for (const auto& spec : specs) {
        auto* button = gtk_button_new();
        gtk_widget_set_tooltip_text(button, spec.tooltip);
        // Drawn as a bare dot: its name is what a screen reader says.
        atk_object_set_name(gtk_widget_get_accessible(button), spec.tooltip);
        // Reached by Tab from the page's last control (and Shift+Tab from its first), as
        // keyboard users reach every other control; a click leaves the focus where it was.
        gtk_widget_set_can_focus(button, TRUE);
        gtk_widget_set_focus_on_click(button, FALSE);
        // The pointer's moves over the button reach its own input window only: without them
        // GTK never learns that the pointer rests there and never shows the tooltip.
        gtk_widget_add_events(button, GDK_POINTER_MOTION_MASK);
        auto* style = gtk_widget_get_style_context(button);
        gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(button_style_),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        gtk_style_context_add_class(style, "kestrovan-window-button");
        gtk_style_context_add_class(style, spec.style);
        g_object_set_data(G_OBJECT(button), "kestrovan-act", reinterpret_cast<gpointer>(spec.act));
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer self) {
                             auto act = reinterpret_cast<void (*)(Window*)>(
                                 g_object_get_data(G_OBJECT(b), "kestrovan-act"));
                             act(static_cast<Window*>(self));
                         }),
                         this);
        gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
    }
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
}

void Window::scale_window_buttons() {
    const double scale = text_scale();
    gtk_css_provider_load_from_data(button_style_, button_style(scale).c_str(), -1, nullptr);
    // The middle of the buttons (12 logical pixels high) at `buttons_y_`.
    gtk_widget_set_margin_start(button_box_, static_cast<int>(std::lround(buttons_x_ * scale)));
    gtk_widget_set_margin_top(button_box_, static_cast<int>(std::lround((buttons_y_ - 6) * scale)));
}

void Window::attach_stream(support::UniqueFd connection, StreamCalls calls) {
    // The reader keeps its own descriptor: the outbox closes its one when the page goes.
    support::UniqueFd reading(::fcntl(connection.get(), F_DUPFD_CLOEXEC, 0));
    auto page = outbox_->page();
    outbox_->attach(std::move(connection));
    reader_.reset();
    if (!reading) return;
    reader_ = std::make_unique<StreamReader>(
        std::move(reading), kMaxStreamCallBytes,
        [calls = std::move(calls), page](std::vector<std::uint8_t> message) {
            calls(page, std::move(message));
        });
}

void Window::set_menu(const MenuBar& bar) {
    if (menu_bar_) gtk_widget_destroy(menu_bar_);
    menu_bar_ = gtk_menu_bar_new_from_model(bar.model());
    gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
    gtk_widget_show_all(menu_bar_);
    gtk_widget_insert_action_group(window_, MenuBar::action_prefix, bar.actions());
    if (accelerators_) {
        gtk_window_remove_accel_group(GTK_WINDOW(window_), accelerators_);
        g_object_unref(accelerators_);
    }
    accelerators_ = gtk_accel_group_new();
    for (const auto& [accelerator, action] : bar.accelerators()) {
        guint key = 0;
        GdkModifierType modifiers{};
        gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
        if (key == 0) continue;
        struct Target {
            GActionGroup* actions;
            std::string action;
        };
        auto* target = new Target{G_ACTION_GROUP(g_object_ref(bar.actions())), action};
        GClosure* closure = g_cclosure_new(
            G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
                auto* t = static_cast<Target*>(data);
                g_action_group_activate_action(t->actions, t->action.c_str(), nullptr);
                return TRUE;
            }),
            target, +[](gpointer data, GClosure*) {
                auto* t = static_cast<Target*>(data);
                g_object_unref(t->actions);
                delete t;
            });
        gtk_accel_group_connect(accelerators_, key, modifiers, GtkAccelFlags{}, closure);
    }
    gtk_window_add_accel_group(GTK_WINDOW(window_), accelerators_);
}

void Window::execute_editing_command(const char* command) {
    webkit_web_view_execute_editing_command(view_, command);
}

void Window::toggle_fullscreen() {
    if (fullscreen_)
        gtk_window_unfullscreen(GTK_WINDOW(window_));
    else
        gtk_window_fullscreen(GTK_WINDOW(window_));
}

void Window::show() {
    support::hop_trace::mark("window_show");
    if (offscreen_) {
        // The content moves into the window as it is, drawn already.
        g_object_ref(box_);
        gtk_container_remove(GTK_CONTAINER(offscreen_), box_);
        gtk_container_add(GTK_CONTAINER(window_), box_);
        g_object_unref(box_);
        gtk_widget_destroy(offscreen_);
        offscreen_ = nullptr;
        focus_page();
    }
    gtk_widget_show(window_);
}

void Window::focus_window_button(bool first) {
    if (!button_box_) return;
    std::unique_ptr<GList, decltype(&g_list_free)> buttons(
        gtk_container_get_children(GTK_CONTAINER(button_box_)), &g_list_free);
    GList* chosen = first ? buttons.get() : g_list_last(buttons.get());
    if (chosen) gtk_widget_grab_focus(GTK_WIDGET(chosen->data));
}

void Window::focus_page() {
    // Else a window shown without a focus takes the first control in its chain, which may be
    // a window button over the page.
    gtk_window_set_focus(GTK_WINDOW(offscreen_ ? offscreen_ : window_), GTK_WIDGET(view_));
}

void Window::restart_page() {
    webkit_web_view_load_uri(view_, start_uri_.c_str());
}

void Window::end_page_process() {
    webkit_web_view_terminate_web_process(view_);
}

bool Window::page_responsive() const {
    return !probe_silent_ && !webkit_silent_;
}

void Window::set_silent(bool probe, bool webkit) {
    bool was = !page_responsive();
    probe_silent_ = probe;
    webkit_silent_ = webkit;
    bool now = !page_responsive();
    outbox_->set_page_responsive(!now);
    if (was != now && callbacks_.responsiveness) callbacks_.responsiveness(*this, !now);
}

gboolean Window::on_probe_tick(gpointer self) {
    auto* window = static_cast<Window*>(self);
    auto now = std::chrono::steady_clock::now();
    if (!window->probe_sent_) {
        window->probe_sent_ = now;
        webkit_web_view_evaluate_javascript(window->view_, "0", -1, nullptr, nullptr,
                                            window->probe_cancel_, on_probe_answer, window);
    } else if (now - *window->probe_sent_ >= kSilentAfter && !window->probe_silent_) {
        window->set_silent(true, window->webkit_silent_);
    }
    return G_SOURCE_CONTINUE;
}

void Window::on_probe_answer(GObject* view, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    if (auto* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(value);
    bool gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error) g_error_free(error);
    if (gone) return;  // the window is being destroyed
    auto* window = static_cast<Window*>(self);
    window->probe_sent_.reset();
    if (window->probe_silent_) window->set_silent(false, window->webkit_silent_);
}

void Window::set_notice(const std::string& text) {
    gtk_label_set_text(GTK_LABEL(notice_), text.c_str());
    gtk_widget_set_visible(notice_, !text.empty());
}

void Window::announce(const std::string& text) {
    auto* accessible = gtk_widget_get_accessible(window_);
    // The signal came with ATK 2.46; before it there is nothing to raise.
    if (!accessible || g_signal_lookup("announcement", ATK_TYPE_OBJECT) == 0) return;
    g_signal_emit_by_name(accessible, "announcement", text.c_str());
}

void Window::resize(int width, int height) {
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    if (offscreen_) gtk_window_resize(GTK_WINDOW(offscreen_), width, height);
}

void Window::focus() {
    // A window manager may refuse an activation without a real time stamp, the more so
    // for a window it holds minimised.
    auto* shown = gtk_widget_get_window(window_);
    guint32 time =
        shown && GDK_IS_X11_WINDOW(shown) ? gdk_x11_get_server_time(shown) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(window_), time);
}

void Window::start_dragging() {
    auto* display = gtk_widget_get_display(window_);
    auto* seat = gdk_display_get_default_seat(display);
    auto* pointer = gdk_seat_get_pointer(seat);
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
}

void Window::toggle_maximize() {
    if (gtk_window_is_maximized(GTK_WINDOW(window_)))
        gtk_window_unmaximize(GTK_WINDOW(window_));
    else
        gtk_window_maximize(GTK_WINDOW(window_));
}

gboolean Window::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    if (window->callbacks_.focus_gained) window->callbacks_.focus_gained(*window);
    return FALSE;
}

gboolean Window::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    if (window->callbacks_.focus_lost) window->callbacks_.focus_lost(*window);
    return FALSE;
}

gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    // The application destroys the window; GTK must not do it behind its back.
    if (window->callbacks_.close_requested) window->callbacks_.close_requested(*window);
    return TRUE;
}

gboolean Window::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<Window*>(self)->fullscreen_ =
        (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

gboolean Window::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* window = static_cast<Window*>(self);
    if (!window->callbacks_.key_press) return FALSE;
    const char* name = gdk_keyval_name(gdk_keyval_to_lower(event->keyval));
    if (!name) return FALSE;
    WindowKey key;
    key.label = window->label_;
    key.key = name;
    key.control = (event->state & GDK_CONTROL_MASK) != 0;
    key.shift = (event->state & GDK_SHIFT_MASK) != 0;
    key.alt = (event->state & GDK_MOD1_MASK) != 0;
    key.super = (event->state & (GDK_SUPER_MASK | GDK_META_MASK)) != 0;
    key.page_answering = window->outbox_->page_answering(window->outbox_->page());
    return window->callbacks_.key_press(key) ? TRUE : FALSE;
}

void Window::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                   gpointer self) {
    auto* window = static_cast<Window*>(self);
    // The page's stream and channels went with its process; until the next page commits,
    // nothing answers. The new process starts answering.
    window->outbox_->begin_page();
    window->outbox_->page_process_ended();
    window->probe_silent_ = window->webkit_silent_ = false;
    window->probe_sent_.reset();
    if (window->callbacks_.page_ended) window->callbacks_.page_ended(*window);
}

void Window::on_responsive_changed(GObject*, GParamSpec*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    window->set_silent(window->probe_silent_,
                       webkit_web_view_get_is_web_process_responsive(window->view_) == FALSE);
}

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) {
    auto* window = static_cast<Window*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    bool allowed = uri && window->callbacks_.navigation && window->callbacks_.navigation(uri);
    if (allowed)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

void Window::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // A committed load is a new page: the old page's channels are gone.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Window*>(self)->outbox_->begin_page();
    support::hop_trace::mark(event == WEBKIT_LOAD_COMMITTED  ? "load_committed"
                             : event == WEBKIT_LOAD_FINISHED ? "load_finished"
                                                             : "load_step");
}

gboolean Window::on_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self) {
    auto* window = static_cast<Window*>(self);
    return window->callbacks_.message ? window->callbacks_.message(*window, value, reply) : FALSE;
}

}  // namespace kestrovan::platform
