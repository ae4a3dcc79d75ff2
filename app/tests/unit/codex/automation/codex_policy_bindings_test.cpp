// Policy changes against what the agent holds at that moment: which pending operations,
// shares and half-opened sessions each change withdraws, with a sound session registry and
// with one an earlier failure left unusable; a connection being set up across a change;
// and expiry that does not wait for the registry.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "fixtures/automation_harness.hpp"

namespace codex_policy_bindings_test {

using namespace automation_test;

namespace {

// The error code an operation's result carries once a policy change has withdrawn it. state() and
// expected() both rely on this text, and one row of meanwhile() expects bind() to answer with it.
constexpr const char* kRevoked = "codex-permission-revoked";

// What the agent holds when the policy changes: a connected tab it opened through an
// "always" approval and shares, a new request for that server, a connection still opening
// for a request approved once, a proposed command, a share-all request and a tab the user
// shared by hand.
class Bindings : public Automated {
  protected:
    // agent_tab, opening_session and user_tab are session ids; request, opening, proposal and
    // share_all are operation ids. The two kinds are looked up differently, through on_session()
    // and operation().
    std::string agent_tab, request, opening, opening_session, proposal, share_all, user_tab;

    // The order matters. The policy is stored and the library published before the agent asks for
    // anything, and the first connection to s1 is completed before the second request for s1, so
    // that one stays pending. s2 is used for the opening connection so that a change to one server
    // can be told from a change to the other.
    void SetUp() override {
        Automated::SetUp();
        Policy policy = visible();
        policy.save_commands = true;
        store(policy);
        ASSERT_EQ(error(publish_from("main", library())), "ok");
        std::string opened = connected_operation("always");
        agent_tab = operation(opened).session_id.value();
        auto c = context();
        ASSERT_EQ(error(complete(c, *vault, "main", opened, {{"tab_id", "tab-1"}})), "ok");
        request = requested("connect_server", {{"server_id", "s1"}});
        opening = ticketed_operation("s2", "once");
        opening_session = add_session("main", false);
        // Binds the ticket while it is still the latest one. The operation stays pending after
        // this, because nothing completes it, but it now has a session whose token a withdrawal
        // can cancel.
        ASSERT_EQ(error(bind(*last_ticket, opening_session)), "ok");
        proposal = requested("save_command", {{"name", "n"}, {"command", "ls"}});
        user_tab = add_session("main");
        share_by_hand(user_tab, "by-hand");
        share_all = requested("share_all_connections", json::object());
    }

    // Returns the id of the new operation, or an empty string after recording a failure. It uses
    // EXPECT because gtest's ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    std::string requested(const std::string& name, json arguments) {
        auto asked = tool(name, std::move(arguments));
        EXPECT_TRUE(asked) << name << ": " << error(asked);
        return asked ? (*asked)["operation_id"].get<std::string>() : std::string();
    }
    // An operation without a result is pending. One with a result reads as its error code, or as
    // "finished" when the result has no "error" member.
    std::string operation_state(const std::string& id) {
        Operation op = operation(id);
        return op.result ? op.result->value("error", std::string("finished")) : "pending";
    }
    // Reports the share and the cancellation separately. Since expected() knows a tab only as
    // plain "shared" or "withdrawn", a change that also cancelled the tab's token would fail the
    // comparison.
    std::string tab_state(const std::string& id) {
        return on_session(id, [](Active& s) {
            return std::string(s.codex.grant ? "shared" : "withdrawn") +
                   (s.token.is_cancelled() ? ", cancelled" : "");
        });
    }
    // One snapshot of all six items. Comparing the whole map catches an item withdrawn by mistake
    // as well as one wrongly kept.
    std::map<std::string, std::string> state() {
        bool cancelled =
            on_session(opening_session, [](Active& s) { return s.token.is_cancelled(); });
        return {{"agent tab", tab_state(agent_tab)},
                {"request", operation_state(request)},
                {"opening", operation_state(opening) + (cancelled ? ", cancelled" : "")},
                {"proposal", operation_state(proposal)},
                {"share all", operation_state(share_all)},
                {"user tab", tab_state(user_tab)}};
    }
    // The state when exactly `withdrawn` lost what they held.
    static std::map<std::string, std::string> expected(const std::set<std::string>& withdrawn) {
        std::map<std::string, std::string> out = {{"agent tab", "shared"},  {"request", "pending"},
                                                  {"opening", "pending"},   {"proposal", "pending"},
                                                  {"share all", "pending"}, {"user tab", "shared"}};
        for (const auto& name : withdrawn) {
            // at() throws for a name outside the six, so a misspelt row cannot pass unnoticed. For
            // {"agent tab", "opening"}, the tab becomes "withdrawn", the opening becomes
            // "codex-permission-revoked, cancelled", and the other four keep their starting
            // values.
            std::string& entry = out.at(name);
            if (entry == "shared")
                entry = "withdrawn";
            else
                entry = name == "opening" ? std::string(kRevoked) + ", cancelled" : kRevoked;
        }
        return out;
    }
};

// One row of the table: a change, the code it answers with, and the items it withdraws, given once
// for a sound registry and once for an unusable one. Rows are filled by position, so the member
// order must match them.
struct Change {
    const char* name;
    std::function<std::string(Automated&, Context&, Vault&)> apply;
    std::string answer;
    std::string answer_unusable;  // with an unusable registry
    std::set<std::string> withdrawn;
    std::set<std::string> withdrawn_unusable;
    // Set when the change cannot be stored and the agent must end up switched off; the test then
    // also checks the record and the events.
    bool fails_closed = false;
};

Policy stored_in(Vault& vault) {
    return *policy(vault);
}

// Builds a change that reads the policy when it is applied, not when the table is built. The edit
// therefore works on what SetUp stored, including the effect of the "always" approval, and leaves
// the other settings as they were.
template <class F>
std::function<std::string(Automated&, Context&, Vault&)> editing(F edit) {
    return [edit](Automated&, Context& c, Vault& vault) {
        Policy next = stored_in(vault);
        edit(next);
        return outcome(set_policy(c, vault, next));
    };
}

// Must name the same six items as expected(), and must stay above the code that calls changes(),
// since the table copies it.
const std::set<std::string> kEverything = {"agent tab", "request",   "opening",
                                           "proposal",  "share all", "user tab"};

// With a sound registry the share-all request falls in each row, even where the change concerns
// one server or only commands. The tab shared by hand falls only when everything does. In the
// command-only row an unusable registry means nothing is stored and nothing withdrawn, while
// approving a command folder answers with an error and still withdraws the share-all request.
const std::vector<Change>& changes() {
    static const std::vector<Change> table = {
        {"hiding the agent's server",
         editing([](Policy& p) { p.server_visibility["s1"] = false; }),
         "ok",
         "ok",
         {"agent tab", "request", "share all"},
         {"agent tab", "request", "share all"}},
        {"the agent's server asking again",
         editing([](Policy& p) { p.server_ask.erase("s1"); }),
         "ok",
         "ok",
         {"agent tab", "share all"},
         {"agent tab", "share all"}},
        {"hiding the server being opened",
         editing([](Policy& p) { p.server_visibility["s2"] = false; }),
         "ok",
         "ok",
         {"opening", "share all"},
         {"opening", "share all"}},
        {"saving switched off",
         editing([](Policy& p) { p.save_commands = false; }),
         "ok",
         "ok",
         {"proposal", "share all"},
         {"proposal", "share all"}},
        // Shares are paused before the store; a registry that cannot be paused stops it.
        {"approved commands only",
         editing([](Policy& p) { p.command_only = true; }),
         "ok",
         "codex-bridge-error",
         {"proposal", "share all"},
         {}},
        {"a command folder approved",
         [](Automated&, Context& c, Vault& vault) {
             return outcome(command_folder(c, vault, "cf", true));
         },
         "ok",
         "codex-bridge-error",
         {"share all"},
         {"share all"}},
        {"revoke all",
         [](Automated&, Context& c, Vault& vault) {
             return outcome(bulk_policy(c, vault, "revoke_all", {}, {}));
         },
         "ok", "ok", kEverything, kEverything},
        {"a store the vault refuses", editing([](Policy& p) {
             // The 1100 names differ by their number and hold 1100 * 120 + 3290 digits = 135290
             // characters before any quotes or commas, which is more than the vault takes.
             for (int i = 0; i < 1100; ++i)
                 p.servers.push_back(std::string(120, 'x') + std::to_string(i));
         }),
         "vault-too-large", "vault-too-large", kEverything, kEverything, true},
    };
    return table;
}

class PolicyChange : public Bindings,
                     public ::testing::WithParamInterface<std::tuple<std::size_t, bool>> {};

TEST_P(PolicyChange, WithdrawsExactlyWhatItNoLongerCovers) {
    const auto& [index, unusable] = GetParam();
    const Change& change = changes().at(index);
    // Confirms the starting point. Otherwise an item already lost during setup would count as
    // withdrawn by the change.
    ASSERT_EQ(state(), expected({}));
    // Broken only now, because setup needs a working registry to bind and share its sessions.
    if (unusable) break_registry();
    // Copies the bytes, since a view could not serve as the earlier value once the record is
    // replaced.
    std::string before = std::string((*vault->get(kPolicyRecord))->view());
    // Drops the events raised during setup, because the comparison below is of the exact list and
    // its order.
    events.clear();
    auto c = context();
    EXPECT_EQ(change.apply(*this, c, *vault), unusable ? change.answer_unusable : change.answer);
    EXPECT_EQ(state(), expected(unusable ? change.withdrawn_unusable : change.withdrawn));
    EXPECT_EQ(integration.enabled(), !change.fails_closed);
    if (change.fails_closed) {
        // Fails closed: nothing stored, the agent switched off, every window told.
        EXPECT_EQ(std::string((*vault->get(kPolicyRecord))->view()), before);
        using Event = std::pair<std::string, std::string>;
        EXPECT_EQ(events, (std::vector<Event>{{"*", "codex-all-revoked"}, {"*", "codex-changed"}}));
    }
}

// A row's name as a test name: "a command folder approved" is "ACommandFolderApproved".
std::string test_name(const std::string& name) {
    // gtest accepts only letters, digits and underscores in these names. Any other character is
    // dropped and the next letter raised, so "hiding the agent's server" gives
    // "HidingTheAgentSServer".
    std::string out;
    bool upper = true;
    for (char ch : name) {
        // The cast is needed because isalnum is undefined for a negative char.
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
        upper = false;
    }
    return out;
}

// Runs each of the 8 rows with both registry states, 16 tests in all. The suffix keeps the two
// names of a row distinct, which gtest requires.
INSTANTIATE_TEST_SUITE_P(Table, PolicyChange,
                         ::testing::Combine(::testing::Range<std::size_t>(0, changes().size()),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return test_name(changes().at(std::get<0>(info.param)).name) +
                                    (std::get<1>(info.param) ? "_UnusableRegistry" : "");
                         });

// A connection is being set up (its ticket made, its session not yet registered) when
// another window stores a policy. Only a change to what the operation needs refuses it.
struct Meanwhile {
    // The decision is how the operation was approved, "once" or "always"; registered is the code
    // bind() must give after the change, "ok" if the connection survives.
    const char* name;
    const char* decision;
    std::function<void(Automated&, Context&, Vault&)> change;
    std::string registered;
};

// Checks that the edit was really stored. A refused store would leave the policy untouched and let
// a row expecting "ok" pass for the wrong reason.
template <class F>
std::function<void(Automated&, Context&, Vault&)> storing(F edit) {
    return [edit](Automated& a, Context& c, Vault& vault) {
        EXPECT_EQ(editing(edit)(a, c, vault), "ok");
    };
}

// What an approval rests on depends on its kind. An "always" approval ends when its server asks
// again, while a "once" approval outlasts a change to that setting but not the server being hidden
// or everything being revoked.
const std::vector<Meanwhile>& meanwhile() {
    auto folder = [](Automated&, Context& c, Vault& vault) {
        // A failed ASSERT leaves only this lambda; the test that called it goes on.
        ASSERT_EQ(outcome(command_folder(c, vault, "cf", true)), "ok");
    };
    static const std::vector<Meanwhile> table = {
        {"a command folder approved", "once", folder, "ok"},
        {"a command folder approved, server approved always", "always", folder, "ok"},
        {"another server hidden", "always",
         storing([](Policy& p) { p.server_visibility["s2"] = false; }), "ok"},
        {"saving switched on", "once", storing([](Policy& p) { p.save_commands = true; }), "ok"},
        {"another server asks again", "always",
         storing([](Policy& p) { p.server_ask["s2"] = true; }), "ok"},
        {"the server approved once made automatic", "once",
         storing([](Policy& p) { p.server_ask["s1"] = false; }), "ok"},
        {"the server approved always asks again", "always",
         storing([](Policy& p) { p.server_ask["s1"] = true; }), kRevoked},
        {"the server hidden", "once", storing([](Policy& p) { p.server_visibility["s1"] = false; }),
         "codex-approval-required"},
        {"revoke all", "once",
         [](Automated&, Context& c, Vault& vault) {
             ASSERT_EQ(outcome(bulk_policy(c, vault, "revoke_all", {}, {})), "ok");
         },
         "codex-approval-required"},
    };
    return table;
}

class ConnectionSetUp : public Automated, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ConnectionSetUp, OutlivesChangesThatLeaveItsServerAlone) {
    const Meanwhile& row = meanwhile().at(GetParam());
    store(visible());
    ASSERT_EQ(error(publish_from("main", library())), "ok");
    // The ticket is made under the old policy and bound only after the change, so bind() has to
    // judge it against the policy stored by then.
    std::string id = ticketed_operation("s1", row.decision);
    auto c = context();
    row.change(*this, c, *vault);
    std::string session = add_session("main", false);
    EXPECT_EQ(error(bind(*last_ticket, session)), row.registered) << row.name;
    // A refused bind must also leave the operation without a session id.
    EXPECT_EQ(operation(id).session_id.has_value(), row.registered == "ok") << row.name;
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectionSetUp,
                         ::testing::Range<std::size_t>(0, meanwhile().size()),
                         [](const auto& info) {
                             return test_name(meanwhile().at(info.param).name);
                         });

// Expired operations leave the table and a connection still opening for one is abandoned,
// though the registry is unusable; the agent is not told "busy" until a restart.
TEST_F(Automated, ExpiryDoesNotWaitForASoundRegistry) {
    // Saving has to be allowed, since the proposals that fill the table are save_command requests.
    Policy policy = visible();
    policy.save_commands = true;
    store(policy);
    ASSERT_EQ(error(publish_from("main", library())), "ok");
    std::string opening = ticketed_operation("s1", "once");
    std::string session = add_session("main", false);
    ASSERT_EQ(error(bind(*last_ticket, session)), "ok");
    break_registry();
    json proposal = {{"name", "n"}, {"command", "ls"}};
    // Starts at 1 because the opening connection already holds one place. The identical proposals
    // are not merged: each takes a place until the table is full and the next one is refused.
    for (std::size_t i = 1; i < kOperationLimit; ++i)
        ASSERT_EQ(error(tool("save_command", proposal)), "ok") << i;
    EXPECT_EQ(error(tool("save_command", proposal)), "codex-operations-busy");

    (void)automation.with([](Inner& inner) {
        // Moves each creation time back by a whole lifetime, so the operations are expired without
        // the test having to wait.
        for (auto& [id, op] : inner.operations) op.created -= kOperationLife;
    });
    // This call itself clears the expired operations before counting places. It is admitted, and
    // is then the single operation left, while the connection opened for the first one has been
    // cancelled.
    EXPECT_EQ(error(tool("save_command", proposal)), "ok");
    (void)automation.with([](Inner& inner) { EXPECT_EQ(inner.operations.size(), 1u); });
    EXPECT_TRUE(on_session(session, [](Active& s) { return s.token.is_cancelled(); }));
}

}  // namespace

}  // namespace codex_policy_bindings_test
