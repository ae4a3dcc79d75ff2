#include "codex/codex.hpp"
#include "codex/bridge/protocol.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "codex/agent/agent.hpp"
#include "codex/automation/automation.hpp"
#include "codex/bridge/bridge.hpp"
#include "codex/shares/shares.hpp"
#include "core/program_path.hpp"
#include "core/restarting.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/manifest/version.hpp"
#include "security/security.hpp"
#include "sessions/registry.hpp"

namespace kestrovan::codex {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Keeps the socket open until the application stops the bridge.
struct Listening {
    std::unique_ptr<BridgeSocket> socket;
    // The socket folder when this run made it without a runtime folder.
    fs::path made;
};

fs::path home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // The reentrant form: the plain one hands back a buffer shared by every thread.
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 4096> buffer{};
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
        return found->pw_dir;
    return {};
}

// Whether the agent's configuration still points at this socket (or where an earlier
// version had it), and is not switched off; and whether the entry wants a refresh.
struct Configured {
    bool on = false;
    bool stale = false;
};
Configured configured(const fs::path& config_path, const std::string& socket_path,
                      const std::vector<std::string>& earlier) {
    auto config = read_config(config_path);
    if (!config || !ours(config->document, socket_path, earlier)) return {};
    const auto* enabled = config->document.find({"mcp_servers", "kestrovan", "enabled"});
    if (enabled && enabled->kind == support::toml::Kind::boolean && !enabled->boolean) return {};
    return {true, !entry_current(config->document, socket_path)};
}

support::Result<json> route(App& app, security::Vault& vault, const json& request) {
    const json name = request.value("name", json());
    if (name == "list_tools") {
        json catalogue = tools();
        catalogue["version"] = manifest::kProductVersion;
        return catalogue;
    }
    const Tool* tool = name.is_string() ? find_tool(name.get_ref<const std::string&>()) : nullptr;
    const Surface surface = tool ? tool->surface : Surface::automation;
    // Automation refuses the names it does not know.
    if (surface != Surface::terminal && surface != Surface::execution) {
        auto context = automation::context_of(app);
        return automation::dispatch(context, vault, request);
    }
    auto& backend = app.state<Backend>();
    auto restricted = automation::restricted(vault);
    if (!restricted) return support::fail(std::move(restricted).error());
    const bool approved_only = *restricted;
    if (surface == Surface::execution) return execution::dispatch(backend, request, approved_only);
    if (approved_only && tool->needs_control)
        return support::fail(manifest::rejections::kCodexCommandFolderOnly);
    auto result = terminal_call(backend, request);
    if (result)
        (*result)["execution_mode"] =
            approved_only ? "approved_commands_only" : "full_control_if_granted";
    return result;
}

}  // namespace

Places default_places(App& app) {
    Places places;
    places.home = home_folder();
    if (auto data = app.shell().app_data_dir()) places.data_folder = hashed_data_folder(*data);
    places.agent_home = agent_home(places.home);
    places.runtime = runtime_folder();
    return places;
}

void setup(App& app) {
    setup(app, default_places(app));
}

void setup(App& app, const Places& places) {
    const auto hash = folder_hash(places.data_folder, places.home);
    fs::path config_path = places.agent_home / "config.toml";
    auto config = read_config(config_path);
    std::optional<fs::path> named;
    if (config)
        if (auto socket = named_socket(config->document)) named = fs::path(*socket).parent_path();
    std::optional<std::string> error;
    if (places.home.empty()) error = manifest::rejections::kCodexBridgeError;
    fs::path folder;
    bool made_here = false;
    if (!places.runtime.empty()) {
        folder = socket_folder(hash, places.runtime);
    } else if (struct stat owner{}; !error && ::stat(places.home.c_str(), &owner) == 0) {
        auto fallback = fallback_socket_folder(hash, owner.st_uid, named);
        if (fallback) {
            made_here = !named || *fallback != *named;
            folder = std::move(*fallback);
        } else {
            error = fallback.error();
        }
    } else {
        error = manifest::rejections::kCodexBridgeError;
    }
    fs::path socket_path = folder / "mcp.sock";
    // Where the entry may name the socket from before: the folder in /tmp of earlier
    // versions, and a folder made without a runtime folder that is gone or not ours now.
    std::vector<std::string> earlier;
    if (fs::path before = earlier_socket_folder(hash) / "mcp.sock"; before != socket_path)
        earlier.push_back(before.string());
    if (named && fallback_socket(*named / "mcp.sock", hash) && *named / "mcp.sock" != socket_path)
        earlier.push_back((*named / "mcp.sock").string());
    std::unique_ptr<BridgeSocket> socket;
    if (!error) {
        if (auto prepared = prepare_folder(folder, places.home); !prepared)
            error = prepared.error();
    }
    if (!error) {
        auto opened = BridgeSocket::open(socket_path);
        if (opened)
            socket = std::move(*opened);
        else
            error = opened.error();
    }
    bool enabled = false;
    bool outdated = false;
    if (!error) {
        auto state = configured(config_path, socket_path.string(), earlier);
        enabled = state.on;
        // An entry written for an earlier socket place, or without what the agent must
        // pass on to start the application, is brought up to date. A file that cannot be
        // written keeps its entry, and the integration goes on with it.
        const auto& executable = program_path();
        if (state.stale && !executable.empty())
            outdated = !edit_config(config_path, socket_path.string(), executable, true, earlier);
        if (enabled) {
            if (auto skill = configure_skill(config_path, true); !skill) error = skill.error();
        }
    }
    app.manage(std::make_shared<automation::Automation>());
    auto integration =
        std::make_shared<Integration>(socket_path, config_path, error, enabled, std::move(earlier));
    integration->set_entry_outdated(outdated);
    app.manage(integration);
    if (!socket) {
        if (made_here) ::rmdir(folder.c_str());
        return;
    }
    socket->start([&app](const std::string& line) { return respond(app, line); },
                  [integration](bool failing) { integration->set_accept_failing(failing); });
    app.manage(
        std::make_shared<Listening>(Listening{std::move(socket), made_here ? folder : fs::path()}));
}

void stop(App& app) {
    // Absent when the socket could not be opened.
    auto listening = app.try_state<Listening>();
    if (!listening || !listening->socket) return;
    listening->socket->stop();
    // A folder made for this run that the agent's entry does not name is nobody's to find.
    if (!listening->made.empty() && !app.state<Integration>().enabled()) {
        ::unlink((listening->made / "mcp.sock").c_str());
        ::rmdir(listening->made.c_str());
        listening->made.clear();
    }
}

std::optional<std::string> respond(App& app, const std::string& line) {
    auto message = read_message(line);
    if (!message) return error_line("null", -32700, "Parse error");
    if (!message->id) return std::nullopt;
    const json& request = message->value;
    const std::string& id = *message->id;
    if (auto local = protocol(request)) return result_line(id, *local);
    if (request.value("method", json()) == "tools/call") {
        auto params = request.find("params");
        return result_line(id, envelope(call(app, params == request.end() ? json() : *params)));
    }
    return error_line(id, -32601, "Method not found");
}

support::Result<json> call(App& app, const json& params) {
    auto request = resolve_call(params);
    if (!request) return support::fail(std::move(request).error());
    // Routing reads members of the call: anything but an object is refused here, before
    // the security lock, so that reading it cannot fail while the lock is held.
    if (!request->is_object()) return support::fail(kInvalidRequest);
    return security::with_access(app, [&](security::Vault& vault) -> support::Result<json> {
        if (!app.state<Integration>().enabled())
            return support::fail(manifest::rejections::kCodexDisabled);
        if (lifecycle::RESTARTING.load()) return support::fail(manifest::rejections::kUpdateBusy);
        return route(app, vault, *request);
    });
}

}  // namespace kestrovan::codex
