/*
 * Exercises the record that carries a tab from one window to another. Small builders make valid
 * JSON, a test changes one thing in it, and outcome() sends it through the two stages: reading,
 * which settles shape and types, and validate_transfer, which applies the rules and answers with a
 * fixed sentence. Further tests hold the accepted names against the manifest's catalogue and check
 * what reading tolerates and what writing adds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kestrovan/manifest/contract.hpp"
#include "shell/transfer.hpp"

namespace transfer_test {

using namespace kestrovan::shell;
using nlohmann::json;

namespace {

constexpr const char* kTabId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Differs from the tab's id in its first digit, so a session or entity id in these tests is not
// the tab's own.
constexpr const char* kOtherId = "1f8fad5b-d9cb-469f-a165-70867728950e";

// Holds the required settings and no optional ones. The key path is empty for a password login but
// must be present, since a record without it cannot be read.
json connection() {
    return {{"name", "web"},       {"host", "example.org"},        {"port", 22},
            {"username", "alice"}, {"authentication", "password"}, {"keyPath", ""}};
}

// Starts at the edge of one rule: 4 is accepted as the step and 5 is refused. The session carries
// a connection of its own, which is validated even if the tab has none.
json session() {
    return {{"id", kOtherId}, {"snapshot", "prompt$ "},  {"cols", 80},
            {"rows", 24},     {"viewport", 0},           {"connected", true},
            {"step", 4},      {"phase", "sshConnected"}, {"connection", connection()},
            {"sequence", 17}};
}

// Leaves out the sidebar mode, which a layout may do.
json layout() {
    return {{"leftSidebar", true}, {"rightSidebar", false}, {"statusBar", true}};
}

json transfer(json tab) {
    return {{"tab", std::move(tab)}, {"layout", layout()}};
}

// Names no kind, and a tab without one reads as a terminal. Erasing the kind of an editor tab
// therefore turns it into a terminal tab that has editor state.
json terminal_tab() {
    return {{"id", kTabId}, {"title", "web"}, {"connection", connection()}};
}

json editor_tab() {
    return {{"id", kTabId},
            {"kind", "editor"},
            {"editor",
             {{"type", "server"},
              {"entityId", kOtherId},
              {"create", false},
              {"draft", json::object()}}}};
}

// Reduces both stages to one string. The "unreadable: " prefix keeps a reading failure apart from
// a validation sentence, so a case that expects a sentence also proves that its value could be
// read.
std::string outcome(const json& value) {
    auto read = Transfer::from_json(value);
    if (!read) return "unreadable: " + read.error();
    auto checked = validate_transfer(*read);
    return checked ? "ok" : checked.error();
}

TEST(TransferValidation, EveryRuleWithItsSentence) {
    using Edit = std::function<void(json&)>;
    // These helpers aim an edit at one part of the transfer. The returned function holds its own
    // copy of the edit, because it runs long after the helper's parameter is gone.
    auto on_tab = [](Edit edit) { return [edit](json& t) { edit(t["tab"]); }; };
    auto on_connection = [](Edit edit) {
        return [edit](json& t) { edit(t["tab"]["connection"]); };
    };
    // Puts a valid session in place first, so that the edit is the one thing that can be wrong
    // with it.
    auto on_session = [](Edit edit) {
        return [edit](json& t) {
            t["tab"]["session"] = session();
            edit(t["tab"]["session"]);
        };
    };
    // Expects a base that already has editor state; on another tab, indexing would create a bare
    // object and the case would fail for more than its own reason.
    auto on_editor = [](Edit edit) { return [edit](json& t) { edit(t["tab"]["editor"]); }; };
    // 8 MiB is 8 x 1024 x 1024 = 8388608 bytes. The session edits capture this string by
    // reference, so it has to live until the loop over the cases is done.
    const std::string snapshot_limit(8388608, 'x');
    struct Case {
        const char* what;
        json base;
        Edit edit;
        const char* expected;
    } cases[] = {
        {"plain terminal tab", terminal_tab(), [](json&) {}, "ok"},
        {"settings tab alone", json{{"id", kTabId}, {"kind", "settings"}}, [](json&) {}, "ok"},
        {"terminal tab without connection", json{{"id", kTabId}}, [](json&) {}, "ok"},
        {"empty title", terminal_tab(), on_tab([](json& t) { t["title"] = ""; }),
         "Invalid tab metadata."},
        {"title of 128", terminal_tab(),
         on_tab([](json& t) { t["title"] = std::string(128, 'a'); }), "ok"},
        {"title of 129", terminal_tab(),
         on_tab([](json& t) { t["title"] = std::string(129, 'a'); }), "Invalid tab metadata."},
        {"title with a tab", terminal_tab(), on_tab([](json& t) { t["title"] = "a\tb"; }),
         "Invalid tab metadata."},
        {"id in braces", terminal_tab(),
         on_tab([](json& t) { t["id"] = "{0F8FAD5B-D9CB-469F-A165-70867728950E}"; }), "ok"},
        {"id without hyphens", terminal_tab(),
         on_tab([](json& t) { t["id"] = "0f8fad5bd9cb469fa16570867728950e"; }), "ok"},
        {"id a digit short", terminal_tab(),
         on_tab([](json& t) { t["id"] = "0f8fad5b-d9cb-469f-a165-70867728950"; }),
         "Invalid tab metadata."},
        {"host of 253 bytes", terminal_tab(),
         on_connection([](json& c) { c["host"] = std::string(253, 'h'); }), "ok"},
        {"host of 254 bytes", terminal_tab(),
         on_connection([](json& c) { c["host"] = std::string(254, 'h'); }),
         "Invalid connection metadata."},
        {"host with a space", terminal_tab(), on_connection([](json& c) { c["host"] = "a b"; }),
         "Invalid connection metadata."},
        {"host with a slash", terminal_tab(), on_connection([](json& c) { c["host"] = "a/b"; }),
         "Invalid connection metadata."},
        {"host with an at sign", terminal_tab(), on_connection([](json& c) { c["host"] = "u@h"; }),
         "Invalid connection metadata."},
        {"host with a backslash", terminal_tab(),
         on_connection([](json& c) { c["host"] = "a\\b"; }), "Invalid connection metadata."},
        {"host with a leading space", terminal_tab(),
         on_connection([](json& c) { c["host"] = " host"; }), "Invalid connection metadata."},
        {"port 0", terminal_tab(), on_connection([](json& c) { c["port"] = 0; }),
         "Invalid connection metadata."},
        {"username of spaces", terminal_tab(),
         on_connection([](json& c) { c["username"] = "   "; }), "Invalid connection metadata."},
        {"username of 256", terminal_tab(),
         on_connection([](json& c) { c["username"] = std::string(256, 'u'); }), "ok"},
        {"username of 257", terminal_tab(),
         on_connection([](json& c) { c["username"] = std::string(257, 'u'); }),
         "Invalid connection metadata."},
        {"name of 121", terminal_tab(),
         on_connection([](json& c) { c["name"] = std::string(121, 'n'); }),
         "Invalid connection metadata."},
        {"authentication Key", terminal_tab(),
         on_connection([](json& c) { c["authentication"] = "Key"; }),
         "Invalid connection metadata."},
        {"key with sudo login password", terminal_tab(), on_connection([](json& c) {
             // A key login has no login password to reuse for sudo, so this pair is refused. The
             // two cases after it show that neither half is wrong alone: a key with the flag false
             // passes, and so does a password with it true.
             c["authentication"] = "key";
             c["sudoUseLoginPassword"] = true;
         }),
         "Invalid connection metadata."},
        {"key without sudo login password", terminal_tab(), on_connection([](json& c) {
             c["authentication"] = "key";
             c["sudoUseLoginPassword"] = false;
         }),
         "ok"},
        {"password with sudo login password", terminal_tab(),
         on_connection([](json& c) { c["sudoUseLoginPassword"] = true; }), "ok"},
        {"server id and connection", terminal_tab(), on_tab([](json& t) { t["serverId"] = "s"; }),
         "Invalid connection metadata."},
        {"authorization id not a UUID", terminal_tab(),
         on_connection([](json& c) { c["authorizationId"] = "x"; }),
         "Invalid connection metadata."},
        {"profile id not a UUID", terminal_tab(),
         on_connection([](json& c) { c["wireguardProfileId"] = "x"; }),
         "Invalid connection metadata."},
        {"startup command with tabs and line feeds", terminal_tab(),
         on_connection([](json& c) { c["startupCommand"] = "a\tb\nc"; }), "ok"},
        {"startup command with a carriage return", terminal_tab(),
         on_connection([](json& c) { c["startupCommand"] = "a\rb"; }),
         "Invalid connection metadata."},
        {"relative working directory", terminal_tab(),
         on_connection([](json& c) { c["workingDirectory"] = "src"; }), "ok"},
        {"key path with NUL", terminal_tab(),
         on_connection([](json& c) { c["keyPath"] = std::string("a\0b", 3); }),
         "Invalid connection metadata."},
        {"key path of 4096", terminal_tab(),
         on_connection([](json& c) { c["keyPath"] = std::string(4096, 'k'); }), "ok"},
        {"key path of 4097", terminal_tab(),
         on_connection([](json& c) { c["keyPath"] = std::string(4097, 'k'); }),
         "Invalid connection metadata."},
        {"relative duplicate directory", terminal_tab(),
         on_tab([](json& t) { t["directory"] = "tmp"; }), "Invalid duplicate directory."},
        {"absolute duplicate directory", terminal_tab(),
         on_tab([](json& t) { t["directory"] = "/tmp"; }), "ok"},
        {"directory on a settings tab", json{{"id", kTabId}, {"kind", "settings"}},
         on_tab([](json& t) { t["directory"] = "/tmp"; }), "Invalid duplicate directory."},
        {"relative recovery directory", terminal_tab(), on_tab([](json& t) {
             // A recovery directory has to be absolute, like the tab's own directory, and shares
             // its error sentence.
             t["recovery"] = {{"directory", "x"}, {"reconnecting", false}};
         }),
         "Invalid duplicate directory."},
        {"recovery without directory on an editor tab", editor_tab(), on_tab([](json& t) {
             // Without a directory there is no path to check, so a recovery record is accepted
             // even on an editor tab.
             t["recovery"] = {{"reconnecting", true}};
         }),
         "ok"},
        {"live session", terminal_tab(), on_session([](json&) {}), "ok"},
        {"snapshot of 8 MiB", terminal_tab(),
         on_session([&](json& s) { s["snapshot"] = snapshot_limit; }), "ok"},
        {"snapshot one byte more", terminal_tab(),
         on_session([&](json& s) { s["snapshot"] = snapshot_limit + "x"; }),
         "Invalid terminal transfer state."},
        {"viewport 5300", terminal_tab(), on_session([](json& s) { s["viewport"] = 5300; }), "ok"},
        {"viewport 5301", terminal_tab(), on_session([](json& s) { s["viewport"] = 5301; }),
         "Invalid terminal transfer state."},
        {"step 5", terminal_tab(), on_session([](json& s) { s["step"] = 5; }),
         "Invalid terminal transfer state."},
        {"phase sshConnecting", terminal_tab(),
         on_session([](json& s) { s["phase"] = "sshConnecting"; }), "ok"},
        {"phase connected", terminal_tab(), on_session([](json& s) { s["phase"] = "connected"; }),
         "Invalid terminal transfer state."},
        {"session id not a UUID", terminal_tab(), on_session([](json& s) { s["id"] = "s1"; }),
         "Invalid terminal transfer state."},
        {"one column", terminal_tab(), on_session([](json& s) { s["cols"] = 1; }),
         "Invalid terminal size."},
        {"session on an editor tab", editor_tab(), on_session([](json&) {}),
         "Invalid terminal transfer state."},
        {"session connection with port 0", json{{"id", kTabId}},
         on_session([](json& s) { s["connection"]["port"] = 0; }), "Invalid connection metadata."},
        {"server editor", editor_tab(), [](json&) {}, "ok"},
        {"unknown editor type", editor_tab(), on_editor([](json& e) { e["type"] = "settings"; }),
         "Invalid editor metadata."},
        {"draft key password", editor_tab(), on_editor([](json& e) {
             // Draft keys come from a closed list that has no password, so the key itself is
             // refused whatever its value.
             e["draft"] = {{"password", "x"}};
         }),
         "Invalid editor metadata."},
        {"draft value with NUL", editor_tab(), on_editor([](json& e) {
             // The explicit length of 2 keeps the NUL in the string. Built from the bare literal
             // it would end at "a" and the case would test nothing.
             e["draft"] = {{"name", std::string("a\0", 2)}};
         }),
         "Invalid editor metadata."},
        {"entity id not a UUID", editor_tab(), on_editor([](json& e) { e["entityId"] = "e"; }),
         "Invalid editor metadata."},
        {"editor tab without state", json{{"id", kTabId}, {"kind", "editor"}}, [](json&) {},
         "Missing editor metadata."},
        {"terminal tab with editor state", editor_tab(), on_tab([](json& t) { t.erase("kind"); }),
         "Invalid editor metadata."},
    };
    for (const auto& c : cases) {
        // Each case edits a fresh transfer, so no change carries over to the next one.
        auto value = transfer(c.base);
        c.edit(value);
        EXPECT_EQ(outcome(value), c.expected) << c.what;
    }
}

// The draft's accepted keys are the catalogue's connection settings and the editors' own
// fields; the transfer's connection record carries exactly those settings.
TEST(TransferValidation, DraftKeysAndConnectionFollowTheCatalogue) {
    // Written out by hand on purpose of comparison: a setting added to the catalogue makes the
    // first loop fail until it is listed here, and the second loop then requires validation to
    // accept it.
    const std::vector<std::string> accepted = {"id",
                                               "name",
                                               "host",
                                               "port",
                                               "username",
                                               "authentication",
                                               "keyPath",
                                               "workingDirectory",
                                               "startupCommand",
                                               "elevateToRoot",
                                               "sudoUseLoginPassword",
                                               "wireguardProfileId",
                                               "vpnEnabled",
                                               "authorizationId",
                                               "authorizationName",
                                               "authorizationFolderId",
                                               "description",
                                               "folderId",
                                               "command"};
    const auto& settings = kestrovan::manifest::records::kConnectionSettings;
    for (auto field : settings)
        EXPECT_NE(std::find(accepted.begin(), accepted.end(), field), accepted.end()) << field;
    for (const auto& key : accepted) {
        auto value = transfer(editor_tab());
        // The value is a string even for keys such as port or vpnEnabled, because a draft holds
        // text; a number in it cannot be read.
        value["tab"]["editor"]["draft"] = {{key, "x"}};
        EXPECT_EQ(outcome(value), "ok") << key;
    }

    // The optional settings are filled in so that their keys can be expected in the written
    // record; the required ones are left at their defaults.
    ServerConnection full;
    full.wireguard_profile_id = kOtherId;
    full.authorization_id = kOtherId;
    full.working_directory = "/srv";
    full.startup_command = "ls";
    full.elevate_to_root = true;
    full.sudo_use_login_password = false;
    std::set<std::string> written;
    // The record needs a name of its own: items() only refers to the JSON value, and before C++23
    // a temporary inside the loop header would be destroyed before the first pass.
    const auto record = full.to_json();
    for (const auto& item : record.items()) written.insert(item.key());
    // Equality of sets works both ways, so a catalogue setting the record lacks fails just as a
    // written key the catalogue lacks does. Order is not compared.
    EXPECT_EQ(written, std::set<std::string>(settings.begin(), settings.end()));
    EXPECT_TRUE(ServerConnection::from_json(full.to_json()));
}

// The editor kinds and a moving session's steps are the catalogue's closed sets, which the
// page's types come from: each is accepted, and a value beside them is not.
TEST(TransferValidation, EditorKindsAndPhasesAreTheCatalogues) {
    const auto& kinds = kestrovan::manifest::records::kEditorType;
    const auto& phases = kestrovan::manifest::records::kTransferPhase;
    // The counts guard the loops below, which would pass without checking anything if a set were
    // empty.
    EXPECT_EQ(kinds.size(), 5u);
    EXPECT_EQ(phases.size(), 7u);
    for (auto kind : kinds) {
        auto value = transfer(editor_tab());
        value["tab"]["editor"]["type"] = std::string(kind);
        EXPECT_EQ(outcome(value), "ok") << kind;
        // Adding an "s" gives a near miss, so the name has to match as a whole and not by its
        // beginning. This relies on no kind being the plural of another.
        value["tab"]["editor"]["type"] = std::string(kind) + "s";
        EXPECT_EQ(outcome(value), "Invalid editor metadata.") << kind;
    }
    for (auto phase : phases) {
        auto value = transfer(terminal_tab());
        value["tab"]["session"] = session();
        // Only the phase changes while the step stays at 4, so validation does not tie a phase to
        // a certain step.
        value["tab"]["session"]["phase"] = std::string(phase);
        EXPECT_EQ(outcome(value), "ok") << phase;
        value["tab"]["session"]["phase"] = std::string(phase) + "s";
        EXPECT_EQ(outcome(value), "Invalid terminal transfer state.") << phase;
    }
    // Goes from the catalogue's own list of draft keys to validation, so a key added there but not
    // accepted in a transfer is caught here.
    for (auto key : kestrovan::manifest::records::kEditorDraft) {
        auto value = transfer(editor_tab());
        value["tab"]["editor"]["draft"] = {{std::string(key), "x"}};
        EXPECT_EQ(outcome(value), "ok") << key;
    }
}

TEST(TransferValidation, EditorStateSizeLimit) {
    // {"type":"server","entityId":"…","create":false,"folderId":null,"draft":{"name":"…"},"dirty":null}
    auto state_with = [](std::size_t name_length) {
        auto value = transfer(editor_tab());
        value["tab"]["editor"]["draft"] = {{"name", std::string(name_length, 'n')}};
        return value;
    };
    // An empty name leaves just the fixed part of the editor state, whose size is measured next.
    auto read = Transfer::from_json(state_with(0));
    ASSERT_TRUE(read);
    // The size is taken from the state as it is written back, not from the input, because writing
    // adds the null folderId and dirty fields. Each "n" then adds exactly one byte: if the fixed
    // part were 120 bytes, a name of 299880 would give 300000, the largest size accepted, and one
    // more letter would be too many.
    auto overhead = read->tab.editor->to_json().dump().size();
    EXPECT_EQ(outcome(state_with(300000 - overhead)), "ok");
    EXPECT_EQ(outcome(state_with(300001 - overhead)), "Invalid editor metadata.");
}

TEST(TransferRecords, ReadingAndWritingBack) {
    // A tab skips keys it does not know and takes a null title as no title. Writing it back spells
    // out the default kind and puts null for most empty fields, while an absent session, directory
    // or recovery leaves no key at all.
    auto tab = Tab::from_json(json{{"id", kTabId}, {"title", nullptr}, {"extra", 1}});
    ASSERT_TRUE(tab);
    EXPECT_EQ(
        tab->to_json().dump(),
        std::string(R"({"id":")") + kTabId +
            R"(","title":null,"kind":"terminal","serverId":null,"connection":null,"editor":null})");
    // A missing kind means terminal, but null does not, and the names are case-sensitive.
    EXPECT_FALSE(Tab::from_json(json{{"id", kTabId}, {"kind", nullptr}}));
    EXPECT_FALSE(Tab::from_json(json{{"id", kTabId}, {"kind", "Terminal"}}));
    // A kind may also be written as an object whose one key is the name and whose value is null.
    EXPECT_EQ(Tab::from_json(json{{"id", kTabId}, {"kind", {{"settings", nullptr}}}})->kind,
              TabKind::settings);

    auto without_key_path = connection();
    without_key_path.erase("keyPath");
    EXPECT_FALSE(ServerConnection::from_json(without_key_path));
    // Unlike a tab, a connection refuses unknown keys, so a password sent along makes the whole
    // record unreadable and is not silently dropped.
    auto extra = connection();
    extra["password"] = "secret";
    EXPECT_FALSE(ServerConnection::from_json(extra));
    // A port is read as an unsigned 16-bit whole number: 65536 is one past the largest, -1 is
    // below the range and 22.5 is not whole.
    for (json port : {json(65536), json(-1), json(22.5)}) {
        auto bad = connection();
        bad["port"] = port;
        EXPECT_FALSE(ServerConnection::from_json(bad)) << port;
    }
    // Port 0 fits the type and can be read. Refusing it is left to validation, which has its own
    // case in the table of rules.
    auto zero = connection();
    zero["port"] = 0;
    EXPECT_TRUE(ServerConnection::from_json(zero));
    // In array form the optional settings after the key path may be left off. The key path itself
    // may not, which is why the next array, one value shorter, fails.
    EXPECT_TRUE(ServerConnection::from_json(
        json::array({nullptr, nullptr, "n", "h", 22, "u", "password", ""})));
    EXPECT_FALSE(ServerConnection::from_json(
        json::array({nullptr, nullptr, "n", "h", 22, "u", "password"})));

    auto big = session();
    // 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit column count can hold.
    big["cols"] = 4294967296ull;
    EXPECT_FALSE(SessionTransfer::from_json(big));
    // The step and sequence are read as full 64-bit numbers. Such a step gets through reading
    // although validation already refuses 5.
    auto largest = session();
    largest["step"] = UINT64_MAX;
    largest["sequence"] = UINT64_MAX;
    EXPECT_TRUE(SessionTransfer::from_json(largest));
    // Sessions and recovery records are as strict as connections: one unknown key makes them
    // unreadable.
    auto unknown = session();
    unknown["extra"] = 1;
    EXPECT_FALSE(SessionTransfer::from_json(unknown));
    EXPECT_FALSE(SessionRecovery::from_json(json{{"reconnecting", true}, {"extra", 1}}));

    EXPECT_FALSE(EditorState::from_json(json{
        {"type", "server"}, {"entityId", kOtherId}, {"create", false}, {"draft", {{"name", 5}}}}));
    auto empty_draft = EditorState::from_json(json{
        {"type", "server"}, {"entityId", kOtherId}, {"create", true}, {"draft", json::object()}});
    ASSERT_TRUE(empty_draft);
    // An empty draft has to stay an object; null or an empty array would be a different type to
    // whoever reads it.
    EXPECT_EQ(empty_draft->to_json()["draft"].dump(), "{}");

    // A transfer given as an array is the tab followed by the layout, exactly two values.
    // Comparing the written forms shows that it means the same as the object with keys.
    auto pair = Transfer::from_json(json::array({terminal_tab(), layout()}));
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->to_json(), Transfer::from_json(transfer(terminal_tab()))->to_json());
    EXPECT_FALSE(Transfer::from_json(json::array({terminal_tab()})));
    EXPECT_FALSE(Transfer::from_json(json::array({terminal_tab(), layout(), 1})));
    // After id, title and kind come five nulls, and the array may stop there. The tab then reads
    // without a session.
    auto eight = Tab::from_json(
        json::array({kTabId, "t", "terminal", nullptr, nullptr, nullptr, nullptr, nullptr}));
    ASSERT_TRUE(eight);
    EXPECT_FALSE(eight->session);
}

}  // namespace

}  // namespace transfer_test
