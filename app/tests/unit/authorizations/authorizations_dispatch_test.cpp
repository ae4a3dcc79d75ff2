// The key authorization commands as the page reaches them through the dispatcher: their
// arguments, the calling window and which commands answer inside the call.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "authorizations/commands.hpp"
#include "core/dispatcher.hpp"
#include "fixtures/page_call.hpp"
#include "fixtures/secret_service_harness.hpp"
#include "fixtures/vault_security.hpp"
#include "kestrovan/support/uuid.hpp"

namespace authorizations_dispatch_test {

using namespace security_test;
using dispatch::Json;

namespace {

using fixtures::Answer;

class AuthorizationDispatchTest : public SecurityTest {
  protected:
    void SetUp() override {
        SecurityTest::SetUp();
        authorizations::clear_pending(std::nullopt);
        state_ = std::make_shared<Security>(environment());
        key_file_ = data_ / "id_ed25519";
        std::ofstream(key_file_) << "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n"
                                    "-----END OPENSSH PRIVATE KEY-----\n";
        authorizations::register_commands(
            dispatcher_, runtime_, [this] { return state_; },
            [this](const std::string& window)
                -> asio::awaitable<support::Result<std::optional<fs::path>>> {
                dialog_windows_.push_back(window);
                co_return std::optional<fs::path>(key_file_);
            });
    }
    void TearDown() override {
        runtime_.shutdown();
        state_.reset();
        authorizations::clear_pending(std::nullopt);
        SecurityTest::TearDown();
    }

    Answer call(const std::string& name, Json args, const std::string& window = "main",
                bool* answered_inside = nullptr) {
        auto [call, answer] = fixtures::page_call(name, std::move(args), window);
        EXPECT_TRUE(dispatcher_.dispatch(call)) << name;
        if (answered_inside)
            *answered_inside =
                answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        return answer.get();
    }

    support::Runtime runtime_{1, 2};
    dispatch::Dispatcher dispatcher_{runtime_};
    std::shared_ptr<Security> state_;
    fs::path key_file_;
    std::vector<std::string> dialog_windows_;
    const std::string id_ = support::new_uuid_v4();
};

Json key_login(const std::string& reference) {
    return {{"username", "deploy"}, {"method", "key"}, {"keyPath", reference}};
}
const Json kNoSecrets = {{"password", ""}, {"passphrase", ""}, {"sudoPassword", ""}};

TEST_F(AuthorizationDispatchTest, PickSaveAndStatusFromTheCallingWindow) {
    auto picked = call("authorization_pick_key", {{"id", id_}}, "terminal-1");
    ASSERT_TRUE(picked.ok) << picked.text;
    EXPECT_EQ(dialog_windows_, std::vector<std::string>{"terminal-1"});
    const std::string reference = Json::parse(picked.text).get<std::string>();
    EXPECT_TRUE(reference.ends_with("/id_ed25519"));

    // Only the window that picked the key can save with it.
    auto elsewhere =
        call("authorization_save",
             {{"id", id_}, {"identity", key_login(reference)}, {"secrets", kNoSecrets}}, "main");
    EXPECT_EQ(elsewhere.text, "authorization-unavailable");
    auto saved = call("authorization_save",
                      {{"id", id_},
                       {"identity", key_login(reference)},
                       {"secrets", {{"password", ""}, {"passphrase", "ph"}, {"sudoPassword", "x"}}},
                       {"source", nullptr}},
                      "terminal-1");
    EXPECT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(saved.text, "null");

    auto status = call("authorization_status", {{"id", id_}, {"identity", key_login(reference)}});
    EXPECT_EQ(status.text, R"({"password":false,"passphrase":true,"sudoPassword":false})");
    auto changed =
        call("authorization_status",
             {{"id", id_}, {"identity", Json::array({"deploy", "key", reference + "2"})}});
    EXPECT_EQ(changed.text, "authorization-changed");
    EXPECT_EQ(call("authorization_delete", {{"id", id_}}).text, "null");
    EXPECT_EQ(call("authorization_status", {{"id", id_}, {"identity", key_login(reference)}}).text,
              "authorization-missing");
}

TEST_F(AuthorizationDispatchTest, DiscardAnswersInsideTheCall) {
    ASSERT_TRUE(call("authorization_pick_key", {{"id", id_}}).ok);
    bool inside = false;
    auto other = call("authorization_discard_key", {{"id", id_}, {"reference", "vault-key:x/y"}},
                      "main", &inside);
    EXPECT_TRUE(inside);
    EXPECT_EQ(other.text, "null");
    auto gone = call("authorization_discard_key", {{"id", id_}}, "main", &inside);
    EXPECT_TRUE(inside);
    EXPECT_EQ(gone.text, "null");
    auto missing = call("authorization_discard_key", Json::object());
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.text,
              "invalid args `id` for command `authorization_discard_key`: command "
              "authorization_discard_key missing required key id");
}

TEST_F(AuthorizationDispatchTest, ArgumentsAreReadBeforeAnyWork) {
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    const Case cases[] = {
        {"authorization_pick_key", {{"id", "deploy"}}, "authorization-unavailable"},
        {"authorization_pick_key",
         {{"id", 7}},
         "invalid args `id` for command `authorization_pick_key`: invalid type: integer `7`, "
         "expected a string"},
        {"authorization_save",
         {{"id", "x"}, {"identity", key_login("k")}},
         "invalid args `secrets` for command `authorization_save`: command authorization_save "
         "missing required key secrets"},
        {"authorization_save",
         {{"id", "x"},
          {"identity", {{"username", "u"}, {"method", "key"}, {"keyPath", nullptr}}},
          {"secrets", kNoSecrets}},
         "invalid args `identity` for command `authorization_save`: invalid type: null, "
         "expected a string"},
        {"authorization_save",
         {{"id", "x"}, {"identity", key_login("k")}, {"secrets", kNoSecrets}, {"source", 1}},
         "invalid args `source` for command `authorization_save`: invalid type: integer `1`, "
         "expected struct Source"},
        {"authorization_save",
         {{"id", "x"},
          {"identity", key_login("k")},
          {"secrets", kNoSecrets},
          {"source", {{"id", "s"}, {"identity", Json::object()}, {"more", 1}}}},
         "invalid args `source` for command `authorization_save`: unknown field `more`"},
        {"authorization_status",
         {{"id", "x"}, {"identity", Json::array({"u", "key"})}},
         "invalid args `identity` for command `authorization_status`: invalid length 2, "
         "expected 3 elements"},
        {"authorization_delete", {{"id", "x"}}, "authorization-unavailable"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.command;
        EXPECT_EQ(answer.text, c.error) << c.command;
    }
    EXPECT_TRUE(dialog_windows_.empty());

    // A vault that never opened has nothing to work on.
    state_ = fixtures::unopened_security();
    EXPECT_EQ(call("authorization_delete", {{"id", id_}}).text, "vault-unavailable");
}

}  // namespace

}  // namespace authorizations_dispatch_test
