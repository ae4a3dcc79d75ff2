#include "codex/bridge/tool_server.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include "codex/bridge/catalogue.hpp"
#include "codex/bridge/folder.hpp"
#include "codex/bridge/line_reader.hpp"
#include "codex/bridge/protocol.hpp"
#include "codex/bridge/unix_socket.hpp"
#include "core/program_path.hpp"
#include "kestrovan/support/strict_json.hpp"

namespace kestrovan::codex {

using nlohmann::json;

namespace {

constexpr std::string_view kFallback =
    "Kestrovan is unavailable or updating. Wait until it reopens; never automatically retry "
    "input or uncertain commands. If needed open Kestrovan > Settings > Codex; unlock in the "
    "app. Never fall back to native SSH.";

// How long a fetch of the live catalogue, made after an answer, keeps the next line waiting
// when the application does not answer.
constexpr std::chrono::milliseconds kCatalogueWait{1000};

constexpr std::string_view kCatalogueRequest =
    "{\"id\":\"kestrovan-catalog\",\"jsonrpc\":\"2.0\",\"method\":\"tools/list\"}\n";

bool reachable(const std::string& socket_path) {
    return bool(connect_own(socket_path));
}

// Starts the application detached from this process: a new session, standard streams on
// /dev/null, the agent home in its environment. Nothing here waits for it.
void spawn_application(const std::string& socket_path, const std::optional<std::string>& home) {
    // The path started from, as the agent's configuration names it: after an update it is
    // the new program, where /proc/self/exe would name the removed one.
    const auto& executable = program_path();
    if (executable.empty()) return;
    std::optional<std::string> agent_home = home;
    if (!agent_home)
        if (const char* env = std::getenv("CODEX_HOME")) agent_home = env;
    // Everything the child needs is made before the fork: in the child of a threaded
    // process only async-signal-safe calls are sound, and setenv is not one.
    // The agent may hand this process a bare environment: the runtime folder that holds
    // the socket is named to the application, so that it listens where the agent looks.
    auto runtime = runtime_of_socket(socket_path);
    auto replaced = [&](std::string_view entry) {
        return (agent_home && entry.starts_with("CODEX_HOME=")) ||
               (runtime && entry.starts_with("XDG_RUNTIME_DIR="));
    };
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry)
        if (!replaced(*entry)) environment.emplace_back(*entry);
    if (agent_home) environment.push_back("CODEX_HOME=" + *agent_home);
    if (runtime) environment.push_back("XDG_RUNTIME_DIR=" + runtime->string());
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string path = executable.string();
    char* argv[] = {path.data(), nullptr};
    pid_t child = ::fork();
    if (child < 0) return;
    if (child == 0) {
        // The intermediate child exits at once so that the application is nobody's child.
        if (::fork() != 0) ::_exit(0);
        ::setsid();
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execve(path.c_str(), argv, envp.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

std::function<void(const std::optional<std::string>&)>& launcher() {
    static std::function<void(const std::optional<std::string>&)> seam;
    return seam;
}

void ensure_running(const std::string& socket_path, const std::optional<std::string>& home) {
    if (reachable(socket_path)) return;
    if (launcher())
        launcher()(home);
    else
        spawn_application(socket_path, home);
    for (int attempt = 0; attempt < 80; ++attempt) {
        if (reachable(socket_path)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool launches(const json& message) {
    auto params = message.find("params");
    auto resolved = resolve_call(params == message.end() ? json() : *params);
    if (!resolved || !resolved->is_object()) return false;
    auto name = resolved->find("name");
    if (name == resolved->end() || !name->is_string()) return false;
    const auto& text = name->get_ref<const std::string&>();
    if (text == "list_tools") return true;
    const Tool* tool = find_tool(text);
    return tool && tool->launches;
}

// Fetches the live catalogue into `cached`; a change is announced to an agent that has
// finished its handshake, and kept silently before that. False when output fails.
bool refresh(int out, json& cached, const std::string& socket_path, bool initialised) {
    auto live = live_tools(socket_path);
    if (!live || !changed_catalog(cached, *live) || !initialised) return true;
    return write_all(out,
                     line_of({{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}}));
}

}  // namespace

support::Result<std::string> relay_exchange(const std::string& socket_path, std::string_view line,
                                            std::chrono::milliseconds read_timeout) {
    auto fd = connect_own(socket_path);
    if (!fd) return support::fail("Bridge unreachable");
    set_timeouts(fd.get(), read_timeout, std::chrono::seconds(5));
    if (!write_all(fd.get(), line)) return support::fail("Bridge write failed");
    LineReader reader(fd.get(), kLineLimit);
    auto reply = reader.next();
    if (!reply) return support::fail("Bridge closed");
    return std::move(*reply);
}

std::optional<json> live_tools(const std::string& socket_path) {
    auto reply = relay_exchange(socket_path, kCatalogueRequest, kCatalogueWait);
    if (!reply) return std::nullopt;
    auto read = support::parse_bounded(*reply);
    if (!read) return std::nullopt;
    json& parsed = *read;
    if (!parsed.is_object() || parsed.value("id", json()) != "kestrovan-catalog")
        return std::nullopt;
    auto result = parsed.find("result");
    if (result == parsed.end() || !result->is_object()) return std::nullopt;
    auto list = result->find("tools");
    if (list == result->end() || !list->is_array()) return std::nullopt;
    return *result;
}

bool changed_catalog(json& cached, const json& fetched) {
    if (cached == fetched) return false;
    cached = fetched;
    return true;
}

void serve_stdio(int in, int out, const std::string& socket_path,
                 const std::optional<std::string>& home) {
    json cached = tools();
    bool initialised = false;
    LineReader reader(in, kLineLimit);
    while (auto line = reader.next()) {
        auto read = read_message(*line);
        if (!read) continue;
        const json& message = read->value;
        if (message.is_object() && message.value("method", json()) == "notifications/initialized") {
            initialised = true;
            continue;
        }
        if (!read->id) continue;
        const std::string& id = *read->id;
        bool call = message.value("method", json()) == "tools/call";
        auto local = protocol(message);
        if (!local && !call) {
            // The application serves no other method: its answer is known without asking.
            if (!write_all(out, error_line(id, -32601, "Method not found"))) return;
            continue;
        }
        if (local) {
            // The catalogue held is the answer: an application that does not answer (stopped,
            // busy) would otherwise keep the agent waiting past its patience for tools. The
            // live one is fetched behind it, and a change announced.
            const bool listing = message["method"] == "tools/list";
            if (listing) local = cached;
            if (!write_all(out, result_line(id, *local))) return;
            if (listing && !refresh(out, cached, socket_path, initialised)) return;
            continue;
        }
        if (launches(message)) ensure_running(socket_path, home);
        auto reply = relay_exchange(socket_path, *line);
        std::string written = reply ? std::move(*reply) : error_line(id, -32000, kFallback);
        if (!write_all(out, written)) return;
        if (initialised && !refresh(out, cached, socket_path, initialised)) return;
    }
}

void test_seams::set_launcher(std::function<void(const std::optional<std::string>&)> seam) {
    launcher() = std::move(seam);
}

void stdio_entry(const std::string& socket_path, const std::optional<std::string>& home) {
    serve_stdio(STDIN_FILENO, STDOUT_FILENO, socket_path, home);
}

}  // namespace kestrovan::codex
