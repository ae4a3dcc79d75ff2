// The user-space stack takes its random numbers from rand(): each process seeds it from the
// secure random source before the stack starts, and a tunnel is not set up without that seed.
// Each case runs in a fresh process (a death-test child), where the stack has not started yet.
#include <gtest/gtest.h>

#include <kestrovan/support/runtime.hpp>
#include <kestrovan/wireguard/transport.hpp>

#include <sodium.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "stack/interface.hpp"

namespace stack_seed_test {

namespace {

namespace fs = std::filesystem;
using kestrovan_wireguard::config::Config;
using kestrovan_wireguard::transport::Tunnel;

constexpr const char* kDrawFile = "KESTROVAN_TEST_STACK_DRAW";

std::string base64_key() {
    unsigned char key[32];
    randombytes_buf(key, sizeof key);
    char out[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(out, sizeof out, key, 32, sodium_base64_VARIANT_ORIGINAL);
    return out;
}

// Set up needs no peer: the endpoint is only bound and connected (UDP).
std::string set_up_tunnel() {
    auto parsed = Config::parse("[Interface]\nPrivateKey = " + base64_key() +
                                "\nAddress = 10.99.0.1/32\n[Peer]\nPublicKey = " + base64_key() +
                                "\nAllowedIPs = 10.99.0.0/24\nEndpoint = 127.0.0.1:9\n");
    if (!parsed) return "config: " + parsed.error();
    kestrovan::support::Runtime runtime(1, 1);
    auto answer = asio::co_spawn(
        runtime.executor(),
        [config = std::move(*parsed)]() mutable -> asio::awaitable<std::string> {
            auto created = co_await Tunnel::create(std::move(config));
            co_return created ? std::string("created") : created.error();
        },
        asio::use_future);
    std::string outcome = answer.get();
    runtime.shutdown();
    return outcome;
}

class StackSeed : public testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StackSeed, EachProcessDrawsItsOwnNumbers) {
    // The child process runs this body again: it keeps the parent's file.
    if (!std::getenv(kDrawFile))
        ::setenv(
            kDrawFile,
            (fs::temp_directory_path() / ("kestrovan-draw-" + std::to_string(::getpid()))).c_str(),
            1);
    const fs::path file = std::getenv(kDrawFile);
    auto draw = [&] {
        EXPECT_EXIT(
            {
                if (!kestrovan_wireguard::stack::start()) std::_Exit(2);
                std::ofstream(file) << std::rand() << ' ' << std::rand();
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "");
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string first = draw();
    const std::string second = draw();
    fs::remove(file);
    ::unsetenv(kDrawFile);
    EXPECT_FALSE(first.empty());
    EXPECT_NE(first, second);
}

TEST_F(StackSeed, NoTunnelWithoutASecureSeed) {
    EXPECT_EXIT(
        {
            kestrovan_wireguard::stack::set_seed_source_for_tests(
                [](std::uint32_t&) { return false; });
            if (set_up_tunnel() != kestrovan_wireguard::transport::unavailable) std::_Exit(2);
            // The stack did not start, so a working source later still seeds it.
            kestrovan_wireguard::stack::set_seed_source_for_tests(nullptr);
            std::_Exit(set_up_tunnel() == "created" ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace

}  // namespace stack_seed_test
