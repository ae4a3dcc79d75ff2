// The list of open server tabs shared by all windows: each window reports its terminal
// tabs of saved servers ("sync_server_tabs"), every window hears the merged list
// ("server-tabs-changed"), and a request to activate or close a tab reaches the window
// that owns it ("server_tab_action" → "server-tab-action").
#pragma once

#include <string>

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/guarded_table.hpp"
#include "server_tabs/registry.hpp"

namespace kestrovan::server_tabs {

struct ServerTabs {
    support::GuardedTable<Registry> registry{manifest::rejections::kServerTabsUnavailable};
};

// The action of "server_tab_action", read as an argument.
struct ActionArgument {
    Action action;
    static support::Result<ActionArgument> from_json(const nlohmann::json& value) {
        auto action = read_action(value);
        if (!action) return support::fail(action.error());
        return ActionArgument{*action};
    }
};

// Run when a window is destroyed: its list goes, and a late report from it is ignored.
void remove_window(App& app, const std::string& label);

void register_commands(dispatch::Dispatcher& dispatcher, App& app);

}  // namespace kestrovan::server_tabs
