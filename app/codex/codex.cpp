#include "codex/codex.hpp"

#include <iostream>
#include <nlohmann/json.hpp>

#include "kestrovan/manifest/version.hpp"

namespace kestrovan::codex {

void setup(App&) {}

void notify(App& app) {
    try {
        app.emit("codex-changed", nullptr);
    } catch (...) {
        // A window that cannot be told learns of the change on its next status request.
    }
}

void run_tool_server(const std::string&, const std::optional<std::string>&) {
    // Answers the protocol handshake; the tools arrive with the bridge itself.
    std::string line;
    while (std::getline(std::cin, line)) {
        auto message = nlohmann::json::parse(line, nullptr, false);
        if (!message.is_object() || !message.contains("id")) continue;
        nlohmann::json reply = {{"jsonrpc", "2.0"}, {"id", message["id"]}};
        auto method = message.value("method", std::string());
        if (method == "initialize") {
            reply["result"] = {
                {"protocolVersion", message.contains("params") && message["params"].is_object()
                                        ? message["params"].value("protocolVersion", "2024-11-05")
                                        : "2024-11-05"},
                {"capabilities", {{"tools", nlohmann::json::object()}}},
                {"serverInfo",
                 {{"name", "kestrovan"}, {"version", std::string(manifest::kProductVersion)}}}};
        } else if (method == "tools/list") {
            reply["result"] = {{"tools", nlohmann::json::array()}};
        } else if (method == "ping") {
            reply["result"] = nlohmann::json::object();
        } else {
            reply["error"] = {{"code", -32601}, {"message", "Method not found"}};
        }
        std::cout << reply.dump() << '\n' << std::flush;
    }
}

}  // namespace kestrovan::codex
