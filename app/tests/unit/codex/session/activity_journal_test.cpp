// The activity journal of a shared session: its 32 entries, the rule that a repeat of the
// newest action within 5000 ms adds nothing, and how the activity text ages.
#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

#include "codex/session/activity_journal.hpp"

namespace activity_journal_test {

using kestrovan::codex::execution::Runtime;

namespace {

// Drives a Runtime with hand-picked millisecond times and compares what it holds afterwards with
// written-out lists, so those results do not depend on how fast the tests run. Entries are
// flattened to pairs of time and action, which gtest can compare and print. One test goes through
// the real clock instead and brackets the recorded time between two readings. The last test turns
// a fixed journal into the activity text by varying the time asked about and the two flags.
std::vector<std::pair<std::uint64_t, std::string>> kept(const Runtime& journal) {
    std::vector<std::pair<std::uint64_t, std::string>> out;
    for (const auto& entry : journal.entries()) out.emplace_back(entry.at, entry.action);
    return out;
}

std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

TEST(ActivityJournal, KeepsTheNewest32EntriesOldestFirst) {
    Runtime journal;
    // 33 records for 32 places: a0 at 1000 is pushed out, so the front is a1 at 1001 and the back
    // a32 at 1032. The actions must differ, since equal ones 1 ms apart would be merged.
    for (std::uint64_t i = 0; i < 33; ++i) journal.record_at(1000 + i, "a" + std::to_string(i));
    auto entries = kept(journal);
    ASSERT_EQ(entries.size(), 32u);
    EXPECT_EQ(entries.front(), std::make_pair(std::uint64_t{1001}, std::string("a1")));
    EXPECT_EQ(entries.back(), std::make_pair(std::uint64_t{1032}, std::string("a32")));
}

TEST(ActivityJournal, ARepeatOfTheNewestActionWithinFiveSecondsAddsNothing) {
    using Records = std::vector<std::pair<std::uint64_t, std::string>>;
    struct Case {
        const char* what;
        Records recorded;
        Records kept;
    };
    // Both sides of the window's edge are pinned: 4999 ms merges, 5000 ms does not. In the case of
    // the entry kept, 13000 is dropped and leaves the start at 10000, so 15000 is 5000 ms on and
    // is recorded; a window restarted by the dropped repeat would have swallowed it at 2000 ms.
    const Case cases[] = {
        {"4999 ms later", {{10000, "read"}, {14999, "read"}}, {{10000, "read"}}},
        {"5000 ms later", {{10000, "read"}, {15000, "read"}}, {{10000, "read"}, {15000, "read"}}},
        {"only the newest entry is compared",
         {{10000, "read"}, {10500, "input"}, {11000, "read"}},
         {{10000, "read"}, {10500, "input"}, {11000, "read"}}},
        {"the window runs from the entry kept",
         {{10000, "read"}, {13000, "read"}, {15000, "read"}},
         {{10000, "read"}, {15000, "read"}}},
        {"a clock set back counts as no time passed",
         {{10000, "read"}, {2000, "read"}},
         {{10000, "read"}}},
        {"a clock set back still records another action",
         {{10000, "read"}, {2000, "input"}},
         {{10000, "read"}, {2000, "input"}}},
        {"a clock before the epoch reads as 0", {{0, "read"}, {0, "read"}}, {{0, "read"}}},
    };
    for (const auto& c : cases) {
        Runtime journal;
        for (const auto& [at, action] : c.recorded) journal.record_at(at, action);
        EXPECT_EQ(kept(journal), c.kept) << c.what;
    }
}

TEST(ActivityJournal, RecordsAtTheSystemClockInMilliseconds) {
    Runtime journal;
    std::uint64_t before = now_ms();
    journal.record("human");
    // The second record falls into the window of the first, so one entry is left to check against
    // both readings.
    journal.record("human");
    std::uint64_t after = now_ms();
    auto entries = journal.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_GE(entries[0].at, before);
    EXPECT_LE(entries[0].at, after);
    EXPECT_EQ(journal.activity(false, false), "human");
}

TEST(ActivityJournal, ActivityIsPrivateThenPausedThenARecentActionThenIdle) {
    Runtime empty;
    EXPECT_EQ(empty.activity_at(0, false, false), "idle");
    EXPECT_EQ(empty.activity_at(0, true, false), "paused");
    Runtime journal;
    journal.record_at(10000, "human");
    struct Case {
        std::uint64_t now;
        bool paused;
        bool private_session;
        const char* activity;
    };
    // The entry is at 10000, so 14999 still shows it and 15000 does not. Private is also tested
    // together with paused to fix which of them wins.
    const Case cases[] = {
        {14000, false, false, "human"}, {14999, false, false, "human"},
        {15000, false, false, "idle"},  {20000, false, false, "idle"},
        {11000, true, false, "paused"}, {11000, false, true, "private"},
        {11000, true, true, "private"}, {20000, true, false, "paused"},
        {9000, false, false, "human"},  // a clock behind the entry counts as no time passed
    };
    for (const auto& c : cases)
        EXPECT_EQ(journal.activity_at(c.now, c.paused, c.private_session), c.activity)
            << c.now << " paused " << c.paused << " private " << c.private_session;
}

}  // namespace

}  // namespace activity_journal_test
