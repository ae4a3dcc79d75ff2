// RSA key logins against a server that sends no signature-algorithm list (a paramiko server
// with its "server-sig-algs" extension off), next to sshd, which sends one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "kestrovan/ssh/testing/process.hpp"
#include "session_harness.hpp"
#include "sshd_suite.hpp"

using namespace kestrovan_ssh;
using namespace kestrovan_ssh::testing;
namespace fs = std::filesystem;

namespace {

using Steps = std::vector<std::string>;
constexpr const char* kPython = "/usr/bin/python3";

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The paramiko server as a child process, stopped when this goes.
class NoListServer {
  public:
    NoListServer(const fs::path& folder, const std::string& authorized_line)
        : port_file_(folder / "no-list.port"), log_(folder / "no-list.log") {
        fs::remove(port_file_);
        fs::remove(log_);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(kPython, kPython, KESTROVAN_NO_SIG_ALGS_SERVER, port_file_.c_str(),
                    log_.c_str(), authorized_line.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The port file appears once the server listens; a server that died says so.
        for (int waited = 0; waited < 600 && !fs::exists(port_file_); ++waited) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::ifstream(port_file_) >> port_;
    }
    ~NoListServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    NoListServer(const NoListServer&) = delete;
    NoListServer& operator=(const NoListServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string log() const { return slurp(log_); }

  private:
    fs::path port_file_, log_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

bool paramiko_available() {
    return run_command({kPython, "-c", "import paramiko"}).status == 0;
}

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
