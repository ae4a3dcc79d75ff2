// The native menu: the shell's standard menu with the application's own items (About,
// Check for Updates…, Settings…) and the View menu's three check items, and where a click
// on one of them goes.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "kestrovan/platform/menu.hpp"
#include "kestrovan/support/result.hpp"
#include "shell/records.hpp"

namespace kestrovan::shell {

// The View menu's check items, in the order Left Sidebar, Right Sidebar, Status Bar.
struct ViewMenu {
    std::array<std::string, 3> ids{"view-leftSidebar", "view-rightSidebar", "view-statusBar"};
};

// The standard menu with the application's items added (the About placeholder of the
// application submenu replaced; a "View" submenu appended when there is none).
std::vector<platform::MenuEntry> application_menu(std::vector<platform::MenuEntry> bar);

// What a click on an application item asks for.
struct MenuAction {
    enum Kind { none, about, check_updates, page_event } kind = none;
    std::string event{};  // page_event: sent to the focused window's page
    nlohmann::ordered_json payload{};
};
// Only About and Check for Updates… act while the vault is locked.
MenuAction route(const std::string& id, bool unlocked);

// Builds the menu, registers ViewMenu, sets up the menu language and installs the menu
// in every window. Last step of the set-up hook; an error stops start-up.
support::Status setup_menu(App& app);

// A click on one of the application's items.
void menu_event(App& app, const std::string& id);

// Sets the View check marks from a layout; the first failure ends it.
support::Status show_layout(App& app, const Layout& layout);

}  // namespace kestrovan::shell
