// Fuzz target: one MCP line as the tool-server mode and the bridge socket take it: read as a
// message, answered locally where it can be, its meta-tool call unwrapped, and every answer
// written back as one line of the wire that reads again with the same id.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "codex/bridge/protocol.hpp"
#include "kestrovan/support/strict_json.hpp"

namespace {

// One line ending in its only newline, JSON again, with the request's id as it was.
void check_line(const std::string& text, const nlohmann::json& id) {
    if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1) __builtin_trap();
    auto again = kestrovan::support::parse_bounded(text);
    if (!again || !again->is_object() || (*again)["id"] != id) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrovan::codex;
    using nlohmann::json;
    std::string_view line(reinterpret_cast<const char*>(data), size);
    (void)stale_share_hint(line);
    auto message = read_message(line);
    if (!message || !message->id) return 0;
    const json& request = message->value;
    const json& id = request["id"];
    if (auto local = protocol(request)) check_line(result_line(*message->id, *local), id);
    auto params = request.find("params");
    auto resolved = resolve_call(params == request.end() ? json() : *params);
    check_line(resolved ? result_line(*message->id, envelope(*resolved))
                        : error_line(*message->id, -32602, resolved.error()),
               id);
    return 0;
}
