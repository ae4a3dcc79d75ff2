// The profile library commands on a real vault behind the real security state: saving,
// renaming, moving, deleting and listing, their refusals and their announcements.
#include <gtest/gtest.h>

#include <future>

#include "core/dispatcher.hpp"
#include "fixtures/page_call.hpp"
#include "fixtures/secret_service_harness.hpp"
#include "fixtures/vault_security.hpp"
#include "kestrovan/support/uuid.hpp"
#include "wireguard/commands.hpp"
#include "wireguard/library.hpp"
#include "wireguard/profiles.hpp"

#include "arguments/wireguard_save.hpp"

namespace wireguard_commands_test {

using namespace security_test;
using kestrovan_vault::Vault;
namespace wireguard = kestrovan::wireguard;

namespace {

// Private keys 1..1 and 0 1..1 differ only in bits that clamping clears: one identity.
constexpr const char* kKeyA = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
constexpr const char* kKeyAClamped = "AAEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
constexpr const char* kKeyB = "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=";
constexpr const char* kKeyC = "AwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwM=";
constexpr const char* kKeyD = "BAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ=";
constexpr const char* kPeer = "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE=";
constexpr const char* kPreshared = "BQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQU=";

std::string config_text(const char* private_key, const char* endpoint = "vpn.example.test:51820") {
    return std::string("[Interface]\r\nPrivateKey = ") + private_key +
           "\r\nAddress = 10.0.0.2/32\r\n\r\n[Peer]\r\nPublicKey = " + kPeer +
           "\r\nPresharedKey = " + kPreshared +
           "\r\nAllowedIPs = 10.0.0.0/24\r\nEndpoint = " + endpoint +
           "\r\nPersistentKeepalive = 25\r\n";
}

std::string error_of(const wireguard::Reply& reply) {
    return reply ? std::string("<ok>") : reply.error();
}

class WireguardCommandsTest : public SecurityTest {
  protected:
    Security& security() {
        if (!security_) start();
        return *security_;
    }
    wireguard::Reply save(std::optional<std::string> id, const std::string& name,
                          std::optional<std::string> folder, std::string_view text) {
        return dispatch::code_only(
            wireguard::wireguard_save(security(), id, name, folder, secret(text)));
    }
    // Saves a new top-level profile and answers its id.
    std::string create(const std::string& name, const char* key,
                       const char* endpoint = "vpn.example.test:51820") {
        auto saved = save(std::nullopt, name, std::nullopt, config_text(key, endpoint));
        EXPECT_TRUE(saved) << saved.error();
        return saved ? saved->get<std::string>() : std::string();
    }
    nlohmann::ordered_json profiles() {
        auto listed = wireguard::wireguard_profiles(security());
        EXPECT_TRUE(listed) << listed.error();
        return listed ? *listed : nlohmann::ordered_json();
    }
    void put_record(std::string_view text) {
        ASSERT_TRUE(security().with_access([&](Vault& vault) {
            return vault.put(wireguard::kRecordName,
                             support::SecretBytes(std::span(
                                 reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
        }));
        recorder_->forget();
    }
    std::string record() {
        std::string out;
        EXPECT_TRUE(security().with_access([&](Vault& vault) {
            auto got = vault.get(wireguard::kRecordName);
            if (got && got->has_value()) out = std::string((*got)->view());
        }));
        return out;
    }
    // Every event so far, then forgets them.
    std::vector<std::string> events() {
        auto names = recorder_->event_names();
        recorder_->forget();
        return names;
    }
    const std::vector<std::string> kChanged{"automatic-backup-needed",
                                            "wireguard-profiles-changed"};
};

TEST_F(WireguardCommandsTest, SavedProfileIsListedWithoutKeysAndAnnounced) {
    EXPECT_EQ(profiles().dump(), R"({"folders":[],"profiles":[]})");
    auto id = create("  Office  ", kKeyA);
    EXPECT_TRUE(support::is_uuid(id));
    EXPECT_EQ(support::canonical_uuid(id), id);
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(events(), kChanged);

    auto listed = profiles();
    EXPECT_EQ(listed.dump(),
              R"({"folders":[],"profiles":[{"id":")" + id +
                  R"(","name":"Office","endpoint":"vpn.example.test:51820","folderId":null}]})");
    for (const char* key : {kKeyA, kPreshared})
        EXPECT_EQ(listed.dump().find(key), std::string::npos);
    EXPECT_TRUE(events().empty());

    // The record holds the whole configuration in its stored form.
    EXPECT_EQ(record(), R"({"folders":[],"profiles":[{"id":")" + id +
                            R"(","name":"Office","config":{"private_key":")" + kKeyA +
                            R"(","public_key":")" + kPeer + R"(","preshared_key":")" + kPreshared +
                            R"(","addresses":["10.0.0.2/32"],"allowed_ips":["10.0.0.0/24"],)"
                            R"("endpoint":"vpn.example.test:51820","keepalive":25,"mtu":1280,)"
                            R"("listen_port":0},"folder_id":null}]})");
    ASSERT_TRUE(security().with_access([&](Vault& vault) {
        auto loaded = wireguard::load(vault, id);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->preshared_key.view(), kPreshared);
    }));
}

TEST_F(WireguardCommandsTest, NameRule) {
    std::string two_byte_120;
    for (int i = 0; i < 120; ++i) two_byte_120 += "é";
    const std::string other_120 = two_byte_120.substr(2) + "ü";
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {two_byte_120, true},
        {two_byte_120 + "é", false},
        {" \t" + other_120 + "\u3000", true},
        {"", false},
        {" \t\u00a0 ", false},
        {"a\tb", false},
        {"a\u0085b", false},
        {"a\x7f", false},
        {"Büro Nord", true},
    };
    const char* keys[] = {kKeyA, kKeyB, kKeyC, kKeyD};
    int next_key = 0;
    for (const auto& c : cases) {
        if (c.valid) {
            auto saved = save(std::nullopt, c.name, std::nullopt, config_text(keys[next_key++]));
            EXPECT_TRUE(saved) << c.name << ": " << saved.error();
        } else {
            // Refused before the configuration is looked at.
            EXPECT_EQ(error_of(save(std::nullopt, c.name, std::nullopt, "")),
                      "wireguard-invalid-name")
                << c.name;
        }
    }
    auto listed = profiles()["profiles"];
    EXPECT_EQ(listed[0]["name"], two_byte_120);
    EXPECT_EQ(listed[1]["name"], other_120);
}

TEST_F(WireguardCommandsTest, ParserRefusalsComeBackUnchanged) {
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "wireguard-invalid-key"},
        {"   \n", "wireguard-invalid-key"},
        {"[Interface]\nPrivateKey = " + std::string(kKeyA) + "\n", "wireguard-invalid-key"},
        {"[Interface]\nPrivateKey\n", "wireguard-invalid-config"},
        {"[interface]\n", "wireguard-unsupported-config"},
        {config_text(kKeyA) + "PostUp = true\n", "wireguard-unsupported-config"},
        {config_text(kKeyA, "vpn.example.test:0"), "wireguard-invalid-config"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(save(std::nullopt, "n", std::nullopt, c.text)), c.error) << c.text;
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(record(), "");
}

TEST_F(WireguardCommandsTest, NamesAndIdentitiesStayUnique) {
    auto office = create("Office", kKeyA);
    auto home = create("Home", kKeyB);
    events();

    struct Case {
        const char* label;
        std::optional<std::string> id;
        std::string name;
        std::string text;
        const char* error;
    } cases[] = {
        {"same name", std::nullopt, "Office", config_text(kKeyC), "wireguard-duplicate"},
        {"same identity, other name", std::nullopt, "Other", config_text(kKeyA, "x.test:1"),
         "wireguard-duplicate"},
        {"identity equal after clamping", std::nullopt, "Other", config_text(kKeyAClamped),
         "wireguard-duplicate"},
        {"rename to another's name", home, "Office", "", "wireguard-duplicate"},
        {"rename with text", home, "Home", config_text(kKeyB), "wireguard-unsupported-config"},
        {"rename with invalid text", home, "Home", "[Peer]\n", "wireguard-unsupported-config"},
        {"rename with broken text", home, "Home", "x", "wireguard-invalid-config"},
        {"rename with another's key", home, "Home", config_text(kKeyA), "wireguard-duplicate"},
        {"unknown profile", support::new_uuid_v4(), "Home", "", "wireguard-missing"},
    };
    const std::string before = record();
    for (const auto& c : cases)
        EXPECT_EQ(error_of(save(c.id, c.name, std::nullopt, c.text)), c.error) << c.label;
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(record(), before);

    // Renaming to its own name, or to another's name in other letter case, succeeds.
    for (const char* name : {"Home", "OFFICE"}) {
        auto renamed = save(home, name, std::nullopt, "  \n");
        ASSERT_TRUE(renamed) << name << ": " << renamed.error();
        EXPECT_EQ(renamed->get<std::string>(), home);
        EXPECT_EQ(events(), kChanged);
    }
    auto listed = profiles()["profiles"];
    EXPECT_EQ(listed[0]["id"], office);
    EXPECT_EQ(listed[1]["name"], "OFFICE");
}

TEST_F(WireguardCommandsTest, FoldersAndPlaces) {
    put_record(R"({"folders":[{"id":"f1","name":"Work"}],"profiles":[]})");
    auto first = create("First", kKeyA);
    auto second = create("Second", kKeyB);
    auto third = create("Third", kKeyC);
    events();

    // A folder that does not exist is refused before the profile is looked for.
    EXPECT_EQ(error_of(save(support::new_uuid_v4(), "X", "f2", "")), "wireguard-missing");
    EXPECT_EQ(error_of(save(second, "Second", "F1", "")), "wireguard-missing");
    EXPECT_TRUE(events().empty());

    ASSERT_TRUE(save(second, "Second", "f1", ""));
    EXPECT_EQ(events(), kChanged);
    auto listed = profiles();
    EXPECT_EQ(listed["folders"].dump(), R"([{"id":"f1","name":"Work"}])");
    EXPECT_EQ(listed["profiles"][1]["id"], second);
    EXPECT_EQ(listed["profiles"][1]["folderId"], "f1");

    // Back to the top level: its place in the list stays.
    ASSERT_TRUE(save(second, "Second", std::nullopt, ""));
    listed = profiles();
    EXPECT_EQ(listed["profiles"][0]["id"], first);
    EXPECT_EQ(listed["profiles"][1]["id"], second);
    EXPECT_TRUE(listed["profiles"][1]["folderId"].is_null());
    EXPECT_EQ(listed["profiles"][2]["id"], third);

    // A new profile straight into a folder goes to the end of the list.
    ASSERT_TRUE(save(std::nullopt, "Fourth", "f1", config_text(kKeyD)));
    EXPECT_EQ(profiles()["profiles"][3]["folderId"], "f1");
}

TEST_F(WireguardCommandsTest, DeleteRemovesTheProfileAndKeepsFolders) {
    put_record(R"({"folders":[{"id":"f1","name":"Work"}],"profiles":[]})");
    auto office = create("Office", kKeyA);
    ASSERT_TRUE(save(office, "Office", "f1", ""));
    auto home = create("Home", kKeyB);
    events();

    auto removed = wireguard::wireguard_delete(security(), office);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_TRUE(removed->is_null());
    EXPECT_EQ(events(), kChanged);
    auto listed = profiles();
    EXPECT_EQ(listed["folders"].size(), 1u);
    ASSERT_EQ(listed["profiles"].size(), 1u);
    EXPECT_EQ(listed["profiles"][0]["id"], home);
    ASSERT_TRUE(security().with_access([&](Vault& vault) {
        EXPECT_EQ(wireguard::load(vault, office).error(), "wireguard-missing");
    }));
    events();

    // An id that no profile has: the record is written again and the change announced.
    const std::string before = record();
    events();
    ASSERT_TRUE(wireguard::wireguard_delete(security(), "no such id"));
    EXPECT_EQ(events(), kChanged);
    EXPECT_EQ(record(), before);

    // The same identity may be saved again once its profile is gone.
    EXPECT_FALSE(create("Office", kKeyA).empty());
}

TEST_F(WireguardCommandsTest, UnreadableRecordIsNeverOverwritten) {
    const std::string broken = R"({"folders":[],"profiles":[],"more":[]})";
    put_record(broken);
    EXPECT_EQ(error_of(wireguard::wireguard_profiles(security())), "wireguard-storage");
    EXPECT_EQ(error_of(save(std::nullopt, "n", std::nullopt, config_text(kKeyA))),
              "wireguard-storage");
    EXPECT_EQ(error_of(save(std::nullopt, "n", "f", config_text(kKeyA))), "wireguard-storage");
    EXPECT_EQ(error_of(wireguard::wireguard_delete(security(), "x")), "wireguard-storage");
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(record(), broken);
}

TEST_F(WireguardCommandsTest, LegacyRecordIsRewrittenInTheCurrentFormOnItsFirstChange) {
    const std::string id1 = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string id2 = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    auto stored = [&](const std::string& id, const char* key, const char* tail) {
        return R"({"id":")" + id + R"(","name":")" + id.substr(0, 4) +
               R"(","config":{"private_key":")" + key + R"(","public_key":")" + kPeer +
               R"(","preshared_key":"","addresses":["10.0.0.2/32"],"allowed_ips":["10.0.0.0/24"],)"
               R"("endpoint":"a.test:1","keepalive":0,"mtu":1280,"listen_port":0})" +
               tail + "}";
    };
    put_record("[" + stored(id1, kKeyA, "") + "," + stored(id2, kKeyB, R"(,"folder_id":null)") +
               "]");
    auto listed = profiles();
    EXPECT_TRUE(listed["folders"].empty());
    ASSERT_EQ(listed["profiles"].size(), 2u);
    EXPECT_TRUE(listed["profiles"][0]["folderId"].is_null());

    ASSERT_TRUE(save(id2, "Renamed", std::nullopt, ""));
    auto after = record();
    EXPECT_EQ(after,
              R"({"folders":[],"profiles":[)" + stored(id1, kKeyA, R"(,"folder_id":null)") + "," +
                  stored(id2, kKeyB, R"(,"folder_id":null)").replace(53, 4, "Renamed") + "]}");
}

TEST_F(WireguardCommandsTest, LockedVaultRefusesAfterTheNameAndTextChecks) {
    auto& state = security();
    protect(state, "correct horse");
    ASSERT_TRUE(security::security_lock(state));
    events();
    EXPECT_EQ(error_of(save(std::nullopt, "  ", std::nullopt, config_text(kKeyA))),
              "wireguard-invalid-name");
    EXPECT_EQ(error_of(save(std::nullopt, "n", std::nullopt, "x")), "wireguard-invalid-config");
    EXPECT_EQ(error_of(save(std::nullopt, "n", std::nullopt, config_text(kKeyA))), "vault-locked");
    EXPECT_EQ(error_of(save(support::new_uuid_v4(), "n", std::nullopt, "")), "vault-locked");
    EXPECT_EQ(error_of(wireguard::wireguard_delete(state, "x")), "vault-locked");
    EXPECT_EQ(error_of(wireguard::wireguard_profiles(state)), "vault-locked");
    EXPECT_TRUE(events().empty());
}

TEST_F(WireguardCommandsTest, PendingRestoreRefusesEveryCommand) {
    security();
    security_.reset();
    forge_pending_restore(vault_folder());
    auto& state = start();
    EXPECT_EQ(error_of(save(std::nullopt, "n", std::nullopt, config_text(kKeyA))),
              "backup-pending");
    EXPECT_EQ(error_of(wireguard::wireguard_delete(state, "x")), "backup-pending");
    EXPECT_EQ(error_of(wireguard::wireguard_profiles(state)), "backup-pending");
}

TEST_F(WireguardCommandsTest, WithoutAnOpenVaultTheTextIsCheckedFirst) {
    auto unopened = fixtures::unopened_security();
    EXPECT_EQ(error_of(dispatch::code_only(wireguard::wireguard_save(*unopened, std::nullopt, "n",
                                                                     std::nullopt, secret("x")))),
              "wireguard-invalid-config");
    EXPECT_EQ(error_of(dispatch::code_only(wireguard::wireguard_save(
                  *unopened, std::nullopt, "n", std::nullopt, secret(config_text(kKeyA))))),
              "vault-unavailable");
}

// Through the dispatcher, as the page calls them.
using fixtures::Answer;

class WireguardDispatchTest : public WireguardCommandsTest {
  protected:
    support::Runtime runtime{1};
    dispatch::Dispatcher dispatcher{runtime};

    void SetUp() override {
        WireguardCommandsTest::SetUp();
        wireguard::register_commands(dispatcher, runtime, [this] {
            return std::shared_ptr<Security>(&security(), [](Security*) {});
        });
    }
    Answer run(const std::string& name, dispatch::Json args, dispatch::Json* left = nullptr) {
        if (left) {
            // What reading the arguments leaves in them (the body reads them the same way).
            auto [call, unused] = fixtures::page_call(name, args);
            (void)arguments::WireguardSave::read(call);
            *left = call.args;
        }
        auto [call, answer] = fixtures::page_call(name, std::move(args));
        EXPECT_TRUE(dispatcher.dispatch(call));
        return answer.get();
    }
};

TEST_F(WireguardDispatchTest, CommandsAnswerThroughTheDispatcher) {
    auto saved = run("wireguard_save", {{"id", nullptr},
                                        {"name", "Office"},
                                        {"folderId", nullptr},
                                        {"config", config_text(kKeyA)}});
    ASSERT_TRUE(saved.ok) << saved.text;
    auto id = nlohmann::json::parse(saved.text).get<std::string>();
    auto listed = run("wireguard_profiles", dispatch::Json::object());
    ASSERT_TRUE(listed.ok);
    EXPECT_EQ(listed.text,
              R"({"folders":[],"profiles":[{"id":")" + id +
                  R"(","name":"Office","endpoint":"vpn.example.test:51820","folderId":null}]})");
    // Optional keys may be left out.
    auto renamed = run("wireguard_save", {{"id", id}, {"name", "Renamed"}, {"config", ""}});
    EXPECT_TRUE(renamed.ok) << renamed.text;
    auto removed = run("wireguard_delete", {{"id", id}});
    EXPECT_TRUE(removed.ok);
    EXPECT_EQ(removed.text, "null");
}

TEST_F(WireguardDispatchTest, ArgumentRejectionsWipeTheConfigurationText) {
    const std::string text = config_text(kKeyA);
    dispatch::Json left;
    auto missing = run("wireguard_save", {{"config", text}}, &left);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.text,
              "invalid args `name` for command `wireguard_save`: command wireguard_save missing "
              "required key name");
    EXPECT_EQ(left["config"], "");
    EXPECT_EQ(missing.text.find(kKeyA), std::string::npos);

    auto not_text = run("wireguard_save", {{"name", "n"}, {"config", 5}});
    EXPECT_FALSE(not_text.ok);
    EXPECT_NE(not_text.text.find("invalid args `config` for command `wireguard_save`"),
              std::string::npos);
    auto refused =
        run("wireguard_save",
            {{"name", "n"}, {"config", "[Interface]\nPrivateKey = " + std::string(kKeyA) + "\n"}});
    EXPECT_EQ(refused.text, "wireguard-invalid-key");
    EXPECT_FALSE(run("wireguard_delete", dispatch::Json::object()).ok);
}

// A refused text names its first fault beside the unchanged code; nothing of the text,
// least of all a key, goes with it. Refusals that are not the parser's carry no detail.
TEST_F(WireguardDispatchTest, RefusedTextNamesItsFirstFaultBesideTheCode) {
    struct Refused {
        std::string code;
        std::string detail;
    };
    const auto refuse = [&](const std::string& name, const std::string& text) {
        auto promise = std::make_shared<std::promise<Refused>>();
        auto answer = promise->get_future();
        auto made = fixtures::page_call("wireguard_save", {{"name", name}, {"config", text}});
        made.call.responder = platform::Responder(
            [promise](bool ok, std::string reply) {
                promise->set_value({ok ? "<ok>" : std::move(reply), ""});
            },
            [promise](std::string code, std::string detail) {
                promise->set_value({std::move(code), std::move(detail)});
            });
        EXPECT_TRUE(dispatcher.dispatch(made.call));
        return answer.get();
    };
    const std::string no_port = config_text(kKeyA, "vpn.example.test");
    auto endpoint = refuse("n", no_port);
    EXPECT_EQ(endpoint.code, "wireguard-invalid-config");
    EXPECT_EQ(endpoint.detail, R"({"reason":"endpoint-port","line":9})");

    std::string bad_key = config_text(kKeyA);
    bad_key.replace(bad_key.find(kPreshared), std::string_view(kPreshared).size(), "c2VjcmV0");
    auto key = refuse("n", bad_key);
    EXPECT_EQ(key.code, "wireguard-invalid-key");
    EXPECT_EQ(key.detail, R"({"reason":"bad-key","line":7})");

    auto missing = refuse("n", "[Interface]\n");
    EXPECT_EQ(missing.code, "wireguard-invalid-key");
    EXPECT_EQ(missing.detail, R"({"reason":"missing","key":"PrivateKey"})");

    auto name = refuse(" ", no_port);
    EXPECT_EQ(name.code, "wireguard-invalid-name");
    EXPECT_EQ(name.detail, "");
}

}  // namespace

}  // namespace wireguard_commands_test
