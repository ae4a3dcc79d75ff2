// Choosing where a dropped tab goes and where a new window for it opens.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/placement.hpp"

namespace placement_test {

using namespace kestrovan;
using namespace kestrovan::shell;

namespace {

platform::WindowPlacement window(double x, double y, double w, double h, double scale = 1) {
    platform::WindowPlacement placed;
    placed.inner = {x, y, w, h};
    placed.frame = placed.inner;
    placed.scale = scale;
    placed.visible = true;
    return placed;
}

TEST(DropPosition, LimitsAndForms) {
    EXPECT_TRUE((DropPosition{100000, -100000}.within_limits()));
    EXPECT_FALSE((DropPosition{100000.5, 0}.within_limits()));
    EXPECT_FALSE((DropPosition{std::numeric_limits<double>::infinity(), 0}.within_limits()));
    EXPECT_FALSE((DropPosition{0, std::nan("")}.within_limits()));
    auto array = DropPosition::from_json(nlohmann::json::array({3, 4.5}));
    ASSERT_TRUE(array);
    EXPECT_EQ(array->y, 4.5);
    EXPECT_TRUE(DropPosition::from_json({{"x", 1}, {"y", 2}, {"extra", true}}));
    EXPECT_FALSE(DropPosition::from_json({{"x", 1}}));
    EXPECT_FALSE(DropPosition::from_json(nlohmann::json::array({1, 2, 3})));
    EXPECT_FALSE(DropPosition::from_json({{"x", "1"}, {"y", 2}}));
}

TEST(HitTest, TheMostRecentlyFocusedVisibleStripUnderThePointWins) {
    std::map<std::string, TabStrip> strips{
        {"a", {0, 0, 400, 40}}, {"b", {0, 0, 400, 40}}, {"main", {0, 0, 400, 40}}};
    std::vector<Candidate> windows{{"main", window(0, 0, 800, 600)},
                                   {"a", window(100, 100, 800, 600)},
                                   {"b", window(100, 100, 800, 600)}};
    // On the strip's left and right edges, in the target's own coordinates.
    auto hit = hit_test("main", {100, 120}, windows, strips, {"a", "b"});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->label, "b");
    EXPECT_EQ(hit->position, 0);
    EXPECT_EQ(hit_test("main", {500, 120}, windows, strips, {"b", "a"})->label, "a");
    // The source's own strip never; a minimized or hidden one never; off the strip none.
    EXPECT_FALSE(hit_test("main", {50, 10}, {windows[0]}, strips, {}));
    windows[1].placement->minimized = true;
    windows[2].placement->visible = false;
    EXPECT_FALSE(hit_test("main", {150, 120}, windows, strips, {"a", "b"}));
    windows[1].placement->minimized = false;
    EXPECT_FALSE(hit_test("main", {150, 141}, windows, strips, {}));
    EXPECT_FALSE(hit_test("main", {150, 120}, {{"a", std::nullopt}}, strips, {}));
}

TEST(NewWindow, SitsUnderThePointerInsideTheWorkArea) {
    std::vector<platform::MonitorArea> scale2{{{0, 0, 4000, 3000}, 2}};
    auto source = window(1000, 1000, 1600, 1200, 2);
    auto with_sidebar = place_new_window(source, {2000, 1000}, scale2, true, false);
    EXPECT_EQ(with_sidebar.x, 2000 - 584);
    EXPECT_EQ(with_sidebar.y, 1000 - 36);
    EXPECT_EQ(with_sidebar.width, 800);
    EXPECT_EQ(place_new_window(source, {2000, 2000}, scale2, false, false).x, 2000 - 308);
    // Next to the source, in the source's scale.
    auto cascade = place_new_window(source, {2000, 2000}, scale2, true, true);
    EXPECT_EQ(cascade.x, 1064);
    // Clamped into the work area; a window wider than it takes its width.
    std::vector<platform::MonitorArea> small{{{0, 0, 1000, 800}, 1}};
    auto wide = place_new_window(window(0, 0, 1500, 700), {990, 10}, small, true, false);
    EXPECT_EQ(wide.width, 1000);
    EXPECT_EQ(wide.x, 0);
    EXPECT_EQ(wide.y, 0);
    // No monitor under the point: the computed place, unclamped, in the source's scale.
    auto outside = place_new_window(source, {9000, 9000}, scale2, true, false);
    EXPECT_EQ(outside.x, 9000 - 584);
}

TEST(NewWindow, TakesTheWholeSourceWindowWithItsMenuBar) {
    // The menu bar: 25 points above the page, in a window at +0+0 of 1180 x 760 points.
    for (double scale : {1.0, 2.0}) {
        auto source = window(0, 25 * scale, 1180 * scale, 735 * scale, scale);
        source.frame = {0, 0, 1180 * scale, 760 * scale};
        std::vector<platform::MonitorArea> screen{{{0, 0, 1920 * scale, 1080 * scale}, scale}};
        auto cascade = place_new_window(source, {100, 100}, screen, true, true);
        EXPECT_EQ(cascade.x, 32 * scale);
        EXPECT_EQ(cascade.y, 32 * scale);
        EXPECT_EQ(cascade.width, 1180);
        EXPECT_EQ(cascade.height, 760);
        // A drop puts the new page's tab where the pointer is, below the new menu bar.
        auto dropped = place_new_window(source, {1000 * scale, 300 * scale}, screen, true, false);
        EXPECT_EQ(dropped.x, (1000 - 292) * scale);
        EXPECT_EQ(dropped.y, (300 - 18 - 25) * scale);
    }
}

TEST(NewWindow, ScreenCoordinatesSaturate) {
    EXPECT_EQ(screen_coordinate(-12.7), -12);
    EXPECT_EQ(screen_coordinate(std::nan("")), 0);
    EXPECT_EQ(screen_coordinate(1e12), std::numeric_limits<int>::max());
    EXPECT_EQ(screen_coordinate(-1e12), std::numeric_limits<int>::min());
}

}  // namespace

}  // namespace placement_test
