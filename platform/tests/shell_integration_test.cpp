#include <gtest/gtest.h>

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
    // File dialogs answer through the test seam: a path, then a cancel.
    EXPECT_EQ(run.report["picked"], nlohmann::json::parse(R"(["/tmp/picked.key",null])"));
    // The page reloaded after reporting: its channels are gone and the back end knows.
    EXPECT_TRUE(run.channel_closed);
}
