// Fuzz target: the "params" of an agent's tool call, routed as the bridge socket routes them,
// against a real security state around a real vault in a temporary folder, with the
// integration switched on, a stored policy and a published library. Whatever the call, the
// guard, the automation's table and the session registry must stay usable: after every
// input a guarded step that changes nothing still goes through.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "codex/automation/automation.hpp"
#include "codex/automation/commands.hpp"
#include "codex/automation/rules.hpp"
#include "codex/bridge/integration.hpp"
#include "codex/codex.hpp"
#include "fixtures/vault_security.hpp"
#include "kestrovan/support/runtime.hpp"
#include "kestrovan/support/strict_json.hpp"
#include "kestrovan/support/uuid.hpp"
#include "security/security.hpp"
#include "sessions/registry.hpp"

namespace {

using namespace kestrovan;
using nlohmann::json;
namespace fs = std::filesystem;

struct World {
    fs::path folder = fs::temp_directory_path() / ("codex-call-" + support::new_uuid_v4());
    support::Runtime runtime{1};
    App app{runtime};
    std::shared_ptr<security::Security> security;
    std::shared_ptr<Backend> backend = std::make_shared<Backend>();
    std::shared_ptr<codex::automation::Automation> automation =
        std::make_shared<codex::automation::Automation>();

    World() {
        security = fixtures::vault_security(folder);
        app.manage(security);
        app.manage(backend);
        app.manage(automation);
        app.manage(std::make_shared<codex::Integration>(folder / "mcp.sock", folder / "config.toml",
                                                        std::nullopt, true));
        if (!usable()) std::abort();
        // A library of two servers and two commands, one server visible to the agent.
        auto catalog = codex::automation::Catalog::from_json(json::parse(R"({
            "servers": [{"id": "s1", "name": "One", "host": "127.0.0.1", "port": 22,
                         "username": "u", "folderId": "f1"},
                        {"id": "s2", "name": "Two", "host": "127.0.0.2", "port": 22,
                         "username": "u"}],
            "commands": [{"id": "c1", "name": "Uptime", "command": "uptime",
                          "description": "", "folderId": "cf", "serverId": null,
                          "serverFolderId": null}],
            "commandFolders": [{"id": "cf", "name": "Ops"}],
            "folders": [{"id": "f1", "name": "Lab"}]})"));
        codex::automation::Policy policy;
        policy.server_visibility = {{"s1", true}};
        policy.save_commands = true;
        std::string text = policy.to_text();
        auto stored = security::with_access(app, [&](security::Vault& vault) -> support::Status {
            auto put =
                vault.put(codex::automation::kPolicyRecord,
                          support::SecretBytes(std::span(
                              reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
            if (!put) return put;
            auto context = codex::automation::context_of(app);
            if (!catalog) return support::fail("no library");
            return codex::automation::publish(context, "main", *catalog, vault);
        });
        if (!stored) std::abort();
    }
    ~World() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // A guarded step that changes nothing, and the two tables a call works on.
    bool usable() {
        bool guarded = bool(security::with_access(app, [](security::Vault&) {}));
        bool automated = bool(automation->with([](codex::automation::Inner&) {}));
        bool registry = bool(backend->with([](SessionMap&) {}));
        return guarded && automated && registry;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    auto params = support::parse_bounded({reinterpret_cast<const char*>(data), size});
    if (!params) return 0;
    (void)codex::call(world.app, *params);
    if (!world.usable()) std::abort();
    return 0;
}
