// The per-window check table, and "wireguard_check" on a real vault against a silent UDP
// sink on loopback: its refusals, a peer that never answers, and every way a running check
// is cancelled.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <future>
#include <mutex>

#include "core/restarting.hpp"
#include "fixtures/secret_service_harness.hpp"
#include "kestrovan/support/unique_fd.hpp"
#include "kestrovan/support/uuid.hpp"
#include "wireguard/check.hpp"
#include "wireguard/profiles.hpp"

namespace wireguard_check_test {

using namespace security_test;
namespace wireguard = kestrovan::wireguard;
using namespace std::chrono_literals;

namespace {

// Every config that config_text builds here carries this key, so two checks of such configs always
// claim the same WireGuard identity. The tests on replaced and refused checks rest on that.
constexpr const char* kPrivate = "EO7V6pcL5yxGTNoEosLiQkgCKCD3bc22HQwUxmoB3Vs=";
constexpr const char* kPeer = "lbRphRBweLI4elJQ/oQlhfbF3vj2K7OVNP9ZnLEc3Ek=";

// The steps share one table and build on each other, so each expected size depends on all the
// steps before it. After the third start the table holds "c" for "main" and "b" for "terminal-b",
// which gives the 2 below.
TEST(WireguardChecks, TableKeepsOneCheckPerWindow) {
    wireguard::Checks checks;
    auto first = checks.start("main", "a");
    ASSERT_TRUE(first);
    auto other_window = checks.start("terminal-b", "b");
    ASSERT_TRUE(other_window);
    // A newer check in the window replaces and cancels the older one.
    auto second = checks.start("main", "c");
    ASSERT_TRUE(second);
    EXPECT_TRUE(first->is_cancelled());
    EXPECT_FALSE(other_window->is_cancelled());
    // The old check's release leaves the newer entry alone; a cancel of another id too.
    checks.release("main", "a");
    checks.cancel_window("main", "A");
    EXPECT_FALSE(second->is_cancelled());
    EXPECT_EQ(checks.size(), 2u);
    checks.cancel_window("main", "c");
    EXPECT_TRUE(second->is_cancelled());
    // The cancel only marks it: the check's own guard removes it.
    EXPECT_EQ(checks.size(), 2u);
    { wireguard::CheckGuard guard(checks, "main", "c"); }
    // The guard's destructor released "c", which leaves only "b" of the other window.
    EXPECT_EQ(checks.size(), 1u);

    // A cancel that comes before its check: the check never runs, the next one does.
    checks.cancel_window("main", "d");
    auto early = checks.start("main", "d");
    ASSERT_FALSE(early);
    // The early cancel is remembered until its check arrives, and the refusal has the same code as
    // a check cancelled while it runs, so a caller sees one outcome for both orders.
    EXPECT_EQ(early.error(), "wireguard-check-cancelled");
    EXPECT_TRUE(checks.start("main", "e"));

    // Without an id the cancel takes whatever check the window holds and also drops the entry at
    // once, unlike the cancel by id above. With "b" and "e" in the table, "e" alone remains.
    checks.cancel_window("terminal-b", std::nullopt);
    EXPECT_TRUE(other_window->is_cancelled());
    EXPECT_EQ(checks.size(), 1u);
    checks.cancel_all();
    // Here too the entry goes without a guard having run for "e".
    EXPECT_EQ(checks.size(), 0u);
}

// A window's check runs follow each other, so that two never hold the same identity.
TEST(WireguardChecks, RunsOfAWindowFollowEachOther) {
    wireguard::Checks checks;
    // Each run gets two signals: "previous", which fires when the run before it in the window has
    // ended, and "ended", which its own RunEnd fires. A cancelled state on "previous" means that
    // the run may go ahead.
    auto first = checks.begin_run("main");
    ASSERT_TRUE(first);
    // With no earlier run there is nothing to wait for, so the signal has already fired.
    EXPECT_TRUE(first->previous.is_cancelled());
    auto second = checks.begin_run("main");
    auto elsewhere = checks.begin_run("terminal-b");
    ASSERT_TRUE(second && elsewhere);
    EXPECT_FALSE(second->previous.is_cancelled());
    // The order holds within a window only: the open run of "main" does not hold up "terminal-b".
    EXPECT_TRUE(elsewhere->previous.is_cancelled());
    { wireguard::RunEnd end(first->ended); }
    // The end of the first run's RunEnd scope is what fires the signal the second run waits on.
    EXPECT_TRUE(second->previous.is_cancelled());
    { wireguard::RunEnd end(second->ended); }
    auto third = checks.begin_run("main");
    ASSERT_TRUE(third);
    // A run that begins after the last one ended does not wait either.
    EXPECT_TRUE(third->previous.is_cancelled());
}

// A UDP socket on loopback that takes datagrams and never answers.
class SilentSink {
  public:
    // The socket is bound but never read. Because the port is open, the sender gets no "port
    // unreachable" error and sees a peer that is merely silent.
    SilentSink() : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        // The port stays 0, so the kernel picks a free one at bind and getsockname reads it back.
        // No fixed port can then clash with another test or program.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    support::UniqueFd socket_;
    unsigned port_ = 0;
};

std::string config_text(const std::string& endpoint, const char* key = kPrivate) {
    return std::string("[Interface]\nPrivateKey = ") + key +
           "\nAddress = 10.0.0.2/32\n\n[Peer]\nPublicKey = " + kPeer +
           "\nAllowedIPs = 10.0.0.0/24\nEndpoint = " + endpoint + "\n";
}

// Records what a check reports and plays the page that receives it. The sink keeps a pointer to
// this object, so it must outlive the check it is given to.
struct Progress {
    std::mutex mutex;
    std::vector<nlohmann::ordered_json> statuses;
    // The sink returns this value to the check; false stands for a page that is gone. Set it
    // before the check starts.
    bool page_open = true;
    std::promise<void> first;
    bool seen_first = false;

    wireguard::ProgressSink sink() {
        return [this](const nlohmann::ordered_json& status) {
            // The sink is called from the runtime while the test may be reading the statuses on
            // its own thread.
            std::lock_guard lock(mutex);
            statuses.push_back(status);
            // A promise throws when it is set twice, so only the first status may fulfil it.
            if (!seen_first) {
                seen_first = true;
                first.set_value();
            }
            return page_open;
        };
    }
};

class WireguardCheckTest : public SecurityTest {
  protected:
    void SetUp() override {
        SecurityTest::SetUp();
        support::set_delay_scale_for_tests(1.0);
        // Locking cancels every check, as the application wires it.
        auto environment = this->environment();
        // The callback holds its own share of the table instead of the fixture's pointer, so the
        // table lives as long as the callback does.
        environment.stop_dependent_work = [checks = checks_] { checks->cancel_all(); };
        security_ = std::make_unique<Security>(std::move(environment));
        // The empty deleter makes this a pointer that owns nothing: security_ remains the only
        // owner, and a check that drops its copy destroys nothing.
        services_.security = [this] {
            return std::shared_ptr<Security>(security_.get(), [](Security*) {});
        };
        services_.checks = checks_;
        // The label "gone" always counts as a closed window, which lets a test ask for a check
        // from one without changing the fixture.
        services_.window_open = [this](const std::string& label) {
            return window_open_ && label != "gone";
        };
        services_.runtime = &runtime_;
    }
    void TearDown() override {
        // The flag is global and would otherwise reach the next test if one left it set.
        lifecycle::RESTARTING = false;
        // The runtime stops before the base class tears down, because its coroutines use the vault
        // and the services.
        runtime_.shutdown();
        SecurityTest::TearDown();
    }

    // Starts a check on the runtime and returns at once with a future for its answer, so that a
    // test can act while the check runs. Without a Progress, the sink just reports an open page.
    std::future<dispatch::Reply> check(const std::string& request_id,
                                       std::optional<std::string> profile, std::string text,
                                       Progress* progress = nullptr,
                                       const std::string& window = "main") {
        // The promise is shared because this function returns before the coroutine sets it.
        auto done = std::make_shared<std::promise<dispatch::Reply>>();
        auto answer = done->get_future();
        wireguard::ProgressSink sink =
            progress ? progress->sink() : [](const nlohmann::ordered_json&) { return true; };
        runtime_.spawn(
            [this, done, request_id, profile, text, sink, window]() -> asio::awaitable<void> {
                auto running = wireguard::wireguard_check(services_, window, request_id, profile,
                                                          secret(text), sink);
                // Drops the detail of a refusal and keeps its code, which is the form that outcome
                // compares.
                done->set_value(dispatch::code_only(co_await std::move(running)));
            });
        return answer;
    }
    // Turns both results into one string, the JSON of a success or the code of a refusal, so that
    // one comparison also shows what came instead. It blocks until the answer is there and uses up
    // the future, so call it once for each check.
    static std::string outcome(std::future<dispatch::Reply>& answer) {
        auto reply = answer.get();
        return reply ? reply->dump() : reply.error();
    }
    std::string run(const std::string& request_id, std::optional<std::string> profile,
                    std::string text) {
        auto answer = check(request_id, std::move(profile), std::move(text));
        return outcome(answer);
    }
    // Returns the new profile's id. A failed save marks the test as failed and gives an empty id,
    // without stopping the test.
    std::string save(const std::string& name, const std::string& text) {
        auto saved = wireguard::save(*security_, std::nullopt, name, std::nullopt, secret(text));
        EXPECT_TRUE(saved) << saved.error().error;
        return saved ? *saved : std::string();
    }
    // Waits for the answer. Every check answers by its own time-out, so what it answers, not
    // how soon, tells a cancelled check from one that ran its course, however slow the
    // machine.
    static void wait_answer(std::future<dispatch::Reply>& answer) {
        ASSERT_EQ(answer.wait_for(wireguard::kCheckTimeout + 5s), std::future_status::ready);
    }
    // Waits for the check's first progress message, so that it is surely running.
    static void wait_running(Progress& progress) {
        // A promise hands out its future only once, so this can be called just once for each
        // Progress.
        ASSERT_EQ(progress.first.get_future().wait_for(15s), std::future_status::ready);
    }

    support::Runtime runtime_{2, 2};
    std::shared_ptr<wireguard::Checks> checks_ = std::make_shared<wireguard::Checks>();
    wireguard::CheckServices services_;
    bool window_open_ = true;
    SilentSink sink_;
    const std::string id_ = support::new_uuid_v4();
};

// Besides the codes, this pins which refusal wins when several apply.
TEST_F(WireguardCheckTest, RefusalsBeforeAnythingRuns) {
    const std::string text = config_text(sink_.endpoint());
    const auto profile = save("Office", text);
    EXPECT_EQ(run("abc", std::nullopt, text), "wireguard-check-unavailable");
    // A saved profile and pasted text exclude each other, even when the text is the profile's own.
    EXPECT_EQ(run(id_, profile, text), "wireguard-invalid-config");
    EXPECT_EQ(run(id_, support::new_uuid_v4(), ""), "wireguard-missing");
    EXPECT_EQ(run(id_, std::nullopt, text + "PostUp = echo\n"), "wireguard-unsupported-config");
    EXPECT_EQ(run(id_, std::nullopt, "[Interface]\n"), "wireguard-invalid-key");
    {
        auto answer = check(id_, std::nullopt, text, nullptr, "gone");
        EXPECT_EQ(outcome(answer), "wireguard-check-cancelled");
    }
    lifecycle::RESTARTING = true;
    EXPECT_EQ(run(id_, std::nullopt, text), "update-busy");
    lifecycle::RESTARTING = false;

    protect(*security_, "correct horse");
    ASSERT_TRUE(security::security_lock(*security_));
    // A malformed id is refused before the vault is looked at, so the locked vault does not change
    // this answer.
    EXPECT_EQ(run("abc", std::nullopt, text), "wireguard-check-unavailable");
    EXPECT_EQ(run(id_, std::nullopt, text), "vault-locked");
    // None of the refused checks may leave an entry behind.
    EXPECT_EQ(checks_->size(), 0u);
}

// Pasted text the parser refuses names its first fault beside the code; the other
// refusals are the code alone.
TEST_F(WireguardCheckTest, RefusedTextNamesItsFirstFault) {
    const std::string text = config_text(sink_.endpoint());
    const auto profile = save("Office", text);
    // Calls the command directly, since the fixture's check would strip the detail. The locals are
    // captured by reference, which works because get() waits here for the answer.
    const auto refusal = [&](std::optional<std::string> profile_id, const std::string& config) {
        std::promise<dispatch::DetailedReply> done;
        runtime_.spawn([&]() -> asio::awaitable<void> {
            done.set_value(co_await wireguard::wireguard_check(
                services_, "main", id_, profile_id, secret(config),
                [](const nlohmann::ordered_json&) { return true; }));
        });
        auto reply = done.get_future().get();
        EXPECT_FALSE(reply);
        // If the check is unexpectedly accepted, this placeholder makes the comparisons below fail
        // too.
        return reply ? dispatch::Refusal("<ok>") : reply.error();
    };
    auto unsupported = refusal(std::nullopt, text + "PostUp = echo\n");
    EXPECT_EQ(unsupported.error, "wireguard-unsupported-config");
    EXPECT_EQ(unsupported.detail.dump(), R"({"reason":"unknown-key","line":9})");
    auto no_port = refusal(std::nullopt, "[Interface]\nAddress = 10.0.0.2\n");
    EXPECT_EQ(no_port.error, "wireguard-invalid-config");
    EXPECT_EQ(no_port.detail.dump(), R"({"reason":"bad-network","line":2})");
    auto with_profile = refusal(profile, text);
    EXPECT_EQ(with_profile.error, "wireguard-invalid-config");
    EXPECT_TRUE(with_profile.detail.is_null());
}

TEST_F(WireguardCheckTest, SilentPeerEndsUnconnectedAfterTheLimit) {
    Progress progress;
    const auto started = std::chrono::steady_clock::now();
    auto answer = check(id_, std::nullopt, config_text(sink_.endpoint()), &progress);
    auto result = answer.get();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["connected"], false);
    EXPECT_EQ((*result)["finished"], true);
    // A WireGuard handshake initiation is 148 bytes, so this shows that at least one really left.
    EXPECT_GE((*result)["sent"].get<std::uint64_t>(), 148u);
    EXPECT_EQ((*result)["received"], 0);
    // The lower bound shows that the check waited for its limit instead of giving up early; the
    // upper one leaves room for a slow machine.
    EXPECT_GE(took, 7s);
    EXPECT_LT(took, 12s);
    std::lock_guard lock(progress.mutex);
    // At least one interim status and the final one, so that the loop below has something to look
    // at.
    ASSERT_GE(progress.statuses.size(), 2u);
    // The last progress message and the reply carry the same status, so the page and the caller
    // cannot disagree.
    EXPECT_EQ(progress.statuses.back(), *result);
    for (std::size_t i = 0; i + 1 < progress.statuses.size(); ++i) {
        EXPECT_EQ(progress.statuses[i]["connected"], false);
        EXPECT_EQ(progress.statuses[i]["finished"], false);
    }
    EXPECT_EQ(checks_->size(), 0u);
}

TEST_F(WireguardCheckTest, EveryWayOfCancellingARunningCheck) {
    const std::string text = config_text(sink_.endpoint());
    struct Case {
        const char* name;
        std::function<void(const std::string& request_id)> cancel;
        const char* expected;
    };
    // Only the second case fills this, and the loop empties it again, so the other cases skip the
    // steps that depend on it.
    std::optional<std::future<dispatch::Reply>> replacement;
    Progress replacing;
    // The locked vault has to come last: the loop never unlocks it, and a later check would be
    // refused with "vault-locked" instead of running.
    const Case cases[] = {
        {"cancel command",
         [&](const std::string& request_id) {
             // Another id and an upper-case spelling do nothing.
             wireguard::wireguard_check_cancel(*checks_, "main", support::new_uuid_v4());
             std::string upper = request_id;
             for (auto& c : upper) c = static_cast<char>(std::toupper(c));
             wireguard::wireguard_check_cancel(*checks_, "main", upper);
             wireguard::wireguard_check_cancel(*checks_, "main", "not-a-uuid");
             wireguard::wireguard_check_cancel(*checks_, "main", request_id);
         },
         "wireguard-check-cancelled"},
        {"second check in the window",
         [&](const std::string&) {
             // A check refused before it starts leaves the running one alone.
             auto refused = check(support::new_uuid_v4(), std::nullopt, "[Interface]\n");
             EXPECT_EQ(outcome(refused), "wireguard-invalid-key");
             // The same identity: it starts once the first check let go of its tunnel.
             replacement = check(support::new_uuid_v4(), std::nullopt, text, &replacing);
         },
         "wireguard-check-cancelled"},
        {"window closed", [&](const std::string&) { checks_->cancel_window("main", std::nullopt); },
         "wireguard-check-cancelled"},
        {"vault locked",
         [&](const std::string&) { ASSERT_TRUE(security::security_lock(*security_)); },
         "wireguard-check-cancelled"},
    };
    protect(*security_, "correct horse");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Progress progress;
        const std::string request_id = support::new_uuid_v4();
        auto answer = check(request_id, std::nullopt, text, &progress);
        // Without this wait the cancel could come before the check is registered, and the case
        // would test the early cancel instead of a running check.
        wait_running(progress);
        c.cancel(request_id);
        wait_answer(answer);
        EXPECT_EQ(outcome(answer), c.expected);
        // The replacement runs once the first let go of its tunnel of the same identity.
        if (replacement) wait_running(replacing);
        // Ends the replacement in the second case. In the others, the check has already answered.
        checks_->cancel_all();
        if (replacement) {
            // It replaced the first, so it was registered and cancel_all reached it.
            wait_answer(*replacement);
            EXPECT_EQ(outcome(*replacement), "wireguard-check-cancelled");
            replacement.reset();
        }
        EXPECT_EQ(checks_->size(), 0u);
    }
}

TEST_F(WireguardCheckTest, PageGoneDuringProgressStopsTheCheck) {
    Progress progress;
    // The very first status is then answered with false, which the check takes as its order to
    // stop.
    progress.page_open = false;
    auto answer = check(id_, std::nullopt, config_text(sink_.endpoint()), &progress);
    wait_answer(answer);
    // A lost page gives a different code from a cancel, and a check that ran its full course would
    // have given a status instead.
    EXPECT_EQ(outcome(answer), "wireguard-check-unavailable");
    EXPECT_EQ(checks_->size(), 0u);
}

// The three checks use three windows, because a second one in the same window would replace the
// first instead of meeting its tunnel.
TEST_F(WireguardCheckTest, TextOfASavedProfileUsesItsTunnelAndAnotherIdentityIsRefused) {
    const std::string text = config_text(sink_.endpoint());
    const auto profile = save("Office", text);
    Progress by_id;
    auto saved = check(id_, profile, "", &by_id);
    wait_running(by_id);
    // Same text in another window: the same tunnel key, so no identity conflict.
    Progress same;
    auto pasted = check(support::new_uuid_v4(), std::nullopt, text, &same, "terminal-b");
    wait_running(same);
    // Only the private key in common with the running tunnel: refused.
    SilentSink other;
    // The second sink has its own port, so the endpoint differs while the private key stays the
    // same. That makes it another tunnel with an identity already in use.
    auto twin = check(support::new_uuid_v4(), std::nullopt, config_text(other.endpoint()), nullptr,
                      "terminal-c");
    EXPECT_EQ(outcome(twin), "wireguard-check-unavailable");
    checks_->cancel_all();
    // Both end as cancelled, so they were still running and the refused twin did not disturb them.
    EXPECT_EQ(outcome(saved), "wireguard-check-cancelled");
    EXPECT_EQ(outcome(pasted), "wireguard-check-cancelled");
}

}  // namespace

}  // namespace wireguard_check_test
