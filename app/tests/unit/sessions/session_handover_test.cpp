// A live session handed from one window to another: pausing, naming the destination,
// attaching its channel, committing and giving the session back after a failed move.
#include <gtest/gtest.h>

#include "fixtures/session_page.hpp"
#include "kestrovan/support/runtime.hpp"
#include "sessions/handover.hpp"
#include "sessions/registry.hpp"

namespace session_handover_test {

using namespace kestrovan;
using namespace std::chrono_literals;
using kestrovan::testing::SessionPage;
namespace event = kestrovan_ssh::event;
namespace transfer = kestrovan::session_transfer;

namespace {

// A backend with two pages standing in for windows. Tests push events into a session's own queue
// and read what arrives at source or destination, so they see which window the output goes to and
// whether it is held back. Window names such as "terminal-a" are plain strings; only the channel
// passed to ssh_attach ties one to the destination page.
class Handover : public ::testing::Test {
  protected:
    // Declared first so that it is destroyed last: members go in reverse order, and sessions are
    // registered on this runtime's executor.
    support::Runtime runtime{2};
    Backend backend;
    SessionPage source;
    SessionPage destination;

    // Each session starts out owned by "main" and posting to the source page. Keep the returned
    // Registration for the whole test, since its event queue is what send() writes to.
    Registration add() {
        auto registered =
            backend.register_replacing(runtime.executor(), "main", source.channel(), std::nullopt);
        EXPECT_TRUE(registered);
        return std::move(*registered);
    }

    // Anything but sent fails here, so a full or closed queue is not mistaken later for output
    // that was held back. The ASSERT ends this helper only; the test itself carries on.
    void send(Registration& session, kestrovan_ssh::Event event) {
        ASSERT_EQ(session.channels.events.try_send(std::move(event)),
                  support::queue::SendResult::sent);
    }

    // The payload is a single byte because the tests tell chunks apart by sequence number alone.
    void output(Registration& session, std::uint64_t sequence) {
        send(session, event::Data{sequence, {'x'}});
    }

    // Only for a session still in the map, since at() throws for an unknown id.
    std::string owner(const std::string& id) {
        return *backend.with([&](SessionMap& map) { return map.at(id).window; });
    }
};

TEST_F(Handover, PauseAnswersTheLastPostedChunkAndRefusesWhatItMust) {
    auto session = add();
    // Nothing has been posted yet, so the answer is 0. The resume that follows is needed because a
    // second pause of a paused session is refused.
    EXPECT_EQ(*transfer::ssh_pause(backend, "main", session.id), 0u);
    transfer::resume(backend, session.id, "main");
    for (std::uint64_t n = 1; n <= 7; ++n) output(session, n);
    // Wait until all seven chunks have reached the page. Pause answers with the last one posted,
    // so pausing while some were still queued could give less than 7.
    for (int n = 0; n < 7; ++n) ASSERT_TRUE(source.next_message());
    EXPECT_EQ(*transfer::ssh_pause(backend, "main", session.id), 7u);

    struct Case {
        const char* window;
        std::string id;
        const char* error;
    };
    // The session is still paused from the call above, which is what the first row relies on. A
    // window that does not own the session gets the same answer as an unknown id, so the reply
    // does not reveal that the session exists.
    for (const auto& c : {Case{"main", session.id, "The tab is already moving."},
                          Case{"terminal-x", session.id, "The connection is already closed."},
                          Case{"main", "no-such-session", "The connection is already closed."}}) {
        auto refused = transfer::ssh_pause(backend, c.window, c.id);
        ASSERT_FALSE(refused) << c.window;
        EXPECT_EQ(refused.error(), c.error);
    }
}

TEST_F(Handover, AttachIsForTheAuthorizedDestinationOnce) {
    auto session = add();
    const std::string refused = "This window is not the session transfer destination.";
    ASSERT_TRUE(transfer::ssh_pause(backend, "main", session.id));
    // Paused but not yet authorized, so even the later destination is refused.
    EXPECT_EQ(
        transfer::ssh_attach(backend, "terminal-a", session.id, destination.channel()).error(),
        refused);
    EXPECT_EQ(transfer::authorize(backend, session.id, "terminal-a", "terminal-b").error(),
              "The session cannot be moved from this window.");
    ASSERT_TRUE(transfer::authorize(backend, session.id, "main", "terminal-a"));
    // The move is already promised to "terminal-a". Even the owner cannot point it at another
    // window now.
    EXPECT_EQ(transfer::authorize(backend, session.id, "main", "terminal-b").error(),
              "The session cannot be moved from this window.");
    EXPECT_EQ(
        transfer::ssh_attach(backend, "terminal-b", session.id, destination.channel()).error(),
        refused);
    EXPECT_TRUE(transfer::ssh_attach(backend, "terminal-a", session.id, destination.channel()));
    // The same window and channel as the successful call above: an attachment can be made once per
    // authorization.
    EXPECT_EQ(
        transfer::ssh_attach(backend, "terminal-a", session.id, destination.channel()).error(),
        refused);
    // Nothing is posted before the commit.
    EXPECT_FALSE(destination.next(100ms));
}

TEST_F(Handover, CommitSendsAttachedFirstThenTheHeldOutputInOrder) {
    auto session = add();
    output(session, 1);
    // Reading chunk 1 first makes sure it was posted before the pause, which must then answer 1.
    ASSERT_EQ((*source.next_message())["sequence"], 1);
    ASSERT_EQ(*transfer::ssh_pause(backend, "main", session.id), 1u);
    output(session, 2);
    output(session, 3);
    // Chunks 2 and 3 were sent after the pause. The wait gives them time to show up, so silence
    // means they are held.
    EXPECT_FALSE(source.next(100ms));
    ASSERT_TRUE(transfer::authorize(backend, session.id, "main", "terminal-a"));
    ASSERT_TRUE(transfer::ssh_attach(backend, "terminal-a", session.id, destination.channel()));
    // A commit naming the wrong window fails without ending the transfer: the correct commit just
    // below still succeeds.
    EXPECT_EQ(transfer::commit(backend, session.id, "main", "terminal-b").error(),
              "The session transfer expired.");
    ASSERT_TRUE(transfer::commit(backend, session.id, "main", "terminal-a"));

    EXPECT_EQ(*destination.next_message(),
              (nlohmann::json{{"type", "phase"}, {"phase", "attached"}}));
    // The numbering goes on from the 1 that pause answered, so the new window can join its output
    // to the old one without a gap or a repeat.
    EXPECT_EQ((*destination.next_message())["sequence"], 2);
    EXPECT_EQ((*destination.next_message())["sequence"], 3);
    EXPECT_FALSE(source.next(100ms));
    EXPECT_EQ(owner(session.id), "terminal-a");
    // The old owner's resume changes nothing now.
    transfer::resume(backend, session.id, "main");
    EXPECT_EQ(owner(session.id), "terminal-a");
}

TEST_F(Handover, CommitWithoutAnAttachedChannelFailsAndResumeGivesTheSessionBack) {
    auto session = add();
    ASSERT_TRUE(transfer::ssh_pause(backend, "main", session.id));
    output(session, 1);
    ASSERT_TRUE(transfer::authorize(backend, session.id, "main", "terminal-a"));
    // Authorized but never attached, so there is no channel to post to. The failed commit leaves
    // the session paused and owned by "main", which the resume calls below depend on.
    EXPECT_EQ(transfer::commit(backend, session.id, "main", "terminal-a").error(),
              "The destination terminal is not ready.");
    // A stranger's resume is ignored; the owner's lets the held output through.
    transfer::resume(backend, session.id, "terminal-a");
    EXPECT_FALSE(source.next(100ms));
    // One resume does three things checked here: it releases chunk 1 to the source page, leaves
    // the owner as it was, and makes a new pause possible, which answers 1 because that chunk has
    // now been posted.
    transfer::resume(backend, session.id, "main");
    EXPECT_EQ((*source.next_message())["sequence"], 1);
    EXPECT_EQ(owner(session.id), "main");
    // And it can be paused again.
    EXPECT_EQ(*transfer::ssh_pause(backend, "main", session.id), 1u);
}

// Resume gives the session back to its window but not to the agent. After the pause and resume the
// grant is still there, marked paused and with input switched off.
TEST_F(Handover, PausingASharedSessionPausesTheAgentForGood) {
    auto session = add();
    ASSERT_TRUE(backend.with([&](SessionMap& map) {
        codex::Grant grant;
        grant.mode = "control";
        // Input starts out allowed, so finding it off at the end shows that the pause cleared it.
        grant.input_allowed->store(true);
        map.at(session.id).codex.grant = std::move(grant);
    }));
    ASSERT_TRUE(transfer::ssh_pause(backend, "main", session.id));
    transfer::resume(backend, session.id, "main");
    auto still = backend.with([&](SessionMap& map) {
        const auto& grant = *map.at(session.id).codex.grant;
        return grant.paused && !grant.input_allowed->load();
    });
    EXPECT_TRUE(*still);
}

TEST_F(Handover, ClosingTheSourceWindowMidMoveLeavesNoSession) {
    auto session = add();
    ASSERT_TRUE(transfer::ssh_pause(backend, "main", session.id));
    ASSERT_TRUE(transfer::authorize(backend, session.id, "main", "terminal-a"));
    ASSERT_TRUE(transfer::ssh_attach(backend, "terminal-a", session.id, destination.channel()));
    // Until the commit the session still belongs to "main", so closing that window removes it,
    // even with a destination already attached.
    backend.close_window("main");
    EXPECT_EQ(transfer::commit(backend, session.id, "main", "terminal-a").error(),
              "The session transfer expired.");
    EXPECT_EQ(*backend.live_count(), 0u);
}

// The destination window goes before the commit: the closed page refuses the first post,
// so the session never belongs to a window that is gone, and goes on in the source.
TEST_F(Handover, ClosingTheDestinationWindowMidMoveGivesTheSessionBack) {
    auto session = add();
    ASSERT_TRUE(transfer::ssh_pause(backend, "main", session.id));
    output(session, 1);
    ASSERT_TRUE(transfer::authorize(backend, session.id, "main", "terminal-a"));
    ASSERT_TRUE(transfer::ssh_attach(backend, "terminal-a", session.id, destination.channel()));
    // The reload closes the channel that was attached above. The commit still finds it attached,
    // but its first post is refused, which gives "The destination window closed." and not the "not
    // ready" answer.
    destination.reload();
    backend.close_window("terminal-a");
    EXPECT_EQ(transfer::commit(backend, session.id, "main", "terminal-a").error(),
              "The destination window closed.");
    // Ownership must not have passed to "terminal-a" along the way, or the resume from "main"
    // would be ignored and chunk 1 would stay held.
    EXPECT_EQ(owner(session.id), "main");
    transfer::resume(backend, session.id, "main");
    EXPECT_EQ((*source.next_message())["sequence"], 1);
    // Closing "terminal-a" removed nothing, because it never owned the session.
    EXPECT_EQ(*backend.live_count(), 1u);
}

}  // namespace

}  // namespace session_handover_test
