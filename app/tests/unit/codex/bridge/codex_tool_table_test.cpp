// The agent's tool table against the handlers: every tool the catalogue lists is answered
// where the table routes it, and no handler answers a tool the catalogue lacks.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "codex/automation/tools.hpp"
#include "codex/bridge/catalogue.hpp"
#include "codex/shares/terminal_tools.hpp"

namespace codex_tool_table_test {

using namespace kestrovan::codex;

namespace {

std::set<std::string> names(const std::vector<std::string_view>& handled) {
    return {handled.begin(), handled.end()};
}

TEST(ToolTable, HandlersAreExactlyTheListedTools) {
    std::map<Surface, std::set<std::string>> listed;
    for (const auto& tool : tool_table()) {
        EXPECT_TRUE(listed[tool.surface].insert(tool.name).second) << tool.name << " twice";
        EXPECT_EQ(tool.definition["name"], tool.name);
        EXPECT_EQ(find_tool(tool.name), &tool);
    }
    EXPECT_EQ(listed[Surface::meta], std::set<std::string>{"kestrovan"});
    EXPECT_EQ(listed[Surface::terminal], names(handled_terminal_tools()));
    EXPECT_EQ(listed[Surface::automation], names(automation::handled_tools()));
    EXPECT_EQ(listed[Surface::execution], names(execution::handled_tools()));
    EXPECT_EQ(find_tool("list_tools"), nullptr) << "answered by the routing, not a listed tool";
}

}  // namespace

}  // namespace codex_tool_table_test
