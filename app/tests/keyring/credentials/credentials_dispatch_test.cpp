// The credential commands as the page reaches them through the dispatcher (the older
// key store they may ask is the private Secret Service of this binary).
#include <gtest/gtest.h>

#include <future>

#include "core/dispatcher.hpp"
#include "credentials/commands.hpp"
#include "fixtures/page_call.hpp"
#include "fixtures/secret_service_harness.hpp"
#include "fixtures/vault_security.hpp"
#include "kestrovan/support/uuid.hpp"

namespace credentials_dispatch_test {

using namespace security_test;
using dispatch::Json;

namespace {

using fixtures::Answer;

// Sends credential commands as JSON through a dispatcher and compares the answer texts, so
// argument reading, the command and the reply format are tested together. SetUp registers the
// commands with a getter for state_, call builds a page call, dispatches it and waits for its
// answer, and the work runs on runtime_. Because call waits, the steps of a test run strictly one
// after another and may rely on what the earlier ones stored.
class CredentialDispatchTest : public SecurityTest {
  protected:
    void SetUp() override {
        SecurityTest::SetUp();
        state_ = std::make_shared<Security>(environment());
        // The getter reads state_ when it is called, not at registration, so a test can swap the
        // state later and the registered commands see the new one.
        credentials::register_commands(dispatcher_, runtime_, [this] { return state_; });
    }
    void TearDown() override {
        // The runtime stops before the state goes, so no work is left running on a state that is
        // being torn down.
        runtime_.shutdown();
        state_.reset();
        SecurityTest::TearDown();
    }

    Answer call(const std::string& name, Json args) {
        auto [call, answer] = fixtures::page_call(name, std::move(args));
        EXPECT_TRUE(dispatcher_.dispatch(call)) << name;
        return answer.get();
    }

    // The dispatcher is built from the runtime, so the runtime has to be declared first: it is
    // then constructed earlier and destroyed later.
    support::Runtime runtime_{1, 2};
    dispatch::Dispatcher dispatcher_{runtime_};
    std::shared_ptr<Security> state_;
    const std::string id_ = support::new_uuid_v4();
};

const Json kIdentity = {{"host", "db.example.test"}, {"port", 22},
                        {"username", "alice"},       {"wireguardProfileId", nullptr},
                        {"method", "password"},      {"keyPath", ""}};

TEST_F(CredentialDispatchTest, SaveStatusDeleteAndMigrate) {
    auto saved = call("credential_save",
                      {{"id", id_},
                       {"identity", kIdentity},
                       {"secrets", {{"password", "pw"}, {"passphrase", ""}, {"sudoPassword", "s"}}},
                       {"elevate", true},
                       {"sudoUseLoginPassword", false}});
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(saved.text, "null");
    auto status = call("credential_status", {{"id", id_}, {"identity", kIdentity}});
    // The status tells which secrets exist, not their text. The empty passphrase counts as absent,
    // and the sudo password is kept because elevate is true and the login password is not used for
    // sudo.
    EXPECT_EQ(status.text, R"({"password":true,"passphrase":false,"sudoPassword":true})");
    // The array form of the identity names the same identity.
    auto array = call(
        "credential_status",
        {{"id", id_},
         {"identity", Json::array({nullptr, "db.example.test", 22, "alice", "password", ""})}});
    EXPECT_EQ(array.text, status.text);
    EXPECT_EQ(call("credential_delete", {{"id", id_}}).text, "null");
    EXPECT_EQ(call("credential_status", {{"id", id_}, {"identity", kIdentity}}).text,
              R"({"password":false,"passphrase":false,"sudoPassword":false})");
    // One id already has the record the delete left, the other was never seen; both are fine for a
    // migration.
    EXPECT_EQ(
        call("credential_migrate", {{"ids", Json::array({id_, support::new_uuid_v4()})}}).text,
        "null");
}

TEST_F(CredentialDispatchTest, ArgumentsAreReadBeforeAnyWork) {
    // 10001 entries are one more than the 10000 that the locked-vault test in credentials_test.cpp
    // still gets through to the vault.
    Json too_many = Json::array();
    for (int i = 0; i < 10001; ++i) too_many.push_back("x");
    // The six known fields stay in place, so the extra one is the only thing to complain about.
    Json other_key = kIdentity;
    other_key["user"] = "alice";
    Json bad_port = kIdentity;
    // A u16 ends at 65535, so 70000 is a valid JSON integer that still does not fit.
    bad_port["port"] = 70000;
    const Json secrets = {{"password", "pw"}, {"passphrase", ""}, {"sudoPassword", ""}};
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    // A wrong shape is answered with a text naming the argument and the command. The overlong list
    // and the id that is no UUID have the right shape, so they get the plain error code instead.
    const Case cases[] = {
        {"credential_migrate", {{"ids", too_many}}, "credential-unavailable"},
        {"credential_migrate",
         {{"ids", "x"}},
         "invalid args `ids` for command `credential_migrate`: invalid type: string \"x\", "
         "expected a sequence"},
        {"credential_status",
         {{"id", id_}, {"identity", other_key}},
         "invalid args `identity` for command `credential_status`: unknown field `user`"},
        {"credential_status",
         {{"id", id_}, {"identity", bad_port}},
         "invalid args `identity` for command `credential_status`: invalid type: integer "
         "`70000`, expected u16"},
        {"credential_save",
         {{"id", id_}, {"identity", kIdentity}, {"secrets", secrets}, {"elevate", false}},
         "invalid args `sudoUseLoginPassword` for command `credential_save`: command "
         "credential_save missing required key sudoUseLoginPassword"},
        {"credential_save",
         {{"id", id_},
          {"identity", kIdentity},
          {"secrets", {{"password", "pw"}, {"passphrase", ""}}},
          {"elevate", false},
          {"sudoUseLoginPassword", false}},
         "invalid args `secrets` for command `credential_save`: missing field `sudoPassword`"},
        {"credential_delete", {{"id", "server-1"}}, "credential-unavailable"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.command;
        EXPECT_EQ(answer.text, c.error) << c.command;
    }
    // A vault that never opened has nothing to work on.
    state_ = fixtures::unopened_security();
    EXPECT_EQ(call("credential_delete", {{"id", id_}}).text, "vault-unavailable");
}

}  // namespace

}  // namespace credentials_dispatch_test
