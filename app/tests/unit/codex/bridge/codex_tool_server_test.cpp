// The tool-server loop, run in this process over pipes against a listener that stands in
// for the application's bridge socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "codex/bridge/catalogue.hpp"
#include "codex/bridge/line_reader.hpp"
#include "codex/bridge/protocol.hpp"
#include "codex/bridge/tool_server.hpp"
#include "codex/bridge/unix_socket.hpp"
#include "kestrovan/support/uuid.hpp"

namespace codex_tool_server_test {

using namespace kestrovan::codex;
using namespace std::string_literals;
using nlohmann::json;

namespace {

// A Unix stream socket listening at `path`.
int listening(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ::unlink(path.c_str());
    // EXPECT rather than ASSERT: a fatal assertion can only return from a void function, and this
    // one has to hand back the descriptor.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Once this returns, the kernel completes connections by itself, up to the backlog, even while
    // nobody calls accept. Stopped relies on that.
    EXPECT_EQ(::listen(fd, 16), 0);
    return fd;
}

// Accepts connections on a socket path and answers each request line through `answer`
// (an empty answer closes the connection without a reply).
class Listener {
  public:
    // The socket already listens when the thread starts, so a client may connect as soon as the
    // constructor returns. The thread starts in the body, not in the initialiser list, because
    // run() uses mutex_ and requests_, which are declared after thread_ and would not exist yet.
    explicit Listener(std::string path, std::function<std::string(const std::string&)> answer)
        : path_(std::move(path)), answer_(std::move(answer)), fd_(listening(path_)) {
        thread_ = std::thread([this] { run(); });
    }
    // The order matters: shutdown makes the blocked accept fail, which ends run(); the join then
    // waits for it; only after that is the descriptor closed, so its number cannot be reused under
    // a running accept. An answer_ that blocks holds up the join, and so the destructor.
    ~Listener() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    // Gives a copy taken under the lock, since run() may be appending on its own thread.
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    // Serves one connection at a time and reads one request line from each. A slow answer_
    // therefore keeps later connections waiting in the backlog.
    void run() {
        for (;;) {
            int connection = ::accept(fd_, nullptr, nullptr);
            if (connection < 0) return;
            LineReader reader(connection, kLineLimit);
            if (auto line = reader.next()) {
                {
                    // The request is recorded before it is answered, so a test that has seen the
                    // reply also finds the request. The lock is released before answer_ runs, so
                    // requests() stays usable while an answer blocks.
                    std::lock_guard lock(mutex_);
                    requests_.push_back(*line);
                }
                std::string reply = answer_(*line);
                if (!reply.empty()) write_all(connection, reply);
            }
            ::close(connection);
        }
    }
    // Members are initialised in the order declared here, and fd_ is made from path_, so path_ has
    // to stay ahead of it.
    std::string path_;
    std::function<std::string(const std::string&)> answer_;
    int fd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

// Gives each test its own private folder and socket path, and replaces the launcher with one that
// records the call, so no real application starts. Nothing listens on socket_path until a test
// puts a Listener or Stopped there, which makes the unreachable application the default state.
class ToolServer : public ::testing::Test {
  protected:
    void SetUp() override {
        // The relay talks only to a socket in a folder of this user's alone.
        folder = std::filesystem::temp_directory_path() /
                 ("ts-" + kestrovan::support::new_uuid_v4().substr(0, 8));
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        socket_path = (folder / "mcp.sock").string();
        test_seams::set_launcher([this](const std::optional<std::string>& home) {
            launched.push_back(home.value_or("<none>"));
            if (on_launch) on_launch();
        });
    }
    void TearDown() override {
        // The recording launcher captures this fixture, so it has to go before the fixture does.
        test_seams::set_launcher(nullptr);
        std::filesystem::remove_all(folder);
    }

    // Runs the loop over `input` and gives what it wrote.
    std::string run(const std::string& input) {
        // Each call is one whole session of the loop, from the first byte of input to its end. The
        // pipes are in[1] to in[0] for requests and out[1] to out[0] for answers.
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        // Writing from a thread lets input exceed what a pipe holds, such as the ids nested 100000
        // deep, without blocking before the loop starts to read. Closing in[1] afterwards is the
        // end of input that lets serve_stdio return.
        std::thread writer([&] {
            write_all(in[1], input);
            ::close(in[1]);
        });
        std::string output;
        // Drains the answers while the loop runs, so a full pipe cannot stall it. The read ends
        // when out[1] is closed after serve_stdio, and output may be used only once this thread is
        // joined.
        std::thread reader([&] {
            char buffer[65536];
            for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
                output.append(buffer, n);
        });
        serve_stdio(in[0], out[1], socket_path, std::string("/agent/home"));
        ::close(out[1]);
        writer.join();
        reader.join();
        ::close(in[0]);
        ::close(out[0]);
        return output;
    }
    // Splits at newlines and parses each piece; text after the last newline is dropped. For
    // "{}\n{}" the first find gives 2, start becomes 3, the next find fails, and one value is
    // returned. A piece that is not JSON throws and so fails the test.
    static std::vector<json> lines(const std::string& output) {
        std::vector<json> out;
        std::size_t start = 0;
        for (std::size_t at; (at = output.find('\n', start)) != std::string::npos; start = at + 1)
            out.push_back(json::parse(output.substr(start, at - start)));
        return out;
    }

    std::filesystem::path folder;
    std::string socket_path;
    std::vector<std::string> launched;
    std::function<void()> on_launch;
};

// The dump is compact with its keys in alphabetical order, so the same arguments give the same
// bytes. Tests use that to compare a relayed request with a fresh call() as text.
std::string call(int id, const std::string& name, const json& arguments = json::object()) {
    return json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "tools/call"},
                {"params", {{"name", name}, {"arguments", arguments}}}}
               .dump() +
           "\n";
}

// It carries no id, so it is a notification and adds no line to the output a test counts.
const std::string kInitialized = "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n";

// An application that answers tool calls with `reply` and lists `catalogue`.
std::function<std::string(const std::string&)> application(const json& catalogue,
                                                           std::string reply = "") {
    // Captures copies, so the function may outlive the arguments it was made from. The id goes
    // back as JSON text, which keeps a string id in its quotes.
    return [catalogue, reply](const std::string& line) {
        auto request = json::parse(line);
        std::string id = request["id"].dump();
        if (request["method"] == "tools/list") return result_line(id, catalogue);
        if (!reply.empty()) return reply;
        return result_line(id, envelope(json{{"ok", true}}));
    };
}

}  // namespace

TEST_F(ToolServer, AnswersTheHandshakeWithoutTheApplication) {
    // No Listener exists here, so each answer has to come from the relay itself. The requests
    // cover a version it accepts, one it does not know, one that is not a string, and an id of
    // null, which still counts as a request.
    auto out = lines(run(
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
        "\"2025-11-25\"}}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":\"b\",\"method\":\"initialize\",\"params\":{"
        "\"protocolVersion\":"
        "\"1999-01-01\"}}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"initialize\",\"params\":{\"protocolVersion\":7}"
        "}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"ping\"}\n"));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0]["result"]["protocolVersion"], "2025-11-25");
    EXPECT_EQ(out[1]["id"], "b");
    // An unknown version is answered with the relay's own default rather than an error; the number
    // 7 below gets the same default.
    EXPECT_EQ(out[1]["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(out[2]["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(out[0]["result"]["capabilities"], json::parse(R"({"tools":{"listChanged":true}})"));
    EXPECT_EQ(out[0]["result"]["serverInfo"]["name"], "kestrovan");
    EXPECT_GT(out[0]["result"]["instructions"].get<std::string>().size(), 3000u);
    EXPECT_EQ(out[3], json::parse(R"({"id":null,"jsonrpc":"2.0","result":{}})"));
    EXPECT_TRUE(launched.empty());
}

TEST_F(ToolServer, ListsTheBuiltInThenTheLastFetchedCatalogue) {
    auto list = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n";
    auto first = lines(run(list));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["result"], tools());
    // In one run: fetched while the application runs, then kept once it is gone.
    json fetched = {{"tools", json::array({{{"name", "only"}}})}};
    std::optional<Listener> app;
    app.emplace(socket_path, application(fetched));
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    // This session never sends notifications/initialized, so no change notice can slip in between
    // the replies read below.
    std::thread loop([&] { serve_stdio(in[0], out[1], socket_path, std::nullopt); });
    LineReader replies(out[0], kLineLimit);
    write_all(in[1], list);
    EXPECT_EQ(json::parse(*replies.next())["result"], tools()) << "answered from what it holds";
    write_all(in[1], list);
    // The first list request starts the fetch, and this second one must already see its result, so
    // the loop has to take in the fetched catalogue before it answers the next request.
    EXPECT_EQ(json::parse(*replies.next())["result"], fetched) << "fetched behind the answer";
    // Destroying the Listener also removes the socket path, so from here the relay has nothing to
    // connect to and must answer from what it kept.
    app.reset();
    write_all(in[1], list);
    EXPECT_EQ(json::parse(*replies.next())["result"], fetched);
    ::close(in[1]);
    // The loop still uses its ends of the pipes until it returns, so they are closed after the
    // join.
    loop.join();
    for (int fd : {in[0], out[0], out[1]}) ::close(fd);
}

TEST_F(ToolServer, RelaysToolCallsByteForByteAndAnswersOtherMethodsItself) {
    // The spacing and the id 99, which matches no request, would not survive a relay that parsed
    // the reply and wrote it out again or checked its id.
    std::string odd_reply = "{ \"id\" : 99,\"jsonrpc\":\"2.0\", \"result\" : {\"x\":1} }\n";
    Listener app(socket_path, [&](const std::string&) { return odd_reply; });
    // An unknown method, a missing one and one that is not a string all get the same error, each
    // with its own id.
    std::string output =
        run("{\"id\":7,  \"method\":\"server/discover\",\"jsonrpc\":\"2.0\"}\n"
            "{\"id\":\"m\",\"jsonrpc\":\"2.0\"}\n"
            "{\"id\":6,\"method\":5,\"jsonrpc\":\"2.0\"}\n" +
            call(8, "read_terminal", {{"share_id", "s"}}));
    EXPECT_EQ(
        output,
        "{\"error\":{\"code\":-32601,\"message\":\"Method not "
        "found\"},\"id\":7,\"jsonrpc\":\"2.0\"}\n"
        "{\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":\"m\",\"jsonrpc\":"
        "\"2.0\"}\n"
        "{\"error\":{\"code\":-32601,\"message\":\"Method not "
        "found\"},\"id\":6,\"jsonrpc\":\"2.0\"}\n" +
            odd_reply);
    // The recorded line still has its newline, so it equals call() exactly. A catalogue fetch
    // would show up here as well, so the check also pins that a tool call before
    // notifications/initialized starts none.
    EXPECT_EQ(app.requests(), std::vector{call(8, "read_terminal", {{"share_id", "s"}})})
        << "only the tool call went to the application";
}

TEST_F(ToolServer, FallsBackWhenTheApplicationCannotBeReached) {
    auto out = lines(run(call(1, "read_terminal", {{"share_id", "s"}}) +
                         "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"other\"}\n"));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["id"], 1);
    EXPECT_EQ(out[0]["error"]["code"], -32000);
    // The fixed sentence is 37 characters long; whatever follows it in the message is left open.
    EXPECT_EQ(out[0]["error"]["message"].get<std::string>().substr(0, 37),
              "Kestrovan is unavailable or updating.");
    EXPECT_EQ(out[1]["error"]["code"], -32601) << "whether or not the application runs";
    EXPECT_TRUE(launched.empty()) << "read_terminal and unknown methods launch nothing";
}

// Stands in for an application that is stopped: its socket takes connections into the
// backlog and request bytes into its buffer, and never answers.
class Stopped {
  public:
    explicit Stopped(const std::string& path) : path_(path), fd_(listening(path)) {}
    ~Stopped() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }

  private:
    std::string path_;
    int fd_ = -1;
};

TEST_F(ToolServer, AnApplicationThatDoesNotAnswerLeavesTheAgentItsTools) {
    // Unlike a missing socket, this one lets the relay connect and send, so what is tested is how
    // long it waits for a reply.
    Stopped app(socket_path);
    // The agent's opening: a discovery request before the handshake, then the catalogue.
    // It waits a couple of seconds for a tool server; the relay waits 10 for a tool call.
    auto started = std::chrono::steady_clock::now();
    auto out =
        lines(run("{\"id\":0,\"jsonrpc\":\"2.0\",\"method\":\"server/discover\",\"params\":{}}\n"
                  "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"initialize\",\"params\":{}}\n" +
                  kInitialized + "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"tools/list\"}\n"));
    // Covers the whole session, including its end: run() returns only after serve_stdio does, so a
    // fetch begun behind the list answer has to give up within the bound too. Waiting the 10
    // seconds of a tool call would break the 5-second limit.
    auto waited = std::chrono::steady_clock::now() - started;
    // Four lines go in and three come out, as the notification is not answered.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]["error"]["code"], -32601);
    EXPECT_EQ(out[2]["result"], tools()) << "the catalogue held in the relay";
    EXPECT_LT(waited, std::chrono::seconds(5)) << "answered while the agent still waits";
    EXPECT_TRUE(launched.empty());
}

// The agent waits about a second for a tool server before its first request: the list
// must not wait for an application that is slow to answer. Here the application answers
// the catalogue only once the agent has its list, and the relay announces the change.
TEST_F(ToolServer, ListsAtOnceFromTheCatalogueItHoldsAndAnnouncesTheLiveOne) {
    json changed = tools();
    // Dropping the last tool leaves 17 of the 18, a valid catalogue that differs from the built-in
    // one.
    changed["tools"].erase(changed["tools"].size() - 1);
    std::promise<void> agent_has_list;
    // Shared because the lambda below is stored in a std::function, which needs a copyable
    // callable, and a plain std::future can only be moved.
    auto listed = agent_has_list.get_future().share();
    Listener app(socket_path, [&, listed](const std::string& line) {
        // Holds the live catalogue back until the test has read its first reply. A relay that
        // waited for the application before answering would find it waiting for that very answer.
        listed.wait();
        return application(changed)(line);
    });
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    std::thread loop([&] {
        // The loop's thread closes the write end itself, so reading replies to the end below stops
        // once the loop is done.
        serve_stdio(in[0], out[1], socket_path, std::nullopt);
        ::close(out[1]);
    });
    LineReader replies(out[0], kLineLimit);
    write_all(in[1], kInitialized + "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n");
    auto first = replies.next();
    agent_has_list.set_value();
    ::close(in[1]);
    // Reading to the end of output proves there is exactly one notice, and that it is still sent
    // although input was closed before the fetch could finish.
    std::vector<json> rest;
    while (auto line = replies.next()) rest.push_back(json::parse(*line));
    loop.join();
    ::close(in[0]);
    ::close(out[0]);
    // Checked only after the join: a failed ASSERT returns at once, and destroying a std::thread
    // that is still joinable ends the process.
    ASSERT_TRUE(first);
    EXPECT_EQ(json::parse(*first)["result"], tools());
    EXPECT_EQ(rest, std::vector{json::parse(
                        R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})")})
        << "the live catalogue, fetched behind the answer, differs";
}

// A socket in a folder that is not this user's alone is treated as no application at all:
// nothing is written to it.
TEST_F(ToolServer, RelaysOnlyThroughAFolderOfThisUsersAlone) {
    namespace fs = std::filesystem;
    // The link's target is itself a proper 0700 folder, so that case can be refused only for being
    // a link.
    fs::path target = folder / "private";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    fs::create_directory_symlink(target, folder / "link");
    struct Case {
        const char* name;
        fs::path socket_folder;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"open to others", folder / "open", [&] { ::chmod((folder / "open").c_str(), 0755); }},
        {"another user's", folder / "foreign",
         [&] {
             // Giving a folder to another user needs privilege, so this case depends on the test
             // running with it. The -1 leaves the group as it is.
             ASSERT_EQ(
                 ::chown((folder / "foreign").c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
         }},
        {"a link", folder / "link", [] {}},
    };
    for (const auto& c : cases) {
        // The link exists already and is left alone; the other folders start out private and are
        // spoiled by arrange.
        if (!fs::exists(c.socket_folder)) {
            ASSERT_EQ(::mkdir(c.socket_folder.c_str(), 0700), 0);
        }
        std::string path = (c.socket_folder / "mcp.sock").string();
        Listener app(path, application(tools()));
        // The Listener is bound and answering before the folder is changed, so the error below
        // comes from the relay's refusal and not from a missing application.
        c.arrange();
        auto out = [&] {
            // run() takes its path from the fixture, so the case's path is swapped in for one
            // session and then put back.
            std::string saved = socket_path;
            socket_path = path;
            auto written = lines(run(call(1, "read_terminal", {{"share_id", "s"}})));
            socket_path = saved;
            return written;
        }();
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0]["error"]["code"], -32000) << c.name;
        EXPECT_TRUE(app.requests().empty()) << c.name;
    }
}

TEST_F(ToolServer, LaunchesTheApplicationForTheToolsThatNeedIt) {
    std::optional<Listener> app;
    // The application comes up inside the launch call, so the relay can connect as soon as the
    // launcher returns. It stays up for the next run because app lives outside the lambda.
    on_launch = [&] { app.emplace(socket_path, application(tools())); };
    auto out = lines(
        run(call(1, "kestrovan", {{"action", "list_servers"}, {"arguments", json::object()}})));
    // The action inside the meta-tool decides the launch, and the home is the one run() passes to
    // the loop.
    ASSERT_EQ(launched, std::vector<std::string>{"/agent/home"});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["result"]["isError"], false);
    // Running already: no second launch; a malformed meta-tool call never launches.
    launched.clear();
    run(call(2, "list_servers"));
    EXPECT_TRUE(launched.empty());
    app.reset();
    // The inner arguments are missing, which makes the call malformed. With the application gone
    // again it ends in the same error as an unreachable application.
    out = lines(run(call(3, "kestrovan", {{"action", "list_servers"}})));
    EXPECT_TRUE(launched.empty());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["error"]["code"], -32000);
}

TEST_F(ToolServer, AnnouncesACatalogueChangeOnlyAfterInitialisationAndOnlyOnce) {
    json changed = tools();
    changed["tools"].erase(changed["tools"].size() - 1);
    Listener app(socket_path, application(changed));
    auto quiet = run(call(1, "read_terminal"));
    EXPECT_EQ(lines(quiet).size(), 1u) << "no notice before notifications/initialized";
    auto out = lines(run(kInitialized + call(1, "read_terminal") + call(2, "read_terminal")));
    // Two answers and one notice: the notice follows the first answer, and a count of three rules
    // out another after the second call.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]["id"], 1);
    EXPECT_EQ(out[1],
              json::parse(R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})"));
    EXPECT_EQ(out[2]["id"], 2);
}

TEST_F(ToolServer, IgnoresWhatIsNotARequestAndStopsAtACutOffLine) {
    Listener app(socket_path, application(tools()));
    std::string output =
        run("not json\n[{\"id\":1,\"method\":\"ping\"}]\n"
            "{\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{}}\n"
            "{\"id\":4,\"method\":\"ping\"}\n"
            "{\"id\":5,\"method\":\"ping\"}");
    auto out = lines(output);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["id"], 4);
    EXPECT_TRUE(app.requests().empty()) << "notifications are never relayed";
}

TEST_F(ToolServer, KeepsTheIdsTextAndSkipsLinesItCannotRead) {
    // Answered here while the application is closed, each id as it was written.
    std::string input;
    // Reading these as numbers and printing them again would change them: the first is 2^64, one
    // more than an unsigned 64-bit integer holds, and 1E+2 would come back as 100.0. The relay has
    // to carry the id as text.
    for (const char* id : {"18446744073709551616", "1E+2", "-0", "-12.50e-3"})
        input += std::string("{\"jsonrpc\":\"2.0\",\"id\":") + id + ",\"method\":\"ping\"}\n";
    input += "{\"id\":1E+2,\"jsonrpc\":\"2.0\",\"method\":\"other\"}\n";
    std::string output = run(input);
    // Keeps everything before the error line, including the newline that ends the last ping
    // answer. Without an error line, npos + 1 wraps to 0, the substring is empty and the
    // comparison fails.
    EXPECT_EQ(output.substr(0, output.find("\n{\"error\"") + 1),
              "{\"id\":18446744073709551616,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
              "{\"id\":1E+2,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
              "{\"id\":-0,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
              "{\"id\":-12.50e-3,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    EXPECT_NE(output.find(",\"id\":1E+2,\"jsonrpc\":\"2.0\"}\n"), std::string::npos)
        << "the fallback error keeps it too";

    // A NUL byte, or nesting past the limit in the id or in a tool's argument: not JSON,
    // so neither answered nor relayed, and the loop goes on.
    Listener app(socket_path, application(tools()));
    // The brackets balance, so this is well-formed JSON that only its depth rules out.
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The s suffix makes a std::string of the full length; a plain literal would end at the NUL
    // and lose the rest of the line. An answer with id n1 would mean the line had been cut at that
    // byte.
    output = run("{\"jsonrpc\":\"2.0\",\"id\":\"n1\",\"method\":\"ping\"}\0garbage\n"s +
                 "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":" + deep + "}\n" +
                 call(2, "send_input", {{"share_id", "s"}, {"text", "x"}}) +
                 "{\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"send_input\","
                 "\"arguments\":{\"share_id\":\"s\",\"text\":" +
                 deep + "}}}\n" + "{\"id\":4,\"method\":\"ping\"}\n");
    auto out = lines(output);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["id"], 2);
    EXPECT_EQ(out[1], json::parse(R"({"id":4,"jsonrpc":"2.0","result":{}})"));
    auto requests = app.requests();
    ASSERT_EQ(requests.size(), 1u) << "only the readable call reached the application";
}

TEST(ToolCatalogue, EighteenUniqueToolsInOrder) {
    auto catalogue = tools();
    std::vector<std::string> names;
    for (const auto& tool : catalogue["tools"]) {
        names.push_back(tool["name"]);
        EXPECT_EQ(tool["inputSchema"]["additionalProperties"], false) << tool["name"];
        EXPECT_TRUE(tool["inputSchema"]["properties"].is_object()) << tool["name"];
        EXPECT_TRUE(tool["inputSchema"]["required"].is_array()) << tool["name"];
    }
    // Compares the whole list, so a tool added, removed or moved has to be changed here too. The
    // checks below pick tools by their position in it.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "kestrovan", "list_shared_tabs", "read_terminal", "send_input",
                         "open_kestrovan", "list_servers", "share_all_connections", "list_folders",
                         "connect_server", "open_connection_form", "get_operation", "list_commands",
                         "read_command", "update_command", "run_saved_command", "save_command",
                         "run_command", "get_command_result"}));
    auto description = [&](std::size_t i) {
        return catalogue["tools"][i]["description"].get<std::string>();
    };
    // These lengths pin the texts, so an edit that changes a description's length needs its number
    // updated here.
    EXPECT_EQ(description(0).size(), 391u);
    EXPECT_EQ(description(1).size(), 524u);
    EXPECT_EQ(description(2).size(), 120u);
    EXPECT_EQ(description(3).size(), 198u);
    // Looks for a backslash followed by a letter: the description spells the escape out for the
    // agent and does not contain the control character.
    EXPECT_NE(description(3).find("\\r"), std::string::npos);
    EXPECT_NE(description(3).find("\\u0003"), std::string::npos);
    EXPECT_EQ(description(16).size(), 329u);
    EXPECT_EQ(description(17).size(), 216u);
    EXPECT_FALSE(catalogue["tools"][4].contains("annotations"));
    EXPECT_EQ(catalogue["tools"][16]["annotations"],
              json::parse(R"({"destructiveHint":true,"idempotentHint":false})"));
    EXPECT_EQ(catalogue, tools());
}

TEST(ToolProtocol, ResolvesTheMetaTool) {
    struct Case {
        json params;
        std::optional<json> resolved;  // nothing: codex-invalid-request
    };
    json send = {{"share_id", "s"}, {"text", "ls\r"}};
    // A call through the meta-tool becomes a plain call to its action, with the inner arguments
    // moved up. Extra keys, a missing or non-object arguments, an unknown action, the meta-tool
    // naming itself, and list_tools with arguments are refused. Params that do not name the
    // meta-tool pass through unchanged, even with arguments of 5 or as null.
    std::vector<Case> cases = {
        {{{"name", "kestrovan"}, {"arguments", {{"action", "send_input"}, {"arguments", send}}}},
         json{{"arguments", send}, {"name", "send_input"}}},
        {{{"name", "kestrovan"},
          {"arguments", {{"action", "list_tools"}, {"arguments", json::object()}}}},
         json{{"arguments", json::object()}, {"name", "list_tools"}}},
        {{{"name", "kestrovan"},
          {"arguments", {{"action", "list_tools"}, {"arguments", {{"a", 1}}}}}},
         std::nullopt},
        {{{"name", "kestrovan"},
          {"arguments", {{"action", "send_input"}, {"arguments", send}, {"x", 1}}}},
         std::nullopt},
        {{{"name", "kestrovan"},
          {"arguments", {{"action", std::string(129, 'a')}, {"arguments", json::object()}}}},
         std::nullopt},
        {{{"name", "kestrovan"},
          {"arguments", {{"action", "kestrovan"}, {"arguments", json::object()}}}},
         std::nullopt},
        {{{"name", "kestrovan"},
          {"arguments", {{"action", "no_such_tool"}, {"arguments", json::object()}}}},
         std::nullopt},
        {{{"name", "kestrovan"}, {"arguments", {{"action", "send_input"}, {"arguments", 1}}}},
         std::nullopt},
        {{{"name", "kestrovan"}}, std::nullopt},
        {{{"name", "read_terminal"}, {"arguments", 5}},
         json{{"name", "read_terminal"}, {"arguments", 5}}},
        {json(nullptr), json(nullptr)},
    };
    for (const auto& c : cases) {
        auto resolved = resolve_call(c.params);
        // Tests whether a result is expected, not its value: json(nullptr) is a present result
        // that happens to be null, while std::nullopt means the call must be refused.
        if (c.resolved) {
            ASSERT_TRUE(resolved) << c.params;
            EXPECT_EQ(*resolved, *c.resolved);
        } else {
            ASSERT_FALSE(resolved) << c.params;
            EXPECT_EQ(resolved.error(), "codex-invalid-request");
        }
    }
}

TEST(ToolProtocol, EnvelopeAndStaleShareAdvice) {
    // The value travels as text inside the content, so its quotes are escaped, and its keys come
    // out sorted: b was given first, yet a is printed first.
    EXPECT_EQ(line_of(envelope(json{{"b", 1}, {"a", "x"}})),
              "{\"content\":[{\"text\":\"{\\\"a\\\":\\\"x\\\",\\\"b\\\":1}\",\"type\":\"text\"}],"
              "\"isError\":false}\n");
    auto closed = envelope(kestrovan::support::fail("codex-session-closed"));
    EXPECT_EQ(closed["isError"], true);
    EXPECT_TRUE(closed["content"][0]["text"].get<std::string>().starts_with(
        "codex-session-closed Refresh explicitly shared tabs with list_shared_tabs."));
    // A session that is reconnecting gets its code back without advice, unlike the closed one
    // above.
    EXPECT_EQ(stale_share_hint("codex-session-reconnecting"), "codex-session-reconnecting");
    // The id is passed as JSON text and inserted as it stands, so "7" appears as a bare number; a
    // string id has to bring its own quotes.
    EXPECT_EQ(error_line("7", -32601, "Method not found"),
              "{\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":7,"
              "\"jsonrpc\":\"2.0\"}\n");
}

}  // namespace codex_tool_server_test
