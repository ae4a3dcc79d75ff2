// Importing a profile from a ".conf" file on a real vault: the dialog replaced by an answer
// the test gives, the file read from disk, the name taken from the file, and the refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "fixtures/secret_service_harness.hpp"
#include "wireguard/import.hpp"
#include "wireguard/library.hpp"

namespace wireguard_import_test {

using namespace security_test;
namespace wireguard = kestrovan::wireguard;

namespace {

constexpr const char* kPeer = "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE=";

std::string config_text(const char* private_key = "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=") {
    return std::string("[Interface]\nPrivateKey = ") + private_key +
           "\nAddress = 10.0.0.2/32\n\n[Peer]\nPublicKey = " + kPeer +
           "\nAllowedIPs = 10.0.0.0/24\nEndpoint = vpn.example.test:51820\n";
}

class WireguardImportTest : public SecurityTest {
  protected:
    void SetUp() override {
        SecurityTest::SetUp();
        start();
    }
    void TearDown() override {
        runtime_.shutdown();
        SecurityTest::TearDown();
    }

    files::ChooseFile dialog(std::optional<fs::path> answer) {
        return [this, answer](const std::string&) -> asio::awaitable<files::Choice> {
            ++dialogs_shown_;
            co_return answer;
        };
    }

    std::string import(const files::ChooseFile& choose, const std::string& name = "",
                       std::optional<std::string> folder = std::nullopt) {
        std::promise<dispatch::Reply> done;
        auto answer = done.get_future();
        runtime_.spawn([&]() -> asio::awaitable<void> {
            done.set_value(dispatch::code_only(co_await wireguard::wireguard_import(
                *security_, runtime_, choose, "main", name, folder)));
        });
        auto reply = answer.get();
        if (!reply) return reply.error();
        return reply->is_string() ? "id" : reply->dump();
    }
    std::string import_file(const fs::path& file, const std::string& name = "") {
        return import(dialog(file), name);
    }

    // The stored profile names, in order.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        EXPECT_TRUE(security_->with_access([&](kestrovan_vault::Vault& vault) {
            auto profiles = wireguard::read(vault);
            ASSERT_TRUE(profiles);
            for (const auto& profile : *profiles) out.push_back(profile.name);
        }));
        return out;
    }

    support::Runtime runtime_{2, 2};
    int dialogs_shown_ = 0;
};

TEST_F(WireguardImportTest, NameComesFromTheFieldOrTheFile) {
    struct Case {
        const char* typed;
        const char* file;
        const char* expected;
    };
    const Case cases[] = {
        {"", "office.conf", "office"},
        {" \t ", "home.vpn.conf", "home.vpn"},
        {"", "plain", "plain"},
        {"", ".conf", ".conf"},
        {" Typed ", "office.conf", " Typed "},
        {"", "bad\xff.conf", "WireGuard"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wireguard::import_name(c.typed, c.file), c.expected) << c.file;
}

TEST_F(WireguardImportTest, ImportsAFileAndRefusesItsTwin) {
    const auto file = write_file("office.conf", config_text());
    EXPECT_EQ(import_file(file), "id");
    EXPECT_EQ(names(), std::vector<std::string>{"office"});
    EXPECT_EQ(recorder_->count("wireguard-profiles-changed"), 1);
    // Same name, and then the same identity under another name.
    EXPECT_EQ(import_file(file), "wireguard-duplicate");
    EXPECT_EQ(import_file(file, "Other"), "wireguard-duplicate");
    EXPECT_EQ(recorder_->count("wireguard-profiles-changed"), 1);
}

TEST_F(WireguardImportTest, FileContentRefusals) {
    std::string exact = config_text();
    exact += std::string(32768 - exact.size(), '\n');
    struct Case {
        const char* name;
        std::string content;
        const char* expected;
    };
    const Case cases[] = {
        {"exact.conf", exact, "id"},
        {"over.conf", exact + "\n", "wireguard-invalid-config"},
        {"utf16.conf", std::string("\xff\xfe[\0I\0", 6), "wireguard-invalid-config"},
        {"bom.conf", "\xef\xbb\xbf" + config_text("AwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwM="),
         "wireguard-invalid-config"},
        {"empty.conf", "", "wireguard-invalid-key"},
        {"hooks.conf",
         config_text("BAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ=") + "PostUp = echo\n",
         "wireguard-unsupported-config"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(import_file(write_file(c.name, c.content)), c.expected) << c.name;
    EXPECT_EQ(names(), std::vector<std::string>{"exact"});
}

TEST_F(WireguardImportTest, CancelLocationsAndTheLockedVault) {
    EXPECT_EQ(import(dialog(std::nullopt)), "null");
    EXPECT_EQ(recorder_->count("wireguard-profiles-changed"), 0);
    EXPECT_EQ(import_file(data_ / "absent.conf"), "wireguard-storage");
    EXPECT_EQ(import_file(data_), "wireguard-storage");
    // A folder id that is not in the library.
    EXPECT_EQ(import(dialog(write_file("f.conf", config_text())), "",
                     "0f8fad5b-d9cb-469f-a165-70867728950e"),
              "wireguard-missing");
    const int shown = dialogs_shown_;

    protect(*security_, "correct horse");
    ASSERT_TRUE(security::security_lock(*security_));
    EXPECT_EQ(import_file(write_file("l.conf", config_text())), "vault-locked");
    EXPECT_EQ(dialogs_shown_, shown);
}

}  // namespace

}  // namespace wireguard_import_test
