// Fuzz target: one MCP line as the tool-server mode and the bridge socket take it: parsed as
// JSON, answered locally where it can be, its meta-tool call unwrapped, and every answer
// written back as one line of the wire.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "codex/bridge/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrovan::codex;
    using nlohmann::json;
    std::string_view line(reinterpret_cast<const char*>(data), size);
    (void)stale_share_hint(line);
    auto message = json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return 0;
    json id = message.value("id", json());
    if (auto local = protocol(message)) {
        auto text = line_of(result_reply(id, std::move(*local)));
        if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1)
            __builtin_trap();
    }
    auto params = message.find("params");
    auto resolved = resolve_call(params == message.end() ? json() : *params);
    auto text = resolved ? line_of(result_reply(id, envelope(*resolved)))
                         : line_of(error_reply(id, -32602, resolved.error()));
    if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1) __builtin_trap();
    return 0;
}
