/*
 * Answers the agent's tool calls on shared terminals. One entry point serves listing, reading and
 * raw input, the other the command tools; each finds the tool by name in a small table, and work
 * on a single share runs under the registry lock after its session is found and seen to be
 * connected. Raw input and commands both end in the same step, which offers bytes to the session's
 * control queue together with the grant's input flag, so a later pause can still refuse them.
 * Success therefore means queued, not executed; the agent sees effects by reading the text the
 * page last published.
 */
#include "codex/shares/terminal_tools.hpp"
#include "codex/bridge/protocol.hpp"
#include "codex/shares/sharing.hpp"

#include <algorithm>
#include <chrono>

#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/ssh/terminal.hpp"
#include "kestrovan/support/utf8.hpp"

namespace kestrovan::codex {

using nlohmann::json;
using support::fail;

namespace {

constexpr const char* kHistory =
    "At most 2000 rendered lines / 128 KiB. Earlier discarded output is unavailable.";
constexpr const char* kRefusal = manifest::advised::kCodexVisibleTerminalOnly;
constexpr const char* kContext =
    "Submitted to the existing visible terminal, followed by Enter if needed. Uses its current "
    "shell, directory, environment and foreground program. Read read_terminal to observe output. "
    "No separate SSH command channel, command result ID or exit-status tracking. Never retry "
    "uncertain input automatically.";

// The pointer leads into the map and is valid only while the registry is held.
Active* find_share(SessionMap& map, const std::string& share_id) {
    for (auto& [id, session] : map)
        if (session.codex.grant && session.codex.grant->share_id == share_id) return &session;
    return nullptr;
}

// Offers agent bytes to the session without waiting. Bytes beyond what a session takes
// would end it, so they never leave here.
support::Status queue_input(Active& session, std::vector<std::uint8_t> bytes) {
    if (bytes.size() > kestrovan_ssh::kAgentInputLimit)
        return fail(manifest::rejections::kCodexCommandTooLarge);
    // The caller must have made sure that there is a grant.
    const Grant& grant = *session.codex.grant;
    // The flag is shared, not read here: whoever takes the input from the queue can see a pause or
    // revoke that came after it was queued.
    auto sent = session.control.try_send(
        kestrovan_ssh::control::AgentInput{std::move(bytes), grant.input_allowed});
    // Every result but a completed send is reported as busy, and the journal records input only
    // after a send that worked.
    if (sent != support::queue::SendResult::sent)
        return fail(manifest::rejections::kCodexInputBusy);
    session.codex.journal->record("input");
    return {};
}

// Runs `work` on the connected session that holds `share_id` (and the map it is in), under
// the registry lock.
template <class F>
support::Result<json> on_share(Backend& backend, const std::string& share_id, F&& work) {
    auto outcome = backend.with([&](SessionMap& map) -> support::Result<json> {
        Active* session = find_share(map, share_id);
        // An unknown share counts as closed, while a known share whose session is not connected is
        // reported as reconnecting, so the agent can tell a lost share from an interrupted one.
        if (!session) return fail(manifest::rejections::kCodexSessionClosed);
        if (!connected(*session)) return fail(manifest::rejections::kCodexSessionReconnecting);
        return work(map, *session);
    });
    if (!outcome) return fail(manifest::rejections::kCodexBridgeError);
    return std::move(*outcome);
}

// Input goes only where the user can see it and stop it: not while the page that shows
// the session is gone or stuck.
bool takes_input(const SessionMap& map, const Active& session) {
    const Grant& grant = *session.codex.grant;
    // Refuses new input only; input that is already queued is governed by the grant's flag.
    return grant.mode == "control" && !grant.paused && !session.moving &&
           session.page_answers(map, std::chrono::steady_clock::now());
}

// Carries no terminal text. A private share is still listed with its title and state, marked as
// private.
json row(const Active& session) {
    const Grant& grant = *session.codex.grant;
    bool hidden = session.codex.private_output;
    return {{"share_id", grant.share_id},
            {"connected", connected(session)},
            {"title", grant.title},
            {"mode", grant.mode},
            {"paused", grant.paused},
            {"moving", session.moving},
            {"private", hidden},
            {"activity", session.codex.journal->activity(grant.paused, hidden)},
            {"shared_order", grant.shared_order}};
}

// The share a tool names: its "share_id" argument, when that is text.
const std::string* share_of(const json& arguments) {
    // The result points into the arguments, which have to outlive its use. A missing or non-text
    // id gives null.
    auto share_id = arguments.find("share_id");
    if (share_id == arguments.end() || !share_id->is_string()) return nullptr;
    return &share_id->get_ref<const std::string&>();
}

// Does not look at private mode itself; the caller refuses private shares first. A paused share
// can still be read, as a pause concerns input.
support::Result<json> read_terminal(SessionMap&, Active& session, const json&) {
    const Grant& grant = *session.codex.grant;
    session.codex.journal->record("read");
    return json{{"title", grant.title},
                {"mode", grant.mode},
                {"paused", grant.paused},
                {"moving", session.moving},
                {"revision", grant.snapshot_revision},
                {"terminal", grant.snapshot},
                {"history", kHistory}};
}

support::Result<json> send_input(SessionMap& map, Active& session, const json& arguments) {
    if (!takes_input(map, session)) return fail(manifest::rejections::kCodexInputPausedOrReadonly);
    auto text = arguments.find("text");
    if (text == arguments.end() || !text->is_string()) return fail(kInvalidRequest);
    const auto& bytes = text->get_ref<const std::string&>();
    // Counts bytes, not characters, from 1 to 8192. Nothing is added to the text: "ls" queues 2
    // bytes and waits at the prompt, "ls\r" queues 3 and includes the Enter.
    if (bytes.empty() || bytes.size() > 8192) return fail(kInvalidRequest);
    auto queued = queue_input(session, {bytes.begin(), bytes.end()});
    if (!queued) return fail(queued.error());
    return json{{"accepted", true},
                {"bytes", bytes.size()},
                {"state", "input-queued"},
                {"hint", "Input accepted is not command completion."}};
}

// One terminal tool: the exact number of its arguments, and what it does on the connected
// session that holds the share, under the registry lock (none for the listing, which
// reads every share).
struct TerminalTool {
    std::string_view name;
    // An exact count, so extra arguments are refused too: sending input takes "share_id" and
    // "text", and a third entry makes the request invalid.
    std::size_t arguments;
    support::Result<json> (*on_share)(SessionMap& map, Active& session, const json& arguments);
};

// The null function marks the listing, which names no share; the caller has to test for it before
// calling through the pointer.
const TerminalTool kTerminalTools[] = {
    {"list_shared_tabs", 0, nullptr},
    {"read_terminal", 1, read_terminal},
    {"send_input", 2, send_input},
};

const TerminalTool* terminal_tool(const json& name) {
    if (!name.is_string()) return nullptr;
    for (const auto& tool : kTerminalTools)
        if (tool.name == name.get_ref<const std::string&>()) return &tool;
    return nullptr;
}

support::Result<json> run_command(Backend& backend, const json& arguments, bool approved_only) {
    if (!arguments.is_object() || arguments.size() != 2) return fail(kInvalidRequest);
    // This mode refuses every command, whatever it says and whichever share it names, before the
    // registry is touched.
    if (approved_only) return fail(manifest::rejections::kCodexCommandFolderOnly);
    const std::string* share_id = share_of(arguments);
    if (!share_id) return fail(kInvalidRequest);
    return on_share(
        backend, *share_id, [&](SessionMap& map, Active& session) -> support::Result<json> {
            auto command = arguments.find("command");
            if (command == arguments.end() || !command->is_string()) return fail(kInvalidRequest);
            return execution::start(map, session, command->get_ref<const std::string&>());
        });
}

support::Result<json> get_command_result(Backend&, const json&, bool) {
    // Submitted commands get no id that a result could be asked for, so this refuses without
    // looking at its arguments.
    return fail(kRefusal);
}

// One visible command tool.
struct ExecutionTool {
    std::string_view name;
    support::Result<json> (*run)(Backend& backend, const json& arguments, bool approved_only);
};

const ExecutionTool kExecutionTools[] = {
    {"run_command", run_command},
    {"get_command_result", get_command_result},
};

}  // namespace

// Read from the table that also serves the calls, so the list cannot differ from what is handled.
// The names are literals and stay valid after the return.
std::vector<std::string_view> handled_terminal_tools() {
    std::vector<std::string_view> names;
    for (const auto& tool : kTerminalTools) names.push_back(tool.name);
    return names;
}

std::vector<std::string_view> execution::handled_tools() {
    std::vector<std::string_view> names;
    for (const auto& tool : kExecutionTools) names.push_back(tool.name);
    return names;
}

support::Result<json> shared_tabs(Backend& backend) {
    auto rows = backend.with([](SessionMap& map) {
        std::vector<std::pair<std::uint64_t, json>> found;
        for (const auto& [id, session] : map)
            if (session.codex.grant)
                found.emplace_back(session.codex.grant->shared_order, row(session));
        // Highest order first: shares with orders 3, 7 and 5 are listed as 7, 5, 3. Sharing a tab
        // again gives it a new order.
        std::stable_sort(found.begin(), found.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        json tabs = json::array();
        for (auto& [order, r] : found) tabs.push_back(std::move(r));
        return tabs;
    });
    if (!rows) return fail(manifest::rejections::kCodexBridgeError);
    // Copied before the rows are moved into the answer below; null when nothing is shared.
    json latest = rows->empty() ? json(nullptr) : (*rows)[0]["share_id"];
    return json{{"latest_share_id", latest}, {"tabs", std::move(*rows)}};
}

support::Result<json> terminal_call(Backend& backend, const json& request) {
    // The request has to be a JSON object, or this lookup throws. A missing "arguments" becomes
    // null and is refused, so even the listing must send an empty object.
    const json arguments = request.value("arguments", json());
    if (!arguments.is_object()) return fail(kInvalidRequest);
    const TerminalTool* tool = terminal_tool(request.value("name", json()));
    if (tool && !tool->on_share) {
        if (arguments.size() != tool->arguments) return fail(kInvalidRequest);
        return shared_tabs(backend);
    }
    // An unknown tool name is not reported yet: the call still has to name a share and pass the
    // checks on it.
    const std::string* share_id = share_of(arguments);
    if (!share_id) return fail(kInvalidRequest);
    return on_share(backend, *share_id,
                    [&](SessionMap& map, Active& session) -> support::Result<json> {
                        // Comes before the check of tool and arguments, so a private share gives
                        // the same answer to whatever is asked of it here.
                        if (session.codex.private_output)
                            return fail(manifest::rejections::kCodexPrivateOutput);
                        if (!tool || arguments.size() != tool->arguments)
                            return fail(kInvalidRequest);
                        return tool->on_share(map, session, arguments);
                    });
}

// Checks the grant, private mode and the connection itself, so it does not depend on how the
// caller found the session. The command path relies on this for private mode, which its share
// lookup does not test.
support::Result<json> execution::start(const SessionMap& map, Active& session,
                                       std::string_view command) {
    if (!session.codex.grant) return fail(manifest::rejections::kCodexSessionClosed);
    if (session.codex.private_output) return fail(manifest::rejections::kCodexPrivateOutput);
    if (!connected(session) || !takes_input(map, session))
        return fail(manifest::rejections::kCodexInputPausedOrReadonly);
    if (!support::is_valid_utf8(command)) return fail(kInvalidRequest);
    const bool blank = !support::has_non_white_space(command);
    // Blank commands and commands with a zero byte get the same rejection as ones that are too
    // long.
    if (command.size() > kCommandLimit || blank || command.find('\0') != std::string_view::npos)
        return fail(manifest::rejections::kCodexCommandTooLarge);
    std::vector<std::uint8_t> bytes(command.begin(), command.end());
    // Reading the last byte needs a command that is not empty, which the blank check ensures. "ls"
    // becomes "ls\r" and counts 3 bytes; "ls\n" already ends its line and stays as it is. The
    // queue step checks the final size again.
    if (bytes.back() != '\r' && bytes.back() != '\n') bytes.push_back('\r');
    std::size_t count = bytes.size();
    auto queued = queue_input(session, std::move(bytes));
    if (!queued) return fail(queued.error());
    return json{{"accepted", true},
                {"bytes", count},
                {"state", "input-queued"},
                {"completion", "unconfirmed"},
                {"context", kContext}};
}

support::Result<json> execution::dispatch(Backend& backend, const json& request,
                                          bool approved_only) {
    const json name = request.value("name", json());
    // A name that is missing or not text equals no entry and ends as an invalid request.
    for (const auto& tool : kExecutionTools)
        if (name == tool.name)
            return tool.run(backend, request.value("arguments", json()), approved_only);
    return fail(kInvalidRequest);
}

}  // namespace kestrovan::codex
