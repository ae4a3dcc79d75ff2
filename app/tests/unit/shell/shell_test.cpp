/*
 * Covers the records a page reports about its window and the state the shell keeps per window
 * label. Tab strips and layouts are read from JSON, with range limits as a separate step. Window
 * events then drive the shared tables: gaining focus reorders the focus list, and destruction
 * drops a window's layout, strip and spare record. Those tables are reached through with(), whose
 * result is dereferenced because a table can become unusable.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "shell/records.hpp"
#include "shell/shell.hpp"

namespace shell_test {

using namespace kestrovan;
using nlohmann::json;

namespace {

TEST(TabStrip, LimitsOfTheReportedRectangle) {
    // The limit of 20000 applies to each coordinate and not to the width, so a strip from -20000
    // to 20000 passes. Starting at 0, a bottom of 1000 passes and 1000.5 does not. Right must
    // exceed left and bottom must exceed top, so an empty strip fails. NaN needs its own case
    // because every ordered comparison with it is false.
    struct Case {
        shell::TabStrip strip;
        bool accepted;
    } cases[] = {
        {{0, 0, 800, 40}, true},
        {{0, 0, 800, 1000}, true},
        {{0, 0, 800, 1000.5}, false},
        {{-20000, 0, 20000, 10}, true},
        {{-20000.01, 0, 10, 10}, false},
        {{0, 0, 20000.01, 10}, false},
        {{5, 0, 5, 10}, false},
        {{0, 10, 5, 10}, false},
        {{0, 0, std::numeric_limits<double>::quiet_NaN(), 10}, false},
        {{0, 0, std::numeric_limits<double>::infinity(), 10}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.strip.within_limits(), c.accepted)
            << c.strip.left << " " << c.strip.top << " " << c.strip.right << " " << c.strip.bottom;
}

TEST(TabStrip, ReadsNumbersOnly) {
    auto strip =
        shell::TabStrip::from_json(json{{"left", 1}, {"top", 0.5}, {"right", 9}, {"bottom", 30}});
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->top, 0.5);
    EXPECT_FALSE(shell::TabStrip::from_json(json{{"left", 1}, {"top", 0}, {"right", 9}}));
    EXPECT_FALSE(
        shell::TabStrip::from_json(json{{"left", "1"}, {"top", 0}, {"right", 9}, {"bottom", 3}}));
    // The four numbers may also come as a plain array without keys.
    EXPECT_TRUE(shell::TabStrip::from_json(json::array({1, 0, 9, 30})));
}

TEST(Layout, ReadsObjectsAndArraysAndWritesAllFourKeys) {
    auto plain = shell::Layout::from_json(
        json{{"leftSidebar", true}, {"rightSidebar", false}, {"statusBar", true}, {"extra", 1}});
    ASSERT_TRUE(plain);
    // Comparing the dumped text fixes the key order too. The unknown key is gone, and the mode
    // that was not given is written out as "servers".
    EXPECT_EQ(
        plain->to_json().dump(),
        R"({"leftSidebar":true,"rightSidebar":false,"statusBar":true,"leftSidebarMode":"servers"})");
    auto array = shell::Layout::from_json(json::array({false, true, false, "vpn"}));
    ASSERT_TRUE(array);
    EXPECT_EQ(array->left_sidebar_mode, shell::LeftSidebarMode::vpn);
    // Only the mode may be left off the end of the array; with two values, as in the last check of
    // this test, reading fails.
    EXPECT_TRUE(shell::Layout::from_json(json::array({false, true, false})));

    auto missing = shell::Layout::from_json(json{{"statusBar", true}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing field `leftSidebar`");
    // Leaving the mode out selects the default, but an explicit null is an error, just like an
    // unknown name.
    EXPECT_FALSE(shell::Layout::from_json(json{{"leftSidebar", true},
                                               {"rightSidebar", false},
                                               {"statusBar", true},
                                               {"leftSidebarMode", nullptr}}));
    EXPECT_FALSE(shell::Layout::from_json(json{{"leftSidebar", true},
                                               {"rightSidebar", false},
                                               {"statusBar", true},
                                               {"leftSidebarMode", "files"}}));
    EXPECT_FALSE(shell::Layout::from_json(json::array({true, true})));
}

TEST(ShellState, FocusOrderAndLastWorkspace) {
    shell::Shell state;
    auto focus = [&](const char* label) {
        state.window_event({platform::WindowEventKind::focus_gained, label});
    };
    auto none_focused = [](const std::string&) { return false; };
    // With no focus history yet, a window from the given list is still found; an empty list gives
    // no label.
    EXPECT_EQ(state.last_workspace({"main"}, none_focused), "main");
    EXPECT_EQ(state.last_workspace({}, none_focused), std::nullopt);

    focus("a");
    focus("b");
    focus("a");
    auto order = state.focus_order.with([](auto& o) { return o; });
    // The list runs from least to most recently focused without duplicates: a, b, a ends as b, a
    // because the second focus moves "a" to the end.
    EXPECT_EQ(*order, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(state.last_workspace({"main", "a", "b"}, none_focused), "a");
    // A window that has the focus right now beats the history, in which "a" is the later one.
    EXPECT_EQ(
        state.last_workspace({"main", "a", "b"}, [](const std::string& l) { return l == "b"; }),
        "b");

    (void)state.layouts.with([](auto& t) { t["a"] = shell::Layout{}; });
    (void)state.tab_strips.with([](auto& t) { t["a"] = shell::TabStrip{0, 0, 10, 10}; });
    state.window_event({platform::WindowEventKind::destroyed, "a"});
    EXPECT_EQ(state.last_workspace({"main", "b"}, none_focused), "b");
    EXPECT_EQ(*state.layouts.with([](auto& t) { return t.count("a"); }), 0u);
    EXPECT_EQ(*state.tab_strips.with([](auto& t) { return t.count("a"); }), 0u);
    EXPECT_FALSE(state.has_pending_transfers());
}

TEST(ShellState, AnUnusableTransferTableCountsAsAMoveUnderWay) {
    shell::Shell state;
    EXPECT_FALSE(state.has_pending_transfers());
    (void)state.pending.with([](auto& table) { table["terminal-1"]; });
    EXPECT_TRUE(state.has_pending_transfers());
    (void)state.pending.with([](auto& table) { table.clear(); });
    (void)state.pending.with([](auto&) -> int { throw std::runtime_error("broken"); });
    // The table was emptied before a callback threw, so the true result below comes from the table
    // being unusable and not from an entry in it. Treating that state as no move would let callers
    // act while a transfer might still be open.
    EXPECT_FALSE(state.pending.usable());
    EXPECT_TRUE(state.has_pending_transfers());
}

// A spare window's tab is sent once its page has started and a move has claimed it, in
// whichever order the two come, exactly once; a window closed before that leaves nothing.
TEST(ShellState, ASpareWindowGetsItsTabOnceItsPageHasStartedAndAMoveHasClaimedIt) {
    using Step = bool shell::SpareWindow::*;
    // Pointers to the two flags let one table spell out the order in which they are set.
    const Step started = &shell::SpareWindow::started;
    const Step claimed = &shell::SpareWindow::claimed;
    // Each step has one expected answer from mark_spare: false while the other flag is still
    // missing, true on the step that completes the pair, and no value once the record is gone. For
    // started, claimed, claimed that gives false, true, nothing, so the tab cannot be sent twice.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::optional<bool>> sent;
    };
    const std::vector<Case> cases = {
        {"started, then claimed", {started, claimed, claimed}, {false, true, std::nullopt}},
        {"claimed while its page starts", {claimed, started, started}, {false, true, std::nullopt}},
        {"started twice, then claimed", {started, started, claimed}, {false, false, true}},
    };
    for (const auto& c : cases) {
        shell::Shell state;
        (void)state.spares.with(
            [](auto& table) { table.emplace("terminal-1", shell::SpareWindow{}); });
        std::vector<std::optional<bool>> sent;
        for (auto step : c.steps) sent.push_back(state.mark_spare("terminal-1", step));
        EXPECT_EQ(sent, c.sent) << c.name;
        // A label that was not registered as a spare window gets no value, not false.
        EXPECT_EQ(state.mark_spare("main", started), std::nullopt) << c.name;
    }
    shell::Shell state;
    (void)state.spares.with([](auto& table) { table.emplace("terminal-2", shell::SpareWindow{}); });
    EXPECT_EQ(state.mark_spare("terminal-2", claimed), false);
    // Closing the window removes the half-finished record, so a late start of its page finds
    // nothing to complete.
    state.window_event({platform::WindowEventKind::destroyed, "terminal-2"});
    EXPECT_EQ(state.mark_spare("terminal-2", started), std::nullopt);
}

}  // namespace

}  // namespace shell_test
