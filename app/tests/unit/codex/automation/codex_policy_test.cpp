// The agent's permission policy: its two readers and writers, what it lets the agent see
// and do, and the command fingerprint the approvals rest on.
#include <gtest/gtest.h>

#include "codex/automation/policy.hpp"
#include "codex/automation/rules.hpp"

namespace codex_policy_test {

using namespace kestrovan::codex::automation;
using nlohmann::json;

namespace {

// Compared character for character with the written form, so member order and the lack of spaces
// count. The adjacent literals join without a line break.
constexpr const char* kDefaultText =
    R"({"servers":[],"folders":[],"saveCommands":false,"commandOnly":false,"commandFolders":[],)"
    R"("approvedCommands":{},"serverVisibility":{},"folderVisibility":{},"serverAsk":{},)"
    R"("folderAsk":{}})";

// Checks both directions, so a new policy member has to be added to the writer, the reader and
// this text together.
TEST(PolicyRecord, DefaultWritesItsExactTextAndReadsBack) {
    EXPECT_EQ(Policy{}.to_text(), kDefaultText);
    auto read = Policy::read_text(kDefaultText);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, Policy{});
}

// In the object form servers, folders and saveCommands are required and the rest may be left out.
// Unknown members, repeated members, null and wrong types are refused, also inside an approved
// command. Whitespace after the value is accepted, but any other trailing text is not.
TEST(PolicyRecord, StoredTextReaderAcceptsAndRefuses) {
    struct Case {
        std::string text;
        bool reads;
    };
    // The array form gives the members by position. Three values are enough, two are too few, and
    // the row with eleven is refused because a policy has ten members. An approved command may
    // likewise be a pair of folder and fingerprint, but not a triple. The NUL row passes its
    // length, 47 characters of policy plus 3 more, because a plain literal would end at the NUL
    // and hide the rest.
    const Case cases[] = {
        {R"({"servers":[],"folders":[],"saveCommands":true})", true},
        {R"({"servers":[],"folders":[],"saveCommands":true})"
         "\n",
         true},
        {R"({"servers":[],"folders":[],"saveCommands":true}x)", false},
        {"", false},
        {"{}", false},
        {R"({"servers":[],"folders":[],"commandOnly":true})", false},
        {R"({"servers":[],"servers":[],"folders":[],"saveCommands":true})", false},
        {R"({"servers":[],"folders":[],"saveCommands":1})", false},
        {R"({"servers":null,"folders":[],"saveCommands":true})", false},
        {R"({"servers":[1],"folders":[],"saveCommands":true})", false},
        {R"({"servers":[],"folders":[],"saveCommands":true,"serverAsk":{"a":null}})", false},
        {R"({"servers":[],"folders":[],"saveCommands":true,"approvedCommandIds":[]})", false},
        {R"([[],[],true])", true},
        {R"([[],[]])", false},
        {R"([[],[],true,false,[],{},{},{},{},{},{}])", false},
        {R"({"servers":[],"folders":[],"saveCommands":true,"approvedCommands":{"c":{"folderId":"f","fingerprint":"x","more":1}}})",
         false},
        {R"({"servers":[],"folders":[],"saveCommands":true,"approvedCommands":{"c":{"folderId":"f"}}})",
         false},
        {R"({"servers":[],"folders":[],"saveCommands":true,"approvedCommands":{"c":{"folderId":"f","folderId":"g","fingerprint":"x"}}})",
         false},
        {R"({"servers":[],"folders":[],"saveCommands":true,"approvedCommands":{"c":["f","x","y"]}})",
         false},
        {R"({"servers":[],"folders":[],"saveCommands":true,"approvedCommands":{"c":["f","x"]}})",
         true},
        {R"([[],[],true,false,[],{"c":{"folderId":"f","folderId":"g","fingerprint":"x"}}])", false},
        // Nothing may follow a NUL byte unseen, and nesting stops at the readers' limit.
        {std::string(R"({"servers":[],"folders":[],"saveCommands":true})"
                     "\0{}",
                     50),
         false},
        {R"({"servers":[],"folders":[],"saveCommands":true,"serverAsk":{"a":)" +
             std::string(100000, '[') + std::string(100000, ']') + "}}",
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<bool>(Policy::read_text(c.text)), c.reads) << c.text;
}

// Repeats are treated by kind. Keys inside a map may repeat and the last one wins, unlike the
// members of the policy itself. servers is a list and keeps both "a" entries, while commandFolders
// is a set, so b, a, b is written back as a, b.
TEST(PolicyRecord, MapsKeepTheLaterKeySetsOrderAndListsKeepRepeats) {
    auto read = Policy::read_text(
        R"({"servers":["a","a"],"folders":[],"saveCommands":false,"commandFolders":["b","a","b"],)"
        R"("serverAsk":{"s":true,"s":false}})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->servers, (std::vector<std::string>{"a", "a"}));
    EXPECT_FALSE(read->server_ask.at("s"));
    EXPECT_EQ(read->to_value()["commandFolders"], nlohmann::ordered_json({"a", "b"}));
    EXPECT_FALSE(read->command_only);
}

// The member is refused even when it is an empty array, so a value that carries it has to lose it
// before it is read as a policy.
TEST(PolicyRecord, ValueReaderRefusesTheDisplayMember) {
    json value = json::parse(Policy{}.to_text());
    EXPECT_TRUE(Policy::from_json(value));
    value["approvedCommandIds"] = json::array();
    EXPECT_FALSE(Policy::from_json(value));
}

// Leaves folderId out altogether when no folder is given, instead of writing null. It shares its
// name with the lookup server(inner, policy, id) used further down; the arguments tell them apart.
json server(const char* id, std::optional<const char*> folder = std::nullopt) {
    json out = {{"id", id}, {"name", id}, {"host", "example.test"}};
    if (folder) out["folderId"] = *folder;
    return out;
}

// A server's own entry wins over its folder's, and the lists count only when neither has one. So
// "inside" is allowed although its folder is hidden, and "off" is refused although its folder is
// visible. Asking follows the same order: "quick" is automatic despite folder f asking, and
// "listed", with no entry at all, still asks.
TEST(PolicyRules, VisibilityAndAskDecideServerFirstThenFolderThenLists) {
    Policy policy;
    policy.servers = {"listed"};
    policy.folders = {"f"};
    policy.folder_visibility = {{"f", true}, {"hidden", false}};
    policy.server_visibility = {{"off", false}, {"inside", true}};
    policy.folder_ask = {{"f", true}};
    policy.server_ask = {{"quick", false}};
    struct Case {
        json server;
        bool allowed;
        bool automatic;
    };
    const Case cases[] = {
        {server("listed"), true, false},           {server("other"), false, false},
        {server("off", "f"), false, false},        {server("inside", "hidden"), true, false},
        {server("plain", "hidden"), false, false}, {server("quick", "f"), true, true},
        {server("asks", "f"), true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(allowed(policy, c.server), c.allowed) << c.server.dump();
        EXPECT_EQ(automatic(policy, c.server), c.automatic) << c.server.dump();
    }
    EXPECT_TRUE(folder_allowed(policy, "f"));
    EXPECT_FALSE(folder_allowed(policy, "hidden"));
    // A folder with no visibility entry and no place in the list is refused by default.
    EXPECT_FALSE(folder_allowed(policy, "unknown"));
}

// Places the command in folder "cf" with no server. Tests that need another scope change the copy
// they get.
Command command(const std::string& id, const std::string& text) {
    return Command{id, "name", text, "", "cf", std::nullopt, std::nullopt};
}

// The text is fixed because the fingerprint is taken from it: a different member order or escaping
// would change the fingerprints and stop stored approvals from matching. Absent ids are written as
// null, control characters are escaped, and "ü" stays as it is.
TEST(PolicyRules, FingerprintIsShaOfTheFixedCompactForm) {
    Command c{"id\"", "n", "a\tb\x01", "ü", std::nullopt, "s", std::nullopt};
    EXPECT_EQ(
        write_command(c),
        R"({"id":"id\"","name":"n","command":"a\tb\u0001","description":"ü","folderId":null,"serverId":"s","serverFolderId":null})");
    EXPECT_EQ(fingerprint(c).size(), 64u);
    EXPECT_EQ(fingerprint(c), fingerprint(c));
    // A change to the description alone gives a new fingerprint, so approval covers the whole
    // command and not just the text that runs.
    Command changed = c;
    changed.description = "u";
    EXPECT_NE(fingerprint(c), fingerprint(changed));
}

// Without command_only any command passes. With it, two things must hold together: the folder is
// still approved, and the stored fingerprint matches the command as it is now. Renaming breaks the
// second and clearing the folders breaks the first, though the approval entry itself remains.
TEST(PolicyRules, ApprovedCommandsOnlyWhileFolderAndFingerprintHold) {
    Policy policy;
    Command c = command("c", "uptime");
    EXPECT_TRUE(command_approved(policy, c));
    policy.command_only = true;
    EXPECT_FALSE(command_approved(policy, c));
    policy.command_folders = {"cf"};
    policy.approved_commands["c"] = {"cf", fingerprint(c)};
    EXPECT_TRUE(command_approved(policy, c));
    Command renamed = c;
    renamed.name = "other";
    EXPECT_FALSE(command_approved(policy, renamed));
    policy.command_folders.clear();
    EXPECT_FALSE(command_approved(policy, c));
}

// The comparison is exact, so "uptime " with a trailing space does not match the approved
// "uptime". Outside restricted mode the same text passes, and a startup command of blanks passes
// in both, as if there were none.
TEST(PolicyRules, StartupCommandMustBeAnApprovedExactCommandInRestrictedMode) {
    Inner inner;
    inner.library_ready = true;
    inner.catalog.commands = {command("c", "uptime")};
    Policy policy;
    json bookmark = server("s");
    bookmark["startupCommand"] = "uptime ";
    EXPECT_TRUE(permitted_bootstrap(inner, policy, bookmark));
    policy.command_only = true;
    policy.command_folders = {"cf"};
    policy.approved_commands["c"] = {"cf", fingerprint(inner.catalog.commands[0])};
    EXPECT_EQ(permitted_bootstrap(inner, policy, bookmark).error(), kBootstrapNotApproved);
    bookmark["startupCommand"] = "uptime";
    EXPECT_TRUE(permitted_bootstrap(inner, policy, bookmark));
    bookmark["startupCommand"] = "   ";
    EXPECT_TRUE(permitted_bootstrap(inner, policy, bookmark));
}

TEST(PolicyRules, ServerLookupSkipsHiddenDuplicatesAndWaitsForTheCatalogue) {
    Inner inner;
    Policy policy;
    // Makes the server visible, so the error below can come only from the catalogue not being
    // ready, which is checked before permission.
    policy.server_visibility = {{"s", true}};
    EXPECT_EQ(server(inner, policy, "s").error(), kLibraryNotReadyRead);
    inner.library_ready = true;
    json hidden = server("s", "f");
    hidden["name"] = "first";
    json shown = server("s");
    shown["name"] = "second";
    policy.server_visibility.clear();
    policy.folders = {"g"};
    policy.servers = {};
    // Both entries have the id "s". With no rights neither is permitted. Once "s" is listed, the
    // first is still hidden through folder f, because the folder is asked before the list, and the
    // search goes on to the second, which has no folder.
    inner.catalog.servers = {hidden, shown};
    EXPECT_EQ(server(inner, policy, "s").error(), kServerNotPermitted);
    policy.servers = {"s"};
    policy.folder_visibility = {{"f", false}};
    auto found = server(inner, policy, "s");
    ASSERT_TRUE(found);
    EXPECT_EQ((**found)["name"], "second");
}

// A command tied to no server needs the saving right when no server is named. That right does not
// extend to a command bound to a server, which is available only when its own server is given and
// permitted.
TEST(PolicyRules, CommandScopeNeedsTheLibraryRightWithoutAServer) {
    Inner inner;
    inner.library_ready = true;
    Command global = command("g", "ls");
    // Clears the folder that command() sets, so that this command belongs to neither a folder nor
    // a server.
    global.folder_id.reset();
    Command bound = command("b", "ls");
    bound.server_id = "s";
    inner.catalog.commands = {global, bound};
    inner.catalog.servers = {server("s")};
    Policy policy;
    EXPECT_EQ(command_in_scope(inner, policy, std::nullopt, "g").error(),
              "codex-library-access-not-permitted");
    policy.save_commands = true;
    EXPECT_TRUE(command_in_scope(inner, policy, std::nullopt, "g"));
    EXPECT_EQ(command_in_scope(inner, policy, std::nullopt, "b").error(),
              "codex-command-not-available");
    policy.servers = {"s"};
    EXPECT_TRUE(command_in_scope(inner, policy, std::string("s"), "b"));
}

}  // namespace

}  // namespace codex_policy_test
