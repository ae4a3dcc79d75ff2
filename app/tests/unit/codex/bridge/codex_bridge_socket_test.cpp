// The bridge socket: its folder, its limits and its answers, over real Unix sockets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "codex/agent/configure.hpp"
#include "codex/agent/files.hpp"
#include "codex/bridge/folder.hpp"
#include "codex/bridge/integration.hpp"
#include "codex/bridge/line_reader.hpp"
#include "codex/bridge/protocol.hpp"
#include "codex/bridge/socket.hpp"
#include "codex/bridge/unix_socket.hpp"
#include "codex/codex.hpp"
#include "codex/shares/sharing.hpp"
#include "fixtures/accept_interceptor.hpp"
#include "fixtures/vault_security.hpp"
#include "kestrovan/support/runtime.hpp"
#include "kestrovan/support/uuid.hpp"
#include "sessions/registry.hpp"

namespace codex_bridge_socket_test {

using namespace kestrovan;
using namespace kestrovan::codex;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

fs::path fresh_folder() {
    auto folder = fs::temp_directory_path() / ("bridge-" + support::new_uuid_v4().substr(0, 8));
    fs::create_directory(folder);
    return folder;
}

// A home in `base` with an agent home and a runtime folder of its own.
Places with_runtime_folder(const fs::path& base) {
    fs::create_directories(base / ".codex");
    fs::path run = base / "run";
    fs::create_directory(run);
    ::chmod(run.c_str(), 0700);
    return Places{base, base / "data", base / ".codex", run};
}

// Sends `request` on a new connection and reads until the application closes it.
std::string round_trip(const std::string& path, const std::string& request) {
    auto fd = connect_unix(path);
    EXPECT_TRUE(fd);
    write_all(fd.get(), request);
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) reply.append(buffer, n);
    return reply;
}

std::optional<std::string> echo(const std::string& line) {
    return line;
}

// Reads the reply line on a connection that has sent its request; nothing when none comes
// within 10 s.
std::optional<std::string> reply_on(int fd) {
    set_timeouts(fd, std::chrono::seconds(10), std::chrono::seconds(5));
    LineReader reader(fd, kLineLimit);
    return reader.next();
}

// Sends `line` on a new connection; its reply line.
std::optional<std::string> ask(const std::string& path, const std::string& line) {
    auto fd = connect_unix(path);
    // A connection closed at once is no reason to end the test with SIGPIPE.
    if (!fd || ::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) !=
                   static_cast<ssize_t>(line.size()))
        return std::nullopt;
    return reply_on(fd.get());
}

// A bridge socket in a folder of its own, started by the test; gone with the value.
struct Served {
    fs::path folder = fresh_folder();
    std::string path = (folder / "mcp.sock").string();
    std::unique_ptr<BridgeSocket> socket;

    Served() {
        if (auto opened = BridgeSocket::open(path)) socket = std::move(*opened);
    }
    ~Served() {
        socket.reset();
        fs::remove_all(folder);
    }
};

// Whether the application has closed the connection (nothing to read, end of stream).
bool closed_by_peer(int fd) {
    char byte;
    ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// A child process with every accept4 passing `rule`: `setup` runs there first and answers
// its first word; afterwards each letter the test sends is answered by `respond`, until
// "e" ends the child. Descriptors can run out and accept can fail there without touching
// the test's own process.
class InterceptedChild {
  public:
    using Setup = std::function<std::string(fixtures::AcceptInterceptor&)>;
    using Respond = std::function<std::string(char)>;

    InterceptedChild(fixtures::AcceptInterceptor::Rule rule, Setup setup, Respond respond) {
        if (::pipe2(to_parent_, O_CLOEXEC) != 0 || ::pipe2(to_child_, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) ::_exit(run(std::move(rule), std::move(setup), std::move(respond)));
        ::close(to_parent_[1]);
        ::close(to_child_[0]);
    }
    ~InterceptedChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The word of `setup`, or "(no answer)" when the child is gone.
    std::string ready() { return next(); }
    std::string ask(char letter) {
        (void)::write(to_child_[1], &letter, 1);
        return next();
    }
    // Ends the child; its exit status.
    int finish() {
        char stop = 'e';
        (void)::write(to_child_[1], &stop, 1);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    static constexpr std::size_t kWord = 256;

    std::string next() {
        char word[kWord] = {};
        std::size_t got = 0;
        while (got < kWord) {
            ssize_t n = ::read(to_parent_[0], word + got, kWord - got);
            if (n <= 0) return "(no answer)";
            got += static_cast<std::size_t>(n);
        }
        return std::string(word);
    }
    int run(fixtures::AcceptInterceptor::Rule rule, Setup setup, Respond respond) {
        ::close(to_parent_[0]);
        ::close(to_child_[1]);
        auto say = [this](const std::string& text) {
            char word[kWord] = {};
            text.copy(word, kWord - 1);
            (void)::write(to_parent_[1], word, kWord);
        };
        fixtures::AcceptInterceptor accepts;
        if (!accepts.install(std::move(rule))) return 2;
        say(setup(accepts));
        for (char letter; ::read(to_child_[0], &letter, 1) == 1 && letter != 'e';)
            say(respond(letter));
        return 0;
    }

    int to_parent_[2] = {-1, -1};
    int to_child_[2] = {-1, -1};
    pid_t pid_ = -1;
};

}  // namespace

TEST(BridgeSocket, StopWaitsForTheCallUnderWayAndCutsIdleConnectionsShort) {
    Served served;
    ASSERT_TRUE(served.socket);
    const std::string& path = served.path;
    auto& socket = served.socket;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> call_finished{false};
    // A deadline far beyond the test: only stopping can end the idle connection's wait.
    socket->start(
        [&](const std::string&) -> std::optional<std::string> {
            entered.set_value();
            released.wait();
            call_finished = true;
            return std::string("done\n");
        },
        {}, std::chrono::minutes(5));
    auto calling = connect_unix(path);
    ASSERT_TRUE(calling);
    write_all(calling.get(), "call\n");
    entered.get_future().wait();
    auto idle = connect_unix(path);
    ASSERT_TRUE(idle);

    // Whether the call had finished when the stop returned.
    auto stopping = std::async(std::launch::async, [&] {
        socket->stop();
        return call_finished.load();
    });
    // A stop that does not wait for the call returns meanwhile; one that waits cannot.
    (void)stopping.wait_for(std::chrono::milliseconds(300));
    release.set_value();
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the idle connection held the stop";
    EXPECT_TRUE(stopping.get()) << "stop returned while a call was under way";
    EXPECT_EQ(reply_on(calling.get()), "done\n") << "the call under way still answers";
    set_timeouts(idle.get(), std::chrono::seconds(5), std::chrono::seconds(5));
    char byte;
    EXPECT_EQ(::read(idle.get(), &byte, 1), 0) << "the idle connection is closed";
    EXPECT_FALSE(connect_unix(path)) << "nobody accepts after the stop";
}

TEST(BridgeSocket, AnAgentThatAsksAgainAtOnceFindsItsSlotFree) {
    Served served;
    ASSERT_TRUE(served.socket);
    served.socket->start(echo, {}, std::chrono::minutes(5));
    // Seven slots stay taken; one agent sends request after request on the eighth, each as
    // soon as the previous reply has come.
    std::vector<support::UniqueFd> silent;
    for (int i = 0; i + 1 < kConnectionLimit; ++i) silent.push_back(connect_unix(served.path));
    int unanswered = 0;
    for (int i = 0; i < 300; ++i)
        if (ask(served.path, "again\n") != "again\n") ++unanswered;
    EXPECT_EQ(unanswered, 0) << "requests refused as a ninth connection";
}

TEST(BridgeSocket, OneDeadlineForEachRequestLineHoweverItTrickles) {
    Served served;
    ASSERT_TRUE(served.socket);
    const std::string& path = served.path;
    served.socket->start(echo, {}, std::chrono::milliseconds(1000));
    // Eight connections send one byte every 200 ms, each read well within the deadline,
    // for three times the deadline in all.
    std::vector<std::future<bool>> tricklers;
    for (int i = 0; i < kConnectionLimit; ++i) {
        tricklers.push_back(std::async(std::launch::async, [&path] {
            auto fd = connect_unix(path);
            if (!fd) return false;
            for (int sent = 0; sent < 15; ++sent) {
                if (closed_by_peer(fd.get()) || ::send(fd.get(), "x", 1, MSG_NOSIGNAL) != 1)
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            return closed_by_peer(fd.get());
        }));
    }
    for (auto& trickler : tricklers)
        EXPECT_TRUE(trickler.get()) << "a trickling request outlived its deadline";
    // Their slots are free again.
    EXPECT_EQ(ask(path, "ping\n"), "ping\n");
}

TEST(BridgeSocket, BacksOffWhileDescriptorsRunOutAndServesAgainAfterwards) {
    auto folder = fresh_folder();
    std::string path = (folder / "mcp.sock").string();
    std::unique_ptr<BridgeSocket> socket;
    std::vector<int> held;
    fixtures::AcceptInterceptor* counted = nullptr;
    InterceptedChild child([](int) { return 0; },
                           [&](fixtures::AcceptInterceptor& accepts) -> std::string {
                               counted = &accepts;
                               auto opened = BridgeSocket::open(path);
                               if (!opened) return opened.error();
                               socket = std::move(*opened);
                               // Out of descriptors before the accept loop starts, so that no
                               // accept call holds one in reserve.
                               rlimit limit{};
                               ::getrlimit(RLIMIT_NOFILE, &limit);
                               limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 64);
                               ::setrlimit(RLIMIT_NOFILE, &limit);
                               for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
                                   held.push_back(fd);
                               socket->start(echo, [](bool) { std::_Exit(9); });
                               return "ready";
                           },
                           [&](char) {
                               int calls = counted->calls();
                               for (int fd : held) ::close(fd);
                               return std::to_string(calls);
                           });
    ASSERT_EQ(child.ready(), "ready");
    auto waiting = connect_unix(path);
    ASSERT_TRUE(waiting);
    write_all(waiting.get(), "first\n");
    // The accept loop meets EMFILE for a second, with a connection in the backlog.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto answer = child.ask('c');
    ASSERT_NE(answer, "(no answer)") << "exit status " << child.finish();
    int calls = std::atoi(answer.c_str());
    EXPECT_LT(calls, 40) << "accept4 was tried " << calls << " times in one second";
    EXPECT_EQ(reply_on(waiting.get()), "first\n");
    EXPECT_EQ(ask(path, "later\n"), "later\n");
    EXPECT_EQ(child.finish(), 0) << "9: running out of descriptors was reported as an error";
    fs::remove_all(folder);
}

TEST(BridgeSocket, OtherAcceptFailuresShowInTheStatusAndTheSocketListensAgain) {
    auto base = fresh_folder();
    fs::create_directories(base / ".codex");
    // Made in the child, which has no other threads then.
    std::unique_ptr<support::Runtime> runtime;
    std::unique_ptr<App> app;
    auto status_error = [&app]() -> std::string {
        auto shown = status(app->state<Backend>(), app->state<Integration>());
        if (!shown) return "status failed: " + shown.error();
        return (*shown)["error"].dump();
    };
    InterceptedChild child([](int call) { return call <= 3 ? EPROTO : 0; },
                           [&](fixtures::AcceptInterceptor& accepts) -> std::string {
                               runtime = std::make_unique<support::Runtime>(1);
                               app = std::make_unique<App>(*runtime);
                               app->manage(std::make_shared<Backend>());
                               setup(*app, Places{base, base / "data", base / ".codex"});
                               // The fourth call is the one that waits for a connection.
                               for (int i = 0; i < 1000 && accepts.calls() < 4; ++i)
                                   std::this_thread::sleep_for(std::chrono::milliseconds(10));
                               return app->state<Integration>().socket_path.string();
                           },
                           [&](char) { return status_error(); });
    std::string path = child.ready();
    ASSERT_TRUE(path.starts_with("/tmp/kestrovan-mcp-")) << path;
    EXPECT_EQ(child.ask('s'), R"("codex-bridge-error")");
    EXPECT_EQ(ask(path, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                        "\n"),
              R"({"id":1,"jsonrpc":"2.0","result":{}})"
              "\n")
        << "served after the failures";
    EXPECT_EQ(child.ask('s'), "null") << "the error goes once the socket accepts again";
    EXPECT_EQ(child.finish(), 0);
    fs::remove_all(fs::path(path).parent_path());
    fs::remove_all(base);
}

TEST(BridgeSocket, NinthConnectionIsClosedAtOnceWithoutBytes) {
    auto folder = fresh_folder();
    std::string path = (folder / "mcp.sock").string();
    auto socket = BridgeSocket::open(path);
    ASSERT_TRUE(socket);
    (*socket)->start([](const std::string& line) { return std::optional(line); });
    std::vector<support::UniqueFd> silent;
    for (int i = 0; i < kConnectionLimit; ++i) silent.push_back(connect_unix(path));
    // The eight are being served (their threads wait for a line) before the ninth arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto ninth = connect_unix(path);
    ASSERT_TRUE(ninth);
    set_timeouts(ninth.get(), std::chrono::seconds(3), std::chrono::seconds(3));
    char byte;
    EXPECT_EQ(::read(ninth.get(), &byte, 1), 0) << "closed with nothing written";
    // The first eight are still served normally.
    write_all(silent[0].get(), "echo\n");
    LineReader reader(silent[0].get(), kLineLimit);
    EXPECT_EQ(reader.next(), "echo\n");
    silent.clear();
    socket->reset();
    fs::remove_all(folder);
}

TEST(BridgeSocket, LineLimitAndBusyAndStaleSockets) {
    auto folder = fresh_folder();
    std::string path = (folder / "mcp.sock").string();
    // A leftover socket file that nobody serves is replaced.
    {
        auto stale = BridgeSocket::open(path);
        ASSERT_TRUE(stale);
    }
    auto socket = BridgeSocket::open(path);
    ASSERT_TRUE(socket);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    (*socket)->start(
        [](const std::string& line) { return std::optional(std::to_string(line.size()) + "\n"); });
    auto second = BridgeSocket::open(path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "codex-bridge-busy");
    EXPECT_EQ(round_trip(path, std::string(kLineLimit - 1, 'x') + "\n"), "524288\n");
    EXPECT_EQ(round_trip(path, std::string(kLineLimit, 'x') + "\n"), "");
    EXPECT_EQ(round_trip(path, "\xff\n"), "") << "not UTF-8";
    socket->reset();
    fs::remove_all(folder);
}

TEST(BridgeSocket, FolderIsTheUsersAloneOrRefused) {
    auto base = fresh_folder();
    fs::path home = base;
    fs::path folder = base / "mcp";
    ASSERT_TRUE(prepare_folder(folder, home));
    struct stat st {};
    ::lstat(folder.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::chmod(folder.c_str(), 0755);
    EXPECT_FALSE(prepare_folder(folder, home));
    ::lstat(folder.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << "never repaired";
    fs::path target = base / "target";
    fs::create_directory(target);
    ::chmod(target.c_str(), 0700);
    fs::create_directory_symlink(target, base / "link");
    auto refused = prepare_folder(base / "link", home);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "codex-bridge-error");
    EXPECT_TRUE(fs::is_symlink(base / "link"));
    // Owned by another user: root's folder seen from a test user, or the other way round.
    if (::getuid() != 0) {
        EXPECT_FALSE(prepare_folder(folder, "/"));
    }
    fs::remove_all(base);
}

TEST(BridgeSocket, RuntimeFolderIsTrustedOnlyWhenItIsTheUsersAlone) {
    auto base = fresh_folder();
    const uid_t me = ::getuid();
    auto made = [&](const std::string& name, mode_t mode) {
        fs::path folder = base / name;
        fs::create_directories(folder);
        ::chmod(folder.c_str(), mode);
        return folder;
    };
    fs::path good = made("good", 0700);
    fs::path open = made("open", 0755);
    fs::path run_user = made("run-user", 0755);
    fs::path own = made("run-user/" + std::to_string(me), 0700);
    fs::path empty_run_user = made("no-run-user", 0755);
    fs::create_directory_symlink(good, base / "link");
    fs::path foreign = made("foreign", 0700);
    ASSERT_EQ(::chown(foreign.c_str(), me + 1, static_cast<gid_t>(-1)), 0) << "run as root";
    std::string long_name = (base / std::string(80, 'l')).string();
    fs::create_directories(long_name);
    ::chmod(long_name.c_str(), 0700);

    struct Case {
        const char* name;
        std::optional<std::string> xdg;
        fs::path run_user;
        fs::path expected;
    };
    // No private folder for sockets at all.
    const fs::path none;
    const std::vector<Case> cases = {
        {"private runtime folder", good.string(), empty_run_user, good},
        {"set but readable by others", open.string(), empty_run_user, none},
        {"set but a link", (base / "link").string(), empty_run_user, none},
        {"set but another user's", foreign.string(), empty_run_user, none},
        {"set but relative", "good", empty_run_user, none},
        {"set but missing", (base / "missing").string(), empty_run_user, none},
        {"set but too long for a socket", long_name, empty_run_user, none},
        {"unset: the system's folder for the user", std::nullopt, run_user, own},
        {"empty: the system's folder for the user", "", run_user, own},
        {"unusable: the system's folder for the user", open.string(), run_user, own},
        {"unset, nothing private", std::nullopt, empty_run_user, none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runtime_folder(c.xdg ? c.xdg->c_str() : nullptr, me, c.run_user), c.expected)
            << c.name;
    ::chmod(own.c_str(), 0750);
    EXPECT_EQ(runtime_folder(nullptr, me, run_user), none) << "the system's folder opened up";

    EXPECT_EQ(runtime_of_socket("/run/user/7/kestrovan-mcp-ab/mcp.sock"), "/run/user/7");
    for (const char* other :
         {"/tmp/kestrovan-mcp-ab/mcp.sock", "/run/user/7/other/mcp.sock",
          "/run/user/7/kestrovan-mcp-ab/x.sock", "relative/kestrovan-mcp-a/mcp.sock",
          "/kestrovan-mcp-ab/mcp.sock", "/tmp/kestrovan-mcp-ab-x1Y2z3/mcp.sock"})
        EXPECT_EQ(runtime_of_socket(other), std::nullopt) << other;
    fs::remove_all(base);
}

// A folder made first in /tmp by another user under the bridge's name no longer keeps the
// bridge from its socket: it goes in the user's runtime folder. An entry that names the
// socket where earlier versions had it stays the application's and follows the socket.
TEST(BridgeSocket, ASquatInTmpChangesNothingAndTheEntryFollowsTheSocket) {
    support::Runtime runtime{1};
    App app(runtime);
    auto base = fresh_folder();
    Places places = with_runtime_folder(base);
    const auto hash = folder_hash(places.data_folder, places.home);
    fs::path squat = earlier_socket_folder(hash);
    fs::remove_all(squat);
    ASSERT_EQ(::mkdir(squat.c_str(), 0700), 0);
    ASSERT_EQ(::chown(squat.c_str(), ::getuid() + 1, static_cast<gid_t>(-1)), 0) << "run as root";
    std::string earlier = (squat / "mcp.sock").string();
    std::ofstream(base / ".codex" / "config.toml")
        << "[mcp_servers.kestrovan]\ncommand = \"/old/kestrovan\"\nargs = [\"--codex-mcp\", \""
        << earlier << "\", \"" << (base / ".codex").string() << "\"]\n";

    setup(app, places);
    auto& integration = app.state<Integration>();
    EXPECT_FALSE(integration.startup_error) << *integration.startup_error;
    EXPECT_EQ(integration.socket_path, socket_folder(hash, places.runtime) / "mcp.sock");
    EXPECT_TRUE(integration.enabled()) << "the earlier entry is still ours";
    auto config = read_config(base / ".codex" / "config.toml");
    ASSERT_TRUE(config);
    EXPECT_TRUE(ours(config->document, integration.socket_path.string()))
        << "the entry follows the socket:\n"
        << config->text;
    EXPECT_TRUE(entry_current(config->document, integration.socket_path.string())) << config->text;
    EXPECT_EQ(ask(integration.socket_path.string(), R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                                                    "\n"),
              R"({"id":1,"jsonrpc":"2.0","result":{}})"
              "\n");
    stop(app);
    fs::remove_all(squat);
    fs::remove_all(base);
}

// Without a runtime folder the name in /tmp that anyone can compute is not used: the folder
// is one made by mkdtemp, kept while the agent's entry names it and made anew when that one
// is gone or no longer the user's alone.
TEST(BridgeSocket, WithoutARuntimeFolderTheSocketFolderIsOneNobodyElseCouldMakeFirst) {
    support::Runtime runtime{1};
    auto base = fresh_folder();
    fs::create_directories(base / ".codex");
    Places places{base, base / "data", base / ".codex", {}};
    const auto hash = folder_hash(places.data_folder, places.home);
    fs::path squat = earlier_socket_folder(hash);
    fs::remove_all(squat);
    ASSERT_EQ(::mkdir(squat.c_str(), 0700), 0);
    ASSERT_EQ(::chown(squat.c_str(), ::getuid() + 1, static_cast<gid_t>(-1)), 0) << "run as root";
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                             "\n";
    const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})"
                             "\n";
    // One run of the application: its socket path, after `work` with it.
    auto run = [&](const std::function<void(App&)>& work = {}) {
        App app(runtime);
        setup(app, places);
        auto& integration = app.state<Integration>();
        EXPECT_FALSE(integration.startup_error) << *integration.startup_error;
        fs::path socket = integration.socket_path;
        EXPECT_TRUE(fallback_socket(socket, hash)) << socket;
        EXPECT_TRUE(private_directory(socket.parent_path(), ::getuid())) << socket;
        EXPECT_EQ(ask(socket.string(), ping), pong);
        if (work) work(app);
        stop(app);
        return socket;
    };

    fs::path unused = run();
    EXPECT_FALSE(fs::exists(unused.parent_path())) << "a folder nobody names is not left behind";
    fs::path first = run([](App& app) { ASSERT_TRUE(configure(app, true)); });
    EXPECT_TRUE(fs::exists(first.parent_path())) << "the entry names it";
    EXPECT_EQ(run(), first) << "the folder the entry names is used again";
    auto config = read_config(places.agent_home / "config.toml");
    ASSERT_TRUE(config);
    EXPECT_EQ(named_socket(config->document), first.string());

    // Another user took the folder once it was gone: the next run makes its own, and the
    // entry follows it.
    fs::remove_all(first.parent_path());
    ASSERT_EQ(::mkdir(first.parent_path().c_str(), 0700), 0);
    ASSERT_EQ(::chown(first.parent_path().c_str(), ::getuid() + 1, static_cast<gid_t>(-1)), 0);
    fs::path second = run();
    EXPECT_NE(second, first);
    config = read_config(places.agent_home / "config.toml");
    ASSERT_TRUE(config);
    EXPECT_EQ(named_socket(config->document), second.string());
    EXPECT_TRUE(fs::is_empty(first.parent_path()));
    EXPECT_TRUE(fs::is_empty(squat));

    fs::remove_all(second.parent_path());
    fs::remove_all(first.parent_path());
    fs::remove_all(squat);
    fs::remove_all(base);
}

// A refresh of the agent's entry that cannot be written leaves the integration working with
// the entry it has; the status says so, and switching on writes it once the file allows.
TEST(BridgeSocket, AnEntryThatCannotBeRefreshedStaysAndTheStatusSaysSo) {
    support::Runtime runtime{1};
    App app(runtime);
    auto base = fresh_folder();
    Places places = with_runtime_folder(base);
    fs::path socket =
        socket_folder(folder_hash(places.data_folder, places.home), places.runtime) / "mcp.sock";
    fs::path config = places.agent_home / "config.toml";
    std::ofstream(config) << "[mcp_servers.kestrovan]\ncommand = \"/old/kestrovan\"\nargs = "
                             "[\"--codex-mcp\", \""
                          << socket.string() << "\"]\n";
    ::chmod(config.c_str(), 0444);
    auto text = [&] {
        std::ifstream in(config);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    const std::string before = text();

    setup(app, places);
    auto& integration = app.state<Integration>();
    EXPECT_FALSE(integration.startup_error) << *integration.startup_error;
    EXPECT_TRUE(integration.enabled());
    EXPECT_EQ(integration.error(), "codex-config-outdated");
    EXPECT_EQ(text(), before);
    EXPECT_EQ(ask(socket.string(), R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                                   "\n"),
              R"({"id":1,"jsonrpc":"2.0","result":{}})"
              "\n");
    auto refused = configure(app, true);
    ASSERT_FALSE(refused) << "still read-only";
    EXPECT_EQ(refused.error(), "codex-config-error");
    ::chmod(config.c_str(), 0644);
    ASSERT_TRUE(configure(app, true));
    EXPECT_EQ(integration.error(), std::nullopt);
    auto read = read_config(config);
    ASSERT_TRUE(read);
    EXPECT_TRUE(entry_current(read->document, socket.string())) << read->text;
    stop(app);
    fs::remove_all(base);
}

TEST(BridgeSocket, FolderNameHashesTheDataFolderAndHome) {
    EXPECT_EQ(path_hash_bytes(""), std::string(8, '\0'));
    // "/a/./bc": components "a" and "bc"; counter ror2(ror2(0 + 1) + 2).
    std::string bytes = path_hash_bytes("/a/./bc/");
    std::uint64_t k = std::rotr(std::rotr(std::uint64_t(1), 2) + 2, 2);
    std::string expected = "abc";
    for (int i = 0; i < 8; ++i) expected += static_cast<char>((k >> (8 * i)) & 0xff);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(path_hash_bytes("/a/./bc"), path_hash_bytes("/a/bc"));
    EXPECT_NE(path_hash_bytes("/ab/c"), path_hash_bytes("/a/bc"));
    EXPECT_EQ(hashed_data_folder("/h/.local/share/com.orlenz.kestrovan"),
              "/h/.local/share/com.orlenz.kestrovan.prototype");
    EXPECT_EQ(hashed_data_folder("/h/x/other"), "/h/x/other");
    EXPECT_EQ(socket_folder(0xabc, "/tmp"), "/tmp/kestrovan-mcp-abc");
    EXPECT_EQ(socket_folder(0xabc, "/run/user/7"), "/run/user/7/kestrovan-mcp-abc");
    EXPECT_EQ(earlier_socket_folder(0xabc), "/tmp/kestrovan-mcp-abc");
    // SipHash-1-3 with a zero key, as Python's own hash of bytes with PYTHONHASHSEED=0.
    std::string input =
        path_hash_bytes("/d/com.orlenz.kestrovan.prototype") + path_hash_bytes("/home/u");
    std::string hex;
    for (unsigned char c : input) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    std::string command =
        "PYTHONHASHSEED=0 python3 -c 'import sys; print(hash(bytes.fromhex(sys.argv[1])) % "
        "2**64)' " +
        hex;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    char line[64] = {};
    ASSERT_TRUE(std::fgets(line, sizeof line, pipe));
    ::pclose(pipe);
    EXPECT_EQ(std::to_string(folder_hash("/d/com.orlenz.kestrovan.prototype", "/home/u")) + "\n",
              line);
}

TEST(BridgeRequests, AnswersTheProtocolAndGuardsToolCalls) {
    support::Runtime runtime{1};
    App app(runtime);
    app.manage(fixtures::unopened_security());
    struct Case {
        std::string line;
        std::optional<std::string> reply;
    };
    for (
        const auto& c : std::vector<Case>{
            {"{\n", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"
                    "\n"},
            {R"({"id":7,"method":"resources/list"})"
             "\n",
             R"({"error":{"code":-32601,"message":"Method not found"},"id":7,"jsonrpc":"2.0"})"
             "\n"},
            {R"({"id":"p","method":"ping"})"
             "\n",
             R"({"id":"p","jsonrpc":"2.0","result":{}})"
             "\n"},
            {R"({"method":"tools/call","params":{"name":"send_input"}})"
             "\n",
             std::nullopt},
            {R"([1,2])"
             "\n",
             std::nullopt},
            // The vault guard refuses before anything else is looked at...
            {R"({"id":1,"method":"tools/call","params":{"name":"list_tools","arguments":{}}})"
             "\n",
             R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"vault-unavailable","type":"text"}],"isError":true}})"
             "\n"},
            // ...but a malformed meta-tool call is refused first.
            {R"({"id":2,"method":"tools/call","params":{"name":"kestrovan","arguments":{}}})"
             "\n",
             R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"codex-invalid-request","type":"text"}],"isError":true}})"
             "\n"},
        }) {
        EXPECT_EQ(respond(app, c.line), c.reply) << c.line;
    }
    auto list = json::parse(*respond(app, R"({"id":3,"method":"tools/list"})"
                                          "\n"));
    EXPECT_EQ(list["result"]["tools"].size(), 18u);
    EXPECT_FALSE(list["result"].contains("version"));
}

}  // namespace codex_bridge_socket_test
