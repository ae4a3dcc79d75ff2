// The sshd fixture itself, checked with the OpenSSH client.
#include <gtest/gtest.h>

#include <fstream>

#include "kestrovan/ssh/testing/process.hpp"
#include "kestrovan/ssh/testing/sshd_fixture.hpp"

namespace fixture_test {

using namespace kestrovan_ssh::testing;

namespace {

// The options common to both logins; callers append the destination and the command. The host key
// is accepted without a question and kept nowhere, so a new server on a reused port does not clash
// with an old entry.
std::vector<std::string> client_args(const Sshd& server) {
    return {"ssh",
            "-o",
            "StrictHostKeyChecking=no",
            "-o",
            "UserKnownHostsFile=/dev/null",
            "-o",
            "LogLevel=ERROR",
            "-p",
            std::to_string(server.port())};
}

TEST(SshdFixture, AcceptsTheAuthorizedKeyAndThePassword) {
    if (auto reason = Sshd::skip_reason()) GTEST_SKIP() << *reason;
    Sshd server;
    ASSERT_TRUE(server.running()) << server.error();

    auto key = server.generate_key("ed25519");
    ASSERT_FALSE(key.private_text.empty());
    server.authorize(key.public_line);
    auto args = client_args(server);
    // BatchMode turns off prompts, so a refused key fails instead of waiting for a password.
    // IdentitiesOnly keeps other keys held by an agent out of the test.
    args.insert(args.end(),
                {"-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-i", key.private_path.string(),
                 std::string(kTestUser) + "@127.0.0.1", "echo key-ok"});
    auto by_key = run_command(args);
    EXPECT_EQ(by_key.status, 0) << by_key.output << server.log();
    EXPECT_NE(by_key.output.find("key-ok"), std::string::npos);

    // The password through an askpass helper, since the client reads it from a terminal.
    auto askpass = server.folder() / "askpass.sh";
    {
        // The inner block closes the stream, so the script is complete before ssh runs it.
        std::ofstream out(askpass);
        out << "#!/bin/sh\necho '" << kTestPassword << "'\n";
    }
    std::filesystem::permissions(askpass, std::filesystem::perms::owner_all);
    auto password_args = client_args(server);
    // `env` goes in front of `ssh`, so the variables reach only this client; `force` makes it use
    // the helper even when a terminal is present.
    password_args.insert(password_args.begin(), {"env", "SSH_ASKPASS=" + askpass.string(),
                                                 "SSH_ASKPASS_REQUIRE=force", "DISPLAY=none"});
    // Without public keys the login has to prove the password, and a single prompt makes a wrong
    // one fail at once.
    password_args.insert(password_args.end(),
                         {"-o", "PubkeyAuthentication=no", "-o", "NumberOfPasswordPrompts=1",
                          std::string(kTestUser) + "@127.0.0.1", "echo password-ok"});
    auto by_password = run_command(password_args);
    EXPECT_EQ(by_password.status, 0) << by_password.output;
    EXPECT_NE(by_password.output.find("password-ok"), std::string::npos);
}

TEST(SshdFixture, ReportsItsHostKeyFingerprint) {
    if (auto reason = Sshd::skip_reason()) GTEST_SKIP() << *reason;
    SshdConfig config;
    config.host_key_types = {"ed25519", "rsa"};
    Sshd server(config);
    ASSERT_TRUE(server.running()) << server.error();
    // `rfind` with position 0 tests for a prefix.
    EXPECT_EQ(server.host_fingerprint("ed25519").rfind("SHA256:", 0), 0u);
    // 7 characters for "SHA256:" plus 43 for a 32-byte digest in unpadded base64: 256 bits / 6,
    // rounded up.
    EXPECT_EQ(server.host_fingerprint("ed25519").size(), 50u);
    EXPECT_NE(server.host_fingerprint("ed25519"), server.host_fingerprint("rsa"));
    EXPECT_EQ(server.host_public_key("rsa").rfind("ssh-rsa ", 0), 0u);
}

}  // namespace

}  // namespace fixture_test
