// The agent commands' answers as the page receives them, through the dispatcher, the real
// security state and its vault: the exact text of the answers written in a declared member
// order, and the status refused for a stored policy that does not read.
#include <gtest/gtest.h>

#include <algorithm>

#include "codex/automation/commands.hpp"
#include "codex/automation/policy.hpp"
#include "codex/bridge/integration.hpp"
#include "codex/codex.hpp"
#include "codex/commands.hpp"
#include "core/dispatcher.hpp"
#include "fixtures/catalogue_record.hpp"
#include "fixtures/page_call.hpp"
#include "fixtures/secret_service_harness.hpp"
#include "fixtures/session_page.hpp"

namespace codex_answers_test {

using namespace security_test;
using nlohmann::json;

namespace {

// The fixture runs the real dispatcher, App, Security and Backend in one process. A test puts its
// state in place with store_policy and shared_session, then sends a command with call and compares
// the text that comes back.
class CodexAnswers : public SecurityTest {
  protected:
    // Declared before dispatcher_, which is built from it: members are initialised in declaration
    // order.
    support::Runtime runtime_{1, 2};
    dispatch::Dispatcher dispatcher_{runtime_};
    // Optional because the App is built in SetUp and must be gone before the base fixture's
    // TearDown, earlier than a plain member would be destroyed.
    std::optional<App> app_;
    std::shared_ptr<Security> state_;
    std::shared_ptr<Backend> backend_ = std::make_shared<Backend>();
    // Both paths lie under a folder that is not expected to exist, so the tests do not depend on
    // an agent configuration present on the machine.
    std::shared_ptr<codex::Integration> integration_ = std::make_shared<codex::Integration>(
        "/nonexistent/mcp.sock", "/nonexistent/config.toml", std::nullopt, true);
    kestrovan::testing::SessionPage page_;
    std::vector<Registration> sessions_;

    // The base fixture comes first, then the state made from environment(). The App is given its
    // four parts before either set of commands is registered against it.
    void SetUp() override {
        SecurityTest::SetUp();
        state_ = std::make_shared<Security>(environment());
        app_.emplace(runtime_);
        app_->manage(state_);
        app_->manage(backend_);
        app_->manage(integration_);
        app_->manage(std::make_shared<codex::automation::Automation>());
        codex::register_commands(dispatcher_, *app_);
        codex::automation::register_commands(dispatcher_, *app_);
    }
    // Registrations go first, while the backend and the runtime they were made with still stand.
    // The runtime then stops before the App is destroyed, and state_ drops the fixture's own
    // reference last, ahead of the base teardown.
    void TearDown() override {
        sessions_.clear();
        runtime_.shutdown();
        app_.reset();
        state_.reset();
        SecurityTest::TearDown();
    }

    // The dispatch result only says whether the name was accepted; success or refusal of the
    // command itself is in the Answer, which get() hands over.
    fixtures::Answer call(const std::string& name, json args = json::object()) {
        auto [call, answer] = fixtures::page_call(name, std::move(args));
        EXPECT_TRUE(dispatcher_.dispatch(call)) << name;
        return answer.get();
    }
    // Writes the bytes directly under the policy's record name, past the code that normally checks
    // a policy, so a test can store text that is not one.
    void store_policy(std::string_view text) {
        ASSERT_TRUE(state_->with_access([&](kestrovan_vault::Vault& vault) {
            return vault.put(codex::automation::kPolicyRecord,
                             support::SecretBytes(std::span(
                                 reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
        }));
    }
    // A connected session of "main" shared in control mode, its journal holding `actions`.
    std::string shared_session(const std::vector<std::pair<std::uint64_t, std::string>>& actions) {
        auto registered = backend_->register_replacing(runtime_.executor(), "main", page_.channel(),
                                                       std::nullopt);
        EXPECT_TRUE(registered);
        sessions_.push_back(std::move(*registered));
        // Read from sessions_ because registered has just been moved from.
        std::string id = sessions_.back().id;
        (void)backend_->with([&](SessionMap& map) {
            // Connection and grant are set by hand, so no server is needed for the session to
            // count as connected and shared.
            Active& session = map.at(id);
            session.connected = true;
            codex::Grant grant;
            grant.share_id = "share-1";
            grant.tab_id = "tab-1";
            grant.title = "web";
            grant.mode = "control";
            session.codex.grant = std::move(grant);
            // The time is passed in rather than taken from a clock, which lets the expected answer
            // spell out values such as 1000 and 2000.
            for (const auto& [at, action] : actions) session.codex.journal->record_at(at, action);
        });
        return id;
    }
};

// "{}" is valid JSON but lacks the members a stored policy needs. It must be refused with a code,
// not read as a policy with default settings.
TEST_F(CodexAnswers, StatusRefusesAStoredPolicyThatDoesNotRead) {
    shared_session({});
    store_policy("{}");
    auto answer = call("codex_status");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "codex-policy-error");
    // The bulk actions read the same record first and refuse alike, revoke-all included.
    auto bulk = call(
        "codex_bulk_policy",
        {{"action", "revoke_all"}, {"serverIds", json::array()}, {"folderIds", json::array()}});
    EXPECT_FALSE(bulk.ok);
    EXPECT_EQ(bulk.text, "codex-policy-error");
}

// Compares whole texts, so a moved, added or missing member fails even where the parsed values
// would be equal.
TEST_F(CodexAnswers, AnswersWithDeclaredMembersKeepTheirOrder) {
    std::string session = shared_session({{1000, "read"}, {2000, "human"}});
    // Only four members are stored. The bulk answers below show the others filled in as empty
    // lists and maps.
    store_policy(R"({"servers":[],"folders":[],"saveCommands":true,"commandOnly":true})");
    auto status = call("codex_status");
    ASSERT_TRUE(status.ok) << status.text;
    EXPECT_EQ(status.text,
              R"({"enabled":true,"shares":[{"connected":true,"id":"share-1","sessionId":")" +
                  session +
                  R"(","tabId":"tab-1","title":"web","mode":"control","paused":false,)"
                  R"("private":false,"privacyEpoch":0,"limited":true,"activity":"idle",)"
                  R"("journal":[{"at":1000,"action":"read"},{"at":2000,"action":"human"}]}],)"
                  R"("error":null})");

    // Tool results are free values: members in ascending byte order, inside the envelope.
    auto reply = codex::respond(
        *app_,
        R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"name":"list_shared_tabs","arguments":{}}})");
    ASSERT_TRUE(reply);
    std::string line = *reply;
    // The reply may end with a line feed; it is dropped so that only the JSON is compared.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::string result =
        R"({"execution_mode":"approved_commands_only","latest_share_id":"share-1","tabs":[)"
        R"({"activity":"idle","connected":true,"mode":"control","moving":false,"paused":false,)"
        R"("private":false,"share_id":"share-1","shared_order":0,"title":"web"}]})";
    // The tool's result travels as a string inside the envelope. Dumping it as a JSON string adds
    // the quotes and the escapes the reply must carry.
    EXPECT_EQ(line, R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":)" +
                        json(result).dump() + R"(,"type":"text"}],"isError":false}})");

    struct Case {
        const char* action;
        std::vector<std::string> servers;
        std::vector<std::string> folders;
        const char* text;
    };
    // Each action replaces the visibility and ask maps instead of adding to them: the second
    // answer names s2 alone, although the first had s1. automatic_all sets ask to false and
    // discover_all sets it to true. revoke_all empties the maps and clears saveCommands, but
    // leaves commandOnly on.
    const Case cases[] = {
        {"automatic_all",
         {"s1"},
         {"f1"},
         R"({"servers":[],"folders":[],"saveCommands":true,"commandOnly":true,)"
         R"("commandFolders":[],"approvedCommands":{},"serverVisibility":{"s1":true},)"
         R"("folderVisibility":{"f1":true},"serverAsk":{"s1":false},"folderAsk":{"f1":false}})"},
        {"discover_all",
         {"s2"},
         {},
         R"({"servers":[],"folders":[],"saveCommands":true,"commandOnly":true,)"
         R"("commandFolders":[],"approvedCommands":{},"serverVisibility":{"s2":true},)"
         R"("folderVisibility":{},"serverAsk":{"s2":true},"folderAsk":{}})"},
        {"revoke_all",
         {},
         {},
         R"({"servers":[],"folders":[],"saveCommands":false,"commandOnly":true,)"
         R"("commandFolders":[],"approvedCommands":{},"serverVisibility":{},)"
         R"("folderVisibility":{},"serverAsk":{},"folderAsk":{}})"},
    };
    for (const auto& c : cases) {
        auto answer =
            call("codex_bulk_policy",
                 {{"action", c.action}, {"serverIds", c.servers}, {"folderIds", c.folders}});
        ASSERT_TRUE(answer.ok) << c.action << ": " << answer.text;
        EXPECT_EQ(answer.text, c.text) << c.action;
    }
}

// The page is typed by the catalogue's records; the answers keep to them, member by member.
TEST_F(CodexAnswers, AnswersKeepToTheCatalogueRecords) {
    using kestrovan::fixtures::record_members;
    using kestrovan::fixtures::written_members;
    shared_session({{1000, "read"}});
    auto status = call("codex_status");
    ASSERT_TRUE(status.ok) << status.text;
    // ordered_json keeps members as they were written; the plain json type would sort them and
    // hide a wrong order.
    auto state = nlohmann::ordered_json::parse(status.text);
    EXPECT_EQ(written_members(state), record_members("CodexStatus"));
    ASSERT_EQ(state["shares"].size(), 1u);
    EXPECT_EQ(written_members(state["shares"][0]), record_members("CodexShare"));
    ASSERT_EQ(state["shares"][0]["journal"].size(), 1u);
    EXPECT_EQ(written_members(state["shares"][0]["journal"][0]),
              record_members("CodexJournalEntry"));

    // The stored policy with the approvals that still hold, members in byte order.
    auto policy = call("codex_policy");
    ASSERT_TRUE(policy.ok) << policy.text;
    // This answer has one member beyond the record and is sorted by byte, so the expectation is
    // extended and sorted likewise: "approvedCommandIds" comes before "approvedCommands" because
    // 'I' is lower than 's'.
    auto expected = record_members("CodexPolicy");
    // With an empty record, approvedCommandIds would be left as the only expected member.
    ASSERT_FALSE(expected.empty());
    expected.push_back("approvedCommandIds");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written_members(nlohmann::ordered_json::parse(policy.text)), expected);

    auto bulk =
        call("codex_bulk_policy",
             {{"action", "discover_all"}, {"serverIds", {"s1"}}, {"folderIds", json::array()}});
    ASSERT_TRUE(bulk.ok) << bulk.text;
    // Unlike codex_policy, the bulk answer follows the record's declared order and has no
    // approvedCommandIds, so nothing is sorted here.
    EXPECT_EQ(written_members(nlohmann::ordered_json::parse(bulk.text)),
              record_members("CodexPolicy"));
}

}  // namespace

}  // namespace codex_answers_test
