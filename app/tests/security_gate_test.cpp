// The commands that run on the main thread never wait for the security lock, which
// unlocking and password changes hold across key derivations; what they decide still
// follows the vault's state.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "backup/backups.hpp"
#include "core/dispatcher.hpp"
#include "fixtures/page_call.hpp"
#include "fixtures/secret_service_harness.hpp"
#include "security/security.hpp"
#include "sessions/registry.hpp"
#include "sessions/wiring.hpp"
#include "wireguard/commands.hpp"

using namespace security_test;
using dispatch::Json;

namespace {

using fixtures::Answer;

class SecurityGate : public SecurityTest {
  protected:
    support::Runtime runtime_{1, 2};
    dispatch::Dispatcher dispatcher_{runtime_};
    std::unique_ptr<App> app_;

    void SetUp() override {
        SecurityTest::SetUp();
        app_ = std::make_unique<App>(runtime_);
        app_->manage(std::shared_ptr<Security>(&start(), [](Security*) {}));
        app_->manage(std::make_shared<Backend>());
        security::register_commands(dispatcher_, *app_);
        sessions::register_commands(dispatcher_, *app_);
        wireguard::register_commands(dispatcher_, *app_);
        backup::register_commands(dispatcher_, *app_);
    }
    void TearDown() override {
        runtime_.shutdown();
        app_.reset();
        SecurityTest::TearDown();
    }

    // Holds the security lock on another thread, as a key derivation does, until released.
    class Held {
      public:
        explicit Held(Security& security) {
            std::promise<void> holding;
            auto held = holding.get_future();
            holder_ = std::thread([this, &security, holding = std::move(holding)]() mutable {
                (void)security.locked([&](security::Inner&) -> support::Status {
                    holding.set_value();
                    released_.wait();
                    return {};
                });
            });
            held.wait();
        }
        ~Held() { release(); }
        void release() {
            if (!holder_.joinable()) return;
            release_.set_value();
            holder_.join();
        }

      private:
        std::promise<void> release_;
        std::shared_future<void> released_ = release_.get_future().share();
        std::thread holder_;
    };

    struct Dispatched {
        bool returned = false;  // dispatch returned while the lock was held
        bool answered = false;  // and the call was answered by then
        Answer answer;
    };

    // Dispatches the call on a thread of its own, standing in for the main thread, while
    // `held` keeps the lock; a dispatch that waits for the lock is seen as not returned
    // (the lock is then let go, so that the test ends).
    Dispatched dispatch_while_held(Held& held, const std::string& name, Json args) {
        auto [call, answer] = fixtures::page_call(name, std::move(args));
        auto dispatching = std::async(std::launch::async, [&, call = std::move(call)]() mutable {
            EXPECT_TRUE(dispatcher_.dispatch(call)) << name;
        });
        Dispatched out;
        out.returned = dispatching.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        out.answered =
            out.returned && answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        held.release();
        dispatching.get();
        out.answer = answer.get();
        return out;
    }
};

TEST_F(SecurityGate, MainThreadCommandsAnswerWhileTheLockIsHeld) {
    struct Case {
        const char* name;
        Json args;
        bool answered_inside;
        bool ok;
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
        // These read the vault: they wait for the lock, on the blocking pool.
        {"backup_pending", Json::object(), false, true, "null"},
        {"security_lock", Json::object(), false, false, "vault-password-required"},
        {"wireguard_profiles", Json::object(), false, true, ""},
        {"wireguard_delete", {{"id", "none"}}, false, true, "null"},
    };
    for (const auto& c : cases) {
        Held held(*security_);
        auto seen = dispatch_while_held(held, c.name, c.args);
        EXPECT_TRUE(seen.returned) << c.name << " waited for the security lock";
        EXPECT_EQ(seen.answered, c.answered_inside) << c.name;
        EXPECT_EQ(seen.answer.ok, c.ok) << c.name << ": " << seen.answer.text;
        if (!c.text.empty()) {
            EXPECT_EQ(seen.answer.text, c.text) << c.name;
        }
    }
}

TEST_F(SecurityGate, TheGateFollowsLockingAndUnlocking) {
    protect(*security_, "correct horse");
    auto input = [&] {
        auto [call, answer] = fixtures::page_call(
            "ssh_input", {{"id", "no-such-session"}, {"data", Json::array({1})}});
        EXPECT_TRUE(dispatcher_.dispatch(call));
        return answer.get().text;
    };
    EXPECT_EQ(input(), "The connection is already closed.");
    ASSERT_TRUE(security::security_lock(*security_));
    EXPECT_EQ(input(), "vault-locked");
    EXPECT_FALSE(security_->unlocked());
    auto status = security_->current_status();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->locked);
    ASSERT_TRUE(security::security_unlock(*security_, secret("correct horse")));
    EXPECT_EQ(input(), "The connection is already closed.");
    EXPECT_TRUE(security_->unlocked());
}

}  // namespace
