// The agent's tool catalogue: eighteen tool definitions in the form the Model Context
// Protocol lists them, the same in every state of the application (what a tool answers
// depends on the state, the list never does).
#pragma once

#include <nlohmann/json.hpp>

namespace kestrovan::codex {

// {"tools": [...]}: the meta-tool, the three terminal tools, the twelve automation tools
// and the two visible-terminal command tools, in that order; built anew on each call.
nlohmann::json tools();

namespace execution {
// "run_command" and "get_command_result".
nlohmann::json tools();
}  // namespace execution

namespace automation {
// The twelve automation tool definitions, built once per process and never changed.
const nlohmann::json& tool_definitions();
}  // namespace automation

}  // namespace kestrovan::codex
