// The agent's tools: one table of every tool the agent can call, with its definition as
// the Model Context Protocol lists it, where the application answers it, and what the
// routing and the tool server need to know of it. The catalogue, the meta-tool's check,
// the tool server's launches and the application's routing all read it; the catalogue is
// the same in every state of the application (what a tool answers depends on the state,
// the list never does).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrovan::codex {

// Where the application answers a tool.
enum class Surface {
    meta,        // "kestrovan": unwrapped into the tool it names before routing
    terminal,    // terminal_call, on a tab the user shared
    automation,  // automation::dispatch
    execution,   // execution::dispatch, the visible command runs
};

struct Tool {
    std::string name;
    Surface surface;
    // Types the agent's own text into a shared terminal: approved-commands-only mode
    // refuses it.
    bool needs_control;
    // A call starts the application when it is not running.
    bool launches;
    nlohmann::json definition;  // {"name", "description", "inputSchema"[, "annotations"]}
};

// Every tool, in catalogue order: the meta-tool, the three terminal tools, the twelve
// automation tools and the two visible-terminal command tools. Built once per process.
const std::vector<Tool>& tool_table();

// The tool called `name`, or null.
const Tool* find_tool(std::string_view name);

// {"tools": [...]}: the definitions of the table in its order; built anew on each call.
nlohmann::json tools();

}  // namespace kestrovan::codex
