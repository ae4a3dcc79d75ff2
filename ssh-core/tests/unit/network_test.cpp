/*
 * Runs system and asio error codes through attempt_error, then checks the ssh-network code and the
 * permission flag derived from the result. connection_error and may_need_permission both read that
 * same converted error, and its description must not be empty.
 */
#include <gtest/gtest.h>

#include <asio/error.hpp>

#include "kestrovan/ssh/network.hpp"

namespace network_test {

using namespace kestrovan_ssh::network;

namespace {

TEST(NetworkErrors, MapEachKindToItsCode) {
    struct Case {
        std::error_code error;
        std::string code;
        bool permission;
    };
    // std::make_error_code yields generic-category values while the asio constants use other
    // categories, so a refusal or a missing permission has to be recognised in both forms.
    for (const auto& c : std::vector<Case>{
             {asio::error::access_denied, "ssh-network-permission", true},
             {asio::error::no_permission, "ssh-network-permission", true},
             {std::make_error_code(std::errc::permission_denied), "ssh-network-permission", true},
             {asio::error::connection_refused, "ssh-network-refused", false},
             {std::make_error_code(std::errc::connection_refused), "ssh-network-refused", false},
             {asio::error::host_unreachable, "ssh-network-unreachable", true},
             {asio::error::network_unreachable, "ssh-network-unreachable", true},
             {asio::error::timed_out, "ssh-network-timeout", false},
             {asio::error::network_down, "ssh-network-unavailable", false},
             {asio::error::connection_reset, "ssh-network-unavailable", false},
             {asio::error::host_not_found, "ssh-network-unavailable", false},
         }) {
        auto error = attempt_error(c.error);
        EXPECT_EQ(connection_error(error), c.code) << c.error.message();
        EXPECT_EQ(may_need_permission(error), c.permission) << c.error.message();
        EXPECT_FALSE(error.description.empty());
    }
    // An error built by hand, with no system code behind it, gets the unavailable code.
    EXPECT_EQ(connection_error({ErrorKind::invalid_input, "no addresses"}),
              "ssh-network-unavailable");
}

}  // namespace

}  // namespace network_test
