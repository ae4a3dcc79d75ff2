// The agent's tools on terminal tabs the user shared: "list_shared_tabs",
// "read_terminal", "send_input", and the visible command runs "run_command" and
// "get_command_result". Sessions without a share are invisible here; a private session
// is neither read nor written; only a connected, unpaused "control" share that is not
// moving and whose page answers takes input, and input bigger than a session accepts is
// refused here, before it reaches the session.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "kestrovan/support/result.hpp"
#include "sessions/registry.hpp"

namespace kestrovan::codex {

// {"latest_share_id", "tabs"}: one row per shared session, newest share first.
support::Result<nlohmann::json> shared_tabs(Backend& backend);

// The three terminal tools, for a resolved request {"name", "arguments"}.
support::Result<nlohmann::json> terminal_call(Backend& backend, const nlohmann::json& request);
// The names terminal_call answers.
std::vector<std::string_view> handled_terminal_tools();

namespace execution {

inline constexpr std::size_t kCommandLimit = 65536;

// Types `command` followed by a carriage return (unless it ends a line already) into the
// shared session's terminal, one of `map`'s. The caller holds the registry lock.
support::Result<nlohmann::json> start(const SessionMap& map, Active& session,
                                      std::string_view command);

// "run_command" and "get_command_result". `approved_only` is the agent policy's
// approved-commands-only setting.
support::Result<nlohmann::json> dispatch(Backend& backend, const nlohmann::json& request,
                                         bool approved_only);
// The names dispatch answers.
std::vector<std::string_view> handled_tools();

}  // namespace execution

}  // namespace kestrovan::codex
