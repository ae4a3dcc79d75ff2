// The loopback sshd the session benchmarks run against, with a client key the engine and
// the OpenSSH client both log in with, and a known-hosts file that already trusts it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "kestrovan/ssh/options.hpp"
#include "kestrovan/ssh/testing/sshd_fixture.hpp"

namespace kestrovan_ssh::bench {

class BenchServer {
  public:
    explicit BenchServer(std::vector<std::string> extra_config = {});
    bool running() const { return server_.running() && !key_.private_text.empty(); }
    const std::string& error() const { return server_.error(); }
    const testing::Sshd& sshd() const { return server_; }

    // Key login as the test user, 80x24.
    ConnectOptions options() const;
    // The OpenSSH client logging in with the same key and running `command`; `pty` adds -tt.
    std::vector<std::string> openssh(const std::string& command, bool pty) const;
    // The ciphers the server's log names for its most recent connection.
    std::string last_ciphers() const;

  private:
    testing::Sshd server_;
    testing::TestKey key_;
    std::filesystem::path known_hosts_;
};

}  // namespace kestrovan_ssh::bench
