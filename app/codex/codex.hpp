// The agent bridge inside the application: its set-up at start-up (the private socket,
// the integration state, the skill-file refresh) and the answer to each request line,
// with tool calls passed through the vault-access guard, the integration switch and the
// restarting flag before they reach the terminal tools or the automation's tools.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "kestrovan/support/result.hpp"

namespace kestrovan::codex {

// Where the set-up looks: the user's home, the application's data folder and the agent
// home. Taken from the environment and the shell by default.
struct Places {
    std::filesystem::path home;
    std::filesystem::path data_folder;
    std::filesystem::path agent_home;
    // Where the bridge's socket folder goes.
    std::filesystem::path runtime = "/tmp";
};
Places default_places(App& app);

// Fourth step of the set-up hook: opens the bridge socket and registers
// `kestrovan::codex::Integration`. Never fails: a failure is the integration's
// start-up error and the application goes on without the bridge.
void setup(App& app);
void setup(App& app, const Places& places);

// Stops the bridge socket and joins its threads, before the windows and the application's
// states go away (quitting, restarting). Tool calls under way finish first; later requests
// find nobody listening. Does nothing without a socket or when it already stopped.
void stop(App& app);

// The reply line to one request line, or nothing to close without a reply.
std::optional<std::string> respond(App& app, const std::string& line);

// One tool call: the meta-tool unwrapped, then the guarded routing.
support::Result<nlohmann::json> call(App& app, const nlohmann::json& params);

}  // namespace kestrovan::codex
