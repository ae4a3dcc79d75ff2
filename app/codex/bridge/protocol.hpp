// What the application's bridge socket and the tool-server mode answer alike: the local
// answers to "initialize", "ping" and "tools/list", the unwrapping of the meta-tool, the
// tool-result envelope and the advice added to a stale share's error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/result.hpp"

namespace kestrovan::codex {

// The agent's answer to a call whose arguments do not fit the tool.
inline constexpr const char* kInvalidRequest = manifest::rejections::kCodexInvalidRequest;

// Longest line, newline included, that either side reads.
inline constexpr std::size_t kLineLimit = 524288;

// The local answer to a request object, or nothing for methods answered elsewhere.
std::optional<nlohmann::json> protocol(const nlohmann::json& request);

// The "params" of a "tools/call" with the meta-tool unwrapped into {"arguments", "name"};
// "codex-invalid-request" for a malformed meta-tool call. Other params pass unchanged.
support::Result<nlohmann::json> resolve_call(const nlohmann::json& params);

// The error text as handed to the agent: a closed share gets advice on what to do next.
std::string stale_share_hint(std::string_view error);

// {"content": [{"text", "type": "text"}], "isError"} around a tool's result or error.
nlohmann::json envelope(const support::Result<nlohmann::json>& outcome);

// One line of the wire as either side reads it: the message, and the text its "id" goes back
// with (compact JSON; a number keeps the exact text it came with, such as 1E+2 or -0).
struct Message {
    nlohmann::json value;
    std::optional<std::string> id;  // none without an "id" member or outside an object
};
// Nothing when the line is not JSON: also a NUL byte anywhere, or nesting past the readers'
// depth limit.
std::optional<Message> read_message(std::string_view line);

// Compact JSON with sorted keys and a final newline: one line of the wire.
std::string line_of(const nlohmann::json& value);
// {"id", "jsonrpc": "2.0", "result"} and {"error": {"code", "message"}, "id", "jsonrpc"}
// for a request whose id is written `id`.
std::string result_line(std::string_view id, const nlohmann::json& result);
std::string error_line(std::string_view id, int code, std::string_view message);

}  // namespace kestrovan::codex
