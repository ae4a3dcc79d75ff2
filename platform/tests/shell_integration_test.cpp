#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrovan/platform/application.hpp"
#include "shell_harness.hpp"

using kestrovan::platform::testing::run_test_page;

TEST(Shell, ChannelsEventsAndPageLifetimeInARealWebView) {
    auto run = run_test_page("check", 2000);
    ASSERT_TRUE(run.started) << run.failure;
    ASSERT_FALSE(run.report.is_null()) << "the page never reported";
    // Every message arrived, in order, JSON and binary data interleaved.
    EXPECT_EQ(run.report["ordered"], true);
    EXPECT_EQ(run.report["received"], 2000);
    EXPECT_EQ(run.report["dataBytes"], 1000 * 100);
    // Events to all windows and to this one arrive; one addressed elsewhere does not.
    EXPECT_EQ(run.report["events"], nlohmann::json::parse(R"([["all",1],["one",2]])"));
    EXPECT_EQ(run.report["missed"], "window not found");
    // A malformed channel argument is answered, not dropped.
    EXPECT_EQ(run.report["bad"], "bad channel");
    // File dialogs answer through the test seam: a path, a cancel, then no answer for an
    // entry that is not a local file and for a window that is gone.
    EXPECT_EQ(run.report["picked"], nlohmann::json::parse(R"(["/tmp/picked.key",null,
        {"error":"The chosen entry is not a local file."},{"error":"The window is gone."}])"));
    // Acknowledgements travel on the stream, off the main thread, each answered in turn.
    EXPECT_EQ(run.report["acknowledged"], nlohmann::json::parse(R"([
        {"window":"main","sequence":1},{"window":"main","sequence":2},{"window":"main","sequence":3}])"));
    EXPECT_EQ(run.report["refused"], "The terminal stream was interrupted.");
    EXPECT_EQ(run.stream_calls, 4);
    EXPECT_EQ(run.stream_calls_on_main_thread, 0);
    // The page reloaded after reporting: its channels are gone and the back end knows.
    EXPECT_TRUE(run.channel_closed);
}

namespace {

// A shell whose one window, "main", starts hidden with an idle page.
struct IdleShell {
    std::unique_ptr<kestrovan::platform::AssetSource> assets;
    kestrovan::platform::ShellOptions options;
    kestrovan::platform::Hooks hooks;
};

IdleShell idle_shell() {
    using namespace kestrovan::platform;
    kestrovan::platform::testing::ensure_display();
    IdleShell shell;
    shell.assets = kestrovan::platform::testing::test_assets();
    shell.options.identifier = "com.orlenz.kestrovan.test";
    shell.options.assets = shell.assets.get();
    WindowConfig hidden;
    hidden.label = "main";
    hidden.page = "index.html?mode=idle";
    hidden.visible = false;
    shell.options.windows.push_back(hidden);
    shell.hooks.permitted = [](const std::string&) { return true; };
    shell.hooks.navigation = [](const std::string&) { return true; };
    return shell;
}

// Runs the shell; `tick` runs on its main loop every `period_ms` until it answers false,
// then the loop ends. `beside` runs on a thread of its own meanwhile; it must end once
// `tick` has answered false, and is waited for before the shell goes.
void run_ticking(IdleShell shell, guint period_ms,
                 std::function<bool(kestrovan::platform::Application&)> tick,
                 const std::function<void(kestrovan::platform::Application&)>& beside = {}) {
    using namespace kestrovan::platform;
    struct Ticker {
        Application* shell = nullptr;
        std::function<bool(Application&)> tick;
    } ticker{nullptr, std::move(tick)};
    shell.hooks.setup = [&, period_ms]() -> kestrovan::support::Status {
        g_timeout_add(
            period_ms,
            [](gpointer data) -> gboolean {
                auto* ticker = static_cast<Ticker*>(data);
                if (ticker->tick(*ticker->shell)) return G_SOURCE_CONTINUE;
                ticker->shell->quit();
                return G_SOURCE_REMOVE;
            },
            &ticker);
        return {};
    };
    auto created = Application::create(std::move(shell.options), std::move(shell.hooks));
    ASSERT_TRUE(created) << created.error();
    ticker.shell = created->get();
    std::thread beside_thread;
    if (beside) beside_thread = std::thread([&] { beside(**created); });
    EXPECT_TRUE((*created)->run());
    if (beside_thread.joinable()) beside_thread.join();
}

}  // namespace

TEST(Shell, AHiddenWindowStaysHiddenUntilShown) {
    std::vector<bool> seen;
    run_ticking(idle_shell(), 300, [&](kestrovan::platform::Application& shell) {
        seen.push_back(*shell.is_visible("main"));
        (void)shell.show_window("main");
        seen.push_back(*shell.is_visible("main"));
        return false;
    });
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
}

namespace {

// The first widget of `type` at or below `widget`.
GtkWidget* find_widget(GtkWidget* widget, GType type) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* child = children; child && !found; child = child->next)
        found = find_widget(GTK_WIDGET(child->data), type);
    g_list_free(children);
    return found;
}

// The window's top-level widget, as the display hands it a key press.
void press_key(GtkWidget* window, guint key, GdkModifierType modifiers) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = key;
    event->key.state = modifiers;
    gdk_event_set_device(
        event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(window))));
    gtk_widget_event(window, event);
    gdk_event_free(event);
}

}  // namespace

// A key press reaches the application from the window itself, before the page, together
// with whether the page's web process answers: once WebKit reports the process ended, the
// window says so.
TEST(Shell, KeysReachTheApplicationBeforeThePageWithWhetherThePageAnswers) {
    using kestrovan::platform::WindowKey;
    auto shell = idle_shell();
    std::vector<WindowKey> keys;
    shell.hooks.key_press = [&](const WindowKey& key) {
        keys.push_back(key);
        return true;
    };
    GtkWidget* window = nullptr;
    int ticks = 0;
    run_ticking(std::move(shell), 100, [&](kestrovan::platform::Application& app) {
        if (!window) {
            // GTK hands no key to a window that is not on the screen.
            (void)app.show_window("main");
            GList* shown = gtk_window_list_toplevels();
            for (GList* at = shown; at && !window; at = at->next)
                if (find_widget(GTK_WIDGET(at->data), WEBKIT_TYPE_WEB_VIEW))
                    window = GTK_WIDGET(at->data);
            g_list_free(shown);
            if (!window) return ++ticks < 100;
            press_key(window, GDK_KEY_Escape, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
            webkit_web_view_terminate_web_process(
                WEBKIT_WEB_VIEW(find_widget(window, WEBKIT_TYPE_WEB_VIEW)));
            return true;
        }
        press_key(window, GDK_KEY_a, GdkModifierType(0));
        if (!keys.empty() && !keys.back().page_answering) return false;
        return ++ticks < 100;
    });
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys.front().label, "main");
    EXPECT_EQ(keys.front().key, "Escape");
    EXPECT_TRUE(keys.front().control && keys.front().shift && !keys.front().alt &&
                !keys.front().super);
    EXPECT_TRUE(keys.front().page_answering);
    EXPECT_EQ(keys.back().key, "a");
    EXPECT_FALSE(keys.back().control || keys.back().shift);
    EXPECT_FALSE(keys.back().page_answering) << "the ended web process went unnoticed";
}

// The clipboard takes text on the main thread, as the display's other clients will read it,
// and refuses a write from another thread.
TEST(Shell, ClipboardTakesTextOnTheMainThreadOnly) {
    std::string read_back;
    bool refused_beside = false;
    run_ticking(
        idle_shell(), 50,
        [&](kestrovan::platform::Application& shell) {
            EXPECT_TRUE(shell.set_clipboard_text("Kestrovan: \"web\", share_id=1."));
            gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
            if (text) read_back = text;
            g_free(text);
            return false;
        },
        [&](kestrovan::platform::Application& shell) {
            refused_beside = !shell.set_clipboard_text("from another thread");
        });
    EXPECT_EQ(read_back, "Kestrovan: \"web\", share_id=1.");
    EXPECT_TRUE(refused_beside);
}

// Another thread asks about windows while the main thread opens and closes them: it sees
// each change the main thread makes (and ThreadSanitizer sees no race). The main thread
// makes the next change only once the other thread has seen the last one.
TEST(Shell, WindowsAreSeenFromAnotherThreadWhileTheyOpenAndClose) {
    using namespace kestrovan::platform;
    int rounds = 0, ticks = 0;
    std::vector<bool> seen_on_main;  // has_window("extra") right after each change
    std::atomic<bool> ticking{false}, done{false};
    std::atomic<int> seen_beside{-1};  // the other thread's last answer for "extra"
    std::atomic<int> main_missing{0};
    run_ticking(
        idle_shell(), 10,
        [&](Application& shell) {
            ticking = true;
            const bool wanted = rounds % 2 == 0;
            if (shell.has_window("extra") != wanted) {
                WindowConfig extra;
                extra.label = "extra";
                extra.page = "index.html?mode=idle";
                extra.visible = false;
                if (wanted)
                    (void)shell.create_window(extra);
                else
                    (void)shell.close_window("extra");
                seen_on_main.push_back(shell.has_window("extra"));
            }
            if (seen_beside == (wanted ? 1 : 0)) ++rounds;
            if (rounds < 6 && ++ticks < 3000) return true;
            done = true;
            return false;
        },
        [&](Application& shell) {
            while (!done) {
                std::this_thread::yield();
                if (!ticking) continue;  // the declared window opens before the first tick
                if (!shell.has_window("main")) ++main_missing;
                seen_beside = shell.has_window("extra") ? 1 : 0;
            }
        });
    EXPECT_EQ(rounds, 6);
    EXPECT_EQ(seen_on_main, (std::vector<bool>{true, false, true, false, true, false}));
    EXPECT_EQ(main_missing, 0);
}

// A spare window (made ahead of need) is out of every list of windows until claimed, and
// goes with the last other window instead of keeping the application open.
TEST(Shell, ASpareWindowIsListedOnceClaimedAndNeverKeepsTheApplicationOpen) {
    using namespace kestrovan::platform;
    using Labels = std::vector<std::string>;
    std::vector<Labels> listed;
    std::vector<bool> spare_waiting;
    std::optional<std::string> claimed, none_left;
    run_ticking(idle_shell(), 50, [&](Application& shell) {
        WindowConfig spare;
        spare.page = "index.html?mode=idle";
        spare.visible = false;
        spare.spare = true;
        for (const char* label : {"spare-1", "spare-2"}) {
            spare.label = label;
            EXPECT_TRUE(shell.create_window(spare));
        }
        listed.push_back(shell.window_labels());
        spare_waiting.push_back(shell.has_window("spare-1"));
        claimed = shell.claim_spare_window();
        listed.push_back(shell.window_labels());
        spare_waiting.push_back(shell.has_window("spare-1"));
        (void)shell.close_window("main");
        listed.push_back(shell.window_labels());
        spare_waiting.push_back(shell.has_spare_window());
        // The last window a user has: the other spare goes with it.
        (void)shell.close_window("spare-1");
        spare_waiting.push_back(shell.has_spare_window());
        none_left = shell.claim_spare_window();
        return false;
    });
    EXPECT_EQ(listed, (std::vector<Labels>{{"main"}, {"main", "spare-1"}, {"spare-1"}}));
    EXPECT_EQ(spare_waiting, (std::vector<bool>{false, true, true, false}));
    EXPECT_EQ(claimed, "spare-1");
    EXPECT_EQ(none_left, std::nullopt);
}
