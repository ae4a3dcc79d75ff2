// "open_network_settings" with a stub script as the configured opener: the arguments reach
// it untouched by any shell, its exit status decides, and a locked vault starts nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include "fixtures/secret_service_harness.hpp"
#include "network_settings/network_settings.hpp"

using namespace security_test;
namespace network_settings = kestrovan::network_settings;

namespace {

// Drives the settings command end to end: the fixture starts a vault, writes a shell script as the
// program to run, and lets that script log what it was given. A test picks the exit status through
// the environment, runs the coroutine to its end on the runtime, then compares the reply with the
// log. The last test needs none of this, as it only reads which command line the environment
// selects.
class NetworkSettingsTest : public SecurityTest {
  protected:
    void SetUp() override {
        SecurityTest::SetUp();
        start();
        stub_ = data_ / "opener";
        log_ = data_ / "opened";
        // A bar follows every argument, so the log shows where each one ended. The status is read
        // from the environment when the script runs, so one script serves both success and
        // failure. The temporary stream closes at the end of this statement, before the file is
        // made executable and run.
        std::ofstream(stub_) << "#!/bin/sh\nprintf '%s|' \"$@\" >> '" << log_.string()
                             << "'\nexit \"$STUB_STATUS\"\n";
        ::chmod(stub_.c_str(), 0700);
    }
    void TearDown() override {
        ::unsetenv("STUB_STATUS");
        runtime_.shutdown();
        SecurityTest::TearDown();
    }

    std::string open(network_settings::Opener opener) {
        std::promise<dispatch::Reply> done;
        runtime_.spawn([&]() -> asio::awaitable<void> {
            done.set_value(co_await network_settings::open_network_settings(
                security_.get(), runtime_, std::move(opener)));
        });
        // The coroutine refers to this frame's locals, so the frame must wait here for the reply.
        auto reply = done.get_future().get();
        return reply ? reply->dump() : reply.error();
    }
    std::string opened() {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    support::Runtime runtime_{1, 1};
    fs::path stub_, log_;
};

TEST_F(NetworkSettingsTest, RunsTheOpenerWithoutAShellAndMapsItsEnd) {
    ::setenv("STUB_STATUS", "0", 1);
    // A shell would have expanded $HOME and split the text at the semicolon; the log must show it
    // literally.
    EXPECT_EQ(open({{stub_.string(), "network", "$HOME; echo x"}}), "null");
    EXPECT_EQ(opened(), "network|$HOME; echo x|");
    ::setenv("STUB_STATUS", "3", 1);
    EXPECT_EQ(open({{stub_.string()}}), "network-settings-unavailable");
    EXPECT_EQ(open({{(data_ / "absent").string()}}), "network-settings-unavailable");
    EXPECT_EQ(open({}), "network-settings-unavailable");
}

TEST_F(NetworkSettingsTest, LockedVaultStartsNoProcess) {
    // The vault needs a password before it can be locked.
    protect(*security_, "correct horse");
    ASSERT_TRUE(security::security_lock(*security_));
    ::setenv("STUB_STATUS", "0", 1);
    EXPECT_EQ(open({{stub_.string()}}), "vault-locked");
    // Even without arguments the script's printf writes one bar, so an empty text means that it
    // never ran.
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
