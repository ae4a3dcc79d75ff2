// A test suite that shares one sshd among its tests and gives each test a runtime and a
// private temporary folder; delays run at their real length unless a test scales them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "kestrovan/ssh/testing/sshd_fixture.hpp"
#include "kestrovan/support/delays.hpp"
#include "kestrovan/support/runtime.hpp"

namespace kestrovan_ssh::testing {

template <class Suite>
class SshdSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start(SshdConfig()); }
    static void start(SshdConfig config) {
        if (!Sshd::skip_reason()) server = std::make_unique<Sshd>(std::move(config));
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        if (auto reason = Sshd::skip_reason()) GTEST_SKIP() << *reason;
        ASSERT_TRUE(server->running()) << server->error();
        char pattern[] = "/tmp/kestrovan-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        kestrovan::support::set_delay_scale_for_tests(1.0);
    }
    void TearDown() override {
        kestrovan::support::set_delay_scale_for_tests(1.0);
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }

    static inline std::unique_ptr<Sshd> server;
    kestrovan::support::Runtime runtime{2};
    std::filesystem::path folder;
};

}  // namespace kestrovan_ssh::testing
