// The security commands as the page reaches them through the dispatcher.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "core/dispatcher.hpp"
#include "fixtures/page_call.hpp"
#include "fixtures/secret_service_harness.hpp"
#include "security/security.hpp"

namespace security_dispatch_test {

using namespace security_test;
using dispatch::Json;

namespace {

using fixtures::Answer;

// Runs a real dispatcher on a real runtime. Registration gets a function that returns the state,
// not the state itself, so each test can create its own instance after SetUp has registered the
// commands.
class SecurityDispatchTest : public SecurityTest {
  protected:
    support::Runtime runtime_{1, 2};
    // Built from the runtime, so it has to be declared after it; members are constructed in order
    // of declaration and destroyed in reverse.
    dispatch::Dispatcher dispatcher_{runtime_};
    std::shared_ptr<Security> state_;

    void SetUp() override {
        SecurityTest::SetUp();
        security::register_commands(dispatcher_, runtime_, [this] { return state_; });
    }
    void TearDown() override {
        // The runtime goes down first, so that no command is left on its threads when the state is
        // released. The state in turn goes before the base fixture takes down what it was built
        // on.
        runtime_.shutdown();
        state_.reset();
        SecurityTest::TearDown();
    }

    // Dispatches one call; `answered_inside` tells whether the call answered on the calling
    // thread, inside the dispatch, rather than from the runtime's threads. (Whether it was
    // answered by the time dispatch returned is a race when the pool is quick.)
    Answer call(const std::string& name, Json args, bool* answered_inside = nullptr) {
        // A promise can be moved but not copied, so the responder shares it through a pointer.
        // That also keeps it alive for an answer arriving from another thread.
        auto promise = std::make_shared<std::promise<std::pair<Answer, std::thread::id>>>();
        auto answered = promise->get_future();
        platform::Call call;
        call.name = name;
        call.args = std::move(args);
        call.window = "main";
        call.responder = platform::Responder([promise](bool ok, std::string text) {
            promise->set_value({Answer{ok, std::move(text)}, std::this_thread::get_id()});
        });
        const auto caller = std::this_thread::get_id();
        EXPECT_TRUE(dispatcher_.dispatch(call)) << name;
        // Blocks until the responder has run, which makes each call synchronous for the test. A
        // command that never answered would hang here.
        auto [answer, thread] = answered.get();
        if (answered_inside) *answered_inside = thread == caller;
        return answer;
    }
};

TEST_F(SecurityDispatchTest, EveryCommandIsRegistered) {
    // Checks the names alone, spelled as the page sends them; a renamed or forgotten registration
    // shows up here without running any command.
    for (auto name :
         {"security_unlock_biometric", "security_set_biometrics", "security_set_password",
          "security_unlock", "security_lock", "security_show_data_folder",
          "security_close_failed_instance", "security_retry", "security_status"})
        EXPECT_TRUE(dispatcher_.has(name)) << name;
}

TEST_F(SecurityDispatchTest, StatusOfAFreshDataFolderInsideTheCall) {
    state_ = std::make_shared<Security>(environment());
    // Fixed to false because the answer is compared as whole text, including the order of the
    // fields.
    touch_->is_available = false;
    bool inside = false;
    auto answer = call("security_status", Json::object(), &inside);
    EXPECT_TRUE(inside);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text,
              R"({"revision":0,"locked":false,"protected":false,"biometricEnabled":false,)"
              R"("biometricAvailable":false,"keyStore":"file","error":null})");
    // Locking waits for the security lock, so it is answered from the blocking pool.
    answer = call("security_lock", Json::object(), &inside);
    EXPECT_FALSE(inside);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "vault-password-required");
}

TEST_F(SecurityDispatchTest, AnUnusableLockMakesEverythingUnavailable) {
    state_ = std::make_shared<Security>(environment());
    // A step that throws leaves the security lock unusable for good.
    (void)state_->locked([](security::Inner&) -> support::Status { throw 1; });
    // The list mixes commands answered inside the call, such as the status, with ones that wait
    // for the lock. All of them must report the broken state as an ordinary error answer instead
    // of throwing or hanging.
    for (auto name : {"security_status", "security_lock", "security_retry",
                      "security_unlock_biometric", "security_close_failed_instance"}) {
        auto answer = call(name, Json::object());
        EXPECT_FALSE(answer.ok) << name;
        EXPECT_EQ(answer.text, "vault-unavailable") << name;
    }
}

TEST_F(SecurityDispatchTest, ArgumentsAreReadBeforeTheBodyRuns) {
    state_ = std::make_shared<Security>(environment());
    // The answer is the complete error text, which names the offending argument. In the fourth
    // case "enabled" is well formed and "current" is absent, so the message has to be about
    // "current". The last case differs from the others: null is a valid password argument, so that
    // call gets through to the command and is refused there.
    struct Case {
        const char* command;
        Json args;
        std::string answer;
    } cases[] = {
        {"security_unlock", Json::object(),
         "invalid args `password` for command `security_unlock`: command security_unlock missing "
         "required key password"},
        {"security_set_password",
         {{"current", "x"}, {"password", 5}},
         "invalid args `password` for command `security_set_password`: invalid type: integer "
         "`5`, expected a string"},
        {"security_set_biometrics",
         {{"current", "x"}, {"enabled", "yes"}},
         "invalid args `enabled` for command `security_set_biometrics`: invalid type: string "
         "\"yes\", expected a boolean"},
        {"security_set_biometrics",
         {{"enabled", true}},
         "invalid args `current` for command `security_set_biometrics`: command "
         "security_set_biometrics missing required key current"},
        // A null password asks to remove the master password, which this vault has not.
        {"security_set_password",
         {{"current", "x"}, {"password", nullptr}},
         "vault-password-required"},
    };
    for (auto& c : cases) {
        auto answer = call(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.command;
        EXPECT_EQ(answer.text, c.answer) << c.command;
        // Needed for calls that pass the argument check and may use up the throttle; otherwise a
        // case added after such a call could answer "vault-rate-limited".
        wait_out_throttle();
    }
    // None of the rejected calls reached the state.
    EXPECT_TRUE(recorder_->event_names().empty());
}

TEST_F(SecurityDispatchTest, UnlockThroughTheBlockingPool) {
    state_ = std::make_shared<Security>(environment());
    auto set = call("security_set_password", {{"current", ""}, {"password", "correct horse"}});
    ASSERT_TRUE(set.ok) << set.text;
    // The answer travels as text, so the status has to be parsed before a field can be read.
    EXPECT_EQ(Json::parse(set.text)["protected"], true);
    ASSERT_TRUE(call("security_lock", Json::object()).ok);
    wait_out_throttle();
    auto unlocked = call("security_unlock", {{"password", "correct horse"}});
    ASSERT_TRUE(unlocked.ok) << unlocked.text;
    EXPECT_EQ(Json::parse(unlocked.text)["locked"], false);
    // Asks the state object directly, to confirm that the unlock done on the pool took effect on
    // the instance the test holds and is not just claimed in the answer.
    EXPECT_TRUE(state_->unlocked());
}

}  // namespace

}  // namespace security_dispatch_test
