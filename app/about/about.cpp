/*
 * Shows one native window with the product's name, version, publisher and update line, and drives
 * its update button. show() and refresh() post to the main thread, where the single panel is built
 * once and then rendered again; the free render() turns the published update state into texts, and
 * the panel copies them into its widgets. A click on the update button either starts a check on
 * the runtime, whose end is posted back to the main thread, or hides the panel and opens the
 * updates section. The last texts are kept, because a render without a readable state builds on
 * them.
 */
#include "about/about.hpp"

#include <gtk/gtk.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/manifest/version.hpp"
#include "language/language.hpp"
#include "security/security.hpp"
#include "updates/state.hpp"
#include "updates/updates.hpp"

namespace kestrovan::about {

namespace {

constexpr const char* kPublisherAddress = "https://kestrovan.app";
constexpr int kWidth = 360;
constexpr int kHeight = 320;

// `from` must not be empty, or the search would match at every position and the loop would not
// end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that itself contains `from` is
    // not expanded again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Places a widget by its frame measured from the content's bottom-left corner.
void place(GtkFixed* content, GtkWidget* widget, int x, int y, int width, int height) {
    gtk_widget_set_size_request(widget, width, height);
    // GtkFixed counts y downwards from the top, so the frame is flipped: the name label at y 190
    // with height 26 lands at 320 - 190 - 26 = 104.
    gtk_fixed_put(content, widget, x, kHeight - y - height);
}

GtkWidget* label(GtkFixed* content, int y, int height, const char* css_class) {
    GtkWidget* made = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(made), TRUE);
    gtk_label_set_justify(GTK_LABEL(made), GTK_JUSTIFY_CENTER);
    gtk_label_set_xalign(GTK_LABEL(made), 0.5);
    gtk_label_set_max_width_chars(GTK_LABEL(made), 40);
    gtk_style_context_add_class(gtk_widget_get_style_context(made), css_class);
    // Centred by its margins: 24 + 312 + 24 is the full width of 360.
    place(content, made, 24, y, 312, height);
    return made;
}

const char* kStyle = R"css(
.about-name { font-weight: bold; font-size: 22px; }
.about-version { font-size: 13px; }
.about-status { font-size: 12px; opacity: 0.7; }
.about-publisher, .about-publisher label { font-size: 12px; color: @link_color; }
.about-update { font-size: 13px; }
)css";

// The application's icon, the one its windows carry; none when it has none.
void add_icon(GtkFixed* content) {
    constexpr int kIcon = 72;
    GList* icons = gtk_window_get_default_icon_list();
    if (!icons) return;
    GdkPixbuf* scaled =
        gdk_pixbuf_scale_simple(GDK_PIXBUF(icons->data), kIcon, kIcon, GDK_INTERP_BILINEAR);
    // Only the list belongs to the caller; the pixbufs in it stay GTK's and must not be released
    // here.
    g_list_free(icons);
    if (!scaled) return;
    GtkWidget* image = gtk_image_new_from_pixbuf(scaled);
    // The image holds its own reference to the scaled copy, so ours is dropped.
    g_object_unref(scaled);
    place(content, image, 144, 230, kIcon, kIcon);
}

class Panel {
  public:
    explicit Panel(App& app) : app_(app) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, kHeight);
        gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
        gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
        gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
        atk_object_set_role(gtk_widget_get_accessible(window_), ATK_ROLE_DIALOG);
        // The handler hides the window and stops the default one, which would destroy it and leave
        // the widget pointers below dangling for the next show.
        g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
        // Escape closes the panel, as it closes a dialog on the desktop.
        g_signal_connect(window_, "key-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
                             // FALSE passes other keys on to GTK, so that Tab and Enter still work
                             // on the buttons.
                             if (event->keyval != GDK_KEY_Escape) return FALSE;
                             static_cast<Panel*>(self)->hide();
                             return TRUE;
                         }),
                         this);

        auto* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, kStyle, -1, nullptr);
        // The provider applies to the whole screen, so these class names style widgets in the
        // application's other windows too. The screen keeps its own reference, which is why ours
        // is released next.
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                                  GTK_STYLE_PROVIDER(provider),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(provider);

        auto* content = GTK_FIXED(gtk_fixed_new());
        gtk_widget_set_size_request(GTK_WIDGET(content), kWidth, kHeight);
        add_icon(content);
        auto* name = label(content, 190, 26, "about-name");
        gtk_label_set_text(GTK_LABEL(name), "Kestrovan");
        version_ = label(content, 160, 26, "about-version");
        // The labels start empty; render() fills them, so the constructor needs no texts.
        publisher_ = gtk_button_new_with_label("");
        gtk_button_set_relief(GTK_BUTTON(publisher_), GTK_RELIEF_NONE);
        gtk_widget_set_tooltip_text(publisher_, kPublisherAddress);
        gtk_style_context_add_class(gtk_widget_get_style_context(publisher_), "about-publisher");
        place(content, publisher_, 24, 136, 312, 26);
        g_signal_connect(publisher_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                             auto* panel = static_cast<Panel*>(self);
                             gtk_show_uri_on_window(GTK_WINDOW(panel->window_), kPublisherAddress,
                                                    GDK_CURRENT_TIME, nullptr);
                         }),
                         this);
        status_ = label(content, 72, 44, "about-status");
        update_ = gtk_button_new_with_label("");
        gtk_style_context_add_class(gtk_widget_get_style_context(update_), "about-update");
        place(content, update_, 70, 24, 220, 32);
        g_signal_connect(update_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                             auto* panel = static_cast<Panel*>(self);
                             panel->update_clicked();
                         }),
                         this);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(content));
        // Shows the content and its children but not the window itself, which stays hidden until
        // present().
        gtk_widget_show_all(GTK_WIDGET(content));
    }

    void render() {
        // Passes the last texts back in, so that the status and the button survive a render in
        // which no state can be read. The qualified name is needed because this method hides the
        // free function.
        texts_ = about::render(app_, texts_, own_check_);
        const auto& texts = texts_;
        gtk_window_set_title(GTK_WINDOW(window_), texts.title.c_str());
        gtk_button_set_label(GTK_BUTTON(publisher_), texts.publisher.c_str());
        gtk_label_set_text(GTK_LABEL(version_), texts.version.c_str());
        gtk_label_set_text(GTK_LABEL(status_), texts.status.c_str());
        gtk_button_set_label(GTK_BUTTON(update_), texts.update_button.c_str());
        gtk_widget_set_sensitive(update_, texts.update_enabled);
        write_test_copy(texts);
    }

    void present() { gtk_window_present(GTK_WINDOW(window_)); }

    void hide() {
        // Hidden before the copy is written, so that the copy records the panel as not visible.
        gtk_widget_hide(window_);
        write_test_copy(texts_);
    }

    // Takes one of two paths by whether a release is known. With one, the panel makes way for the
    // updates section, but only while unlocked; without one, it starts a check and shows it as
    // running until the callback arrives.
    void update_clicked() {
        auto state = updates::snapshot(app_);
        if (!state) return;
        if (state->target_version) {
            if (!security::unlocked(app_)) return;
            gtk_widget_hide(window_);
            update_action(app_);
            return;
        }
        // One check at a time: a second click before the first has ended does nothing.
        if (own_check_) return;
        // Set before render(), which reads it to show the check as running and to disable the
        // button.
        own_check_ = true;
        render();
        // The panel lives as long as the process: it is only ever hidden.
        update_action(app_, [this] {
            // The callback runs on a runtime thread, while own_check_ and the widgets belong to
            // the main thread, so the change is posted there.
            platform::Application::post([this] {
                own_check_ = false;
                render();
            });
        });
    }

  private:
    // With a test driver attached, KESTROVAN_TEST_ABOUT_FILE receives what the panel shows.
    void write_test_copy(const Texts& texts) const {
        const char* automation = std::getenv("KESTROVAN_AUTOMATION");
        const char* path = std::getenv("KESTROVAN_TEST_ABOUT_FILE");
        // Nothing is written unless the automation variable is exactly "1" and the path is not
        // empty.
        if (!automation || std::string_view(automation) != "1" || !path || !*path) return;
        nlohmann::ordered_json copy = {{"visible", gtk_widget_get_visible(window_) == TRUE},
                                       {"title", texts.title},
                                       {"name", "Kestrovan"},
                                       {"version", texts.version},
                                       {"publisher", texts.publisher},
                                       {"status", texts.status},
                                       {"update", texts.update_button},
                                       {"updateEnabled", texts.update_enabled}};
        // Written beside the target and then renamed over it, so a reader polling the path does
        // not meet a half-written file. The unnamed stream closes at the end of its statement,
        // which flushes the text before the rename.
        auto temporary = std::string(path) + ".part";
        std::ofstream(temporary, std::ios::trunc) << copy.dump();
        std::rename(temporary.c_str(), path);
    }

    // Kept by reference, so the app must outlive the panel.
    App& app_;
    // What was rendered last: the fallback for the next render and the source of the copy written
    // on hiding.
    Texts texts_;
    bool own_check_ = false;  // a check asked for here has not ended yet
    GtkWidget* window_ = nullptr;
    GtkWidget* version_ = nullptr;
    GtkWidget* publisher_ = nullptr;
    GtkWidget* status_ = nullptr;
    GtkWidget* update_ = nullptr;
};

// Only the main thread touches the panel.
thread_local std::unique_ptr<Panel> g_panel;

}  // namespace

// The sentences double as lookup keys for the translation, so a changed wording here must also
// change in the language tables.
const char* status_sentence(const updates::Status& state) {
    const auto& phase = state.phase;
    if (phase == "checking") return "Checking for updates…";
    if (phase == "available") return "Version {version} is available.";
    if (phase == "current") return "You are using the latest version.";
    if (phase == "downloading") return "Downloading and verifying version {version}…";
    if (phase == "ready") return "Version {version} is verified and ready to install.";
    if (phase == "installing") return "Installing the update and restarting…";
    // A phase not listed above gives an empty sentence, which render() shows as a blank status
    // line.
    if (phase != "error") return "";
    if (state.error == manifest::rejections::kUpdateKeyMissing)
        return "Updates are not configured for this build.";
    if (state.error == updates::kManualInstall)
        return "This copy cannot update itself. Install the update by hand.";
    // Other errors share this sentence; their own text is not shown.
    return "The update could not be completed.";
}

// Title, publisher and version are translated afresh on each call, so a language change reaches
// them even when the update state cannot be read.
Texts render(App& app, const Texts& previous, bool own_check) {
    Texts texts = previous;
    texts.title = language::text(app, "About Kestrovan");
    texts.publisher = language::text(app, "A ORLENZ product");
    texts.version = replace_all(language::text(app, "Version {version}"), "{version}",
                                std::string(manifest::kProductVersion));
    auto state = updates::snapshot(app);
    if (!state) {
        // On a first render there is nothing to keep, so the button gets its usual label; it stays
        // disabled, as update_enabled starts out false.
        if (texts.update_button.empty())
            texts.update_button = language::text(app, "Check for Updates…");
        return texts;
    }
    const auto& phase = state->phase;
    // A check asked for here shows at once, before the update service publishes it.
    const bool checking = own_check && !state->target_version;
    const bool busy =
        checking || phase == "checking" || phase == "downloading" || phase == "installing";
    const char* status = checking ? "Checking for updates…" : status_sentence(*state);
    // Translated first and filled in second, because the lookup needs the sentence with its
    // placeholder: "Version {version} is available." with target 2.1.0 becomes "Version 2.1.0 is
    // available." An empty sentence skips the lookup.
    texts.status = *status ? replace_all(language::text(app, status), "{version}",
                                         state->target_version.value_or(""))
                           : std::string();
    texts.update_button =
        language::text(app, state->target_version ? "Update…" : "Check for Updates…");
    // Disabled during a running phase, so a click cannot start a second operation, and also while
    // security is locked.
    texts.update_enabled = !busy && security::unlocked(app);
    return texts;
}

namespace {

// The least time a check asked for in the panel shows as running, so that a check that
// ends at once is still seen to have run (as in the page's updates section).
constexpr std::chrono::milliseconds kCheckShownAtLeast{350};

// Runs the check and then holds `checked` back until the least display time has passed, whatever
// result the check returned.
asio::awaitable<void> panel_check(App& app, std::function<void()> checked) {
    const auto started = std::chrono::steady_clock::now();
    (void)co_await updates::check(app, true);
    // With no one waiting to be told, the delay would serve nothing.
    if (!checked) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Counted from the start, not from the end of the check: one that took 100 ms waits 250 ms
    // more, while one that took 2 s finds the time already past and goes on at once. The tuple
    // form returns a wait error instead of throwing it, so `checked` still runs.
    timer.expires_at(started + kCheckShownAtLeast);
    (void)co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    checked();
}

}  // namespace

void update_action(App& app, std::function<void()> checked) {
    auto state = updates::snapshot(app);
    if (!state) return;
    if (!state->target_version) {
        // Returns at once; the coroutine owns the callback and runs on the runtime.
        app.runtime().spawn(panel_check(app, std::move(checked)));
        return;
    }
    // Tested here as well as in the panel, since this function can be called without it.
    if (!security::unlocked(app)) return;
    // "ready" asks for the install; any other phase with a known release asks for the download.
    updates::open_settings(app, state->phase == "ready" ? "install" : "download");
}

void show(App& app) {
    platform::Application::post([&app] {
        if (!platform::Application::on_main_thread()) return;
        // The pointer is thread-local, so on another thread it would be a different, empty one;
        // hence the main-thread test above.
        if (!g_panel) g_panel = std::make_unique<Panel>(app);
        // Presented before rendering, so that the test copy written by render() records the window
        // as visible.
        g_panel->present();
        g_panel->render();
    });
}

// A hidden panel is rendered too and stays hidden.
void refresh(App& app) {
    platform::Application::post([&app] {
        if (platform::Application::on_main_thread() && g_panel) g_panel->render();
    });
}

}  // namespace kestrovan::about
