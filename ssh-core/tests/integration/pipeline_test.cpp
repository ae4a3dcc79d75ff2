// The connection pipeline against a real OpenSSH sshd: host-key trust, password and key
// logins, and the exact events of each path.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kestrovan/ssh/known_hosts.hpp"
#include "kestrovan/ssh/testing/scripted_peer.hpp"
#include "kestrovan/support/delays.hpp"
#include "session_harness.hpp"
#include "sshd_suite.hpp"

namespace pipeline_test {

using namespace kestrovan_ssh;
using namespace kestrovan_ssh::testing;
using kestrovan::support::Runtime;
namespace fs = std::filesystem;

namespace {

using Steps = std::vector<std::string>;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class Pipeline : public SshdSuite<Pipeline> {
  protected:
    void SetUp() override {
        SshdSuite::SetUp();
        known_hosts = folder / "data" / "known-hosts.json";
    }
    // Stores the fixture's host key as trusted.
    void trust_server() {
        KnownHosts table;
        table.hosts[host_entry_key("127.0.0.1", server->port())] =
            HostKey{"ssh-ed25519", server->host_fingerprint("ed25519")};
        fs::create_directories(known_hosts.parent_path());
        std::ofstream(known_hosts) << serialize_known_hosts(table);
    }

    fs::path known_hosts;
};

TEST_F(Pipeline, FirstConnectionAsksTrustsAndStoresTheKey) {
    auto outcome = run_pipeline(runtime, password_options(server->port(), known_hosts));
    ASSERT_EQ(outcome.error, "");
    ASSERT_TRUE(outcome.transport);
    EXPECT_EQ(outcome.steps, (Steps{"verifying", "host_key", "authenticating"}));
    ASSERT_EQ(outcome.questions.size(), 1u);
    const auto fingerprint = server->host_fingerprint("ed25519");
    EXPECT_EQ(outcome.json[1], "{\"type\":\"host_key\",\"host\":\"127.0.0.1\",\"port\":" +
                                   std::to_string(server->port()) +
                                   ",\"algorithm\":\"ssh-ed25519\",\"fingerprint\":\"" +
                                   fingerprint + "\",\"previous\":null}");
    EXPECT_EQ(slurp(known_hosts),
              "{\n  \"hosts\": {\n    \"[127.0.0.1]:" + std::to_string(server->port()) +
                  "\": {\n      \"algorithm\": \"ssh-ed25519\",\n"
                  "      \"fingerprint\": \"" +
                  fingerprint + "\"\n    }\n  }\n}");
    EXPECT_FALSE(outcome.transport->handle()->ended());

    // The stored key is accepted silently the next time.
    auto again = run_pipeline(runtime, password_options(server->port(), known_hosts));
    EXPECT_EQ(again.error, "");
    EXPECT_EQ(again.steps, (Steps{"verifying", "authenticating"}));
}

TEST_F(Pipeline, HostIsNormalisedBeforeTheKeyLookup) {
    trust_server();
    auto options = password_options(server->port(), known_hosts);
    options.host = "  [127.0.0.1] ";
    auto outcome = run_pipeline(runtime, std::move(options));
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.steps, (Steps{"verifying", "authenticating"}));
}

TEST_F(Pipeline, ChangedKeyIsAskedWithThePreviousEntry) {
    const HostKey old_key{"ssh-ed25519", "SHA256:oldoldoldoldoldoldoldoldoldoldoldoldoldoldo"};
    auto store_old = [&] {
        KnownHosts table;
        table.hosts[host_entry_key("127.0.0.1", server->port())] = old_key;
        table.hosts["[other]:22"] = HostKey{"ssh-rsa", "SHA256:other"};
        fs::create_directories(known_hosts.parent_path());
        std::ofstream(known_hosts) << serialize_known_hosts(table);
    };
    struct Case {
        TrustDecision decision;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{
             {TrustDecision::Trust,
              "The host key decision does not match the verification request. Connect again."},
             {TrustDecision::Reject, "The host key was rejected. Connection cancelled."},
             {TrustDecision::Replace, ""},
         }) {
        store_old();
        auto before = slurp(known_hosts);
        auto outcome = run_pipeline(runtime, password_options(server->port(), known_hosts),
                                    always(c.decision));
        EXPECT_EQ(outcome.error, c.error);
        ASSERT_EQ(outcome.questions.size(), 1u);
        ASSERT_TRUE(outcome.questions[0].previous.has_value());
        EXPECT_EQ(*outcome.questions[0].previous, old_key);
        auto table = parse_known_hosts(slurp(known_hosts));
        ASSERT_TRUE(table);
        if (c.error.empty()) {
            EXPECT_EQ(outcome.steps, (Steps{"verifying", "host_key", "authenticating"}));
            EXPECT_EQ(table->hosts.at(host_entry_key("127.0.0.1", server->port())).fingerprint,
                      server->host_fingerprint("ed25519"));
            EXPECT_EQ(table->hosts.size(), 2u);
        } else {
            EXPECT_EQ(outcome.steps, (Steps{"verifying", "host_key"}));
            EXPECT_EQ(slurp(known_hosts), before);
        }
    }
}

TEST_F(Pipeline, ReplaceForANewKeyIsAMismatch) {
    auto outcome = run_pipeline(runtime, password_options(server->port(), known_hosts),
                                always(TrustDecision::Replace));
    EXPECT_EQ(outcome.error,
              "The host key decision does not match the verification request. Connect again.");
    EXPECT_FALSE(fs::exists(known_hosts));
}

TEST_F(Pipeline, UnansweredQuestionTimesOutWithTheVerifierSentence) {
    // 120 s -> 6 s for the question, 140 s -> 7 s for the whole handshake, which starts
    // before it: the key exchange ahead of the question must fit in the second between,
    // which a loaded machine's did not at a hundredth.
    kestrovan::support::set_delay_scale_for_tests(0.05);
    auto outcome = run_pipeline(runtime, password_options(server->port(), known_hosts),
                                [](const event::HostKey&) { return std::nullopt; });
    EXPECT_EQ(outcome.error, "Host key confirmation timed out. Connect again.");
    EXPECT_EQ(outcome.steps, (Steps{"verifying", "host_key"}));
}

TEST_F(Pipeline, WrongPasswordGivesTheRefusalSequence) {
    trust_server();
    auto outcome =
        run_pipeline(runtime, password_options(server->port(), known_hosts, "not-the-password"));
    EXPECT_EQ(outcome.error, kAuthenticationRejected);
    EXPECT_EQ(outcome.steps, (Steps{"verifying", "authenticating", "password_required"}));
    EXPECT_FALSE(outcome.transport);
}

TEST_F(Pipeline, CorruptedKnownHostsStopsBeforeAnyConnection) {
    ScriptedPeer peer(ScriptedPeer::Behaviour::silent);
    for (const std::string& text : {std::string("{\"hosts\":"), std::string("{\"other\":{}}")}) {
        fs::create_directories(known_hosts.parent_path());
        std::ofstream(known_hosts) << text;
        auto outcome = run_pipeline(runtime, password_options(peer.port(), known_hosts));
        EXPECT_EQ(outcome.error, "The trusted hosts file is corrupted. Connection stopped.");
        EXPECT_TRUE(outcome.steps.empty());
    }
    fs::remove(known_hosts);
    fs::create_directories(known_hosts);  // a folder in its place cannot be read
    auto unreadable = run_pipeline(runtime, password_options(peer.port(), known_hosts));
    EXPECT_EQ(unreadable.error, "Could not read trusted host keys.");
    EXPECT_EQ(peer.accepted(), 0);
}

TEST_F(Pipeline, InvalidOptionsFailFirst) {
    auto options = password_options(server->port(), known_hosts);
    options.username = " ";
    auto outcome = run_pipeline(runtime, std::move(options));
    EXPECT_EQ(outcome.error, "Enter an SSH username.");
    EXPECT_TRUE(outcome.steps.empty());
}

TEST_F(Pipeline, RefusedPortFailsAtOnceAfterOneDiagnostic) {
    // A port that was free a moment ago and has nobody listening.
    std::uint16_t port;
    {
        ScriptedPeer probe(ScriptedPeer::Behaviour::silent);
        port = probe.port();
    }
    auto outcome = run_pipeline(runtime, password_options(port, known_hosts));
    EXPECT_EQ(outcome.error, "ssh-network-refused")
        << (outcome.json.empty() ? "" : outcome.json[0]);
    EXPECT_EQ(outcome.steps, (Steps{"diagnostic"}));
}

TEST_F(Pipeline, PrivateKeysLogIn) {
    trust_server();
    struct Case {
        std::string type;
        int bits;
        std::string passphrase;
    };
    for (const auto& c : std::vector<Case>{{"ed25519", 0, ""},
                                           {"ecdsa", 256, ""},
                                           {"ecdsa", 521, ""},
                                           {"rsa", 2048, ""},
                                           {"rsa", 4096, ""},
                                           {"ed25519", 0, "right horse"},
                                           {"rsa", 2048, "right horse"}}) {
        auto key = server->generate_key(c.type, c.bits, c.passphrase);
        ASSERT_FALSE(key.private_text.empty());
        server->authorize(key.public_line);
        auto outcome = run_pipeline(
            runtime, key_options(server->port(), known_hosts, key.private_text, c.passphrase));
        EXPECT_EQ(outcome.error, "") << c.type << " " << c.bits;
        EXPECT_EQ(outcome.steps, (Steps{"verifying", "authenticating"}));
    }
    // RSA keys sign with SHA-512 when the server offers it.
    auto log = server->log();
    std::string tail;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find("rsa") != std::string::npos && line.find("userauth") != std::string::npos)
            tail += line + "\n";
    EXPECT_NE(log.find("pkalg rsa-sha2-512"), std::string::npos) << tail;
}

TEST_F(Pipeline, KeysThatCannotBeUsedEndTheSession) {
    trust_server();
    auto encrypted = server->generate_key("ed25519", 0, "right horse");
    auto small_rsa = server->generate_key("rsa", 1024);
    auto stranger = server->generate_key("ed25519");  // never authorized
    server->authorize(encrypted.public_line);
    server->authorize(small_rsa.public_line);
    const std::string kUnopened = "Could not open the SSH key. Check its format and passphrase.";
    struct Case {
        std::string text, passphrase, error;
        Steps steps;
    };
    const Steps passphrase{"verifying", "authenticating", "passphrase_required"};
    for (const auto& c : std::vector<Case>{
             {encrypted.private_text, "", kUnopened, passphrase},
             {encrypted.private_text, "wrong horse", kUnopened, passphrase},
             {"-----BEGIN OPENSSH PRIVATE KEY-----\nbroken\n", "", kUnopened, passphrase},
             {std::string("\xff\xfe\x00\x01raw", 7), "", "Unsupported SSH key format.", passphrase},
             {small_rsa.private_text,
              "",
              "Use a supported RSA key (2048-4096 bits) or an Ed25519 key.",
              {"verifying", "authenticating"}},
             {stranger.private_text,
              "",
              kAuthenticationRejected,
              {"verifying", "authenticating", "password_required"}},
         }) {
        auto outcome =
            run_pipeline(runtime, key_options(server->port(), known_hosts, c.text, c.passphrase));
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.steps, c.steps);
    }
}

struct BrokenServer {
    ScriptedPeer::Behaviour behaviour;
    const char* name;
};

class BrokenServers : public Pipeline, public ::testing::WithParamInterface<BrokenServer> {};

TEST_P(BrokenServers, EndWithNegotiationFailureWithinTheScaledLimit) {
    kestrovan::support::set_delay_scale_for_tests(0.01);  // the 140 s handshake limit -> 1.4 s
    ScriptedPeer peer(GetParam().behaviour);
    auto outcome = run_pipeline(runtime, password_options(peer.port(), known_hosts));
    EXPECT_EQ(outcome.error, "ssh-negotiation-failed");
    EXPECT_EQ(outcome.steps, (Steps{"verifying"}));
    EXPECT_EQ(peer.accepted(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, BrokenServers,
    ::testing::Values(BrokenServer{ScriptedPeer::Behaviour::silent, "silent"},
                      BrokenServer{ScriptedPeer::Behaviour::garbage_banner, "garbage"},
                      BrokenServer{ScriptedPeer::Behaviour::drop_after_banner, "dropped"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace pipeline_test
