// The agent's part of a live session across a reconnecting tab, and the input flag that
// agent input queued in the session carries: who may turn it off, and what keeps it.
#include <gtest/gtest.h>

#include "codex/automation/agent_link.hpp"
#include "codex/bridge/integration.hpp"
#include "codex/shares/sharing.hpp"
#include "fixtures/session_page.hpp"
#include "kestrovan/support/runtime.hpp"

namespace session_agent_part_test {

using namespace kestrovan;
using codex::ConnectionTarget;

namespace {

// Checks what codex::reconnect moves from an ended session's map entry to the new one, and which
// events switch off the input flag. The flag is a shared atomic that queued input points to, so
// the tests copy the pointer first, run an event and then read the old flag, even when the session
// has since got another. A matching target moves the agent part over; a different port leaves the
// new entry with its own. The fixture at the end repeats the flag checks through the sharing
// commands on a registered session.
ConnectionTarget target(std::uint16_t port = 22) {
    ConnectionTarget t;
    t.host = "example.test";
    t.username = "ada";
    t.method = "password";
    t.port = port;
    return t;
}

// A session that ended while the tab waits to reconnect: shared or not, private, with an
// epoch past 0, a journal and an operation link.
Active ended_session(bool shared) {
    Active old;
    old.window = "main";
    old.codex.target = target();
    old.codex.operation_id = "op-1";
    old.codex.approved_once = true;
    old.codex.privacy_epoch = 3;
    old.codex.private_output = true;
    // Starting at 7 makes the steps countable: a shared session ends at 10, one without a grant
    // stays at 7.
    old.codex.share_counter = 7;
    old.codex.journal->record("private");
    if (shared) {
        codex::Grant grant;
        grant.share_id = "share-1";
        grant.mode = "control";
        grant.tab_id = "tab-1";
        grant.paused = true;
        grant.shared_order = 42;
        grant.snapshot = "secret";
        // The flag starts on although the share is paused, so finding it off later proves that
        // something turned it off.
        grant.input_allowed->store(true);
        old.codex.grant = std::move(grant);
    }
    old.keep_closed();
    return old;
}

}  // namespace

TEST(AgentPart, AReconnectToTheSameTargetCarriesTheWholeAgentPart) {
    for (bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared" : "not shared");
        SessionMap map;
        map.emplace("old", ended_session(shared));
        // Taken before the reconnect, which erases the old entry. Comparing it afterwards shows
        // that the same journal object moved over, not a copy with equal entries.
        auto journal = map.at("old").codex.journal;
        map.emplace("new", Active{});
        map.at("new").window = "main";
        ASSERT_TRUE(codex::reconnect(map, "old", "new", "main", "tab-1", target()));
        EXPECT_FALSE(map.contains("old"));
        const codex::Session& agent = map.at("new").codex;
        EXPECT_EQ(agent.journal, journal);
        EXPECT_TRUE(agent.private_output);
        EXPECT_EQ(agent.privacy_epoch, 3u);
        EXPECT_EQ(agent.operation_id, "op-1");
        EXPECT_TRUE(agent.approved_once);
        EXPECT_EQ(agent.target, target());
        EXPECT_EQ(agent.shared(), shared);
        if (!shared) {
            EXPECT_EQ(agent.share_counter, 7u);
            continue;
        }
        // Kept closed, removed and carried: one step each.
        EXPECT_EQ(agent.share_counter, 10u);
        EXPECT_EQ(agent.grant->share_id, "share-1");
        EXPECT_EQ(agent.grant->shared_order, 42u);
        // The captured text does not travel: it was "secret" and must not be readable from the new
        // session.
        EXPECT_EQ(agent.grant->snapshot, "");
        EXPECT_FALSE(agent.grant->input_allowed->load());

        // Still private once connected: the agent gets no input flag.
        map.at("new").codex.connected();
        EXPECT_FALSE(agent.grant->input_allowed->load());
    }
}

TEST(AgentPart, AReconnectElsewhereStartsAFreshAgentPart) {
    SessionMap map;
    map.emplace("old", ended_session(true));
    auto flag = map.at("old").codex.grant->input_allowed;
    auto journal = map.at("old").codex.journal;
    map.emplace("new", Active{});
    map.at("new").window = "main";
    // Host, user and method are the same and the port alone differs, 2222 against 22, which is
    // enough to count as another target.
    ASSERT_TRUE(codex::reconnect(map, "old", "new", "main", "tab-1", target(2222)));
    const codex::Session& agent = map.at("new").codex;
    EXPECT_FALSE(agent.shared());
    EXPECT_NE(agent.journal, journal);
    EXPECT_FALSE(agent.private_output);
    EXPECT_EQ(agent.privacy_epoch, 0u);
    EXPECT_FALSE(agent.operation_id);
    // Input queued under the old share must not go on, so its flag is off even though the grant
    // was not carried.
    EXPECT_FALSE(flag->load());
}

TEST(AgentPart, TheNewSessionsOwnOperationLinkWins) {
    SessionMap map;
    map.emplace("old", ended_session(false));
    map.emplace("new", Active{});
    map.at("new").window = "main";
    map.at("new").codex.operation_id = "op-2";
    ASSERT_TRUE(codex::reconnect(map, "old", "new", "main", "tab-1", target()));
    const codex::Session& agent = map.at("new").codex;
    EXPECT_EQ(agent.operation_id, "op-2");
    // The approval came with op-1, so it is not taken over when op-2 is in place, while the
    // private state still is.
    EXPECT_FALSE(agent.approved_once);
    EXPECT_TRUE(agent.private_output);
}

// Whether input queued under the share's current flag still goes after each event: only a
// decision of the user stops it, and that decision is in the journal.
TEST(AgentPart, QueuedInputGoesUnlessTheUserStoppedIt) {
    struct Case {
        const char* what;
        bool paused_before;
        std::function<void(codex::Session&)> event;
        bool still_goes;
        const char* journal_says;  // newest entry afterwards; empty: none added
    };
    const std::vector<Case> cases{
        {"connected again, nothing changed", false, [](codex::Session& s) { s.connected(); }, true,
         ""},
        {"connected while paused", true, [](codex::Session& s) { s.connected(); }, false, ""},
        {"the vault locks", false, [](codex::Session& s) { s.pause_for_lock(); }, false, "paused"},
        {"the tab starts moving", false, [](codex::Session& s) { s.pause_for_move(); }, false,
         "paused"},
        {"the user types", false, [](codex::Session& s) { s.human_typed(); }, false, "human"},
        {"the session ends", false, [](codex::Session& s) { s.ended(); }, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        codex::Session agent;
        codex::Grant grant;
        grant.mode = "control";
        grant.paused = c.paused_before;
        // The flag starts as the opposite of paused, since a paused share takes no input. The
        // paused case therefore checks that connecting does not turn it on.
        grant.input_allowed->store(!c.paused_before);
        agent.grant = std::move(grant);
        agent.journal->record("input");
        // The pointer is copied before the event, so that a flag replaced by the event cannot hide
        // what happened to the old one.
        auto queued = agent.grant->input_allowed;
        c.event(agent);
        EXPECT_EQ(queued->load(), c.still_goes);
        auto entries = agent.journal->entries();
        // An empty journal_says has a zero as its first character, and the newest entry must then
        // still be the input recorded above.
        EXPECT_EQ(entries.back().action, *c.journal_says ? c.journal_says : "input");
    }
}

namespace {

// Starts each test with a connected session already shared for control. share_id() and flag() read
// the grant without checking for it, so they need a share that is still in place.
class ShareFlag : public ::testing::Test {
  protected:
    support::Runtime runtime{1};
    Backend backend;
    codex::Integration integration{"/tmp/x/mcp.sock", "/tmp/x/config.toml", std::nullopt, true};
    kestrovan::testing::SessionPage page;
    std::optional<Registration> session;

    void SetUp() override {
        auto registered =
            backend.register_replacing(runtime.executor(), "main", page.channel(), std::nullopt);
        ASSERT_TRUE(registered);
        session.emplace(std::move(*registered));
        (void)backend.with([&](SessionMap& map) { map.at(session->id).connected = true; });
        ASSERT_TRUE(share("control"));
    }
    support::Status share(const std::string& mode) {
        return codex::share(backend, integration, "main",
                            {session->id, "web", "tab-1", mode, "$ "});
    }
    std::string act(const std::string& action) {
        auto done = codex::access(backend, share_id(), action,
                                  [](const std::string&, const nlohmann::json&) {});
        return done ? "ok" : done.error();
    }
    std::string share_id() {
        return *backend.with(
            [&](SessionMap& map) { return map.at(session->id).codex.grant->share_id; });
    }
    std::shared_ptr<std::atomic<bool>> flag() {
        return *backend.with(
            [&](SessionMap& map) { return map.at(session->id).codex.grant->input_allowed; });
    }
};

}  // namespace

TEST_F(ShareFlag, SharingAgainOrResumingAShareThatTakesInputKeepsItsFlag) {
    // Pointers are compared below, not values, so a replacement flag that is also on would fail
    // the test.
    auto queued = flag();
    ASSERT_TRUE(share("control"));
    EXPECT_EQ(flag(), queued);
    EXPECT_EQ(act("resume"), "ok");
    EXPECT_EQ(flag(), queued);
    EXPECT_TRUE(queued->load());

    // A pause stops it for good; resuming gives a new flag.
    EXPECT_EQ(act("pause"), "ok");
    EXPECT_FALSE(queued->load());
    EXPECT_EQ(act("resume"), "ok");
    // The old flag stays off, so input queued before the pause does not come back to life on
    // resume.
    EXPECT_NE(flag(), queued);
    EXPECT_TRUE(flag()->load());

    // So does switching the share to view only.
    queued = flag();
    ASSERT_TRUE(share("view"));
    EXPECT_FALSE(queued->load());
}

}  // namespace session_agent_part_test
