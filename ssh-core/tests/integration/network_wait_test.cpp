// The wait for network access against real unreachable routes: the connection runs in a
// network namespace made by the test, where the kernel itself refuses the route.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kestrovan/ssh/network.hpp"
#include "kestrovan/ssh/testing/process.hpp"
#include "kestrovan/support/delays.hpp"
#include "kestrovan/support/host_lookup.hpp"
#include "kestrovan/support/testing/held_name_server.hpp"
#include "session_harness.hpp"

namespace network_wait_test {

using namespace kestrovan_ssh;
using namespace kestrovan_ssh::testing;
using kestrovan::support::Runtime;
using kestrovan::support::testing::HeldNameServer;
namespace fs = std::filesystem;

namespace {

using Steps = std::vector<std::string>;

// What the scripted user does at each "network_waiting", in turn; past the end of the
// list the window is closed.
enum class AtWaiting { Retry, RestoreRouteThenRetry, CloseWindow, TypeKeys };

struct Script {
    std::vector<AtWaiting> at_waiting;
    bool retry_during_grace = false;  // a too-early retry, sent on "network_access"
};

struct Observed {
    Steps steps;
    std::vector<std::string> json;
    std::string error;
};

// The namespace's file under /run/netns, open only while a thread enters it.
struct NamespaceFile {
    explicit NamespaceFile(const std::string& path)
        : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~NamespaceFile() {
        if (fd >= 0) ::close(fd);
    }
    NamespaceFile(const NamespaceFile&) = delete;
    NamespaceFile& operator=(const NamespaceFile&) = delete;
    int fd;
};

bool same_namespace(const std::string& netns_path) {
    struct stat wanted {};
    struct stat current {};
    return ::stat(netns_path.c_str(), &wanted) == 0 &&
           ::stat("/proc/thread-self/ns/net", &current) == 0 && wanted.st_dev == current.st_dev &&
           wanted.st_ino == current.st_ino;
}

class NetworkWait : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
        if (run_command({"ip", "netns", "list"}).status != 0)
            GTEST_SKIP() << "`ip netns` is not available";
        name = "kv-nw-" + std::to_string(::getpid());
        (void)run_command({"ip", "netns", "del", name});  // left over by a killed run
        auto added = run_command({"ip", "netns", "add", name});
        ASSERT_EQ(added.status, 0) << added.output;
        created = true;
        ip({"link", "set", "lo", "up"});
        known_hosts = fs::temp_directory_path() / name / "missing" / "known-hosts.json";
        kestrovan::support::set_delay_scale_for_tests(0.003);
    }
    void TearDown() override {
        kestrovan::support::set_delay_scale_for_tests(1.0);
        if (created) (void)run_command({"ip", "netns", "del", name});
    }

    // `ip` inside the test's namespace.
    void ip(std::vector<std::string> args) {
        args.insert(args.begin(), {"ip", "-n", name});
        auto done = run_command(args);
        ASSERT_EQ(done.status, 0) << done.output;
    }

    ConnectOptions options_for(const std::string& host, bool reconnecting = false) {
        auto options = password_options(2222, known_hosts);
        options.host = host;
        options.reconnecting = reconnecting;
        return options;
    }

    // Runs the pipeline on a runtime made by a thread that has entered the namespace: the
    // runtime's workers inherit it, so every socket of the attempt is created inside.
    Observed connect_inside(ConnectOptions options, Script script) {
        Observed result;
        inside([&] {
            Runtime runtime{2};
            result = drive(runtime, std::move(options), std::move(script));
        });
        return result;
    }

    // Runs `work` on a thread that has entered the namespace.
    void inside(const std::function<void()>& work) {
        std::string refused;
        std::thread thread([&] {
            const std::string path = "/run/netns/" + name;
            NamespaceFile file(path);
            bool entered = file.fd >= 0 && ::setns(file.fd, CLONE_NEWNET) == 0;
            // Never attempt anything from the host's own network.
            if (!entered || !same_namespace(path)) {
                refused = "could not enter " + path;
                return;
            }
            work();
        });
        thread.join();
        if (!refused.empty()) ADD_FAILURE() << refused;
    }

    Observed drive(Runtime& runtime, ConnectOptions options, Script script) {
        auto queues = std::make_shared<SessionQueues>(make_session_queues(runtime.executor()));
        auto run = std::make_shared<Observed>();
        std::promise<void> collected;
        std::promise<void> finished;
        auto user = [this, queues, run, script]() -> asio::awaitable<void> {
            std::size_t waits = 0;
            for (;;) {
                std::optional<Event> e = co_await queues->registry.events.receive();
                if (!e) break;
                run->steps.push_back(step_name(*e));
                run->json.push_back(to_json(*e).value());
                auto& control = queues->registry.control;
                if (run->steps.back() == "network_access" && script.retry_during_grace)
                    (void)control.try_send(control::RetryNetwork{});
                if (!std::holds_alternative<event::NetworkWaiting>(*e)) continue;
                auto action = waits < script.at_waiting.size() ? script.at_waiting[waits]
                                                               : AtWaiting::CloseWindow;
                ++waits;
                switch (action) {
                    case AtWaiting::Retry:
                        (void)control.try_send(control::RetryNetwork{});
                        break;
                    case AtWaiting::RestoreRouteThenRetry:
                        ip({"route", "del", "unreachable", "10.201.9.0/24"});
                        ip({"address", "add", "10.201.9.1/32", "dev", "lo"});
                        (void)control.try_send(control::RetryNetwork{});
                        break;
                    case AtWaiting::CloseWindow:
                        control.reset();
                        break;
                    case AtWaiting::TypeKeys:
                        (void)control.try_send(control::Input{{'l', 's', '\r'}});
                        (void)control.try_send(control::Resize{120, 40});
                        break;
                }
            }
        };
        auto pipeline = [queues,
                         run](std::shared_ptr<ConnectOptions> options) -> asio::awaitable<void> {
            {
                auto result = co_await connect_authenticated(*options, queues->session);
                run->error = result ? std::string() : result.error();
            }
            queues->session.events.reset();
        };
        asio::co_spawn(runtime.executor(), user(), settle(collected, [queues] {
                           (void)queues->registry.events.close();
                           queues->registry.control.reset();
                           queues->registry.trust.reset();
                       }));
        asio::co_spawn(asio::make_strand(runtime.executor()),
                       pipeline(std::make_shared<ConnectOptions>(std::move(options))),
                       settle(finished, [queues] { queues->session.events.reset(); }));
        finished.get_future().get();
        collected.get_future().get();
        return std::move(*run);
    }

    std::string name;
    bool created = false;
    fs::path known_hosts;
};

std::string waiting_json(const std::string& code) {
    return "{\"type\":\"network_waiting\",\"message\":\"" + code + "\"}";
}

struct Route {
    const char* label;
    std::vector<std::string> route;  // added in the namespace; empty: no route at all
    const char* host;
    int os_error;
    const char* code;
};

// The kernel's answer for each kind of missing route, and the code it becomes.
const Route kRoutes[] = {
    {"no route", {}, "10.201.7.1", ENETUNREACH, "ssh-network-unreachable"},
    {"unreachable route",
     {"route", "add", "unreachable", "10.201.9.0/24"},
     "10.201.9.1",
     EHOSTUNREACH,
     "ssh-network-unreachable"},
    {"prohibited route",
     {"route", "add", "prohibit", "10.201.8.0/24"},
     "10.201.8.1",
     EACCES,
     "ssh-network-permission"},
};

TEST_F(NetworkWait, EachRouteWaitsThenChecksAgainOnRetry) {
    for (const auto& route : kRoutes) {
        SCOPED_TRACE(route.label);
        if (!route.route.empty()) ip(route.route);
        auto outcome = connect_inside(options_for(route.host), Script{{AtWaiting::Retry}});
        EXPECT_EQ(outcome.error, "The window was closed.");
        ASSERT_EQ(outcome.steps,
                  (Steps{"network_access", "diagnostic", "network_waiting", "network_checking",
                         "network_access", "diagnostic", "network_waiting"}));
        const std::string os_error = "(os error " + std::to_string(route.os_error) + ")";
        EXPECT_NE(outcome.json[1].find(os_error), std::string::npos) << outcome.json[1];
        EXPECT_EQ(outcome.json[2], waiting_json(route.code));
        EXPECT_NE(outcome.json[5].find(os_error), std::string::npos) << outcome.json[5];
        EXPECT_EQ(outcome.json[6], waiting_json(route.code));
    }
}

// An address on a link where no neighbour answers: each attempt is refused as unreachable
// only once the link's address resolution gives up, some 1.1 s later. A grace period of 6 s
// with 0.2 s between attempts then ends inside its fifth attempt and cuts it short. That cut
// is no answer of the network's: the grace period still ends with the route's error.
TEST_F(NetworkWait, AGracePeriodThatEndsInsideAnAttemptKeepsTheRoutesError) {
    // Attempts of 2.4 s, well above the answer's delay even on a busy machine.
    kestrovan::support::set_delay_scale_for_tests(0.2);
    ip({"link", "add", "kv-near", "type", "veth", "peer", "name", "kv-far"});
    ip({"link", "set", "kv-near", "up"});
    ip({"link", "set", "kv-far", "up"});
    ip({"address", "add", "10.201.14.1/24", "dev", "kv-near"});
    ip({"ntable", "change", "name", "arp_cache", "dev", "kv-near", "retrans", "340", "mcast_probes",
        "3"});
    auto outcome = connect_inside(options_for("10.201.14.2"), Script{});
    EXPECT_EQ(outcome.error, "The window was closed.");
    ASSERT_EQ(outcome.steps, (Steps{"network_access", "diagnostic", "network_waiting"}));
    EXPECT_NE(outcome.json[1].find("(os error 113)"), std::string::npos) << outcome.json[1];
    EXPECT_EQ(outcome.json[2], waiting_json("ssh-network-unreachable"));
}

TEST_F(NetworkWait, RetryAfterTheRouteIsBackMakesAFreshAttempt) {
    // The user restores the route (two runs of `ip`) while the wait runs: a wait of half a
    // minute, as a busy machine may take seconds to start them.
    kestrovan::support::set_delay_scale_for_tests(0.05);
    ip({"route", "add", "unreachable", "10.201.9.0/24"});
    auto outcome =
        connect_inside(options_for("10.201.9.1"), Script{{AtWaiting::RestoreRouteThenRetry}});
    // Nothing listens on the restored address: the new attempt reaches it and is refused.
    EXPECT_EQ(outcome.error, "ssh-network-refused");
    EXPECT_EQ(outcome.steps, (Steps{"network_access", "diagnostic", "network_waiting",
                                    "network_checking", "diagnostic"}));
}

TEST_F(NetworkWait, KeysTypedWhileWaitingAreDiscardedUntilTheWaitExpires) {
    ip({"route", "add", "unreachable", "10.201.9.0/24"});
    auto outcome = connect_inside(options_for("10.201.9.1"), Script{{AtWaiting::TypeKeys}});
    EXPECT_EQ(outcome.error, "ssh-network-wait-expired");
    EXPECT_EQ(outcome.steps, (Steps{"network_access", "diagnostic", "network_waiting"}));
}

TEST_F(NetworkWait, RetryBeforeTheWaitIsDiscarded) {
    // A long grace period, so the early retry surely lands in it.
    kestrovan::support::set_delay_scale_for_tests(0.05);
    ip({"route", "add", "unreachable", "10.201.9.0/24"});
    Script script{{AtWaiting::CloseWindow}, true};
    auto outcome = connect_inside(options_for("10.201.9.1"), script);
    EXPECT_EQ(outcome.error, "The window was closed.");
    EXPECT_EQ(outcome.steps, (Steps{"network_access", "diagnostic", "network_waiting"}));
}

TEST_F(NetworkWait, ReconnectionFailsAtOnceWithoutWaiting) {
    ip({"route", "add", "unreachable", "10.201.9.0/24"});
    auto outcome = connect_inside(options_for("10.201.9.1", true), Script{});
    EXPECT_EQ(outcome.error, "ssh-network-unreachable");
    ASSERT_EQ(outcome.steps, Steps{"diagnostic"});
    EXPECT_NE(outcome.json[0].find("(os error 113)"), std::string::npos) << outcome.json[0];
}

// The system's IPv4 name servers.
std::vector<std::string> name_servers() {
    std::ifstream in("/etc/resolv.conf");
    std::vector<std::string> out;
    std::string word, address;
    while (in >> word) {
        if (word != "nameserver" || !(in >> address)) continue;
        in_addr parsed{};
        if (::inet_pton(AF_INET, address.c_str(), &parsed) == 1) out.push_back(address);
    }
    return out;
}

// A host name whose name server never answers: closing the session ends its connect at
// once, and another session's lookup meanwhile does not wait behind it.
TEST_F(NetworkWait, ASlowLookupIsCancellableAndHoldsUpNoOtherLookup) {
    const auto servers = name_servers();
    if (servers.empty()) GTEST_SKIP() << "skipped: no IPv4 name server configured";
    kestrovan::support::set_delay_scale_for_tests(1.0);
    // An address of its own, so that IPv4 counts as configured in the namespace.
    ip({"address", "add", "10.201.10.1/32", "dev", "lo"});
    for (const auto& server : servers) {
        if (server.rfind("127.", 0) != 0) ip({"address", "add", server + "/32", "dev", "lo"});
    }
    // Long enough that nothing here ends by the resolver giving up.
    ::setenv("RES_OPTIONS", "timeout:30 attempts:2", 1);
    using namespace asio::experimental::awaitable_operators;
    inside([&] {
        // They outlive the runtime, whose shutdown waits for the lookup they hold.
        std::vector<std::unique_ptr<HeldNameServer>> silent;
        for (const auto& server : servers) {
            silent.push_back(std::make_unique<HeldNameServer>(server));
            ASSERT_TRUE(silent.back()->bound()) << "could not bind a name server's port";
        }
        int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
        const std::uint16_t port = ntohs(at.sin_port);

        // Outlive the connects, which keep references to them.
        const std::string slow_host = "slow-host.kestrovan-test.invalid";
        const std::string fast_host = "localhost";
        Runtime runtime{2};
        auto slow_queues = make_session_queues(runtime.executor());
        auto fast_queues = make_session_queues(runtime.executor());
        // On strands, as the application runs sessions.
        auto slow = asio::co_spawn(
            asio::make_strand(runtime.executor()),
            [&]() -> asio::awaitable<std::string> {
                auto cancelled = slow_queues.session.cancel.wait();
                auto connecting = network::connect(slow_host, 22, false, slow_queues.session);
                auto first = co_await (std::move(cancelled) || std::move(connecting));
                if (first.index() == 0) co_return "cancelled";
                auto& connected = std::get<1>(first);
                co_return connected ? std::string("connected") : connected.error();
            },
            asio::use_future);

        // The lookup has reached the name server.
        std::vector<pollfd> waiting;
        for (const auto& server : silent) waiting.push_back({server->fd(), POLLIN, 0});
        ASSERT_GT(::poll(waiting.data(), waiting.size(), 60000), 0) << "no query was sent";

        auto fast = asio::co_spawn(
            asio::make_strand(runtime.executor()),
            [&]() -> asio::awaitable<std::string> {
                auto connected =
                    co_await network::connect(fast_host, port, false, fast_queues.session);
                co_return connected ? std::string("connected") : connected.error();
            },
            asio::use_future);
        ASSERT_EQ(fast.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "a lookup waited behind another one";
        EXPECT_EQ(fast.get(), "connected");
        EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "the slow lookup ended before it was cancelled";

        slow_queues.registry.cancel.cancel();
        const bool ended = slow.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        // The held lookup ends now, so the runtime's shutdown need not wait out the resolver.
        for (const auto& server : silent) server->answer();
        ::close(listener);
        EXPECT_TRUE(ended) << "the connect waited for the resolver after it was cancelled";
        EXPECT_EQ(slow.get(), "cancelled");
    });
    ::unsetenv("RES_OPTIONS");
}

// Makes /etc/hosts read `lines` for this thread and the threads it starts, in a mount
// namespace of their own; false when that is not possible here.
bool hosts_file_for_this_thread(const fs::path& file, const std::string& lines) {
    std::ofstream(file) << lines;
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
}

// A host name whose first address drops every SYN and whose second answers: the second gets
// its turn after a short head start instead of after the whole attempt's limit, and the
// connection reaches it.
TEST_F(NetworkWait, AFirstAddressThatDropsPacketsLeavesTheAttemptToTheNext) {
    // The product's own head start and limit: the dead address alone takes the 12 seconds.
    kestrovan::support::set_delay_scale_for_tests(1.0);
    const std::string dead = "10.201.12.1";
    const std::string live = "10.201.12.2";
    ip({"address", "add", dead + "/32", "dev", "lo"});
    ip({"address", "add", live + "/32", "dev", "lo"});
    for (std::vector<std::string> rule :
         {std::vector<std::string>{"add", "table", "ip", "kv"},
          {"add", "chain", "ip", "kv", "in", "{ type filter hook input priority 0 ; }"},
          {"add", "rule", "ip", "kv", "in", "ip", "daddr", dead, "tcp", "flags", "syn", "drop"}}) {
        rule.insert(rule.begin(), {"ip", "netns", "exec", name, "nft"});
        auto done = run_command(rule);
        ASSERT_EQ(done.status, 0) << done.output;
    }
    const fs::path folder = fs::temp_directory_path() / name;
    fs::create_directories(folder);
    const std::string host = "two-addresses.kestrovan-test";
    inside([&] {
        ASSERT_TRUE(hosts_file_for_this_thread(folder / "hosts",
                                               dead + " " + host + "\n" + live + " " + host + "\n"))
            << "could not give the test its own hosts file";
        int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        ASSERT_EQ(::inet_pton(AF_INET, live.c_str(), &at.sin_addr), 1);
        socklen_t length = sizeof at;
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
        const std::uint16_t port = ntohs(at.sin_port);

        Runtime runtime{2};
        auto order = asio::co_spawn(
            runtime.executor(),
            [&]() -> asio::awaitable<std::vector<std::string>> {
                auto found = co_await kestrovan::support::look_up_host(host);
                std::vector<std::string> out;
                if (found)
                    for (const auto& address : *found) out.push_back(address.to_string());
                co_return out;
            },
            asio::use_future);
        ASSERT_EQ(order.get(), (std::vector<std::string>{dead, live}))
            << "the resolver does not list the dead address first";

        auto queues = make_session_queues(runtime.executor());
        auto connecting = asio::co_spawn(
            asio::make_strand(runtime.executor()),
            [&]() -> asio::awaitable<std::string> {
                auto connected = co_await network::connect(host, port, false, queues.session);
                co_return connected ? std::string("connected") : connected.error();
            },
            asio::use_future);
        // A bound that only catches a hang: the attempt's own limit ends it within 12 seconds.
        ASSERT_EQ(connecting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(connecting.get(), "connected");
        pollfd waiting{listener, POLLIN, 0};
        EXPECT_EQ(::poll(&waiting, 1, 10000), 1) << "the connection did not reach the live address";
        ::close(listener);
    });
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace

}  // namespace network_wait_test
