// The application's command handlers against the catalogue: every command has one unless
// the catalogue marks it not built, and no handler answers a name the catalogue lacks.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "kestrovan/manifest/commands.hpp"
#include "startup/lifecycle.hpp"

namespace command_catalogue_test {

using namespace kestrovan;

TEST(CommandCatalogue, HandlersAreExactlyTheBuiltCommands) {
    support::Runtime runtime{1};
    dispatch::Dispatcher dispatcher(runtime);
    App app(runtime);
    lifecycle::manage_states(app);
    lifecycle::register_commands(dispatcher, app);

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

}  // namespace command_catalogue_test
