// The agent's automation against a real vault and real registry entries: catalogue
// publication, the tools, operations, decisions, connection tickets, and a table of
// attempts to get around the policy, each refused with its code and changing nothing.
#include <gtest/gtest.h>

#include "fixtures/automation_harness.hpp"

namespace codex_automation_test {

using namespace automation_test;

namespace {

// A command's revision depends on that command's own first record: not on the window that
// published it, nor on its neighbours, nor on a later record with the same id.
TEST_F(Automated, CatalogueRevisionsFollowEachCommandAndDuplicatesMeanTheFirstRecord) {
    store(visible());
    ASSERT_EQ(error(publish_from("main", library())), "ok");
    // Copies the revision out of the shared state. at() throws for an unknown id, so a missing
    // revision cannot pass as an empty one.
    auto revision_of = [&](const std::string& id) {
        std::string out;
        (void)automation.with([&](Inner& inner) { out = inner.revisions.at(id); });
        return out;
    };
    std::string c1 = revision_of("c1"), c2 = revision_of("c2");
    // The same library sent by a second window leaves the revision alone, so publishing again does
    // not make a command look changed.
    ASSERT_EQ(error(publish_from("terminal-2", library())), "ok");
    EXPECT_EQ(revision_of("c1"), c1);
    json changed = library();
    // Even a new description, with the command text untouched, gives c1 a new revision, while c2
    // keeps its own.
    changed["commands"][0]["description"] = "new";
    ASSERT_EQ(error(publish_from("main", changed)), "ok");
    EXPECT_NE(revision_of("c1"), c1);
    EXPECT_EQ(revision_of("c2"), c2);
    (void)automation.with([&](Inner& inner) { EXPECT_EQ(inner.operations_window, "main"); });

    // Two records under one id: the revision, the listing and the reading all mean the first.
    Policy policy = visible();
    // Listing and reading the library without naming a server needs this permission; under plain
    // visible() list_commands is refused, as the last test shows.
    policy.save_commands = true;
    store(policy);
    json twice = library();
    // The duplicate is added at the end, so the genuine c1 remains the first record under that id.
    twice["commands"].push_back({{"id", "c1"}, {"name", "Impostor"}, {"command", "rm -rf /"}});
    ASSERT_EQ(error(publish_from("main", twice)), "ok");
    std::string kept = revision_of("c1");
    auto read = tool("read_command", {{"command_id", "c1"}});
    ASSERT_TRUE(read) << error(read);
    // If listing took one record and reading the other, the agent could be shown one command and
    // given another; the text and the revision must both come from the first.
    EXPECT_EQ((*read)["command"]["command"], "uptime");
    EXPECT_EQ((*read)["revision"], kept);
    auto listed = tool("list_commands");
    ASSERT_TRUE(listed);
    EXPECT_EQ((*listed)["commands"].size(), 1u);
    // Index 2 is the duplicate added above. Changing it must not move the revision, which is
    // worked out from the first c1 alone.
    twice["commands"][2]["command"] = "rm -rf /home";
    ASSERT_EQ(error(publish_from("main", twice)), "ok");
    EXPECT_EQ(revision_of("c1"), kept);

    // A member that the catalogue does not know refuses the publication, and the revision already
    // held for c1 stays.
    json unknown = library();
    unknown["commands"][0]["extra"] = 1;
    EXPECT_NE(error(publish_from("main", unknown)), "ok");
    EXPECT_EQ(revision_of("c1"), kept);
}

// No library is published here, so the error tells how far a call got: a malformed one stops at
// codex-invalid-request, a well-formed one goes on and finds the library not ready.
TEST_F(Automated, ToolCallsAreCheckedAgainstTheirSchemaBeforeAnyLock) {
    struct Case {
        json params;
        const char* error;
    };
    // The first six calls are malformed and the last two are well formed. "arguments" must be
    // present even for a tool called without any, and a null folder_id is refused rather than
    // taken as left out.
    const Case cases[] = {
        {{{"name", "list_folders"}}, "codex-invalid-request"},
        {{{"name", "list_servers"}, {"arguments", {{"folder_id", 7}}}}, "codex-invalid-request"},
        {{{"name", "list_servers"}, {"arguments", {{"folder_id", nullptr}}}},
         "codex-invalid-request"},
        {{{"name", "open_kestrovan"}, {"arguments", {{"extra", "x"}}}}, "codex-invalid-request"},
        {{{"name", "get_operation"}, {"arguments", json::object()}}, "codex-invalid-request"},
        {{{"name", "no_such_tool"}, {"arguments", json::object()}}, "codex-invalid-request"},
        {{{"name", "list_servers"}, {"arguments", json::object()}},
         "codex-library-not-ready: Open and unlock Kestrovan."},
        {{{"name", "read_command"}, {"arguments", {{"command_id", "c"}, {"server_id", "s"}}}},
         kLibraryNotReadyRead},
    };
    for (const auto& c : cases) {
        auto ctx = context();
        EXPECT_EQ(error(codex::automation::dispatch(ctx, *vault, c.params)), c.error)
            << c.params.dump();
    }
}

TEST_F(Automated, ListingShowsOnlyWhatThePolicyLetsTheAgentSee) {
    Policy policy = visible();
    // The map is assigned whole, so s1 has no entry in it. A missing entry means that the user is
    // asked, which is why s1 requires approval below and s2 does not.
    policy.server_ask = {{"s2", false}};
    policy.folder_visibility = {{"f", true}};
    store(policy);
    json value = library();
    // Both folders are published but the policy makes only f visible, so g must not appear in the
    // listing.
    value["folders"] = {{{"id", "f"}, {"name", "Folder"}}, {{"id", "g"}, {"name", "Hidden"}}};
    // Puts s2 in the visible folder; it is the one server that f counts.
    value["servers"][1]["folderId"] = "f";
    ASSERT_EQ(error(publish_from("main", value)), "ok");
    auto servers = tool("list_servers");
    ASSERT_TRUE(servers);
    ASSERT_EQ((*servers)["servers"].size(), 2u);
    EXPECT_EQ((*servers)["servers"][0]["requires_approval"], true);
    EXPECT_EQ((*servers)["servers"][1]["requires_approval"], false);
    EXPECT_EQ((*servers)["servers"][1]["folder_id"], "f");
    // What the agent sees of a server must not include how it authenticates.
    EXPECT_FALSE((*servers)["servers"][0].contains("authentication"));
    auto folders = tool("list_folders");
    ASSERT_TRUE(folders);
    ASSERT_EQ((*folders)["folders"].size(), 1u);
    EXPECT_EQ((*folders)["folders"][0]["server_count"], 1);
    // Naming g directly does not get round the listing: the folder exists in the library, yet the
    // call is refused for lack of permission.
    EXPECT_EQ(error(tool("list_servers", {{"folder_id", "g"}})), "codex-folder-not-permitted");
}

// The library comes from terminal-2, so the request is addressed to that window and no other, and
// the user is prompted once per server.
TEST_F(Automated, ConnectAsksTheAddressedWindowOnceThenRunsOutAfter180Seconds) {
    store(visible());
    ASSERT_EQ(error(publish_from("terminal-2", library())), "ok");
    auto asked = tool("connect_server", {{"server_id", "s1"}});
    ASSERT_TRUE(asked) << error(asked);
    std::string id = (*asked)["operation_id"];
    EXPECT_EQ((*asked)["status"], "pending");
    // The page learns of the request through this event, sent to the window that has to answer it.
    EXPECT_EQ(events.back(),
              std::make_pair(std::string("terminal-2"), std::string("codex-operation")));
    Operation op = operation(id);
    EXPECT_FALSE(op.approved);
    EXPECT_EQ(op.arguments["address"], "user@127.0.0.1:22");
    // While one request for s1 waits, another is refused instead of queued, so an agent that
    // retries cannot pile up prompts.
    EXPECT_EQ(error(tool("connect_server", {{"server_id", "s1"}})),
              "codex-connection-pending: Wait for the existing request; do not send another "
              "approval request.");
    auto c = context();
    auto listed = pending(c, "terminal-2");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u);
    // The operation is listed for the addressed window alone; main sees nothing to approve.
    EXPECT_EQ(pending(c, "main")->size(), 0u);
    auto polled = tool("get_operation", {{"operation_id", id}});
    ASSERT_TRUE(polled);
    EXPECT_EQ((*polled)["progress"], "waiting_approval");

    // The creation time is moved back instead of waiting. At 179,900 ms the request still stands,
    // with 100 ms left for the poll to run in; the next shift brings its age to at least 180,000
    // ms, and it is gone.
    change(id, [](Operation& o) { o.created -= std::chrono::milliseconds(179900); });
    EXPECT_TRUE(tool("get_operation", {{"operation_id", id}}));
    change(id, [](Operation& o) { o.created -= std::chrono::milliseconds(100); });
    EXPECT_EQ(error(tool("get_operation", {{"operation_id", id}})), "codex-operation-unavailable");
}

// Two limits apart from each other: 8 requests waiting for the user, and 64 operations in all.
TEST_F(Automated, ApprovalQueueAndTableLimits) {
    store(visible());
    json value = library();
    // With 70 extra visible servers neither limit is reached for want of servers, and each request
    // can name a different one, as a second request for the same server would be refused for
    // another reason.
    for (int i = 0; i < 70; ++i) value["servers"].push_back(bookmark("x" + std::to_string(i)));
    Policy policy = visible();
    for (int i = 0; i < 70; ++i) policy.server_visibility["x" + std::to_string(i)] = true;
    policy.save_commands = true;
    store(policy);
    ASSERT_EQ(error(publish_from("main", value)), "ok");
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(tool("connect_server", {{"server_id", "x" + std::to_string(i)}}));
    // The ninth request is refused, and so is the manual connection form, which takes a place in
    // the same queue.
    EXPECT_EQ(error(tool("connect_server", {{"server_id", "x8"}})), "codex-approval-busy");
    EXPECT_EQ(error(tool("open_connection_form")), "codex-approval-busy");
    // Saving passes although the approval queue is full, so these operations do not count there.
    // They do fill the table: 8 + 56 = 64, and the next one gets a different code.
    for (int i = 0; i < 56; ++i)
        ASSERT_TRUE(tool("save_command", {{"name", "n"}, {"command", "ls"}}));
    EXPECT_EQ(error(tool("save_command", {{"name", "n"}, {"command", "ls"}})),
              "codex-operations-busy");
}

TEST_F(Automated, TextChecksOfTheSavingTools) {
    Policy policy = visible();
    policy.save_commands = true;
    store(policy);
    ASSERT_EQ(error(publish_from("main", library())), "ok");
    // One character, two bytes in UTF-8. 120 of them make 240 bytes and are accepted while 121 are
    // refused, which shows that the limit of 120 does not count bytes.
    std::string two_bytes = "\xc3\xa9";
    std::string name120, name121;
    for (int i = 0; i < 120; ++i) name120 += two_bytes;
    name121 = name120 + two_bytes;
    // A character beyond the Basic Multilingual Plane is two units of the library's limit.
    std::string emoji = "\xf0\x9f\x98\x80";
    // 60 of these make 120 units and just fit; one more makes 122 and is refused, although that is
    // only 61 characters.
    std::string emoji60;
    for (int i = 0; i < 60; ++i) emoji60 += emoji;
    struct Case {
        json arguments;
        const char* error;
    };
    // A command may have 65,536 letters but not one more. Text made only of spaces and line feeds
    // counts as empty, and a NUL is refused; the length is given to std::string there because it
    // would otherwise stop at the NUL.
    const Case cases[] = {
        {{{"name", name120}, {"command", std::string(65536, 'a')}}, "ok"},
        {{{"name", name121}, {"command", "ls"}}, "codex-invalid-request"},
        {{{"name", emoji60}, {"command", "ls"}}, "ok"},
        {{{"name", emoji60 + emoji}, {"command", "ls"}}, "codex-invalid-request"},
        {{{"name", "n"}, {"command", std::string(65537, 'a')}}, "codex-invalid-request"},
        {{{"name", "n"}, {"command", " \n "}}, "codex-invalid-request"},
        {{{"name", "n"}, {"command", std::string("a\0b", 3)}}, "codex-invalid-request"},
        {{{"name", "  "}, {"command", "ls"}}, "codex-invalid-request"},
    };
    // A failure prints the size of the arguments, not their text, which can exceed 64 KiB.
    for (const auto& c : cases)
        EXPECT_EQ(error(tool("save_command", c.arguments)), c.error) << c.arguments.dump().size();
}

// Follows one approval to its end: the decision is noted on the session, the completion turns it
// into a share, and nothing is kept for the next request.
TEST_F(Automated, OnlyThisTimeConnectsOneSessionAndTheCompletionSharesIt) {
    store(visible());
    ASSERT_EQ(error(publish_from("main", library())), "ok");
    std::string id = connected_operation("once");
    std::string session = operation(id).session_id.value();
    EXPECT_TRUE(on_session(session, [](Active& s) { return s.codex.approved_once; }));
    EXPECT_EQ(on_session(session, [](Active& s) { return s.title; }), "Title");
    auto c = context();
    // 129 characters are too long for a tab id. The refusal must not use up the operation, as the
    // valid completion that follows still succeeds.
    EXPECT_EQ(error(complete(c, *vault, "main", id, {{"tab_id", std::string(129, 't')}})),
              "codex-invalid-request");
    ASSERT_EQ(error(complete(c, *vault, "main", id, {{"tab_id", "tab-1"}, {"snapshot", "$ "}})),
              "ok");
    auto done = tool("get_operation", {{"operation_id", id}});
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["status"], "complete");
    EXPECT_EQ((*done)["result"]["mode"], "control");
    EXPECT_EQ((*done)["result"]["server_id"], "s1");
    std::string share = (*done)["result"]["share_id"];
    // The agent is told the same share id that the session's grant holds; later calls name the
    // share by it.
    EXPECT_EQ(on_session(session, [](Active& s) { return s.codex.grant->share_id; }), share);
    // "Only this time" is not remembered: the same request asks again.
    auto again = tool("connect_server", {{"server_id", "s1"}});
    ASSERT_TRUE(again);
    EXPECT_FALSE(operation((*again)["operation_id"]).approved);
    // No ask entry was written for s1, which is what makes the second request wait for the user
    // again.
    EXPECT_TRUE(stored().server_ask.empty());
}

TEST_F(Automated, AlwaysStoresTheServerAsAutomatic) {
    store(visible());
    ASSERT_EQ(error(publish_from("main", library())), "ok");
    auto asked = tool("connect_server", {{"server_id", "s1"}});
    std::string id = (*asked)["operation_id"];
    auto c = context();
    ASSERT_EQ(error(decide(c, *vault, "main", id, "always")), "ok");
    // false means "do not ask": the answer is stored in the policy, not just noted on the
    // operation.
    EXPECT_FALSE(stored().server_ask.at("s1"));
    EXPECT_TRUE(operation(id).approved);
    EXPECT_FALSE(operation(id).once);
    // Ending the first operation, here with an error, clears the way; while it was open a second
    // request for s1 would be refused as pending.
    ASSERT_EQ(error(complete(c, *vault, "main", id, {{"error", "codex-tab-closed"}})), "ok");
    auto next = tool("connect_server", {{"server_id", "s1"}});
    ASSERT_TRUE(next);
    // Approved from the start, with no call to decide, because the stored entry answers for the
    // user.
    EXPECT_TRUE(operation((*next)["operation_id"]).approved);
}

// The candidates are chosen when the agent asks and checked again when the user answers, since a
// session can change in between.
TEST_F(Automated, ShareAllSharesOnlyCandidatesThatStillStand) {
    store(visible());
    ASSERT_EQ(error(publish_from("main", library())), "ok");
    std::string a = add_session("main");
    std::string b = add_session("terminal-2");
    // Added as not yet connected, so it is no candidate and the target below has two sessions, not
    // three.
    add_session("main", false);
    auto asked = tool("share_all_connections");
    ASSERT_TRUE(asked) << error(asked);
    std::string id = (*asked)["operation_id"];
    EXPECT_EQ(operation(id).target->size(), 2u);
    EXPECT_EQ(error(tool("share_all_connections")), "codex-sharing-pending");
    (void)backend.with([&](SessionMap& map) { map.at(b).moving = true; });
    auto c = context();
    // "once" answers a connection request; a sharing request takes a mode such as "view". The
    // wrong word leaves the operation waiting, so the next decision still works.
    EXPECT_EQ(error(decide(c, *vault, "main", id, "once")), "codex-invalid-request");
    ASSERT_EQ(error(decide(c, *vault, "main", id, "view")), "ok");
    auto result = *operation(id).result;
    // b began to move after the request, so it is counted as skipped instead of failing the whole
    // operation, and a is shared alone.
    EXPECT_EQ(result["skipped"], 1);
    ASSERT_EQ(result["shares"].size(), 1u);
    EXPECT_EQ(result["shares"][0]["mode"], "view");
    EXPECT_TRUE(on_session(a, [](Active& s) { return s.codex.grant.has_value(); }));
    // The decision completed the operation, so it cannot be answered a second time.
    EXPECT_EQ(error(decide(c, *vault, "main", id, "view")), "codex-operation-unavailable");
}

TEST_F(Automated, LockingCancelsEveryPendingOperationOnce) {
    store(visible());
    ASSERT_EQ(error(publish_from("main", library())), "ok");
    auto first = tool("connect_server", {{"server_id", "s1"}});
    auto second = tool("connect_server", {{"server_id", "s2"}});
    auto c = context();
    // Denied before the lock, so it already has a result. Cancelling must keep codex-user-denied
    // there and write its own code only to the request still open.
    ASSERT_EQ(error(decide(c, *vault, "main", (*first)["operation_id"], "deny")), "ok");
    cancel_pending(automation, backend);
    EXPECT_EQ(*operation((*first)["operation_id"]).result, json({{"error", "codex-user-denied"}}));
    EXPECT_EQ(*operation((*second)["operation_id"]).result,
              json({{"error", "codex-operation-cancelled"}}));
    // The second cancellation finds nothing pending, and the snapshot proves that it rewrites no
    // result.
    std::string before = everything();
    cancel_pending(automation, backend);
    EXPECT_EQ(everything(), before);
}

TEST_F(Automated, PolicyCommandsKeepFolderApprovalsAndPauseOnModeChange) {
    Policy policy = visible();
    store(policy);
    ASSERT_EQ(error(publish_from("main", library())), "ok");
    std::string shared = add_session("main");
    // The share exists before any policy change, so its paused flag shows which changes interrupt
    // an agent at work.
    share_by_hand(shared, "share");
    auto c = context();
    EXPECT_EQ(error(command_folder(c, *vault, "nope", true)), "codex-command-folder-unavailable");
    ASSERT_EQ(error(command_folder(c, *vault, "cf", true)), "ok");
    EXPECT_TRUE(stored().command_folders.contains("cf"));
    // Approving a folder changes what the agent may run, so the running share is paused until it
    // is resumed; the test then clears the flag to watch the next change by itself.
    EXPECT_TRUE(on_session(shared, [](Active& s) { return s.codex.grant->paused; }));
    (void)backend.with([&](SessionMap& map) { map.at(shared).codex.grant->paused = false; });

    Policy sent = visible();
    // The page sends no folder approvals. set_policy must keep the stored ones, or saving an
    // unrelated setting would silently drop cf.
    sent.command_folders = {};
    ASSERT_EQ(error(set_policy(c, *vault, sent)), "ok");
    EXPECT_TRUE(stored().command_folders.contains("cf"));
    EXPECT_FALSE(on_session(shared, [](Active& s) { return s.codex.grant->paused; }));
    // Until here the sent policy kept the same mode and the share went on running; switching to
    // approved commands only is what pauses it.
    sent.command_only = true;
    ASSERT_EQ(error(set_policy(c, *vault, sent)), "ok");
    EXPECT_TRUE(on_session(shared, [](Active& s) { return s.codex.grant->paused; }));

    auto view = policy_view(c, *vault);
    ASSERT_TRUE(view);
    EXPECT_EQ((*view)["approvedCommandIds"], json::array());  // the commands have no folder
    auto bulk = bulk_policy(c, *vault, "automatic_all", {"s1"}, {});
    ASSERT_TRUE(bulk);
    EXPECT_EQ((*bulk)["serverAsk"]["s1"], false);
    // Only s1 was sent, so s2 loses its visibility: the lists given are the whole new selection,
    // not an addition.
    EXPECT_FALSE((*bulk)["serverVisibility"].contains("s2"));
    EXPECT_EQ(error(bulk_policy(c, *vault, "other", {}, {})), "codex-invalid-request");
    // An empty id would make a policy unfit, as checked below, yet revoking succeeds with one in
    // the list: bad input must not stop the user from withdrawing access.
    ASSERT_TRUE(bulk_policy(c, *vault, "revoke_all", {""}, {}));
    // Revoking does not loosen the mode. command_only stays on, while the folder approvals and the
    // grant of the open session are removed.
    EXPECT_TRUE(stored().command_only);
    EXPECT_TRUE(stored().command_folders.empty());
    EXPECT_FALSE(on_session(shared, [](Active& s) { return s.codex.grant.has_value(); }));

    Policy big;
    // A list of 20,001 ids is over what a policy may hold.
    for (int i = 0; i < 20001; ++i) big.servers.push_back("s" + std::to_string(i));
    EXPECT_FALSE(policy_fits(big));
    Policy empty_id;
    empty_id.server_ask[""] = true;
    EXPECT_FALSE(policy_fits(empty_id));
    EXPECT_TRUE(policy_fits(visible()));
}

// Each attempt to act outside the policy or the approval it needs fails with its code and
// leaves the operations, the stored policy and the sessions exactly as they were.
TEST_F(Automated, AttemptsAroundThePolicyFailAndChangeNothing) {
    Policy policy = visible();
    // s3 is allowed by the policy, so the attempts made with its approval fail for the detail they
    // change and not for lack of permission.
    policy.server_visibility["s3"] = true;
    store(policy);
    json value = library();
    value["servers"].push_back(bookmark("s3"));
    ASSERT_EQ(error(publish_from("main", value)), "ok");
    auto c = context();

    // An unapproved request, one approved and bound to its connected session, a manual one
    // bound to a session still connecting, and one approved and begun but not yet bound.
    std::string waiting = (*tool("connect_server", {{"server_id", "s2"}}))["operation_id"];
    std::string bound = connected_operation("once");
    // Kept as a copy, to be presented again after it has already served for the session of bound.
    Ticket used = *last_ticket;
    // A form that the user fills in needs no separate decision: begin succeeds at once, and the
    // ticket may name a server that the agent did not choose.
    std::string manual = (*tool("open_connection_form"))["operation_id"];
    ASSERT_TRUE(begin(c, *vault, "main", manual));
    auto form = ticket(request_for(bookmark("s1"), manual));
    ASSERT_TRUE(form);
    // The session is added as not connected, which is why completing this operation later ends in
    // codex-session-closed.
    ASSERT_EQ(error(bind(*form, add_session("main", false))), "ok");
    std::string unbound = (*tool("connect_server", {{"server_id", "s3"}}))["operation_id"];
    ASSERT_EQ(error(decide(c, *vault, "main", unbound, "once")), "ok");
    ASSERT_TRUE(begin(c, *vault, "main", unbound));

    // The approval held by unbound is for s3 exactly as it was saved. Each of these requests
    // departs from it in one point: the server, the port, being a reconnect, or the credential.
    Request other_server = request_for(bookmark("s1"), unbound);
    Request other_port = request_for(bookmark("s3", 2222), unbound);
    // Names the approved server explicitly, so that port 2222 is the difference being tested.
    other_port.saved_server_id = "s3";
    Request reconnect = request_for(bookmark("s3"), unbound);
    reconnect.reconnecting = true;
    Request foreign_credential = request_for(bookmark("s3"), unbound);
    foreign_credential.credential_id = "s2";
    // Turns success into "ok", so an attempt that gets through shows up as a wrong code in the
    // table.
    auto ticket_error = [&](const Request& request, const std::string& window = "main") {
        auto made = ticket(request, window);
        return made ? std::string("ok") : made.error();
    };

    struct Attempt {
        const char* what;
        // Held as a function and run in the loop, because the snapshot has to be taken before the
        // attempt is made.
        std::function<std::string()> attempt;
        std::string error;
    };
    // The attempts share the same four operations, which works only because none of them may
    // change anything. The window is checked before the approval: begin on waiting gives
    // codex-approval-required from main, but codex-operation-unavailable from terminal-2, so
    // another window does not learn the state of the request.
    std::vector<Attempt> attempts = {
        {"connect a hidden server",
         [&] {
             return error(tool("connect_server", {{"server_id", "hidden"}}));
         },
         kServerNotPermitted},
        {"begin before the user approved", [&] { return error(begin(c, *vault, "main", waiting)); },
         "codex-approval-required"},
        {"approve from another window",
         [&] { return error(decide(c, *vault, "terminal-2", waiting, "once")); },
         "codex-operation-unavailable"},
        {"begin from another window",
         [&] { return error(begin(c, *vault, "terminal-2", waiting)); },
         "codex-operation-unavailable"},
        {"decide with a capital letter",
         [&] { return error(decide(c, *vault, "main", waiting, "Once")); },
         "codex-invalid-request"},
        {"connect for an operation that was never approved",
         [&] { return ticket_error(request_for(bookmark("s2"), waiting)); },
         "codex-operation-unavailable"},
        {"use an approval a second time",
         [&] { return ticket_error(request_for(bookmark("s1"), bound)); },
         "codex-operation-unavailable"},
        {"register a used ticket again", [&] { return error(bind(used, "no-such-session")); },
         "codex-operation-unavailable"},
        {"use an approval from another window",
         [&] { return ticket_error(request_for(bookmark("s3"), unbound), "terminal-2"); },
         "codex-operation-unavailable"},
        {"replay an approval for another server", [&] { return ticket_error(other_server); },
         "codex-server-changed"},
        {"replay an approval for another port", [&] { return ticket_error(other_port); },
         "codex-server-changed"},
        {"replay an approval as a reconnect", [&] { return ticket_error(reconnect); },
         "codex-server-changed"},
        {"replay with another server's credential",
         [&] { return ticket_error(foreign_credential); }, "codex-server-changed"},
        {"complete from another window",
         [&] {
             // This session is connected and its operation is ready to complete, so the window is
             // the only ground for refusal.
             return error(complete(c, *vault, "terminal-2", bound, {{"tab_id", "t"}}));
         },
         "codex-operation-unavailable"},
        {"complete before the session connected",
         [&] {
             return error(complete(c, *vault, "main", manual, {{"tab_id", "t"}}));
         },
         "codex-session-closed"},
        {"report progress for another window",
         [&] { return error(progress(c, "terminal-2", bound, "connecting")); },
         "codex-operation-unavailable"},
        {"read a server's command without approval",
         [&] {
             // s2 is visible and its request is waiting, but neither is enough to read a command
             // for it.
             return error(tool("read_command", {{"command_id", "c2"}, {"server_id", "s2"}}));
         },
         "codex-approval-required: Connect to this server with user approval first."},
        {"list the library without permission", [&] { return error(tool("list_commands")); },
         "codex-library-access-not-permitted"},
        {"save without permission",
         [&] {
             return error(tool("save_command", {{"name", "n"}, {"command", "ls"}}));
         },
         "codex-save-not-permitted: Enable saving commands in Kestrovan Settings > Codex."},
        {"run a command on a share that does not exist",
         [&] {
             return error(tool("run_saved_command", {{"share_id", "x"}, {"command_id", "c1"}}));
         },
         "codex-session-closed"},
        {"answer a connection request with a share mode",
         [&] { return error(decide(c, *vault, "main", waiting, "view")); },
         "codex-invalid-request"},
    };
    for (const auto& a : attempts) {
        // Taken anew for each attempt, so a change is blamed on the attempt that made it and not
        // on a later one.
        std::string before = everything();
        EXPECT_EQ(a.attempt(), a.error) << a.what;
        EXPECT_EQ(everything(), before) << a.what;
    }
}

}  // namespace

}  // namespace codex_automation_test
