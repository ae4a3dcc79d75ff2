// The agent bridge. Built so far: the tool-server mode's handshake and the change notice
// to windows. Not built yet: the agent socket inside the application and the tools.
#pragma once

#include <optional>
#include <string>

#include "core/app.hpp"

namespace kestrovan::codex {

// Fourth step of the set-up hook; opens no socket and registers no state yet.
void setup(App& app);

// Tells every window that the agent's shares changed ("codex-changed", no payload).
void notify(App& app);

// The tool-server mode on standard input and output, one JSON-RPC message a line: answers
// "initialize", "tools/list" (no tools yet) and "ping", and "Method not found" to the rest;
// lines without an id get no answer. It does not reach the application's socket yet, so
// `socket_path` and `home` are unused. Returns when input ends.
void run_tool_server(const std::string& socket_path, const std::optional<std::string>& home);

}  // namespace kestrovan::codex
