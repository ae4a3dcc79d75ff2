// "wireguard_check" against wireguard-go in a network namespace made by the test: a peer
// that answers passes with growing counts; a silent UDP sink beside it ends unconnected.
#include <gtest/gtest.h>
#include <sodium.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <future>
#include <mutex>

#include "fixtures/secret_service_harness.hpp"
#include "kestrovan/support/unique_fd.hpp"
#include "kestrovan/support/uuid.hpp"
#include "peer_namespace.hpp"
#include "wireguard/check.hpp"

using namespace security_test;
namespace wireguard = kestrovan::wireguard;
using namespace std::chrono_literals;
using kestrovan_wireguard::testing_support::PeerNamespace;
using kestrovan_wireguard::testing_support::PeerOptions;

namespace {

// Runs the tunnel check over real sockets between two network namespaces, one for this side and
// one for the peer. Setup creates the namespaces, derives a key pair, starts the peer with the
// public half and only then builds the runtime, because its threads must belong to this side's
// namespace. A test writes a configuration that differs only in its endpoint, runs the check on
// that runtime, and compares the returned status with those sent on the way.
std::string base64(const std::uint8_t* bytes) {
    char out[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(out, sizeof out, bytes, 32, sodium_base64_VARIANT_ORIGINAL);
    return out;
}

class WireguardCheckPeer : public SecurityTest {
  protected:
    void SetUp() override {
        SecurityTest::SetUp();
        if (auto why = PeerNamespace::unavailable()) GTEST_SKIP() << "skipped: " << *why;
        // The tests compare elapsed time with limits in real seconds, so delays must not be
        // shortened here.
        support::set_delay_scale_for_tests(1.0);
        std::string why;
        if (!net_.create(why)) GTEST_SKIP() << "skipped: cannot create namespaces: " << why;
        kestrovan_wireguard::SecretKey secret;
        randombytes_buf(secret.data(), 32);
        kestrovan_wireguard::PublicKey ours{};
        // The peer is started with this public key, and the configuration carries the matching
        // private key; if the two did not belong together, no handshake could succeed.
        crypto_scalarmult_curve25519_base(ours.data(), secret.data());
        private_text_ = base64(secret.data());
        PeerOptions options;
        options.our_public = ours;
        ASSERT_TRUE(net_.start_peer(options, why)) << why;
        // The runtime's threads are born inside our namespace, so are the tunnel's sockets.
        ASSERT_TRUE(net_.inside_ours([&] { runtime_.emplace(2, 2); }));
        start();
        services_.security = [this] {
            // The deleter does nothing because the fixture keeps ownership through security_; the
            // shared pointer only lends it to the check.
            return std::shared_ptr<Security>(security_.get(), [](Security*) {});
        };
        services_.checks = std::make_shared<wireguard::Checks>();
        services_.window_open = [](const std::string&) { return true; };
        services_.runtime = &*runtime_;
    }
    void TearDown() override {
        // Teardown also runs after a skipped setup, when the runtime may never have been built.
        if (runtime_) runtime_->shutdown();
        SecurityTest::TearDown();
    }

    std::string config_text(const std::string& endpoint) {
        // The peer's key is read from the running peer, so this text can only be built after
        // start_peer has succeeded.
        return "[Interface]\nPrivateKey = " + private_text_ +
               "\nAddress = 10.200.2.1/32\n[Peer]\nPublicKey = " +
               base64(net_.peer_public().data()) +
               "\nAllowedIPs = 10.200.2.0/24\nEndpoint = " + endpoint + "\n";
    }

    // The final status; every message of the channel in `statuses`.
    dispatch::Reply check(const std::string& text, std::vector<nlohmann::ordered_json>& statuses) {
        // The sink is called from the runtime's threads, so appending is guarded; the caller reads
        // the list only after the final reply has arrived.
        std::mutex mutex;
        wireguard::ProgressSink sink = [&](const nlohmann::ordered_json& status) {
            std::lock_guard lock(mutex);
            statuses.push_back(status);
            return true;
        };
        std::promise<dispatch::Reply> done;
        runtime_->spawn([&]() -> asio::awaitable<void> {
            auto running = wireguard::wireguard_check(services_, "main", support::new_uuid_v4(),
                                                      std::nullopt, secret(text), sink);
            done.set_value(dispatch::code_only(co_await std::move(running)));
        });
        return done.get_future().get();
    }

    PeerNamespace net_;
    // Optional so that construction can wait until the namespace exists; a plain member would
    // start its threads in the namespace the test process began in.
    std::optional<support::Runtime> runtime_;
    std::string private_text_;
    wireguard::CheckServices services_;
};

TEST_F(WireguardCheckPeer, PeerThatAnswersPassesWithItsCounts) {
    std::vector<nlohmann::ordered_json> statuses;
    const auto started = std::chrono::steady_clock::now();
    auto result =
        check(config_text(std::string(PeerNamespace::peer_underlay) + ":51820"), statuses);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["connected"], true);
    EXPECT_EQ((*result)["finished"], true);
    EXPECT_GE((*result)["sent"].get<std::uint64_t>(), 148u);
    EXPECT_GE((*result)["received"].get<std::uint64_t>(), 92u);
    ASSERT_FALSE(statuses.empty());
    // The reply and the last message must agree, so a page that only listens to the channel learns
    // the same outcome.
    EXPECT_EQ(statuses.back(), *result);
    // Counts never shrink from one message to the next.
    for (std::size_t i = 1; i < statuses.size(); ++i) {
        EXPECT_GE(statuses[i]["sent"].get<std::uint64_t>(),
                  statuses[i - 1]["sent"].get<std::uint64_t>());
        EXPECT_GE(statuses[i]["received"].get<std::uint64_t>(),
                  statuses[i - 1]["received"].get<std::uint64_t>());
    }
    // A finished check must leave no entry behind in the shared registry.
    EXPECT_EQ(services_.checks->size(), 0u);
}

TEST_F(WireguardCheckPeer, SilentSinkBesideThePeerEndsUnconnected) {
    // A UDP socket in the peer's namespace that never answers.
    support::UniqueFd sink;
    // A socket stays in the namespace where it was created, so it keeps belonging to the peer
    // after this callable returns. Because the port is bound, datagrams are taken in silently; an
    // unbound port would answer with an ICMP error, which is a different case from silence.
    ASSERT_TRUE(net_.inside_peer([&] {
        sink.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(51999);
        ::inet_pton(AF_INET, PeerNamespace::peer_underlay, &address.sin_addr);
        ASSERT_EQ(::bind(sink.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }));
    std::vector<nlohmann::ordered_json> statuses;
    const auto started = std::chrono::steady_clock::now();
    auto result =
        check(config_text(std::string(PeerNamespace::peer_underlay) + ":51999"), statuses);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["connected"], false);
    EXPECT_EQ((*result)["finished"], true);
    EXPECT_EQ((*result)["received"], 0);
    // The lower limit shows that the check kept waiting for an answer, the upper one that it gives
    // up by itself.
    EXPECT_GE(took, 7s);
    EXPECT_LT(took, 12s);
    EXPECT_EQ(statuses.back(), *result);
}

}  // namespace
