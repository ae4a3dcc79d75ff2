// The agent bridge: the tool-server mode and the socket service inside the application.
#pragma once

#include <optional>
#include <string>

#include "core/app.hpp"

namespace kestrovan::codex {

// Fourth step of the set-up hook: opens the agent socket and registers the bridge
// and automation states; failures stay recorded in the bridge state.
void setup(App& app);

// Tells every window that the agent's shares changed ("codex-changed", no payload).
void notify(App& app);

// The tool-server mode on standard input and output; returns when input ends.
void run_tool_server(const std::string& socket_path, const std::optional<std::string>& home);

}  // namespace kestrovan::codex
