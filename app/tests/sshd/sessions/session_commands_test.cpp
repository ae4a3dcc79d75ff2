// "ssh_connect" and "ssh_trust" through the dispatcher against a real OpenSSH sshd: the
// session task runs the SSH engine's pipeline, its events reach the page in order and the
// host-key answer reaches the verifier through the registry's trust slot; and what the
// agent may type into such a session while its page stops answering.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <filesystem>
#include <future>
#include <map>

#include "codex/automation/agent_link.hpp"
#include "codex/bridge/integration.hpp"
#include "codex/shares/sharing.hpp"
#include "codex/shares/terminal_tools.hpp"
#include "fixtures/page_call.hpp"
#include "fixtures/session_page.hpp"
#include "kestrovan/ssh/pipeline.hpp"
#include "kestrovan/ssh/terminal.hpp"
#include "kestrovan/ssh/testing/sshd_fixture.hpp"
#include "sessions/commands.hpp"
#include "sessions/connect.hpp"
#include "sessions/duplicate.hpp"

using namespace kestrovan;
using Json = nlohmann::json;
using kestrovan::testing::eventually;
using kestrovan::testing::SessionPage;
using kestrovan_ssh::testing::Sshd;
namespace fs = std::filesystem;

namespace {

using fixtures::Answer;

// Runs whole SSH sessions the way a page would: a command goes through the dispatcher, the session
// task works on the runtime, and its events and output come back as frames on numbered channels.
// The source session uses channel 5 and a duplicate channel 6, while the backend's map holds the
// registered sessions by id. Tests must take frames in order and acknowledge output, because a
// session with unacknowledged output holds up further requests. One server process serves a whole
// suite, but the folder, backend and vault are new for every test.
class SessionsAgainstSshd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Without a usable sshd the pointer stays null; SetUp then skips each test before it
        // reaches the pointer.
        if (Sshd::skip_reason()) return;
        server = new Sshd();
    }
    static void TearDownTestSuite() {
        delete server;
        // The derived fixture stores its own server in this same static, so the pointer must not
        // keep its old value between suites.
        server = nullptr;
    }

    void SetUp() override {
        if (auto reason = Sshd::skip_reason()) GTEST_SKIP() << *reason;
        ASSERT_TRUE(server->running()) << server->error();
        // mkdtemp replaces the X characters in place, so this has to be a writable array. A new
        // folder also means that no host key is known yet, which is why each first connection asks
        // about it.
        char pattern[] = "/tmp/kestrovan-sessions-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;

        security::Environment environment;
        environment.identifier = "com.orlenz.kestrovan";
        environment.emit = [](const std::string&, const nlohmann::ordered_json&) {};
        environment.vault_directory = [this]() -> support::Result<fs::path> {
            return folder / "vault";
        };
        environment.device_store = [] {
            return std::unique_ptr<kestrovan_vault::device::DeviceKeyStore>();
        };
        environment.open_options.kdf_cost = kestrovan_vault::KdfCost{256, 1};
        security = std::make_shared<security::Security>(std::move(environment));

        sessions::Services services;
        services.backend = backend;
        // The work runs inside the vault's access check, so a vault that refuses access also stops
        // the command; the vault itself is not needed by the work.
        services.guard = [this](const std::function<support::Status()>& work) {
            return security->with_access([&](kestrovan_vault::Vault&) { return work(); });
        };
        sessions::register_commands(dispatcher, std::move(services));

        sessions::ConnectServices connect;
        connect.backend = backend;
        connect.runtime = &runtime;
        connect.agent = kestrovan::codex::automation::connection_check({});
        connect.security = [this] { return security; };
        // Just one window label exists here, so a call made for another label stands for a window
        // that is gone.
        connect.window_exists = [](const std::string& label) { return label == "main"; };
        connect.data_folder = [this] { return std::optional<fs::path>(folder / "data"); };
        connect.session_task = kestrovan_ssh::run;
        sessions::register_connect(dispatcher, std::move(connect));

        // These services are kept in the fixture and not registered with the dispatcher: the tests
        // call the duplicate coroutine directly and can swap one callback in the middle of a test.
        duplicates.backend = backend;
        duplicates.runtime = &runtime;
        duplicates.security = [this] { return security; };
        duplicates.window_exists = [](const std::string& label) { return label == "main"; };
        duplicates.branch_task = kestrovan_ssh::run_branch;
    }
    void TearDown() override {
        (void)backend.close_all();
        security.reset();
        // The folder name is still empty when setup was skipped, and then there is nothing to
        // remove.
        if (!folder.empty()) fs::remove_all(folder);
    }

    // Waits for the command's own answer only. For a connection that answer is the new id, and it
    // comes while the host-key question is still open; the progress follows as frames on the page.
    Answer call(const std::string& name, Json args, const std::string& window = "main") {
        auto [call, answer] = fixtures::page_call(name, std::move(args), window);
        call.open_channel = [this](std::uint32_t id) { return page.channel(id); };
        EXPECT_TRUE(dispatcher.dispatch(call));
        return answer.get();
    }

    Json request(const std::string& password = kestrovan_ssh::testing::kTestPassword) {
        return Json{{"host", "127.0.0.1"},
                    {"port", server->port()},
                    {"username", kestrovan_ssh::testing::kTestUser},
                    {"method", "password"},
                    {"password", password},
                    {"keyPath", ""},
                    {"passphrase", ""},
                    {"cols", 80},
                    {"rows", 24}};
    }

    // Opens a session; its id.
    std::string open(Json value) {
        auto answer = call("ssh_connect", {{"request", std::move(value)},
                                           {"onEvent", {{"__kestrovanChannel", 5}}}});
        EXPECT_TRUE(answer.ok) << answer.text;
        return Json::parse(answer.text).get<std::string>();
    }

    // The next message, or {"type": "none"} when nothing comes in time.
    Json message() {
        // The placeholder keeps a missing message from blocking the test: its type matches no
        // expected event, so the comparison that asked for it fails.
        auto next = page.next_message(std::chrono::seconds(20));
        return next ? *next : Json{{"type", "none"}};
    }

    bool registered(const std::string& id) {
        return *backend.with([&](SessionMap& map) { return map.contains(id); });
    }

    // ssh_duplicate's body with the fixture's services.
    Answer duplicate(const std::string& id, const std::string& window = "main",
                     std::uint32_t columns = 80) {
        std::promise<Answer> done;
        auto channel = page.channel(6);
        // The closure is a named local because the coroutine keeps using its captures after it
        // suspends. Waiting on the future below holds both the closure and this frame until the
        // answer is set.
        auto task = [&]() -> asio::awaitable<void> {
            auto made = co_await sessions::duplicate::duplicate(duplicates, window, id, columns, 24,
                                                                channel);
            done.set_value(made ? Answer{true, made->to_json().dump()}
                                : Answer{false, made.error()});
        };
        asio::co_spawn(runtime.executor(), task(), asio::detached);
        return done.get_future().get();
    }

    // Reads frames, acknowledging output, until `channel` has shown `wanted` (text or an
    // event type); false when nothing more comes.
    bool read_until(std::uint32_t channel, const std::string& wanted,
                    const std::map<std::uint32_t, std::string>& sessions) {
        // Output may be cut anywhere between frames, so the text is collected before it is
        // searched: "still-" in one frame and "42" in the next still match "still-42".
        std::string seen;
        while (auto frame = page.next(std::chrono::seconds(20))) {
            // Output of every session is acknowledged, not just that of the awaited channel, or
            // the other session would stall. The map must therefore already hold the id of each
            // channel that can send output; a missing one makes at() throw.
            if (frame->kind == platform::FrameKind::channel_data) {
                (void)call("ssh_ack", {{"id", sessions.at(frame->channel)},
                                       {"sequence", frame->data_sequence()}});
                if (frame->channel == channel) seen += frame->data_text();
            } else if (frame->channel == channel) {
                auto message = frame->json();
                if (message.value("type", "") == wanted) return true;
            }
            if (seen.find(wanted) != std::string::npos) return true;
        }
        return false;
    }

    // The new session on channel 5: trusts the server's key, waits until it is connected and
    // its output is quiet.
    bool trust_until_connected(const std::map<std::uint32_t, std::string>& sessions) {
        const auto& id = sessions.at(5);
        // Each message() call takes one message off the page, so the two comparisons look at two
        // successive messages and their order matters.
        if (message()["phase"] != "verifying" || message()["type"] != "host_key") return false;
        if (!call("ssh_trust", {{"id", id}, {"decision", "trust"}}).ok) return false;
        if (!read_until(5, "connected", sessions)) return false;
        drain(sessions);
        return true;
    }

    // Acknowledges output until the sessions are quiet: a session waiting for an
    // acknowledgement takes no other request.
    void drain(const std::map<std::uint32_t, std::string>& sessions) {
        // Quiet means that 700 milliseconds passed without a frame. Events that arrive meanwhile
        // are dropped, so call this only when none of them is still to be checked.
        while (auto frame = page.next(std::chrono::milliseconds(700)))
            if (frame->kind == platform::FrameKind::channel_data)
                (void)call("ssh_ack", {{"id", sessions.at(frame->channel)},
                                       {"sequence", frame->data_sequence()}});
    }

    static std::size_t logins(const std::string& log) {
        std::size_t count = 0;
        // The log grows over the whole suite, so callers compare a count with one taken earlier: 3
        // before and 4 after means one new login.
        for (auto at = log.find("Accepted password"); at != std::string::npos;
             at = log.find("Accepted password", at + 1))
            ++count;
        return count;
    }

    static Sshd* server;
    sessions::duplicate::Services duplicates;
    fs::path folder;
    // Must stay above the dispatcher, whose initialiser takes a reference to it; members are built
    // in the order they are declared.
    support::Runtime runtime{2};
    Backend backend;
    SessionPage page;
    dispatch::Dispatcher dispatcher{runtime};
    std::shared_ptr<security::Security> security;
};
Sshd* SessionsAgainstSshd::server = nullptr;

TEST_F(SessionsAgainstSshd, TheUsersHostKeyAnswerReachesTheConnection) {
    auto id = open(request());
    EXPECT_EQ(message()["phase"], "verifying");
    auto question = message();
    ASSERT_EQ(question["type"], "host_key") << question.dump();
    EXPECT_EQ(question["fingerprint"], server->host_fingerprint("ed25519"));
    // No key was stored for this host before, so there is no earlier fingerprint to show.
    EXPECT_TRUE(question["previous"].is_null());

    auto trusted = call("ssh_trust", {{"id", id}, {"decision", "trust"}});
    EXPECT_TRUE(trusted.ok) << trusted.text;
    EXPECT_EQ(message()["phase"], "authenticating");
    EXPECT_EQ(message()["phase"], "opening");
    EXPECT_EQ(message()["type"], "connected");
    EXPECT_TRUE(call("ssh_disconnect", {{"id", id}}).ok);
    EXPECT_TRUE(eventually([&] { return !registered(id); }));
    EXPECT_TRUE(fs::exists(folder / "data" / "known-hosts.json"));
    // Once the session is gone, a late answer to its question has nowhere to go and must be
    // refused.
    EXPECT_FALSE(call("ssh_trust", {{"id", id}, {"decision", "trust"}}).ok);
}

TEST_F(SessionsAgainstSshd, ARejectedHostKeyEndsTheSessionWithAnError) {
    auto id = open(request());
    ASSERT_EQ(message()["phase"], "verifying");
    ASSERT_EQ(message()["type"], "host_key");
    // Rejecting is itself a valid answer, so the command succeeds; the failure reaches the page as
    // the session's error and closed events.
    EXPECT_TRUE(call("ssh_trust", {{"id", id}, {"decision", "reject"}}).ok);
    auto error = message();
    EXPECT_EQ(error["type"], "error");
    EXPECT_EQ(message()["type"], "closed");
    EXPECT_TRUE(eventually([&] { return !registered(id); }));
    // A rejected key must not be remembered, or the next connection would not ask.
    EXPECT_FALSE(fs::exists(folder / "data" / "known-hosts.json"));
}

TEST_F(SessionsAgainstSshd, DisconnectingWhileTheQuestionIsOpenEndsTheSession) {
    auto id = open(request());
    ASSERT_EQ(message()["phase"], "verifying");
    ASSERT_EQ(message()["type"], "host_key");
    EXPECT_TRUE(call("ssh_disconnect", {{"id", id}}).ok);
    // Checked without waiting, unlike the sessions that end by themselves: the entry must be gone
    // by the time the command has answered.
    EXPECT_FALSE(registered(id));
    // The page hears nothing more of a session it closed.
    EXPECT_FALSE(page.next(std::chrono::milliseconds(300)));
}

TEST_F(SessionsAgainstSshd, AWrongPasswordEndsWithTheServersRefusal) {
    auto id = open(request("not-the-password"));
    ASSERT_EQ(message()["phase"], "verifying");
    ASSERT_EQ(message()["type"], "host_key");
    // The password is tried only after the host key is accepted, so the question has to be
    // answered first even here.
    EXPECT_TRUE(call("ssh_trust", {{"id", id}, {"decision", "trust"}}).ok);
    std::vector<Json> rest;
    // Collects the remaining events without fixing how many phases come first; the loop ends at
    // the closed event or at the placeholder for silence.
    for (auto next = message(); next["type"] != "none"; next = message()) {
        rest.push_back(next);
        if (next["type"] == "closed") break;
    }
    // Guards the index below: with fewer than two entries, size minus two would wrap around.
    ASSERT_GE(rest.size(), 2u);
    EXPECT_EQ(rest.back()["type"], "closed");
    EXPECT_EQ(rest[rest.size() - 2]["message"], kestrovan_ssh::kAuthenticationRejected);
    EXPECT_TRUE(eventually([&] { return !registered(id); }));
}

TEST_F(SessionsAgainstSshd, ADuplicateSharesTheConnectionAndStartsInTheSourcesDirectory) {
    // Taken before connecting, so that the source's own login is counted and the duplicate must
    // add none.
    auto before = logins(server->log());
    auto request_value = request();
    request_value["workingDirectory"] = "/tmp";
    auto id = open(request_value);
    std::map<std::uint32_t, std::string> sessions{{5, id}};
    ASSERT_TRUE(trust_until_connected(sessions));

    // Only the owner's window, a connected source and a sane size.
    EXPECT_EQ(duplicate(id, "other").text, "The source connection is unavailable.");
    EXPECT_EQ(duplicate("no-such-session").text, "The source connection is unavailable.");
    EXPECT_EQ(duplicate(id, "main", 1).text, "Invalid terminal size.");

    auto made = duplicate(id);
    ASSERT_TRUE(made.ok) << made.text;
    auto result = Json::parse(made.text);
    EXPECT_EQ(result["workingDirectory"], "/tmp");
    auto copy = result["id"].get<std::string>();
    EXPECT_NE(copy, id);
    // Must be entered before the next read, which looks up the duplicate's id to acknowledge its
    // output.
    sessions[6] = copy;
    ASSERT_TRUE(read_until(6, "connected", sessions));
    // The terminal echoes the typed line, so the awaited text must differ from it: the echo holds
    // "in-$(pwd)", and only a shell that ran the command prints "in-/tmp".
    std::string command = "echo in-$(pwd)-as-$(id -un)\n";
    ASSERT_TRUE(
        call("ssh_input",
             {{"id", copy}, {"data", std::vector<std::uint8_t>(command.begin(), command.end())}})
            .ok);
    // Started in the source's directory, as the login user (never elevated).
    EXPECT_TRUE(
        read_until(6, std::string("in-/tmp-as-") + kestrovan_ssh::testing::kTestUser, sessions));
    // One TCP connection, one login, for both shells.
    EXPECT_EQ(logins(server->log()) - before, 1u);

    // The duplicate lives on when the source goes.
    EXPECT_TRUE(call("ssh_disconnect", {{"id", id}}).ok);
    // The echoed line shows the arithmetic unsolved, so "still-42" proves that the shell ran it
    // after the source had gone.
    std::string again = "echo still-$((6*7))\n";
    ASSERT_TRUE(call("ssh_input", {{"id", copy},
                                   {"data", std::vector<std::uint8_t>(again.begin(), again.end())}})
                    .ok);
    EXPECT_TRUE(read_until(6, "still-42", sessions));
    EXPECT_EQ(logins(server->log()) - before, 1u);
}

TEST_F(SessionsAgainstSshd, ADuplicateKeepsTheSourcesSavedServerUnlessTheSourceWasRebound) {
    auto id = open(request());
    std::map<std::uint32_t, std::string> sessions{{5, id}};
    ASSERT_TRUE(trust_until_connected(sessions));
    auto bind = [&](const std::string& server) {
        ASSERT_TRUE(backend.with([&](SessionMap& map) { map.at(id).server_id = server; }));
    };
    auto server_of = [&](const std::string& session) {
        return *backend.with([&](SessionMap& map) { return map.at(session).server_id; });
    };
    auto count = [&] { return *backend.with([](SessionMap& map) { return map.size(); }); };

    bind("saved-a");
    auto made = duplicate(id);
    ASSERT_TRUE(made.ok) << made.text;
    auto copy = Json::parse(made.text)["id"].get<std::string>();
    EXPECT_EQ(server_of(copy), std::optional<std::string>("saved-a"));

    // The source is bound to another server while the command waits for its answer: the
    // last check before registering sees it.
    auto sessions_before = count();
    // The window check doubles as a hook, since the command calls it on its way. The source
    // carries "saved-a" when the command starts and "saved-b" when it is looked at again, which
    // must count as a changed source.
    duplicates.window_exists = [&](const std::string& label) {
        bind("saved-b");
        return label == "main";
    };
    EXPECT_EQ(duplicate(id).text, "The source connection is unavailable.");
    // The refused duplicate must leave no entry; the count stays at two, the source and the first
    // duplicate.
    EXPECT_EQ(count(), sessions_before);
}

// A server that allows one session per connection, as some sites configure sshd.
class SessionsAgainstOneSessionSshd : public SessionsAgainstSshd {
  protected:
    // Hides the base fixture's function of the same name, so this suite starts a server with its
    // own setting; the inherited teardown deletes it. The source's shell already uses up the
    // single session allowed.
    static void SetUpTestSuite() {
        if (Sshd::skip_reason()) return;
        kestrovan_ssh::testing::SshdConfig config;
        config.extra_lines = {"MaxSessions 1"};
        server = new Sshd(config);
    }
};

TEST_F(SessionsAgainstOneSessionSshd, ARefusedDuplicateSaysSoInItsOwnTabAndTheSourceGoesOn) {
    auto id = open(request());
    std::map<std::uint32_t, std::string> sessions{{5, id}};
    ASSERT_TRUE(trust_until_connected(sessions));

    auto made = duplicate(id);
    // The command succeeds because the new tab is registered before the server has decided; the
    // refusal comes afterwards as events on that tab's channel.
    ASSERT_TRUE(made.ok) << made.text;
    sessions[6] = Json::parse(made.text)["id"].get<std::string>();
    std::vector<Json> copy;
    // Output of the source is still acknowledged while waiting for the duplicate's events, so that
    // the source can take input afterwards.
    while (auto frame = page.next(std::chrono::seconds(20))) {
        if (frame->kind == platform::FrameKind::channel_data) {
            (void)call("ssh_ack",
                       {{"id", sessions.at(frame->channel)}, {"sequence", frame->data_sequence()}});
        } else if (frame->channel == 6) {
            copy.push_back(frame->json());
            if (copy.back().value("type", "") == "closed") break;
        }
    }
    ASSERT_GE(copy.size(), 2u);
    EXPECT_EQ(copy[copy.size() - 2],
              (Json{{"type", "error"},
                    {"message", "The server allows no more sessions on this connection."}}));
    // Trying again would meet the same limit, so the page must not offer it.
    EXPECT_EQ(copy.back()["retryable"], false);

    std::string command = "echo still-$((6*7))\n";
    ASSERT_TRUE(
        call("ssh_input",
             {{"id", id}, {"data", std::vector<std::uint8_t>(command.begin(), command.end())}})
            .ok);
    EXPECT_TRUE(read_until(5, "still-42", sessions));
    EXPECT_TRUE(registered(id));
}

}  // namespace
// acknowledging output (its web process stopped, killed or busy) shows nothing of what is
// typed and its pause controls do not answer: the agent's input is refused and nothing of
// it reaches the server, until the page answers again.
TEST_F(SessionsAgainstSshd, AgentInputIsRefusedWhileThePageLeavesOutputUnanswered) {
    auto id = open(request());
    std::map<std::uint32_t, std::string> sessions{{5, id}};
    ASSERT_TRUE(trust_until_connected(sessions));
    codex::Integration integration{folder / "mcp.sock", folder / "config.toml", std::nullopt, true};
    ASSERT_TRUE(codex::share(backend, integration, "main", {id, "shell", "tab-1", "control", ""}));
    auto share_id =
        *backend.with([&](SessionMap& map) { return map.at(id).codex.grant->share_id; });
    // The two tools enter through different functions and name their text argument differently;
    // both are reduced here to "accepted" or the error code, so the same checks fit both.
    auto agent = [&](const std::string& tool, const std::string& text) {
        Json arguments{{"share_id", share_id}, {tool == "run_command" ? "command" : "text", text}};
        Json call{{"name", tool}, {"arguments", arguments}};
        auto answer = tool == "run_command" ? codex::execution::dispatch(backend, call, false)
                                            : codex::terminal_call(backend, call);
        return answer ? std::string("accepted") : answer.error();
    };
    // Typed by the test as the page would pass on a paste: it takes no control from the agent.
    auto type = [&](const std::string& text) {
        return call("ssh_input", {{"id", id},
                                  {"human", false},
                                  {"data", std::vector<std::uint8_t>(text.begin(), text.end())}})
            .ok;
    };
    // Taken from the unique folder name, so parallel or earlier runs cannot leave a matching file.
    // The server runs on this machine, which lets the test look for the file directly.
    const std::string marker = "/tmp/" + folder.filename().string() + "-typed-by-agent";

    // While the page answers, the agent's input runs.
    ASSERT_EQ(agent("send_input", "echo agent-$((6*7))\n"), "accepted");
    ASSERT_TRUE(read_until(5, "agent-42", sessions));
    // Everything sent so far has to be acknowledged first, so that the stall below begins with the
    // next line's output.
    drain(sessions);

    // The page stops answering: the output of the next line is never acknowledged.
    ASSERT_TRUE(type("echo page-$((2+3))\n"));
    // Keeps the sequence of the first output frame without answering it; events in between are
    // passed over. The number is needed later to end the stall.
    std::optional<std::uint64_t> unanswered;
    while (!unanswered) {
        auto frame = page.next(std::chrono::seconds(20));
        ASSERT_TRUE(frame) << "no output came";
        if (frame->kind == platform::FrameKind::channel_data) unanswered = frame->data_sequence();
    }
    // A page counts as stalled only after output has waited for some time, so the state is polled
    // instead of expected at once.
    ASSERT_TRUE(eventually(
        [&] {
            return *backend.with([&](SessionMap& map) {
                return pages_stalled(map, std::chrono::steady_clock::now());
            });
        },
        std::chrono::seconds(12)));
    EXPECT_EQ(agent("send_input", "touch " + marker + "\n"),
              manifest::rejections::kCodexInputPausedOrReadonly);
    EXPECT_EQ(agent("run_command", "touch " + marker),
              manifest::rejections::kCodexInputPausedOrReadonly);

    // The page answers again: what was refused never ran, and the agent may type again.
    ASSERT_TRUE(call("ssh_ack", {{"id", id}, {"sequence", *unanswered}}).ok);
    drain(sessions);
    // This line goes to the same shell, so refused input that had slipped through earlier would
    // have run before it. With the file absent, test returns 1 and the line prints "marker-1"; a
    // file would give "marker-0". The echoed line contains neither.
    ASSERT_TRUE(type("test -e " + marker + "; echo marker-$((0+$?))\n"));
    EXPECT_TRUE(read_until(5, "marker-1", sessions)) << "the refused input reached the server";
    EXPECT_FALSE(fs::exists(marker));
    drain(sessions);
    EXPECT_EQ(agent("send_input", "echo back-$((3+4))\n"), "accepted");
    EXPECT_TRUE(read_until(5, "back-7", sessions));
    // The marker lies beside the test's folder and not in it, so teardown would not remove one
    // that was created.
    fs::remove(marker);
}
