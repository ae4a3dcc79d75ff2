// A first start on a fresh desktop session: gnome-keyring has no login keyring yet, so
// storing the device key makes the system prompter ask for a new keyring password. The
// user cancels; trying again must still make the vault, never report it lost.
#include <gtest/gtest.h>

#include <future>

#include "fixtures/prompter.hpp"
#include "fixtures/secret_service_harness.hpp"
#include "security/security.hpp"

using namespace security_test;
using secret_service_fixture::PrivateSecretService;
using secret_service_fixture::SystemPrompter;

namespace {

// Each wait below ends on its event; only a hung test waits this long.
constexpr auto kPatience = std::chrono::seconds(secret_service_fixture::kHungTest);

class FirstStartPromptTest : public SecurityTest {
  protected:
    static StoreFactory key_store() {
        return [] { return security::device_store("com.orlenz.kestrovan"); };
    }
    std::string error_now() {
        auto status = security::security_status(*security_);
        EXPECT_TRUE(status);
        if (!status) return "<none>";
        const auto& error = (*status)["error"];
        return error.is_null() ? "" : error.get<std::string>();
    }
};

TEST_F(FirstStartPromptTest, ACancelledKeyringPromptLeavesAFolderThatOpensOnRetry) {
    PrivateSecretService service(PrivateSecretService::Keyring::locked);
    SystemPrompter prompter(service);

    // The first start waits in the prompt; the user cancels it.
    auto starting = std::async(std::launch::async, [&] { start(key_store()); });
    ASSERT_TRUE(prompter.wait_for_dialog(kPatience)) << "no keyring prompt was shown";
    prompter.cancel();
    ASSERT_EQ(starting.wait_for(kPatience), std::future_status::ready);
    starting.get();
    EXPECT_EQ(error_now(), "vault-device-unavailable");
    EXPECT_FALSE(fs::exists(vault_folder() / "credentials.vault"));

    // "Try again" asks again; this time the user gives the keyring a password.
    wait_out_throttle();
    auto retrying =
        std::async(std::launch::async, [&] { return security::security_retry(*security_); });
    if (prompter.wait_for_dialog(kPatience)) prompter.answer_new_password("new keyring password");
    ASSERT_EQ(retrying.wait_for(kPatience), std::future_status::ready);
    auto retried = retrying.get();
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ(error_now(), "");
    EXPECT_TRUE(security_->unlocked());
    const auto id = envelope_on_disk().id;

    // The next start opens the same vault from the keyring without asking.
    security_.reset();
    auto& again = start(key_store());
    EXPECT_TRUE(again.unlocked());
    EXPECT_EQ(envelope_on_disk().id, id);
}

}  // namespace
