// Organizing the stored WireGuard library: the sidebar's actions, how they are read, and
// what they do to the record on a real vault behind the real security state.
#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "core/dispatcher.hpp"
#include "fixtures/secret_service_harness.hpp"
#include "wireguard/commands.hpp"
#include "wireguard/library.hpp"
#include "wireguard/organize.hpp"

namespace wireguard_organize_test {

using namespace security_test;
using kestrovan_vault::Vault;
namespace wireguard = kestrovan::wireguard;
using Action = wireguard::OrganizeAction;

namespace {

// A complete JSON object that SetUp pastes unquoted after "config": in every seeded profile, so an
// edit that breaks its syntax spoils the whole record rather than one profile.
constexpr const char* kConfig =
    R"({"private_key":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=",)"
    R"("public_key":"QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE=","preshared_key":"",)"
    R"("addresses":["10.0.0.2/32"],"allowed_ips":["10.0.0.0/24"],"endpoint":"a.test:1",)"
    R"("keepalive":0,"mtu":1280,"listen_port":0})";

// SaveFolder needs an id in UUID form, because save-folder refuses short ids such as the seeded
// "A". The moves and deletions look ids up as plain text and can use the short ones.
const std::string kFolderA = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A refused action fails the test without stopping it, so something must still be returned: a
// delete-command whose id matches no seeded profile. The error is streamed only when the
// expectation fails, so read.error() is not touched on success.
Action action(const nlohmann::json& json) {
    auto read = Action::from_json(json);
    EXPECT_TRUE(read) << json.dump() << ": " << read.error();
    return read ? std::move(*read) : Action{Action::DeleteCommand{"unused"}};
}

// Gives each test the same small library, stored in the vault, and helpers that reduce it to one
// line of text. The helpers share recorder_, so order matters: call events() before library(),
// since library() drops whatever has been recorded.
class WireguardOrganizeTest : public SecurityTest {
  protected:
    // Writes the record as raw JSON straight into the vault instead of building it with the
    // actions under test, so a broken action cannot distort the starting point. MoveCommand and
    // MoveFolder also call this by hand between cases.
    void SetUp() override {
        SecurityTest::SetUp();
        start();
        // Folders A, B, C; profiles p1 in A, p2 in A, p3 at the top level, p4 in B, p5 in A.
        std::string text = R"({"folders":[{"id":"A","name":"Alpha"},{"id":"B","name":"Beta"},)"
                           R"({"id":"C","name":"Gamma"}],"profiles":[)";
        const char* profiles[][2] = {
            {"p1", "A"}, {"p2", "A"}, {"p3", nullptr}, {"p4", "B"}, {"p5", "A"}};
        for (std::size_t i = 0; i < std::size(profiles); ++i) {
            if (i > 0) text += ",";
            // The id doubles as the name. A folder is written as a quoted id and a null entry as a
            // bare JSON null, which puts the profile at the top level.
            text += R"({"id":")" + std::string(profiles[i][0]) + R"(","name":")" + profiles[i][0] +
                    R"(","config":)" + kConfig + R"(,"folder_id":)" +
                    (profiles[i][1] ? "\"" + std::string(profiles[i][1]) + "\"" : "null") + "}";
        }
        text += "]}";
        ASSERT_TRUE(security_->with_access([&](Vault& vault) {
            return vault.put(wireguard::kRecordName,
                             support::SecretBytes(std::span(
                                 reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
        }));
        // Drops the events of starting up and seeding, so the first events() in a test reports
        // only what its own action caused.
        recorder_->forget();
    }

    // "A:Alpha,B:Beta | p1@A,p3" — the library in short.
    std::string library() {
        // Reads the record back through read_library, so comparisons see what was stored. The
        // ASSERT inside the lambda leaves only the lambda: an unreadable record yields an empty
        // string and the caller's comparison then fails too.
        std::string out;
        EXPECT_TRUE(security_->with_access([&](Vault& vault) {
            auto read = wireguard::read_library(vault);
            ASSERT_TRUE(read) << read.error();
            for (const auto& folder : read->folders)
                out += (out.empty() ? "" : ",") + folder.id + ":" + folder.name;
            out += " |";
            for (const auto& profile : read->profiles)
                out += " " + profile.id + (profile.folder_id ? "@" + *profile.folder_id : "");
        }));
        recorder_->forget();
        return out;
    }
    // Folds success and failure into one string, so a table can hold either in the same column. It
    // calls the command function directly; only the last test goes through the dispatcher.
    std::string run(const nlohmann::json& json) {
        auto reply = wireguard::wireguard_organize(*security_, action(json));
        return reply ? std::string("<ok>") : reply.error();
    }
    // Takes the names and clears them, so two calls in a row never report the same event twice.
    std::vector<std::string> events() {
        auto names = recorder_->event_names();
        recorder_->forget();
        return names;
    }

    // What library() returns for the record SetUp writes. The folder part is 22 characters long,
    // which SaveFolder relies on when it cuts this text with substr.
    const std::string kStart = "A:Alpha,B:Beta,C:Gamma | p1@A p2@A p3 p4@B p5@A";
    // Compared as a whole vector, so both the order and the absence of further events are checked.
    const std::vector<std::string> kChanged{"automatic-backup-needed",
                                            "wireguard-profiles-changed"};
};

TEST_F(WireguardOrganizeTest, SaveFolder) {
    auto save = [](std::string id, std::string name, bool create) {
        return nlohmann::json{
            {"type", "save-folder"}, {"item", {{"id", id}, {"name", name}}}, {"create", create}};
    };
    // The name is trimmed at both ends before it is stored, and U+3000, the ideographic space,
    // counts as blank. The library comparison below finds plain "Work".
    EXPECT_EQ(run(save(kFolderA, "  Work \u3000", true)), "<ok>");
    EXPECT_EQ(events(), kChanged);
    // Other UUID forms are stored as they came; names may repeat.
    const std::string bare = "7C9E6679742540DE944BE07FC1F90AE7";
    // Takes the first 35 of the 36 characters and ends with f instead of e. The id therefore
    // differs from kFolderA and is not refused as a duplicate.
    const std::string braced = "{" + kFolderA.substr(0, 35) + "f}";
    EXPECT_EQ(run(save(bare, "Work", true)), "<ok>");
    EXPECT_EQ(run(save(braced, "Work", true)), "<ok>");
    // New folders go to the end of the folder list in the order they were saved. Cutting kStart at
    // 22 inserts them after C:Gamma and expects the profiles to be unchanged.
    EXPECT_EQ(library(), kStart.substr(0, 22) + "," + kFolderA + ":Work," + bare + ":Work," +
                             braced + ":Work" + kStart.substr(22));

    // The id's form is judged before it is looked up: "A" exists, yet renaming it gives
    // wireguard-invalid-name, while a well-formed unknown id gives wireguard-missing. A name of
    // 121 characters is one too many, as the rename below accepts 120. Tabs are refused inside a
    // name.
    struct Case {
        nlohmann::json json;
        const char* error;
    } refused[] = {
        {save(kFolderA, "Again", true), "wireguard-duplicate"},
        {save("6ba7b810-9dad-11d1-80b4-00c04fd430c8", "New", false), "wireguard-missing"},
        {save("work", "Work", true), "wireguard-invalid-name"},
        {save("A", "Work", false), "wireguard-invalid-name"},
        {save(kFolderA, " \t ", false), "wireguard-invalid-name"},
        {save(kFolderA, std::string(121, 'x'), false), "wireguard-invalid-name"},
        {save(kFolderA, "two\twords", false), "wireguard-invalid-name"},
    };
    // Taken after the accepted saves. Reading it also clears the recorder, so the emptiness check
    // after the loop covers exactly the refused actions.
    const std::string before = library();
    for (const auto& c : refused) EXPECT_EQ(run(c.json), c.error) << c.json.dump();
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(library(), before);

    // A rename keeps the folder's place.
    EXPECT_EQ(run(save(kFolderA, std::string(120, 'x'), false)), "<ok>");
    // Looks for the renamed folder between C:Gamma and the bare id, the place where it was first
    // appended. Moving it to the end on rename would break the match.
    EXPECT_NE(library().find("C:Gamma," + kFolderA + ":" + std::string(120, 'x') + "," + bare),
              std::string::npos);
}

TEST_F(WireguardOrganizeTest, Deletions) {
    // Deleting a folder takes its profiles with it: p1, p2 and p5 were in A and vanish, while p3
    // and p4 stay.
    EXPECT_EQ(run({{"type", "delete-folder"}, {"id", "A"}}), "<ok>");
    EXPECT_EQ(events(), kChanged);
    EXPECT_EQ(library(), "B:Beta,C:Gamma | p3 p4@B");
    // The reverse does not hold. B loses its last profile here and remains as an empty folder.
    EXPECT_EQ(run({{"type", "delete-command"}, {"id", "p4"}}), "<ok>");
    EXPECT_EQ(library(), "B:Beta,C:Gamma | p3");
    // Ids are exact text; nothing matching still rewrites and announces.
    for (const char* type : {"delete-folder", "delete-command"}) {
        EXPECT_EQ(run({{"type", type}, {"id", "b"}}), "<ok>");
        EXPECT_EQ(events(), kChanged);
    }
    EXPECT_EQ(library(), "B:Beta,C:Gamma | p3");
}

// Profiles form one flat list across all folders. A move sets the folder, with an absent or null
// folderId meaning the top level, and puts the profile before beforeId or, without one, at the
// very end of the list. So p3 moved to B lands after p5@A, not next to p4@B.
TEST_F(WireguardOrganizeTest, MoveCommand) {
    // beforeId has to name a profile already in the target folder: p4 is in B, so it cannot be the
    // anchor for a move into A, and p2 in A cannot anchor one to the top level. The exception is
    // the moved profile itself: p2 before p2 keeps its place and only changes folder. Folder ids
    // are case-sensitive, so "a" is missing.
    struct Case {
        nlohmann::json json;
        std::string result;  // the library afterwards, or the error
    } cases[] = {
        {{{"type", "move-command"}, {"id", "p3"}, {"folderId", "B"}}, "p1@A p2@A p4@B p5@A p3@B"},
        {{{"type", "move-command"}, {"id", "p5"}, {"folderId", "A"}, {"beforeId", "p1"}},
         "p5@A p1@A p2@A p3 p4@B"},
        {{{"type", "move-command"}, {"id", "p1"}, {"folderId", nullptr}, {"beforeId", "p3"}},
         "p2@A p1 p3 p4@B p5@A"},
        {{{"type", "move-command"}, {"id", "p2"}, {"folderId", "C"}, {"beforeId", "p2"}},
         "p1@A p2@C p3 p4@B p5@A"},
        {{{"type", "move-command"}, {"id", "p3"}}, "p1@A p2@A p4@B p5@A p3"},
        {{{"type", "move-command"}, {"id", "p1"}, {"folderId", "D"}}, "wireguard-missing"},
        {{{"type", "move-command"}, {"id", "nope"}, {"folderId", "D"}}, "wireguard-missing"},
        {{{"type", "move-command"}, {"id", "p1"}, {"folderId", "a"}}, "wireguard-missing"},
        {{{"type", "move-command"}, {"id", "p1"}, {"folderId", "A"}, {"beforeId", "p4"}},
         "wireguard-missing"},
        {{{"type", "move-command"}, {"id", "p1"}, {"beforeId", "p2"}}, "wireguard-missing"},
        {{{"type", "move-command"}, {"id", "nope"}, {"folderId", "A"}}, "wireguard-missing"},
    };
    for (const auto& c : cases) {
        // Each case needs the untouched library. The pair keeps calls balanced with the framework,
        // which runs SetUp before the body and TearDown after it.
        TearDown();
        SetUp();
        auto result = run(c.json);
        if (result == "<ok>") {
            EXPECT_EQ(events(), kChanged) << c.json.dump();
            // The bar is at index 23 of kStart, so cutting at 25 leaves just the profiles. This
            // works because moving a profile does not change the length of the folder part.
            result = library().substr(kStart.find('|') + 2);
        } else {
            // A refused move must neither announce a change nor alter the record.
            EXPECT_TRUE(events().empty()) << c.json.dump();
            EXPECT_EQ(library(), kStart) << c.json.dump();
        }
        EXPECT_EQ(result, c.result) << c.json.dump();
    }
}

// Without beforeId, or with null, the folder goes to the end; naming the folder itself leaves the
// order as it was. An unknown id is refused whether it is the folder or the anchor.
TEST_F(WireguardOrganizeTest, MoveFolder) {
    struct Case {
        // The first three cases use the array form, read by position as type, id, beforeId. The
        // others use named fields, where beforeId may be left out.
        nlohmann::json json;
        std::string folders;
    } cases[] = {
        {{"move-folder", "A", "C"}, "B A C"},
        {{"move-folder", "C", "A"}, "C A B"},
        {{"move-folder", "A", nullptr}, "B C A"},
        {{{"type", "move-folder"}, {"id", "B"}}, "A C B"},
        {{{"type", "move-folder"}, {"id", "B"}, {"beforeId", "B"}}, "A B C"},
        {{{"type", "move-folder"}, {"id", "B"}, {"beforeId", "D"}}, "wireguard-missing"},
        {{{"type", "move-folder"}, {"id", "D"}}, "wireguard-missing"},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        auto result = run(c.json);
        auto now = library();
        if (result == "<ok>") {
            // Only the folders move.
            EXPECT_EQ(now.substr(now.find('|')), kStart.substr(kStart.find('|'))) << c.json.dump();
            // "B:Beta,A:Alpha,C:Gamma | ..." gives "B A C".
            result.clear();
            std::stringstream folders(now.substr(0, now.find(" |")));
            for (std::string entry; std::getline(folders, entry, ',');)
                result += (result.empty() ? "" : " ") + entry.substr(0, entry.find(':'));
        } else {
            EXPECT_EQ(now, kStart) << c.json.dump();
        }
        EXPECT_EQ(result, c.folders) << c.json.dump();
    }
}

// Fields may be named in an object or given by position in an array, and the nested item has the
// same choice: {"id", "n"} in the first case is an array whose id is the text "id". An array needs
// its exact length, so an optional value must be written as null, whereas an object may omit it.
// Unknown fields are refused, even when null.
TEST(WireguardOrganizeActionTest, ReadsTheObjectAndArrayForms) {
    struct Case {
        nlohmann::json json;
        bool accepted;
    } cases[] = {
        {{{"create", true}, {"item", {"id", "n"}}, {"type", "save-folder"}}, true},
        {{"save-folder", {{"name", "n"}, {"id", "i"}}, false}, true},
        {{"delete-folder", "x"}, true},
        {{"delete-command", "x"}, true},
        {{"move-command", "x", nullptr, nullptr}, true},
        {{"move-folder", "x", nullptr}, true},
        {{{"type", "move-command"}, {"id", "x"}, {"folderId", nullptr}}, true},
        {{"move-folder", "x"}, false},
        {{"move-folder", "x", nullptr, nullptr}, false},
        {{{"type", "move-server"}, {"id", "x"}}, false},
        {{{"type", "Move-folder"}, {"id", "x"}}, false},
        {{{"id", "x"}}, false},
        {{{"type", "save-folder"},
          {"item", {{"id", "i"}, {"name", "n"}, {"serverId", "s"}}},
          {"create", true}},
         false},
        {{{"type", "save-folder"}, {"item", {{"id", "i"}}}, {"create", true}}, false},
        {{{"type", "save-folder"}, {"item", {"i", "n"}}}, false},
        {{{"type", "save-folder"}, {"item", {"i", "n"}}, {"create", "yes"}}, false},
        {{{"type", "delete-folder"}}, false},
        {{{"type", "delete-folder"}, {"id", nullptr}}, false},
        {{{"type", "delete-folder"}, {"id", 5}}, false},
        {{{"type", "delete-command"}, {"id", "x"}, {"beforeId", nullptr}}, false},
        {{{"type", "move-command"}, {"id", "x"}, {"folderId", 1}}, false},
        {nlohmann::json::array(), false},
        {"move-folder", false},
    };
    for (const auto& c : cases) {
        auto read = Action::from_json(c.json);
        EXPECT_EQ(read.has_value(), c.accepted) << c.json.dump();
    }
    // Checks the positions as well as acceptance: "f" must land in folder_id, and the trailing
    // null must become an empty before_id.
    auto moved = Action::from_json({"move-command", "p", "f", nullptr});
    ASSERT_TRUE(moved);
    auto* move = std::get_if<Action::MoveCommand>(&moved->value);
    // get_if returns null when the variant holds another action, so the test has to stop here
    // before reading through the pointer.
    ASSERT_TRUE(move);
    EXPECT_EQ(move->folder_id, "f");
    EXPECT_FALSE(move->before_id);
}

TEST_F(WireguardOrganizeTest, LockedVaultRefusesEveryAction) {
    protect(*security_, "correct horse");
    ASSERT_TRUE(security::security_lock(*security_));
    // Setting the protection and locking may record events of their own; clearing them lets the
    // final check speak only for the refused actions.
    recorder_->forget();
    EXPECT_EQ(run({{"type", "delete-folder"}, {"id", "A"}}), "vault-locked");
    EXPECT_EQ(run({"move-folder", "A", nullptr}), "vault-locked");
    EXPECT_TRUE(events().empty());
}

TEST_F(WireguardOrganizeTest, UnreadableActionsNeverReachTheVault) {
    support::Runtime runtime{1};
    dispatch::Dispatcher dispatcher{runtime};
    // The no-op deleter lends the fixture's object to the command. An ordinary shared_ptr would
    // delete it on release, and security_ would then delete it a second time.
    wireguard::register_commands(dispatcher, runtime, [this] {
        return std::shared_ptr<Security>(security_.get(), [](Security*) {});
    });
    auto call = [&](nlohmann::json args) {
        // A std::promise cannot be copied, so it is shared; that keeps the responder's lambda
        // copyable.
        auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto answer = promise->get_future();
        platform::Call c;
        c.name = "wireguard_organize";
        c.args = std::move(args);
        c.responder = platform::Responder([promise](bool ok, std::string text) {
            promise->set_value({ok, std::move(text)});
        });
        // True is expected even for calls that are refused: it does not mean success, which
        // arrives through the responder.
        EXPECT_TRUE(dispatcher.dispatch(c));
        // Blocks until the responder has been called, so the checks after each call see a finished
        // command.
        return answer.get();
    };
    auto refused = call({{"action", {{"type", "move-server"}, {"id", "p1"}}}});
    EXPECT_FALSE(refused.first);
    // rfind with position 0 matches only at the start, making this a prefix test. The reason after
    // the colon is left open.
    EXPECT_EQ(refused.second.rfind("invalid args `action` for command `wireguard_organize`: ", 0),
              0u)
        << refused.second;
    EXPECT_FALSE(call(nlohmann::json::object()).first);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(library(), kStart);

    auto moved = call({{"action", {"move-folder", "A", nullptr}}});
    EXPECT_TRUE(moved.first) << moved.second;
    // A successful action has no value to return, and the page receives that as JSON null.
    EXPECT_EQ(moved.second, "null");
    EXPECT_EQ(events(), kChanged);
}

}  // namespace

}  // namespace wireguard_organize_test
