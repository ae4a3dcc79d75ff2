#include <gtest/gtest.h>

#include <gtk/gtk.h>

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

TEST(Shell, AHiddenWindowStaysHiddenUntilShown) {
    using namespace kestrovan::platform;
    kestrovan::platform::testing::ensure_display();
    auto assets = kestrovan::platform::testing::test_assets();
    ShellOptions options;
    options.identifier = "com.orlenz.kestrovan.test";
    options.assets = assets.get();
    WindowConfig hidden;
    hidden.label = "main";
    hidden.page = "index.html?mode=idle";
    hidden.visible = false;
    options.windows.push_back(hidden);
    Hooks hooks;
    hooks.permitted = [](const std::string&) { return true; };
    hooks.navigation = [](const std::string&) { return true; };
    struct Probe {
        Application* shell = nullptr;
        std::vector<bool> seen;
    } probe;
    hooks.setup = [&]() -> kestrovan::support::Status {
        g_timeout_add(
            300,
            [](gpointer data) -> gboolean {
                auto* probe = static_cast<Probe*>(data);
                probe->seen.push_back(*probe->shell->is_visible("main"));
                (void)probe->shell->show_window("main");
                probe->seen.push_back(*probe->shell->is_visible("main"));
                probe->shell->quit();
                return G_SOURCE_REMOVE;
            },
            &probe);
        return {};
    };
    auto created = Application::create(std::move(options), std::move(hooks));
    ASSERT_TRUE(created) << created.error();
    probe.shell = created->get();
    (*created)->run();
    EXPECT_EQ(probe.seen, (std::vector<bool>{false, true}));
}
