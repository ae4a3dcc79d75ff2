// Lines an agent (or any process of the user) may send to the bridge socket, answered
// against a real security state around a real vault: refused with the protocol's error or
// "codex-invalid-request", and never leaving the vault, the automation or the registry
// unusable for the calls that follow.
#include <gtest/gtest.h>

#include <filesystem>

#include "codex/automation/automation.hpp"
#include "codex/bridge/integration.hpp"
#include "codex/codex.hpp"
#include "fixtures/vault_security.hpp"
#include "kestrovan/support/runtime.hpp"
#include "kestrovan/support/uuid.hpp"
#include "security/security.hpp"
#include "sessions/registry.hpp"

namespace codex_bridge_input_test {

using namespace kestrovan;
using namespace std::string_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class BridgeInput : public ::testing::Test {
  protected:
    fs::path folder = fs::temp_directory_path() / ("bridge-input-" + support::new_uuid_v4());
    support::Runtime runtime{1};
    App app{runtime};
    std::shared_ptr<security::Security> security;

    void SetUp() override {
        security = fixtures::vault_security(folder);
        app.manage(security);
        app.manage(std::make_shared<Backend>());
        app.manage(std::make_shared<codex::automation::Automation>());
        app.manage(std::make_shared<codex::Integration>(folder / "mcp.sock", folder / "config.toml",
                                                        std::nullopt, true));
    }
    void TearDown() override { fs::remove_all(folder); }

    // The guard still lets work through, and a good tool call is answered.
    void expect_usable(const std::string& after) {
        EXPECT_TRUE(security::with_access(app, [](security::Vault&) {})) << after;
        auto status = security->current_status();
        ASSERT_TRUE(status) << after;
        EXPECT_FALSE(status->error) << after;
        auto reply = json::parse(
            *codex::respond(app, R"({"id":9,"method":"tools/call","params":{"name":"list_tools",)"
                                 R"("arguments":{}}})"
                                 "\n"));
        EXPECT_EQ(reply["result"]["isError"], false) << after;
    }
};

std::string deep(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

}  // namespace

TEST_F(BridgeInput, ToolCallsWithoutObjectParamsAreRefusedAndChangeNothing) {
    const std::string refused =
        R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"codex-invalid-request",)"
        R"("type":"text"}],"isError":true}})"
        "\n";
    for (const char* params : {"", ",\"params\":null", ",\"params\":[]", ",\"params\":[{}]",
                               ",\"params\":\"list_tools\"", ",\"params\":7", ",\"params\":true"}) {
        std::string line =
            std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call")") + params + "}\n";
        EXPECT_EQ(codex::respond(app, line), refused) << line;
        expect_usable(line);
    }
}

TEST_F(BridgeInput, LinesPastTheReadersLimitsAreParseErrors) {
    const std::string parse_error =
        R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"
        "\n";
    for (const std::string& line : {
             "{\"jsonrpc\":\"2.0\",\"id\":\"n1\",\"method\":\"ping\"}\0garbage\n"s,
             "{\"jsonrpc\":\"2.0\",\"id\":\"n1\",\"method\":\"ping\"}\0\n"s,
             R"({"jsonrpc":"2.0","method":"ping","id":)" + deep(100000) + "}\n",
             R"({"jsonrpc":"2.0","method":"ping","id":)" + deep(128) + "}\n",
             R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"send_input",)"
             R"("arguments":{"share_id":"s","text":)" +
                 deep(100000) + "}}}\n",
         }) {
        EXPECT_EQ(codex::respond(app, line), parse_error) << line.substr(0, 80);
        expect_usable(line.substr(0, 80));
    }
    // The deepest nesting taken is answered, and its id comes back whole.
    std::string id = deep(127);
    EXPECT_EQ(codex::respond(app, R"({"jsonrpc":"2.0","method":"ping","id":)" + id + "}\n"),
              R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})" + "\n");
}

TEST_F(BridgeInput, NumericIdsComeBackAsTheyWereWritten) {
    for (const std::string id :
         {"18446744073709551616", "1E+2", "-0", "-0.0", "1.50", "-9223372036854775809", "7",
          "\"s\"", "null", "[1.0,{\"a\":-0}]"}) {
        // Only a number is kept as it came; other ids are written compactly.
        std::string back = id == "[1.0,{\"a\":-0}]" ? "[1.0,{\"a\":0}]" : id;
        EXPECT_EQ(codex::respond(app, R"({"jsonrpc":"2.0","id":)" + id +
                                          R"(,"method":"ping"})"
                                          "\n"),
                  R"({"id":)" + back + R"(,"jsonrpc":"2.0","result":{}})" + "\n")
            << id;
        EXPECT_EQ(codex::respond(app, R"({"id":)" + id +
                                          R"(,"method":"nothing"})"
                                          "\n"),
                  R"({"error":{"code":-32601,"message":"Method not found"},"id":)" + back +
                      R"(,"jsonrpc":"2.0"})" + "\n")
            << id;
    }
    // The last of two ids counts, as in the request's value.
    EXPECT_EQ(codex::respond(app, R"({"id":1E+2,"method":"ping","id":"two"})"
                                  "\n"),
              R"({"id":"two","jsonrpc":"2.0","result":{}})"
              "\n");
    EXPECT_EQ(codex::respond(app, R"({"id":"one","method":"ping","id":1E+2})"
                                  "\n"),
              R"({"id":1E+2,"jsonrpc":"2.0","result":{}})"
              "\n");
}

}  // namespace codex_bridge_input_test
