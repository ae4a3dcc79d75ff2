// The application's command handlers against the catalogue: every command has one unless
// the catalogue marks it not built, no handler answers a name the catalogue lacks, and each
// reads the arguments the catalogue lists for it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "fixtures/page_call.hpp"
#include "kestrovan/manifest/commands.hpp"
#include "startup/lifecycle.hpp"

namespace command_catalogue_test {

using namespace kestrovan;

class CommandCatalogue : public ::testing::Test {
  protected:
    support::Runtime runtime{1};
    dispatch::Dispatcher dispatcher{runtime};
    App app{runtime};

    void SetUp() override {
        lifecycle::manage_states(app);
        lifecycle::register_commands(dispatcher, app);
    }
};

TEST_F(CommandCatalogue, HandlersAreExactlyTheBuiltCommands) {
    auto handled = dispatcher.names();
    std::set<std::string> registered(handled.begin(), handled.end());
    std::set<std::string> listed;
    for (const auto& command : manifest::command_catalogue()) {
        listed.emplace(command.name);
        EXPECT_EQ(registered.contains(std::string(command.name)), command.built)
            << command.name
            << (command.built ? " has no handler; mark it notBuilt in manifest/commands.json"
                              : " has a handler but the catalogue marks it not built");
    }
    for (const auto& name : registered)
        EXPECT_TRUE(listed.contains(name)) << name << " has a handler but is not in the catalogue";
}

// Called with no arguments, a command is refused for the first argument the catalogue
// requires of it, in the dispatcher's words: its handler reads what the catalogue says, in
// the catalogue's order (through the reader generated from it).
TEST_F(CommandCatalogue, EachHandlerReadsTheCataloguesArguments) {
    std::ifstream file(KESTROVAN_COMMANDS_JSON);
    auto catalogue = nlohmann::ordered_json::parse(file);
    std::size_t checked = 0;
    for (const auto& [name, entry] : catalogue.at("commands").items()) {
        if (!dispatcher.has(name)) continue;
        std::string first;
        const auto args = entry.value("args", nlohmann::ordered_json::object());
        for (const auto& [argument, type] : args.items()) {
            // An optional argument, or one that may be null, may be missing too.
            const auto text = type.get<std::string>();
            if (argument.back() == '?' || text.ends_with(" | null")) continue;
            first = argument;
            break;
        }
        if (first.empty()) continue;
        auto [call, answer] = fixtures::page_call(name, nlohmann::json::object());
        ASSERT_TRUE(dispatcher.dispatch(call)) << name;
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready) << name;
        auto got = answer.get();
        EXPECT_FALSE(got.ok) << name;
        EXPECT_EQ(got.text, "invalid args `" + first + "` for command `" + name + "`: command " +
                                name + " missing required key " + first);
        ++checked;
    }
    EXPECT_GT(checked, 50u);
}

}  // namespace command_catalogue_test
