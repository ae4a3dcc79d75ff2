// The user's sharing commands and what the agent can do afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>

#include "codex/agent/configure.hpp"
#include "codex/automation/automation.hpp"
#include "codex/bridge/integration.hpp"
#include "codex/bridge/line_reader.hpp"
#include "codex/bridge/protocol.hpp"
#include "codex/bridge/unix_socket.hpp"
#include "codex/codex.hpp"
#include "codex/shares/sharing.hpp"
#include "codex/shares/terminal_tools.hpp"
#include "fixtures/session_page.hpp"
#include "fixtures/vault_security.hpp"
#include "kestrovan/support/runtime.hpp"
#include "kestrovan/support/uuid.hpp"

namespace codex_sharing_test {

using namespace kestrovan;
using namespace kestrovan::codex;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Runs the sharing commands against a real back end and then asks terminal_call, as the agent
// would, whether reading and typing still work. A session goes through add(), which registers it
// and marks it connected, and then share(), which gives it a grant; share_id() needs that grant.
// State lives in the session map, so a change made by one command shows in the code or text of the
// next call. Two further tests do without the fixture: one talks to the application through a
// child process and its socket, the other switches the agent's configuration files on and off.
class Sharing : public ::testing::Test {
  protected:
    support::Runtime runtime{2};
    Backend backend;
    Integration integration{"/tmp/x/mcp.sock", "/tmp/x/config.toml", std::nullopt, true};
    kestrovan::testing::SessionPage page;
    std::deque<Registration> sessions;
    std::vector<json> resets;

    std::string add(const std::string& window = "main") {
        auto registered =
            backend.register_replacing(runtime.executor(), window, page.channel(), std::nullopt);
        EXPECT_TRUE(registered);
        sessions.push_back(std::move(*registered));
        std::string id = sessions.back().id;
        (void)backend.with([&](SessionMap& map) { map.at(id).connected = true; });
        return id;
    }
    std::string result(const support::Status& status) { return status ? "ok" : status.error(); }
    std::string share_id(const std::string& id) {
        return *backend.with([&](SessionMap& map) { return map.at(id).codex.grant->share_id; });
    }
    std::uint64_t counter(const std::string& id) {
        return *backend.with([&](SessionMap& map) { return map.at(id).codex.share_counter; });
    }
    std::string act(const std::string& share, const std::string& action) {
        // The message that access sends towards a page is collected here, so a test can check its
        // window and payload.
        return result(access(backend, share, action, [&](const std::string& window, const json& p) {
            resets.push_back({{"window", window}, {"payload", p}});
        }));
    }
    std::string tool(const json& request) {
        auto r = terminal_call(backend, request);
        return r ? "ok" : r.error();
    }
    static json read(const std::string& s) {
        return {{"name", "read_terminal"}, {"arguments", {{"share_id", s}}}};
    }
    static json send(const std::string& s) {
        return {{"name", "send_input"}, {"arguments", {{"share_id", s}, {"text", "x"}}}};
    }
};

}  // namespace

TEST_F(Sharing, ShareOnlyAConnectedSessionOfTheCallingWindow) {
    std::string id = add();
    std::string other = add("terminal-2");
    ShareRequest request{id, "web", "tab-1", "control", "$ "};
    // The session belongs to main, so another window is told that it is closed, the same code as
    // for a share that is gone.
    EXPECT_EQ(result(share(backend, integration, "terminal-2", request)), "codex-session-closed");
    request.mode = "edit";
    EXPECT_EQ(result(share(backend, integration, "main", request)), "codex-invalid-request");
    request.mode = "control";
    request.title = std::string(1025, 't');
    EXPECT_EQ(result(share(backend, integration, "main", request)), "codex-invalid-request");
    request.title = "web";
    integration.set_enabled(false);
    EXPECT_EQ(result(share(backend, integration, "main", request)), "codex-disabled");
    integration.set_enabled(true);
    // None of the four refusals took an order: the counter moves with the first accepted share,
    // from 0 to 1, and to 2 when the mode changes.
    EXPECT_EQ(counter(id), 0u);
    ASSERT_EQ(result(share(backend, integration, "main", request)), "ok");
    EXPECT_EQ(counter(id), 1u);
    std::string s = share_id(id);
    EXPECT_TRUE(support::is_uuid(s));
    EXPECT_EQ(tool(send(s)), "ok");
    auto text = terminal_call(backend, read(s));
    EXPECT_EQ((*text)["terminal"], "$ ");
    // Switching to view keeps the id, takes a new order and stops the agent typing.
    request.mode = "view";
    ASSERT_EQ(result(share(backend, integration, "main", request)), "ok");
    EXPECT_EQ(share_id(id), s);
    EXPECT_EQ(tool(send(s)), "codex-input-paused-or-readonly");
    EXPECT_EQ(tool(read(s)), "ok");
    EXPECT_EQ(counter(id), 2u);
    (void)other;
}

TEST_F(Sharing, PrivateModeHidesTheTerminalUntilThePageIsReady) {
    std::string id = add();
    ASSERT_EQ(result(share(backend, integration, "main", {id, "web", "t", "control", "secret"})),
              "ok");
    std::string s = share_id(id);
    EXPECT_EQ(act(s, "public"), "codex-invalid-request");
    EXPECT_EQ(act(s, "private"), "ok");
    EXPECT_EQ(tool(read(s)), "codex-private-output");
    EXPECT_EQ(tool(send(s)), "codex-private-output");
    EXPECT_EQ(result(publish(backend, "main", id, 1, "new secret")), "codex-private-output");
    // Resume is no way out of private mode; that takes public followed by privacy_ready.
    EXPECT_EQ(act(s, "resume"), "codex-invalid-request");
    EXPECT_EQ(act(s, "public"), "ok");
    // Going public sends one message to the page, with epoch 1 and both ids. The page has to
    // answer with that same epoch: 0 is refused below and 1 is taken.
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0]["window"], "main");
    EXPECT_EQ(resets[0]["payload"], (json{{"epoch", 1}, {"sessionId", id}, {"shareId", s}}));
    EXPECT_EQ(tool(read(s)), "codex-private-output") << "still private until ready";
    EXPECT_EQ(result(privacy_ready(backend, "main", id, s, 0)), "codex-session-closed");
    EXPECT_EQ(result(privacy_ready(backend, "main", id, s, 1)), "ok");
    auto text = terminal_call(backend, read(s));
    ASSERT_TRUE(text);
    EXPECT_EQ((*text)["terminal"], "") << "text captured before going private is gone";
    EXPECT_EQ(tool(send(s)), "codex-input-paused-or-readonly") << "control stays paused";
    // The answer moved the epoch on to 2, so a late capture made under 1 is refused and cannot
    // bring hidden text back.
    EXPECT_EQ(result(publish(backend, "main", id, 1, "old epoch")), "codex-private-output");
    EXPECT_EQ(result(publish(backend, "main", id, 2, "after")), "ok");
    EXPECT_EQ((*terminal_call(backend, read(s)))["terminal"], "after");
    EXPECT_EQ(act(s, "resume"), "ok");
    EXPECT_EQ(tool(send(s)), "ok");
}

TEST_F(Sharing, PauseAllRevokeAndDropAll) {
    std::string a = add(), b = add();
    // The titles are crossed with the variables, so row 0, a-title, is the view share of b and row
    // 1 the control share of a.
    ASSERT_EQ(result(share(backend, integration, "main", {a, "b-title", "1", "control", ""})),
              "ok");
    ASSERT_EQ(result(share(backend, integration, "main", {b, "a-title", "2", "view", ""})), "ok");
    std::string sa = share_id(a), sb = share_id(b);
    EXPECT_EQ(result(pause_all(backend)), "ok");
    EXPECT_EQ(tool(send(sa)), "codex-input-paused-or-readonly");
    auto rows = status(backend, integration);
    ASSERT_TRUE(rows);
    EXPECT_EQ((*rows)["shares"][0]["title"], "a-title");
    EXPECT_EQ((*rows)["shares"][0]["paused"], false) << "view shares are left alone";
    EXPECT_EQ((*rows)["shares"][1]["paused"], true);
    EXPECT_EQ((*rows)["shares"][1]["activity"], "paused");
    EXPECT_EQ((*rows).begin().key(), "enabled");
    EXPECT_EQ(act(sa, "revoke"), "ok");
    EXPECT_EQ(tool(read(sa)), "codex-session-closed");
    EXPECT_EQ(act(sa, "pause"), "codex-session-closed");
    // Session a has no share left here, so drop_all ends the view share of b and must cope with a
    // session that has none.
    EXPECT_EQ(result(drop_all(backend)), "ok");
    EXPECT_EQ(tool(read(sb)), "codex-session-closed");
    EXPECT_EQ((*status(backend, integration))["shares"].size(), 0u);
}

// The real tool-server executable relays to the real bridge socket of this process.
// The pause-all key reaches the back end from the window itself only when the page that
// would take it may not answer; then it pauses what "codex_pause_all" pauses.
TEST_F(Sharing, PauseAllKeyOfAPageThatDoesNotAnswer) {
    // One reading is used both to set the ages and as the time passed to the call, so the time the
    // test itself takes does not shift an age across the bound.
    const auto now = std::chrono::steady_clock::now();
    std::string control = add();
    std::string view = add();
    ASSERT_EQ(result(share(backend, integration, "main", {control, "a", "t1", "control", ""})),
              "ok");
    ASSERT_EQ(result(share(backend, integration, "main", {view, "b", "t2", "view", ""})), "ok");
    auto paused = [&](const std::string& id) {
        return *backend.with([&](SessionMap& map) { return map.at(id).codex.grant->paused; });
    };
    // The age is set on the view session although the control session is the one to be paused:
    // output stuck on one session pauses another.
    auto unanswered_for = [&](std::chrono::milliseconds age) {
        (void)backend.with([&](SessionMap& map) { map.at(view).unanswered_since = now - age; });
    };

    // An answering page takes the key itself; output just sent is no sign against it.
    unanswered_for(std::chrono::milliseconds(100));
    auto taken = pause_all_unanswered(backend, true, now);
    ASSERT_TRUE(taken);
    EXPECT_FALSE(*taken);
    EXPECT_FALSE(paused(control));

    struct Case {
        const char* what;
        bool page_answering;
        std::chrono::milliseconds unanswered;
    };
    // The first case has an age of 0, so the page state alone must trigger the pause; the second
    // has an answering page and an age of twice the bound.
    for (const auto& c : std::vector<Case>{
             {"WebKit knows the page dead or stuck", false, std::chrono::milliseconds(0)},
             {"output waits too long for an answer", true,
              2 * std::chrono::duration_cast<std::chrono::milliseconds>(kUnansweredBound)}}) {
        // Each round needs a share that takes input. The second starts from the pause left by the
        // first, so without this resume the paused check would pass with nothing done.
        EXPECT_EQ(act(share_id(control), "resume"), "ok") << c.what;
        unanswered_for(c.unanswered);
        // Read after the resume, so that a step made by the resume is not taken for one made by
        // the pause.
        auto before = counter(control);
        taken = pause_all_unanswered(backend, c.page_answering, now);
        ASSERT_TRUE(taken) << c.what;
        EXPECT_TRUE(*taken) << c.what;
        EXPECT_TRUE(paused(control)) << c.what;
        EXPECT_GT(counter(control), before) << c.what;
        EXPECT_FALSE(paused(view)) << c.what << ": a view share takes no input to pause";
        EXPECT_EQ(tool(send(share_id(control))), "codex-input-paused-or-readonly") << c.what;
    }
}

TEST_F(Sharing, CopyPromptNamesOnlyLiveSharesWithinItsLimits) {
    std::string id = add();
    ASSERT_EQ(result(share(backend, integration, "main", {id, "web", "tab-1", "control", ""})),
              "ok");
    std::string s = share_id(id);
    std::vector<std::string> written;
    auto copy = [&](const std::vector<std::string>& ids, const std::string& text,
                    bool accepts = true) {
        // The writer notes the text before it answers, so a refused write is counted in written as
        // well.
        return result(copy_prompt(backend, ids, text, [&](const std::string& t) {
            written.push_back(t);
            return accepts;
        }));
    };
    std::string prompt = "Kestrovan: \"web\", share_id=" + s + ". Wait for my task.";
    struct Case {
        std::vector<std::string> ids;
        std::string text;
        std::string expected;
    };
    // Each row breaks one rule: no ids, 101 ids, an id missing from the text, 65537 bytes, and an
    // id that is named in the text but has no live share. The last gives another code, since the
    // request itself is well formed.
    std::vector<Case> cases = {
        {{}, prompt, "codex-invalid-request"},
        {std::vector<std::string>(101, s), prompt, "codex-invalid-request"},
        {{s, "not-in-the-text"}, prompt, "codex-invalid-request"},
        {{s}, prompt + std::string(65537 - prompt.size(), ' '), "codex-invalid-request"},
        {{"gone"}, prompt + " gone", "codex-session-closed"},
    };
    for (const auto& c : cases) EXPECT_EQ(copy(c.ids, c.text), c.expected);
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(copy(std::vector<std::string>(100, s), prompt), "ok");
    EXPECT_EQ(copy({s}, prompt + std::string(65536 - prompt.size(), ' ')), "ok");
    EXPECT_EQ(copy({s}, prompt, false), "codex-clipboard-error");
    // Two accepted writes and the one the writer refused; the five rows above never reached it.
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0], prompt);
    EXPECT_EQ(act(s, "revoke"), "ok");
    EXPECT_EQ(copy({s}, prompt), "codex-session-closed");
}

TEST(BridgeEndToEnd, ToolServerProcessReachesTheApplicationsSocket) {
    support::Runtime runtime{1};
    App app(runtime);
    // The vault is not opened here, which gives the tool call below its vault-unavailable answer
    // instead of a complaint about share x.
    app.manage(fixtures::unopened_security());
    auto base = fs::temp_directory_path() / ("bridge-home-" + support::new_uuid_v4().substr(0, 8));
    fs::create_directories(base / ".codex");
    Places places{base, base / "data", base / ".codex"};
    setup(app, places);
    auto& integration = app.state<Integration>();
    ASSERT_FALSE(integration.startup_error) << *integration.startup_error;
    std::string socket = integration.socket_path.string();
    EXPECT_TRUE(socket.starts_with("/tmp/kestrovan-mcp-"));
    auto input = base / "in.jsonl";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the shell opens it.
    std::ofstream(input)
        << R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
           "\n"
        << R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"read_terminal","arguments":{"share_id":"x"}}})"
           "\n";
    // Standard input comes from the file, so after the two requests the server meets the end of
    // its input and has to exit with status 0 for the pclose check.
    std::string command = KESTROVAN_BINARY " --codex-mcp " + socket + " <" + input.string();
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[65536];
    // Reads to the end of the pipe, since the answers can arrive in pieces; the first line break
    // then separates answer 1 from answer 2.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0);
    auto first = output.find('\n');
    ASSERT_NE(first, std::string::npos);
    auto list = json::parse(output.substr(0, first));
    EXPECT_EQ(list["result"]["tools"].size(), 18u);
    auto call = json::parse(output.substr(first + 1));
    EXPECT_EQ(call["id"], 2);
    // A failed tool is a normal result with isError set, so the request id still matches and the
    // code travels as text.
    EXPECT_EQ(call["result"]["isError"], true);
    EXPECT_EQ(call["result"]["content"][0]["text"], "vault-unavailable");
    fs::remove_all(base);
    fs::remove_all(integration.socket_path.parent_path());
}

TEST(Configure, SwitchesTheAgentFilesAndStopsAgentWork) {
    support::Runtime runtime{1};
    auto base = fs::temp_directory_path() / ("configure-" + support::new_uuid_v4().substr(0, 8));
    auto config = base / "home" / "config.toml";
    // Builds a new App for each call, so the files under base are what carries over from one call
    // to the next. The integration starts in the opposite state of the one asked for, so the
    // returned flag shows whether configure switched it.
    auto run = [&](std::optional<std::string> startup_error, bool on) {
        App app(runtime);
        app.manage(std::make_shared<Backend>());
        app.manage(std::make_shared<automation::Automation>());
        app.manage(std::make_shared<Integration>("/tmp/k/mcp.sock", config, startup_error, !on));
        auto status = configure(app, on);
        return std::pair(status ? std::string("ok") : status.error(),
                         app.state<Integration>().enabled());
    };
    EXPECT_EQ(run(std::nullopt, true), std::pair(std::string("ok"), true));
    EXPECT_TRUE(fs::exists(base / "home" / "skills" / "kestrovan-servers" / "SKILL.md"));
    std::ifstream in(config);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("[mcp_servers.kestrovan]"), std::string::npos);
    EXPECT_EQ(run(std::nullopt, false), std::pair(std::string("ok"), false));
    EXPECT_FALSE(fs::exists(base / "home" / "skills" / "kestrovan-servers"));
    // A socket that was never served refuses switching on; off still works.
    EXPECT_EQ(run("codex-bridge-error", true).first, "codex-bridge-error");
    EXPECT_EQ(run("codex-bridge-busy", false).first, "ok");
    // A skill file problem from start-up is tried again and reports its own code.
    fs::create_directories(base / "home" / "skills" / "kestrovan-servers");
    std::ofstream(base / "home" / "skills" / "kestrovan-servers" / "SKILL.md") << "mine\n";
    // A SKILL.md with other content is a conflict, and the integration stays off. Once that file
    // is removed, the same start-up error no longer blocks switching on, because the files are
    // tried again.
    EXPECT_EQ(run("codex-config-conflict", true),
              std::pair(std::string("codex-config-conflict"), false));
    fs::remove(base / "home" / "skills" / "kestrovan-servers" / "SKILL.md");
    EXPECT_EQ(run("codex-config-conflict", true), std::pair(std::string("ok"), true));
    // A foreign entry: both directions fail, and switching off has still switched off.
    std::ofstream(config) << "[mcp_servers.kestrovan]\nargs = [\"--codex-mcp\", \"/other\"]\n";
    // The entry has the table name used here but passes /other as its socket, so it is not taken
    // as this program's own.
    EXPECT_EQ(run(std::nullopt, true).first, "codex-config-conflict");
    EXPECT_EQ(run(std::nullopt, false), std::pair(std::string("codex-config-conflict"), false));
    fs::remove_all(base);
}

}  // namespace codex_sharing_test
