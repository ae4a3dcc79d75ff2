// "open_network_settings" with a stub script as the configured opener: the arguments reach
// it untouched by any shell, the call answers while the program still runs, a program that
// cannot be started fails, and a locked vault starts nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "fixtures/secret_service_harness.hpp"
#include "network_settings/network_settings.hpp"

namespace network_settings_test {

using namespace security_test;
namespace network_settings = kestrovan::network_settings;

namespace {

class NetworkSettingsTest : public SecurityTest {
  protected:
    void SetUp() override {
        SecurityTest::SetUp();
        start();
        stub_ = data_ / "opener";
        log_ = data_ / "opened";
        release_ = data_ / "release";
        // Stays open like a settings window until the test lets it go.
        std::ofstream(stub_) << "#!/bin/sh\nprintf '%s|' \"$@\" >> '" << log_.string()
                             << "'\nwhile [ -d '" << data_.string() << "' ] && [ ! -e '"
                             << release_.string()
                             << "' ]; do sleep 0.05; done\nexit \"$STUB_STATUS\"\n";
        ::chmod(stub_.c_str(), 0700);
    }
    void TearDown() override {
        std::ofstream(release_).put('x');
        ::unsetenv("STUB_STATUS");
        runtime_.shutdown();
        SecurityTest::TearDown();
    }

    std::string open(network_settings::Opener opener) {
        std::promise<dispatch::Reply> done;
        runtime_.spawn([&]() -> asio::awaitable<void> {
            done.set_value(co_await network_settings::open_network_settings(*security_, runtime_,
                                                                            std::move(opener)));
        });
        auto answer = done.get_future();
        // Bounded, so that an opener that is waited for fails here instead of hanging.
        if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            std::ofstream(release_).put('x');
            answer.wait();
            return "waited for the settings program";
        }
        auto reply = answer.get();
        return reply ? reply->dump() : reply.error();
    }
    // The stub appends its arguments; a detached one may still be writing.
    std::string opened_once(const std::string& expected) {
        for (int i = 0; i < 600 && opened() != expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return opened();
    }
    std::string opened() {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    support::Runtime runtime_{1, 1};
    fs::path stub_, log_, release_;
};

TEST_F(NetworkSettingsTest, StartsTheOpenerDetachedWithoutAShell) {
    ::setenv("STUB_STATUS", "0", 1);
    EXPECT_EQ(open({{stub_.string(), "network", "$HOME; echo x"}}), "null");
    EXPECT_EQ(opened_once("network|$HOME; echo x|"), "network|$HOME; echo x|");
    // Its end is no longer observed: a settings program may stay open or fail on its own.
    ::setenv("STUB_STATUS", "3", 1);
    EXPECT_EQ(open({{stub_.string(), "again"}}), "null");
    EXPECT_EQ(opened_once("network|$HOME; echo x|again|"), "network|$HOME; echo x|again|");
}

TEST_F(NetworkSettingsTest, AProgramThatCannotStartFails) {
    EXPECT_EQ(open({{(data_ / "absent").string()}}), "network-settings-unavailable");
    EXPECT_EQ(open({{"kestrovan-no-such-settings-program"}}), "network-settings-unavailable");
    EXPECT_EQ(open({}), "network-settings-unavailable");
}

TEST_F(NetworkSettingsTest, LockedVaultStartsNoProcess) {
    protect(*security_, "correct horse");
    ASSERT_TRUE(security::security_lock(*security_));
    ::setenv("STUB_STATUS", "0", 1);
    EXPECT_EQ(open({{stub_.string()}}), "vault-locked");
    EXPECT_EQ(opened(), "");
}

TEST(NetworkSettingsOpener, ConfiguredProgramFirstThenTheDesktops) {
    struct Case {
        const char* configured;
        const char* desktop;
        std::vector<std::string> argv;
    };
    const Case cases[] = {
        {"/opt/stub", "GNOME", {"/opt/stub"}},
        {nullptr, "ubuntu:GNOME", {"gnome-control-center", "network"}},
        {nullptr, "KDE", {"systemsettings", "kcm_networkmanagement"}},
        {nullptr, "XFCE", {"nm-connection-editor"}},
        {nullptr, nullptr, {"nm-connection-editor"}},
    };
    for (const auto& c : cases) {
        if (c.configured)
            ::setenv("KESTROVAN_NETWORK_SETTINGS_OPENER", c.configured, 1);
        else
            ::unsetenv("KESTROVAN_NETWORK_SETTINGS_OPENER");
        if (c.desktop)
            ::setenv("XDG_CURRENT_DESKTOP", c.desktop, 1);
        else
            ::unsetenv("XDG_CURRENT_DESKTOP");
        EXPECT_EQ(network_settings::default_opener().argv, c.argv);
    }
    ::unsetenv("KESTROVAN_NETWORK_SETTINGS_OPENER");
    ::unsetenv("XDG_CURRENT_DESKTOP");
}

}  // namespace

}  // namespace network_settings_test
