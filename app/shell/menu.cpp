/*
 * Adds the application's items to the standard menu and carries out clicks on them. At set-up the
 * bar is extended, given to the language code and then installed with a click handler. A click
 * goes through route, which turns the item's id and the lock state into an action without touching
 * the application, and menu_event then performs it. The View check marks are set separately from a
 * layout, using the ids kept in ViewMenu.
 */
#include "shell/menu.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "about/about.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "language/language.hpp"
#include "security/security.hpp"
#include "updates/state.hpp"

namespace kestrovan::shell {

namespace {

using platform::MenuEntry;
using platform::MenuKind;

// Compares without regard to ASCII case. The size test comes first so that both texts can be
// indexed together.
bool is_product_title(const std::string& title) {
    static constexpr std::string_view kProduct = "kestrovan";
    if (title.size() != kProduct.size()) return false;
    for (std::size_t i = 0; i < title.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(title[i])) != kProduct[i]) return false;
    return true;
}

// A window whose focus query fails is passed over like one without focus, and no value comes back
// when none has it.
std::optional<std::string> focused_window(App& app) {
    for (const auto& label : app.shell().window_labels()) {
        auto focused = app.shell().is_focused(label);
        if (focused && *focused) return label;
    }
    return std::nullopt;
}

}  // namespace

std::vector<MenuEntry> application_menu(std::vector<MenuEntry> bar) {
    using platform::check_item;
    using platform::menu_item;
    using platform::separator;
    // Points into bar, which holds because the loop changes only the entries inside a submenu, not
    // bar itself. The push_back further down may reallocate, so the pointer is taken after it.
    MenuEntry* view = nullptr;
    for (auto& entry : bar) {
        if (entry.kind != MenuKind::submenu) continue;
        if (is_product_title(entry.text)) {
            auto& entries = entry.entries;
            if (!entries.empty()) entries.erase(entries.begin());
            entries.insert(entries.begin(), menu_item("about-kestrovan", "About Kestrovan"));
            entries.insert(entries.begin() + 1, menu_item("check-updates", "Check for Updates…"));
            // With the entries A, B, C, the steps above give About, Updates, B, C, and Settings
            // with its separator lands between B and C. An empty submenu has only two entries by
            // now, so the index is capped at its end.
            auto at = std::min<std::size_t>(3, entries.size());
            entries.insert(
                entries.begin() + at,
                {menu_item("open-settings", "Settings…", "<Primary>comma"), separator()});
        }
        if (entry.text == "View") view = &entry;
    }
    if (!view) {
        bar.push_back(platform::submenu("View", {}));
        view = &bar.back();
    }
    view->entries.insert(view->entries.begin(),
                         {check_item("view-leftSidebar", "Left Sidebar"),
                          check_item("view-rightSidebar", "Right Sidebar"),
                          check_item("view-statusBar", "Status Bar"), separator()});
    return bar;
}

MenuAction route(const std::string& id, bool unlocked) {
    if (id == "check-updates") return {MenuAction::check_updates};
    if (id == "about-kestrovan") return {MenuAction::about};
    // Ids tested below this line do nothing while locked; the two above work either way.
    if (!unlocked) return {};
    if (id == "open-settings")
        return {MenuAction::page_event, manifest::events::kOpenSettings, nullptr};
    static constexpr std::pair<std::string_view, std::string_view> kToggles[] = {
        {"view-leftSidebar", "leftSidebar"},
        {"view-rightSidebar", "rightSidebar"},
        {"view-statusBar", "statusBar"}};
    for (auto [item_id, part] : kToggles)
        if (id == item_id)
            return {MenuAction::page_event, manifest::events::kLayoutToggle, std::string(part)};
    return {};
}

support::Status setup_menu(App& app) {
    auto bar = application_menu(platform::standard_menu("Kestrovan"));
    // ViewMenu must be registered before show_layout asks the application for it.
    app.manage(std::make_shared<ViewMenu>());
    // The language set-up works on bar before it is moved into the shell, so this order must stay.
    auto languages = language::setup(app, bar, [&app] { about::refresh(app); });
    if (!languages) return languages;
    return app.shell().set_menu(std::move(bar),
                                [&app](const std::string& id) { menu_event(app, id); });
}

void menu_event(App& app, const std::string& id) {
    auto action = route(id, security::unlocked(app));
    switch (action.kind) {
        case MenuAction::about:
            about::show(app);
            break;
        case MenuAction::page_event:
            // Without a focused window the event is dropped, not sent to some other window.
            if (auto target = focused_window(app))
                (void)app.emit_to(*target, action.event, action.payload);
            break;
        case MenuAction::check_updates:
            updates::open_settings(app, "check");
            break;
        case MenuAction::none:
            break;
    }
}

support::Status show_layout(App& app, const Layout& layout) {
    auto& view = app.state<ViewMenu>();
    // The order must match ViewMenu::ids, since marks and ids are paired by index. Marks set
    // before a failure stay set.
    const bool marks[] = {layout.left_sidebar, layout.right_sidebar, layout.status_bar};
    for (std::size_t i = 0; i < view.ids.size(); ++i)
        if (auto set = app.shell().set_menu_checked(view.ids[i], marks[i]); !set) return set;
    return {};
}

}  // namespace kestrovan::shell
