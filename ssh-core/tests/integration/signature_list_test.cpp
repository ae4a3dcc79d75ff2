// RSA key logins against a server that sends no signature-algorithm list (a paramiko server
// with its "server-sig-algs" extension off), next to sshd, which sends one.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "python_peer.hpp"
#include "session_harness.hpp"
#include "sshd_suite.hpp"

namespace signature_list_test {

using namespace kestrovan_ssh;
using namespace kestrovan_ssh::testing;
namespace fs = std::filesystem;

namespace {

using Steps = std::vector<std::string>;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The path's text, with no file left there.
std::string emptied(const fs::path& path) {
    fs::remove(path);
    return path.string();
}

// The paramiko server and the log of what it saw signed.
class NoListServer {
  public:
    NoListServer(const fs::path& folder, const std::string& authorized_line)
        : log_(folder / "no-list.log"),
          peer_(folder / "no-list.port",
                {KESTROVAN_NO_SIG_ALGS_SERVER, (folder / "no-list.port").string(), emptied(log_),
                 authorized_line}) {}

    std::uint16_t port() const { return peer_.port(); }
    std::string log() const { return slurp(log_); }

  private:
    fs::path log_;
    PythonPeer peer_;
};

class SignatureList : public SshdSuite<SignatureList> {};

TEST_F(SignatureList, RsaKeysWithoutAListEndWithTheLegacyMessageAndOtherKeysLogIn) {
    if (!paramiko_available()) GTEST_SKIP() << "python3-paramiko is not installed";
    const fs::path known_hosts = folder / "data" / "known-hosts.json";
    auto rsa = server->generate_key("rsa", 2048);
    auto ed25519 = server->generate_key("ed25519");
    struct Case {
        const char* what;
        std::string key, error;
        Steps steps;
        std::string logged;  // what the server saw signed, if anything
    };
    const std::vector<Case> cases{
        {"rsa",
         rsa.private_text,
         "The server requires a legacy RSA/SHA-1 signature. Use a modern SSH key or update the "
         "server.",
         {"verifying", "host_key", "authenticating"},
         ""},
        {"ed25519", ed25519.private_text, "", {"verifying", "host_key", "authenticating"}, ""},
    };
    for (const auto& c : cases) {
        NoListServer peer(folder,
                          c.what == std::string("rsa") ? rsa.public_line : ed25519.public_line);
        ASSERT_NE(peer.port(), 0) << "the paramiko server did not start";
        fs::remove(known_hosts);
        auto outcome = run_pipeline(runtime, key_options(peer.port(), known_hosts, c.key));
        EXPECT_EQ(outcome.error, c.error) << c.what;
        EXPECT_EQ(outcome.steps, c.steps) << c.what;
        // Nothing was signed with SHA-1 for the server to check.
        EXPECT_EQ(peer.log().find("signature ssh-rsa"), std::string::npos) << c.what;
    }
}

}  // namespace

}  // namespace signature_list_test
