// The wait for network access against real unreachable routes: the connection runs in a
// network namespace made by the test, where the kernel itself refuses the route.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "kestrovan/ssh/testing/process.hpp"
#include "kestrovan/support/delays.hpp"
#include "session_harness.hpp"

using namespace kestrovan_ssh;
using namespace kestrovan_ssh::testing;
using kestrovan::support::Runtime;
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
        std::string refused;
        std::thread inside([&] {
            const std::string path = "/run/netns/" + name;
            NamespaceFile file(path);
            bool entered = file.fd >= 0 && ::setns(file.fd, CLONE_NEWNET) == 0;
            // Never attempt anything from the host's own network.
            if (!entered || !same_namespace(path)) {
                refused = "could not enter " + path;
                return;
            }
            Runtime runtime{2};
            result = drive(runtime, std::move(options), std::move(script));
        });
        inside.join();
        if (!refused.empty()) ADD_FAILURE() << refused;
        return result;
    }

    Observed drive(Runtime& runtime, ConnectOptions options, Script script) {
        auto queues = std::make_shared<SessionQueues>(make_session_queues(runtime.executor()));
        auto run = std::make_shared<Observed>();
        std::promise<void> collected;
        std::promise<void> finished;
        auto user = [this, queues, run, script, &collected]() -> asio::awaitable<void> {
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
            collected.set_value();
        };
        auto pipeline = [queues, run, &finished](
                            std::shared_ptr<ConnectOptions> options) -> asio::awaitable<void> {
            {
                auto result = co_await connect_authenticated(*options, queues->session);
                run->error = result ? std::string() : result.error();
            }
            queues->session.events.reset();
            finished.set_value();
        };
        asio::co_spawn(runtime.executor(), user(), asio::detached);
        asio::co_spawn(runtime.executor(),
                       pipeline(std::make_shared<ConnectOptions>(std::move(options))),
                       asio::detached);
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

TEST_F(NetworkWait, RetryAfterTheRouteIsBackMakesAFreshAttempt) {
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

}  // namespace
