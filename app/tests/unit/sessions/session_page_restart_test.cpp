// A window's page that ends with its sessions live: they wait for the window's next page,
// which takes each back on a channel of its own; what it does not take back is ended.
#include <gtest/gtest.h>

#include "fixtures/session_page.hpp"
#include "kestrovan/support/runtime.hpp"
#include "sessions/page_restart.hpp"
#include "sessions/registry.hpp"

namespace session_page_restart_test {

using namespace kestrovan;
using namespace std::chrono_literals;
using kestrovan::testing::eventually;
using kestrovan::testing::SessionPage;
namespace event = kestrovan_ssh::event;
namespace restart = kestrovan::sessions::page_restart;

namespace {

class PageRestart : public ::testing::Test {
  protected:
    support::Runtime runtime{2};
    Backend backend;
    SessionPage page;

    Registration add(const std::string& window = "main") {
        auto registered =
            backend.register_replacing(runtime.executor(), window, page.channel(), std::nullopt);
        EXPECT_TRUE(registered);
        return std::move(*registered);
    }

    void output(Registration& session, std::uint64_t sequence) {
        ASSERT_EQ(session.channels.events.try_send(event::Data{sequence, {'x'}}),
                  support::queue::SendResult::sent);
    }

    bool held(const Registration& session) { return session.channels.page_held->load(); }

    std::optional<std::uint64_t> acknowledged(Registration& session) {
        return session.channels.acks.try_receive();
    }
};

// The chunk the gone page never acknowledged is answered for it; output that came meanwhile
// waits and reaches the next page after "attached", in order.
TEST_F(PageRestart, TheNextPageTakesTheSessionBackWithItsHeldOutput) {
    auto session = add();
    output(session, 1);
    ASSERT_EQ((*page.next_message())["sequence"], 1);
    restart::page_gone(backend, "main");
    EXPECT_TRUE(held(session));
    page.restart();
    output(session, 2);
    auto waiting = restart::waiting(backend, "main");
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0]["id"], session.id);
    EXPECT_TRUE(restart::waiting(backend, "terminal-a").empty());
    EXPECT_FALSE(page.next(100ms));

    EXPECT_EQ(restart::reclaim(backend, "terminal-a", session.id, page.channel(2)).error(),
              "The connection is already closed.");
    ASSERT_TRUE(restart::reclaim(backend, "main", session.id, page.channel(2)));
    EXPECT_EQ(acknowledged(session), 1u);
    EXPECT_FALSE(held(session));
    EXPECT_EQ(*page.next_message(), (nlohmann::json{{"type", "phase"}, {"phase", "attached"}}));
    EXPECT_EQ((*page.next_message())["sequence"], 2);
    EXPECT_TRUE(restart::waiting(backend, "main").empty());
    EXPECT_EQ(restart::reclaim(backend, "main", session.id, page.channel(3)).error(),
              "The connection is already closed.");
}

// A chunk the page acknowledged before it went is not answered twice.
TEST_F(PageRestart, AnAcknowledgedChunkIsNotAnsweredAgain) {
    auto session = add();
    output(session, 1);
    ASSERT_TRUE(page.next_message());
    ASSERT_TRUE(backend.with([&](SessionMap& map) { map.at(session.id).last_acknowledged = 1; }));
    restart::page_gone(backend, "main");
    page.restart();
    ASSERT_TRUE(restart::reclaim(backend, "main", session.id, page.channel(2)));
    EXPECT_FALSE(acknowledged(session));
}

// Output that meets the gone page before the shell says so holds the session just the same.
TEST_F(PageRestart, AFailedPostHoldsTheSessionForTheNextPage) {
    auto session = add();
    page.restart();
    output(session, 1);
    EXPECT_TRUE(eventually([&] { return held(session); }));
    EXPECT_EQ(restart::waiting(backend, "main").size(), 1u);
    EXPECT_FALSE(session.channels.cancel.is_cancelled());
    ASSERT_TRUE(restart::reclaim(backend, "main", session.id, page.channel(2)));
    // The chunk met the gone page: it is lost with its screen, and answered for it.
    EXPECT_EQ(acknowledged(session), 1u);
    EXPECT_EQ(*page.next_message(), (nlohmann::json{{"type", "phase"}, {"phase", "attached"}}));
    output(session, 2);
    EXPECT_EQ((*page.next_message())["sequence"], 2);
}

TEST_F(PageRestart, WhatTheNextPageDoesNotTakeBackEnds) {
    auto first = add();
    auto second = add();
    auto elsewhere = add("terminal-a");
    restart::page_gone(backend, "main");
    ASSERT_TRUE(restart::reclaim(backend, "main", first.id, page.channel(2)));
    EXPECT_EQ(restart::end_waiting(backend, "main"), 1u);
    EXPECT_TRUE(second.channels.cancel.is_cancelled());
    EXPECT_FALSE(first.channels.cancel.is_cancelled());
    EXPECT_FALSE(elsewhere.channels.cancel.is_cancelled());
    EXPECT_EQ(*backend.live_count(), 2u);
}

// A stalled page holds the deadline of its window's sessions until it answers again.
TEST_F(PageRestart, AStalledPageHoldsItsWindowsDeadlines) {
    auto session = add();
    auto elsewhere = add("terminal-a");
    restart::page_stalled(backend, "main", true);
    EXPECT_TRUE(held(session));
    EXPECT_FALSE(held(elsewhere));
    restart::page_stalled(backend, "main", false);
    EXPECT_FALSE(held(session));
}

}  // namespace

}  // namespace session_page_restart_test
