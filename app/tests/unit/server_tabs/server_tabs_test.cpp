/*
 * Checks the rules for tab reports, the reading of tabs and actions from JSON, and the registry
 * that merges the reports of several windows into one snapshot. A report carries a window label, a
 * sequence number and a list of tabs; the registry accepts it only if the sequence is newer than
 * the last one for that window. Accepted reports and removals of a known window each raise the
 * revision by one. The registry tests build on their earlier steps, so their expected revisions
 * and window numbers depend on the order of the calls.
 */
#include <gtest/gtest.h>

#include "server_tabs/registry.hpp"

namespace server_tabs_test {

using namespace kestrovan::server_tabs;
using nlohmann::json;

namespace {

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The defaults form a valid tab, so a case that changes one argument tests just that one rule.
Tab tab(std::string id = kId, std::string server = "srv", std::uint64_t position = 1) {
    return {std::move(id), std::move(server), position};
}

TEST(ServerTabReport, EveryRuleAndBound) {
    std::vector<Tab> many(1024);
    for (std::size_t i = 0; i < many.size(); ++i) {
        char id[48];
        // The index becomes twelve hex digits, so 1023 ends in 0000000003ff and each id is
        // distinct. The 36 characters and the terminator fit into the 48 bytes.
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zx", i);
        many[i] = tab(id);
    }
    auto too_many = many;
    // No loop index reaches this id, so the list of 1025 breaks the limit on the count and not the
    // rule against duplicates.
    too_many.push_back(tab("00000000-0000-4000-8000-ffffffffffff"));
    struct Case {
        const char* what;
        std::vector<Tab> tabs;
        bool valid;
    } cases[] = {
        {"empty list", {}, true},
        {"1024 tabs", many, true},
        {"1025 tabs", too_many, false},
        {"position 1", {tab(kId, "s", 1)}, true},
        {"position 4096", {tab(kId, "s", 4096)}, true},
        {"position 0", {tab(kId, "s", 0)}, false},
        {"position 4097", {tab(kId, "s", 4097)}, false},
        {"serverId of 128 bytes", {tab(kId, std::string(128, 'a'))}, true},
        {"serverId of 129 bytes", {tab(kId, std::string(129, 'a'))}, false},
        {"serverId of 43 three-byte characters",
         {tab(kId,
              [] {
                  std::string s;
                  // The euro sign takes three bytes in UTF-8, so 43 of them make 129 bytes: over
                  // the limit of 128, which counts bytes and not characters.
                  for (int i = 0; i < 43; ++i) s += "€";
                  return s;
              }())},
         false},
        {"empty serverId", {tab(kId, "")}, false},
        {"tab in serverId", {tab(kId, "a\tb")}, false},
        {"DEL in serverId", {tab(kId, "a\x7f")}, false},
        {"U+0085 in serverId", {tab(kId, "a\xc2\x85")}, false},
        {"U+00A0 in serverId", {tab(kId, "a\xc2\xa0")}, true},
        {"DEL after a faulty byte in serverId", {tab(kId, "\xff\x7f")}, false},
        {"id in braces", {tab("{0F8FAD5B-D9CB-469F-A165-70867728950E}")}, true},
        {"id without hyphens", {tab("0f8fad5bd9cb469fa16570867728950e")}, true},
        {"URN id", {tab("URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e")}, true},
        {"id that is no UUID", {tab("tab-1")}, false},
        {"same id twice", {tab(kId), tab(kId, "other", 2)}, false},
        {"same UUID in two letter cases",
         {tab(kId), tab("0F8FAD5B-D9CB-469F-A165-70867728950E", "other", 2)},
         true},
        {"equal positions",
         {tab(kId, "a", 3), tab("1f8fad5b-d9cb-469f-a165-70867728950e", "b", 3)},
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_report(c.tabs), c.valid) << c.what;
}

TEST(ServerTabReport, ReadsExactlyThreeKeysOrTheirArray) {
    EXPECT_TRUE(Tab::from_json(json{{"id", kId}, {"serverId", "s"}, {"position", 2}}));
    // The array form has no keys, so the order id, serverId, position carries the meaning.
    EXPECT_TRUE(Tab::from_json(json::array({kId, "s", 2})));
    EXPECT_FALSE(Tab::from_json(json{{"id", kId}, {"serverId", "s"}, {"position", 2}, {"x", 1}}));
    EXPECT_FALSE(Tab::from_json(json{{"id", kId}, {"serverId", "s"}}));
    // A negative or fractional number already fails while the tab is read, before valid_report
    // could look at its range.
    EXPECT_FALSE(Tab::from_json(json{{"id", kId}, {"serverId", "s"}, {"position", -1}}));
    EXPECT_FALSE(Tab::from_json(json{{"id", kId}, {"serverId", "s"}, {"position", 1.5}}));
    EXPECT_FALSE(Tab::from_json(json{{"id", 5}, {"serverId", "s"}, {"position", 1}}));
}

TEST(ServerTabActions, ReadBothForms) {
    EXPECT_EQ(*read_action("activate"), Action::activate);
    // The object form is one key with a null value; any payload, such as the 1 below, is refused,
    // and so is a name in another letter case.
    EXPECT_EQ(*read_action(json{{"close", nullptr}}), Action::close);
    EXPECT_FALSE(read_action("Activate"));
    EXPECT_FALSE(read_action(json{{"close", 1}}));
    EXPECT_FALSE(read_action(3));
}

TEST(ServerTabRegistry, NumbersRevisionsAndOrder) {
    Registry registry;
    // An empty first report makes an entry and uses up a number.
    EXPECT_TRUE(registry.report("a", 0, {}));
    EXPECT_EQ(registry.snapshot().revision, 1u);
    EXPECT_TRUE(registry.snapshot().entries.empty());
    EXPECT_TRUE(registry.report("b", 5,
                                {tab("2f8fad5b-d9cb-469f-a165-70867728950e", "y", 2),
                                 tab("1f8fad5b-d9cb-469f-a165-70867728950e", "x", 1)}));
    // Sequence 1 is newer than the 0 of the empty report, so this replaces the entry of "a", which
    // keeps its window number 1.
    EXPECT_TRUE(registry.report("a", 1, {tab(kId, "z", 9)}));
    auto snapshot = registry.snapshot();
    EXPECT_EQ(snapshot.revision, 3u);
    ASSERT_EQ(snapshot.entries.size(), 3u);
    // Entries go by window number first and by position within a window: the tab of "a" at
    // position 9 stands before those of "b" at 1 and 2.
    EXPECT_EQ(snapshot.entries[0].window, "a");
    EXPECT_EQ(snapshot.entries[0].window_number, 1u);
    EXPECT_EQ(snapshot.entries[1].server_id, "x");
    EXPECT_EQ(snapshot.entries[2].window_number, 2u);
    // Comparing the text instead of parsed values also fixes the order of the keys.
    EXPECT_EQ(
        snapshot.to_json().dump(),
        R"({"revision":3,"entries":[{"id":")" + std::string(kId) +
            R"(","serverId":"z","position":9,"window":"a","windowNumber":1},)"
            R"({"id":"1f8fad5b-d9cb-469f-a165-70867728950e","serverId":"x","position":1,"window":"b","windowNumber":2},)"
            R"({"id":"2f8fad5b-d9cb-469f-a165-70867728950e","serverId":"y","position":2,"window":"b","windowNumber":2}]})");

    // The same sequence again, or an older one, changes nothing; a replacement always counts.
    EXPECT_FALSE(registry.report("a", 1, {}));
    EXPECT_FALSE(registry.report("a", 0, {}));
    EXPECT_TRUE(registry.report("a", 2, {tab(kId, "z", 9)}));
    // The two refused reports left the revision at 3; the accepted one makes it 4 even though its
    // tab is the same as before.
    EXPECT_EQ(registry.snapshot().revision, 4u);

    EXPECT_TRUE(registry.owns("a", kId));
    // Ownership compares ids as plain text, in line with the report rule that takes two letter
    // cases of one UUID as two ids.
    EXPECT_FALSE(registry.owns("a", "0F8FAD5B-D9CB-469F-A165-70867728950E"));
    EXPECT_FALSE(registry.owns("c", kId));

    // A closed window is gone for good; a window without entry still closes quietly.
    EXPECT_TRUE(registry.remove_window("a"));
    EXPECT_EQ(registry.snapshot().revision, 5u);
    // Even a far higher sequence does not bring the label back, so a late report from a closing
    // window cannot revive its tabs.
    EXPECT_FALSE(registry.report("a", 100, {tab(kId)}));
    // A label that never reported has no entry to remove, so the answer is false and the revision
    // stays at 5.
    EXPECT_FALSE(registry.remove_window("never"));
    EXPECT_EQ(registry.snapshot().revision, 5u);
    EXPECT_FALSE(registry.owns("a", kId));
    // A new window gets the next number, never a reused one.
    EXPECT_TRUE(registry.report("c", 0, {tab(kId)}));
    EXPECT_EQ(registry.snapshot().entries.back().window_number, 3u);
}

TEST(ServerTabRegistry, EqualPositionsKeepTheReportedOrder) {
    Registry registry;
    // The tab with the higher id is reported first and must stay first, which shows that neither
    // id nor server name breaks a tie between positions.
    registry.report("a", 1,
                    {tab("2f8fad5b-d9cb-469f-a165-70867728950e", "second", 4),
                     tab("1f8fad5b-d9cb-469f-a165-70867728950e", "first", 4)});
    auto entries = registry.snapshot().entries;
    EXPECT_EQ(entries[0].server_id, "second");
    EXPECT_EQ(entries[1].server_id, "first");
}

}  // namespace

}  // namespace server_tabs_test
