// The stored WireGuard library: the record's read and written forms, and the readers on a
// real vault behind the real security state.
#include <gtest/gtest.h>

#include "fixtures/secret_service_harness.hpp"
#include "kestrovan/support/uuid.hpp"
#include "wireguard/library.hpp"

namespace wireguard_library_test {

using namespace security_test;
using kestrovan_vault::Vault;
namespace wireguard = kestrovan::wireguard;

namespace {

constexpr const char* kKeyA = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
constexpr const char* kKeyB = "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=";

std::string config_json(int mtu = 1280) {
    return std::string(R"({"private_key":")") + kKeyA + R"(","public_key":")" + kKeyB +
           R"(","preshared_key":"","addresses":["10.0.0.2/32"],"allowed_ips":["10.0.0.0/24"],)"
           R"("endpoint":"vpn.example.test:51820","keepalive":25,"mtu":)" +
           std::to_string(mtu) + R"(,"listen_port":0})";
}

std::string profile_json(const std::string& id, const std::string& name,
                         const std::string& tail = R"(,"folder_id":null)") {
    return R"({"id":")" + id + R"(","name":")" + name + R"(","config":)" + config_json() + tail +
           "}";
}

const std::string kId1 = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kId2 = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

TEST(WireguardRecordTest, ReadsEveryAcceptedForm) {
    struct Case {
        std::string label;
        std::string text;
        std::size_t folders;
        std::size_t profiles;
    } cases[] = {
        {"current object",
         R"({"folders":[{"id":"f","name":"Work"}],"profiles":[)" +
             profile_json(kId1, "a", R"(,"folder_id":"f")") + "]}",
         1, 1},
        {"keys in any order", R"({"profiles":[],"folders":[]})", 0, 0},
        {"current as two-value array", R"([[["f","Work"]],[]])", 1, 0},
        {"legacy list", "[" + profile_json(kId1, "a") + "," + profile_json(kId2, "b") + "]", 0, 2},
        {"empty legacy list", "[]", 0, 0},
        {"trailing white space", " {\"folders\":[],\"profiles\":[]} \t\r\n", 0, 0},
        {"profile without folder_id", "[" + profile_json(kId1, "a", "") + "]", 0, 1},
        {"profile as array", R"([[")" + kId1 + R"(","a",)" + config_json() + "]]", 0, 1},
        {"profile as four-value array", R"([[")" + kId1 + R"(","a",)" + config_json() + ",\"f\"]]",
         0, 1},
        {"ids and names taken as they are", "[" + profile_json("not-a-uuid", "") + "]", 0, 1},
        {"configuration the validation would refuse",
         R"([{"id":"x","name":"n","config":)" + config_json(9000) + "}]", 0, 1},
    };
    for (const auto& c : cases) {
        auto library = wireguard::parse_record(c.text);
        ASSERT_TRUE(library) << c.label << ": " << library.error();
        EXPECT_EQ(library->folders.size(), c.folders) << c.label;
        EXPECT_EQ(library->profiles.size(), c.profiles) << c.label;
    }
}

TEST(WireguardRecordTest, RefusesEveryOtherForm) {
    struct Case {
        std::string label;
        std::string text;
    } cases[] = {
        {"third top-level key", R"({"folders":[],"profiles":[],"extra":1})"},
        {"missing profiles", R"({"folders":[]})"},
        {"profile with a fifth key",
         "[" + profile_json(kId1, "a", R"(,"folder_id":null,"x":1)") + "]"},
        {"profile without config", R"([{"id":"x","name":"n"}])"},
        {"name twice", R"([{"id":"x","name":"n","name":"m","config":)" + config_json() + "}]"},
        {"trailing character", R"({"folders":[],"profiles":[]}x)"},
        {"two values", R"([] [])"},
        {"folder with a third key", R"({"folders":[{"id":"f","name":"n","x":1}],"profiles":[]})"},
        {"folder name not a string", R"({"folders":[{"id":"f","name":1}],"profiles":[]})"},
        {"folder_id a number", "[" + profile_json(kId1, "a", R"(,"folder_id":1)") + "]"},
        {"config not in the JSON form", R"([{"id":"x","name":"n","config":{}}])"},
        {"profile array too long",
         R"([[")" + kId1 + R"(","a",)" + config_json() + R"(,null,null]])"},
        {"a string", R"("library")"},
        {"byte-order mark", "\xEF\xBB\xBF[]"},
        {"empty text", ""},
    };
    for (const auto& c : cases) {
        auto library = wireguard::parse_record(c.text);
        ASSERT_FALSE(library) << c.label;
        EXPECT_EQ(library.error(), "wireguard-storage") << c.label;
    }
}

TEST(WireguardRecordTest, WritesTheCompactCurrentForm) {
    auto read = wireguard::parse_record("[" + profile_json(kId1, "Büro \\\"Nord\\\"\\t", "") + "," +
                                        profile_json(kId2, "b", R"(,"folder_id":"f1")") + "]");
    ASSERT_TRUE(read) << read.error();
    read->folders.push_back({"f1", "Ordner"});
    auto text = wireguard::serialise_record(*read);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text->view(), R"({"folders":[{"id":"f1","name":"Ordner"}],"profiles":[)" +
                                profile_json(kId1, "Büro \\\"Nord\\\"\\t") + "," +
                                profile_json(kId2, "b", R"(,"folder_id":"f1")") + "]}");
    // What is written reads back the same.
    auto again = wireguard::parse_record(text->view());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->profiles[0].name, "Büro \"Nord\"\t");
    EXPECT_EQ(wireguard::serialise_record(*again)->view(), text->view());
}

TEST(WireguardRecordTest, TextThatIsNotUtf8CannotBeWritten) {
    wireguard::StoredLibrary library;
    library.folders.push_back({"f", "bad \xff name"});
    auto text = wireguard::serialise_record(library);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "wireguard-storage");
}

TEST(WireguardSummaryTest, SummariesCarryNoKeys) {
    auto read = wireguard::parse_record("[" + profile_json(kId1, "a", R"(,"folder_id":"f")") + "," +
                                        profile_json(kId2, "b", "") + "]");
    ASSERT_TRUE(read);
    wireguard::Library library;
    for (const auto& profile : read->profiles)
        library.profiles.push_back(wireguard::summarise(profile));
    auto json = wireguard::to_json(library).dump();
    EXPECT_EQ(json, R"({"folders":[],"profiles":[{"id":")" + kId1 +
                        R"(","name":"a","endpoint":"vpn.example.test:51820","folderId":"f"},)"
                        R"({"id":")" +
                        kId2 +
                        R"(","name":"b","endpoint":"vpn.example.test:51820","folderId":null}]})");
    EXPECT_EQ(json.find(kKeyA), std::string::npos);
}

class WireguardVaultTest : public SecurityTest {
  protected:
    void put_record(Security& security, std::string_view text) {
        ASSERT_TRUE(security.with_access([&](Vault& vault) {
            return vault.put(wireguard::kRecordName,
                             support::SecretBytes(std::span(
                                 reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
        }));
    }
    std::optional<std::string> record(Security& security) {
        std::optional<std::string> out;
        EXPECT_TRUE(security.with_access([&](Vault& vault) {
            auto got = vault.get(wireguard::kRecordName);
            if (got && got->has_value()) out = std::string((*got)->view());
        }));
        return out;
    }
};

TEST_F(WireguardVaultTest, NoRecordIsTheEmptyLibrary) {
    auto& security = start();
    auto result = security.with_access([](Vault& vault) -> support::Status {
        auto library = wireguard::read_library(vault);
        if (!library) return support::fail(library.error());
        EXPECT_TRUE(library->folders.empty());
        EXPECT_TRUE(library->profiles.empty());
        auto loaded = wireguard::load(vault, support::new_uuid_v4());
        EXPECT_EQ(loaded ? std::string("<ok>") : loaded.error(), "wireguard-missing");
        return {};
    });
    EXPECT_TRUE(result) << result.error();
    EXPECT_FALSE(record(security));
}

TEST_F(WireguardVaultTest, LoadFindsOnlyTheExactId) {
    auto& security = start();
    put_record(security, "[" + profile_json(kId1, "a") + "]");
    ASSERT_TRUE(security.with_access([&](Vault& vault) {
        auto loaded = wireguard::load(vault, kId1);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->endpoint, "vpn.example.test:51820");
        EXPECT_EQ(loaded->private_key.view(), kKeyA);
        std::string upper = kId1;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const std::string& other : {upper, "{" + kId1 + "}", std::string("not-a-uuid")}) {
            auto missing = wireguard::load(vault, other);
            ASSERT_FALSE(missing) << other;
            EXPECT_EQ(missing.error(), "wireguard-missing") << other;
        }
    }));
}

TEST_F(WireguardVaultTest, LoadOfANonUuidDoesNotReadTheRecord) {
    auto& security = start();
    put_record(security, "{broken");
    ASSERT_TRUE(security.with_access([&](Vault& vault) {
        EXPECT_EQ(wireguard::load(vault, "nope").error(), "wireguard-missing");
        EXPECT_EQ(wireguard::load(vault, kId1).error(), "wireguard-storage");
    }));
}

TEST_F(WireguardVaultTest, StoredConfigurationIsLoadedUnvalidated) {
    auto& security = start();
    put_record(security,
               R"([{"id":")" + kId1 + R"(","name":"n","config":)" + config_json(9000) + "}]");
    ASSERT_TRUE(security.with_access([&](Vault& vault) {
        auto loaded = wireguard::load(vault, kId1);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->mtu, 9000u);
    }));
}

TEST_F(WireguardVaultTest, WriteKeepsFoldersAndRefusesARecordBeyondTheVaultLimit) {
    auto& security = start();
    const std::string before =
        R"({"folders":[{"id":"f","name":"Work"}],"profiles":[)" + profile_json(kId1, "a") + "]}";
    put_record(security, before);
    auto status = security.with_access([&](Vault& vault) -> support::Status {
        auto profiles = wireguard::read(vault);
        if (!profiles) return support::fail(profiles.error());
        profiles->push_back(profiles->front());
        profiles->back().id = kId2;
        if (auto written = wireguard::write(vault, *profiles); !written) return written;
        // Far beyond 131072 bytes once serialised.
        auto big = *profiles;
        big.front().name = std::string(140000, 'x');
        return wireguard::write(vault, big);
    });
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "vault-too-large");
    auto stored = record(security);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, R"({"folders":[{"id":"f","name":"Work"}],"profiles":[)" +
                           profile_json(kId1, "a") + "," + profile_json(kId2, "a") + "]}");
}

}  // namespace

}  // namespace wireguard_library_test
