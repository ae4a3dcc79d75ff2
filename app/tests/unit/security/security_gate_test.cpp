// The commands that run on the main thread never wait for the security lock, which
// unlocking and password changes hold across key derivations; what they decide still
// follows the vault's state.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "backup/backups.hpp"
#include "codex/automation/automation.hpp"
#include "codex/bridge/integration.hpp"
#include "codex/commands.hpp"
#include "core/dispatcher.hpp"
#include "fixtures/held_lock.hpp"
#include "fixtures/page_call.hpp"
#include "fixtures/secret_service_harness.hpp"
#include "security/security.hpp"
#include "server_tabs/server_tabs.hpp"
#include "sessions/registry.hpp"
#include "sessions/wiring.hpp"
#include "startup/lifecycle.hpp"
#include "wireguard/commands.hpp"

namespace security_gate_test {

using namespace security_test;
using dispatch::Json;

namespace {

using fixtures::Answer;

// Registers the commands of several modules on one dispatcher, all fed from the same app, so that
// a held security lock can be tested against each of them. The vault itself belongs to the base
// fixture.
class SecurityGate : public SecurityTest {
  protected:
    support::Runtime runtime_{1, 2};
    dispatch::Dispatcher dispatcher_{runtime_};
    std::unique_ptr<App> app_;

    void SetUp() override {
        SecurityTest::SetUp();
        app_ = std::make_unique<App>(runtime_);
        // The base fixture owns the security object, so the app gets a shared pointer whose
        // deleter does nothing; an ordinary one would delete it a second time.
        app_->manage(std::shared_ptr<Security>(&start(), [](Security*) {}));
        // The states are put under the app's management before the modules register commands that
        // work on them.
        lifecycle::manage_states(*app_);
        app_->manage(std::make_shared<codex::automation::Automation>());
        app_->manage(
            std::make_shared<codex::Integration>("mcp.sock", "config.toml", std::nullopt, true));
        security::register_commands(dispatcher_, *app_);
        server_tabs::register_commands(dispatcher_, *app_);
        codex::automation::register_commands(dispatcher_, *app_);
        sessions::register_commands(dispatcher_, *app_, codex::session_hooks(*app_));
        wireguard::register_commands(dispatcher_, *app_);
        backup::register_commands(dispatcher_, *app_);
    }
    void TearDown() override {
        // Stops the runtime's work before the app and its states go away. The app must also go
        // before the base fixture, because it holds a pointer to the security object without
        // keeping it alive.
        runtime_.shutdown();
        app_.reset();
        SecurityTest::TearDown();
    }

    fixtures::Dispatched dispatch_while_held(fixtures::HeldLock& held, const std::string& name,
                                             Json args) {
        return fixtures::dispatch_while_held(dispatcher_, held, name, std::move(args));
    }
};

TEST_F(SecurityGate, MainThreadCommandsAnswerWhileTheLockIsHeld) {
    struct Case {
        const char* name;
        Json args;
        // True means that the answer comes while the lock is still held, false that it has to wait
        // until the lock is released.
        bool answered_inside;
        bool ok;
        // Left empty where the text is not compared, as for the status, whose content is not the
        // point here.
        std::string text;
    };
    const std::vector<Case> cases{
        {"ssh_input",
         {{"id", "no-such-session"}, {"data", {104, 105}}},
         true,
         false,
         "The connection is already closed."},
        {"ssh_retry_network", {{"id", "no-such-session"}}, true, true, "null"},
        {"security_status", Json::object(), true, true, ""},
        {"codex_pending", Json::object(), true, true, "[]"},
        {"codex_progress",
         {{"operationId", "none"}, {"progress", "connecting"}},
         true,
         false,
         "codex-operation-unavailable"},
        {"server_tab_action",
         {{"owner", "main"}, {"id", "none"}, {"action", "activate"}},
         true,
         false,
         "The server tab is no longer available."},
        {"server_tab_action",
         {{"owner", "main"}, {"id", "none"}, {"action", "close"}},
         true,
         false,
         "The server tab is no longer available."},
        // These read the vault: they wait for the lock, on the blocking pool.
        {"backup_pending", Json::object(), false, true, "null"},
        {"security_lock", Json::object(), false, false, "vault-password-required"},
        {"wireguard_profiles", Json::object(), false, true, ""},
        {"wireguard_delete", {{"id", "none"}}, false, true, "null"},
        {"codex_catalog", {{"catalog", Json::parse("[[],[],[],[]]")}}, false, true, "null"},
        {"codex_begin", {{"operationId", "none"}}, false, false, "codex-operation-unavailable"},
        {"codex_complete",
         {{"operationId", "none"}, {"result", {{"error", "codex-tab-closed"}}}},
         false,
         false,
         "codex-operation-unavailable"},
    };
    for (const auto& c : cases) {
        // Taken afresh for each case and released at the end of the iteration, so one command's
        // wait cannot carry over to the next.
        fixtures::HeldLock held(*security_);
        auto seen = dispatch_while_held(held, c.name, c.args);
        // Required of every case, including those answered later: dispatching must hand the
        // waiting to the pool and return, or the main thread would stall for as long as the lock
        // is held.
        EXPECT_TRUE(seen.returned) << c.name << " waited for the security lock";
        // Checked in both directions. A command expected to wait must not have answered yet, since
        // an early answer would mean that it had not gone through the lock.
        EXPECT_EQ(seen.answered, c.answered_inside) << c.name;
        EXPECT_EQ(seen.answer.ok, c.ok) << c.name << ": " << seen.answer.text;
        if (!c.text.empty()) {
            EXPECT_EQ(seen.answer.text, c.text) << c.name;
        }
    }
}

TEST_F(SecurityGate, TheGateFollowsLockingAndUnlocking) {
    protect(*security_, "correct horse");
    // Sends input to a session that does not exist, so the error tells how far the call got. "The
    // connection is already closed." means that it passed the gate and failed to find the session;
    // "vault-locked" means that the gate stopped it first.
    auto input = [&] {
        auto [call, answer] = fixtures::page_call(
            "ssh_input", {{"id", "no-such-session"}, {"data", Json::array({1})}});
        EXPECT_TRUE(dispatcher_.dispatch(call));
        return answer.get().text;
    };
    EXPECT_EQ(input(), "The connection is already closed.");
    ASSERT_TRUE(security::security_lock(*security_));
    // Same call, same missing session: the different answer comes from the lock alone, and shows
    // that the gate is consulted before the session is looked up.
    EXPECT_EQ(input(), "vault-locked");
    EXPECT_FALSE(security_->unlocked());
    // The status read without a command has to agree with the gate, so that the page is not shown
    // an open vault while its input is refused.
    auto status = security_->current_status();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->locked);
    ASSERT_TRUE(security::security_unlock(*security_, secret("correct horse")));
    // The gate opens again by itself after the unlock; the commands need no new registration and
    // the app no restart.
    EXPECT_EQ(input(), "The connection is already closed.");
    EXPECT_TRUE(security_->unlocked());
}

}  // namespace

}  // namespace security_gate_test
