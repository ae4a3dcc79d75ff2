// The tool-server mode ("--codex-mcp SOCKET [HOME]"): the process the agent starts. A
// single-threaded relay between the agent's JSON-RPC lines on standard input and output
// and the running application's bridge socket. It answers the handshake, "ping" and
// "tools/list" (from the catalogue it holds) itself, and methods the application does not
// serve as it would ("Method not found"); it relays every tool call byte for byte over a
// new connection to a socket of this user only, starts the application for the calls that
// need it, and tells the agent when the application's catalogue changed.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kestrovan/support/result.hpp"

namespace kestrovan::codex {

// The loop over standard input and output; returns when input ends, a line is cut off,
// too long or not UTF-8, or output fails.
void stdio_entry(const std::string& socket_path, const std::optional<std::string>& home);

// Same loop over the given descriptors.
void serve_stdio(int in, int out, const std::string& socket_path,
                 const std::optional<std::string>& home);

// One request line (newline included) over a new connection; the reply line.
support::Result<std::string> relay_exchange(
    const std::string& socket_path, std::string_view line,
    std::chrono::milliseconds read_timeout = std::chrono::seconds(10));

// The application's catalogue, or nothing when it cannot be had within about a second.
std::optional<nlohmann::json> live_tools(const std::string& socket_path);

// Puts `fetched` into `cached` and says whether they differed.
bool changed_catalog(nlohmann::json& cached, const nlohmann::json& fetched);

namespace test_seams {
// Replaces the start of the application (by default the executable itself, detached) for
// tests that run the loop inside their own process. Empty to restore.
void set_launcher(std::function<void(const std::optional<std::string>& home)> launcher);
}  // namespace test_seams

}  // namespace kestrovan::codex
