/*
 * Builds a GTK menu model and its action group from one tree of entries and keeps them in step
 * when a text or a check mark changes. Creation registers the actions first and then builds the
 * model, whose items refer to the actions by name. A click activates an action, which calls the
 * item handler with the entry's id or the standard handler with its StandardItem. Texts live in
 * the model, so a new text rebuilds it; a check mark lives in the action's state, so changing it
 * leaves the model alone. The stored entries also feed the optional JSON copy.
 */
#include "menu_bar.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

namespace kestrovan::platform {

namespace {

// The name comes from the enum's number, such as "standard-3" for 3. The same standard item used
// twice in a menu, or an ordinary item with such an id, is therefore refused by add_actions as a
// duplicate.
std::string standard_action(StandardItem item) {
    return "standard-" + std::to_string(static_cast<int>(item));
}

std::string action_of(const MenuEntry& entry) {
    return entry.kind == MenuKind::standard ? standard_action(entry.standard) : entry.id;
}

GMenu* build_menu(const std::vector<MenuEntry>& entries);

GMenuItem* build_item(const MenuEntry& entry) {
    if (entry.kind == MenuKind::submenu) {
        GMenu* sub = build_menu(entry.entries);
        GMenuItem* item = g_menu_item_new_submenu(entry.text.c_str(), G_MENU_MODEL(sub));
        // The item holds its own reference to the submenu's model, so the local one is released
        // here.
        g_object_unref(sub);
        return item;
    }
    // This name is the only tie between an item and its action. Its last part must come from
    // action_of, as it does in add_actions, or GTK finds no action and the item cannot be clicked.
    auto detailed = std::string(MenuBar::action_prefix) + "." + action_of(entry);
    GMenuItem* item = g_menu_item_new(entry.text.c_str(), detailed.c_str());
    if (!entry.accelerator.empty())
        g_menu_item_set_attribute(item, "accel", "s", entry.accelerator.c_str());
    return item;
}

// Separators become section boundaries, as GMenu draws them.
GMenu* build_menu(const std::vector<MenuEntry>& entries) {
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    // Skips empty sections, so leading, trailing or doubled separators leave nothing behind. It
    // also starts a fresh section each time, which is why one unused section remains to be
    // released after the last call.
    auto close_section = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
            g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
    };
    for (const auto& entry : entries) {
        if (entry.kind == MenuKind::separator) {
            close_section();
            continue;
        }
        GMenuItem* item = build_item(entry);
        g_menu_append_item(section, item);
        g_object_unref(item);
    }
    close_section();
    g_object_unref(section);
    return menu;
}

nlohmann::ordered_json to_json(const std::vector<MenuEntry>& entries) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& entry : entries) {
        nlohmann::ordered_json one = {{"text", entry.text}};
        if (!entry.id.empty()) one["id"] = entry.id;
        if (entry.kind == MenuKind::separator) one["separator"] = true;
        if (entry.kind == MenuKind::check) one["checked"] = entry.checked;
        if (entry.kind == MenuKind::submenu) one["entries"] = to_json(entry.entries);
        out.push_back(std::move(one));
    }
    return out;
}

// Follows one index per level: {2, 0} is the first entry of the third menu. The indices are
// positions in the entry vectors, so separators count too. An index out of range or an empty path
// gives null.
MenuEntry* find(std::vector<MenuEntry>& entries, const MenuPath& path) {
    auto* level = &entries;
    MenuEntry* found = nullptr;
    for (auto index : path) {
        if (!level || index >= level->size()) return nullptr;
        found = &(*level)[index];
        level = &found->entries;
    }
    return found;
}

// Searches depth first and matches check entries only; a plain item with the same id is passed
// over.
MenuEntry* find(std::vector<MenuEntry>& entries, const std::string& id) {
    for (auto& entry : entries) {
        if (entry.kind == MenuKind::check && entry.id == id) return &entry;
        if (auto* inner = find(entry.entries, id)) return inner;
    }
    return nullptr;
}

}  // namespace

support::Result<std::unique_ptr<MenuBar>> MenuBar::create(std::vector<MenuEntry> entries,
                                                          ItemHandler items,
                                                          StandardHandler standard,
                                                          std::string test_copy) {
    std::unique_ptr<MenuBar> bar(new MenuBar());
    bar->items_ = std::move(items);
    bar->standard_ = std::move(standard);
    bar->test_copy_ = std::move(test_copy);
    bar->model_ = g_menu_new();
    bar->actions_ = g_simple_action_group_new();
    // On failure the unfinished bar is destroyed on return, and its destructor releases the model
    // and the actions added so far.
    if (auto added = bar->add_actions(entries); !added) return support::fail(added.error());
    bar->entries_ = std::move(entries);
    bar->rebuild();
    return bar;
}

MenuBar::~MenuBar() {
    if (actions_) g_object_unref(actions_);
    if (model_) g_object_unref(model_);
}

support::Status MenuBar::add_actions(const std::vector<MenuEntry>& entries) {
    for (const auto& entry : entries) {
        if (entry.kind == MenuKind::submenu) {
            if (auto added = add_actions(entry.entries); !added) return added;
            continue;
        }
        if (entry.kind == MenuKind::separator) continue;
        auto name = action_of(entry);
        if (!g_action_name_is_valid(name.c_str()))
            return support::fail("invalid menu item id: " + name);
        // Submenus register in the same group as their parents, so a name must be unique in the
        // whole tree and not just within its own menu.
        if (g_action_map_lookup_action(G_ACTION_MAP(actions_), name.c_str()))
            return support::fail("duplicate menu item id: " + name);
        GSimpleAction* action =
            entry.kind == MenuKind::check
                ? g_simple_action_new_stateful(name.c_str(), nullptr,
                                               g_variant_new_boolean(entry.checked))
                : g_simple_action_new(name.c_str(), nullptr);
        // The handler decides about a check mark; clicking alone never changes it.
        struct Target {
            // Not owned. The bar lives on the heap, so this address stays good when its unique_ptr
            // is moved, but the bar must outlive any activation of the action.
            MenuBar* bar;
            // A copy, because the caller moves the entries into the bar once the actions exist.
            MenuEntry entry;
        };
        auto* target = new Target{this, entry};
        target->entry.entries.clear();
        g_signal_connect_data(
            action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                auto* t = static_cast<Target*>(data);
                if (t->entry.kind == MenuKind::standard) {
                    if (t->bar->standard_) t->bar->standard_(t->entry.standard);
                } else if (t->bar->items_) {
                    t->bar->items_(t->entry.id);
                }
            }),
            target, +[](gpointer data, GClosure*) { delete static_cast<Target*>(data); },
            GConnectFlags{});
        g_action_map_add_action(G_ACTION_MAP(actions_), G_ACTION(action));
        g_object_unref(action);
        // Stores the bare action name, without the prefix that the menu item's detailed name
        // carries.
        if (!entry.accelerator.empty()) accelerators_.emplace_back(entry.accelerator, name);
    }
    return {};
}

void MenuBar::rebuild() {
    // The bar's own entries are its submenus, never grouped into sections.
    g_menu_remove_all(model_);
    for (const auto& entry : entries_) {
        if (entry.kind == MenuKind::separator) continue;
        GMenuItem* item = build_item(entry);
        g_menu_append_item(model_, item);
        g_object_unref(item);
    }
    write_test_copy();
}

support::Status MenuBar::set_text(const MenuPath& path, const std::string& text) {
    auto* entry = find(entries_, path);
    if (!entry) return support::fail("menu item not found");
    // An unchanged text ends here and spares the rebuild and the rewriting of the test copy.
    if (entry->text == text) return {};
    entry->text = text;
    rebuild();
    return {};
}

support::Status MenuBar::set_checked(const std::string& id, bool checked) {
    auto* entry = find(entries_, id);
    auto* action = g_action_map_lookup_action(G_ACTION_MAP(actions_), id.c_str());
    // For a check entry the id is also the action's name, so one id serves both lookups. Both must
    // succeed before either side is changed, or the stored mark and the shown one would drift
    // apart.
    if (!entry || !action) return support::fail("menu item not found");
    entry->checked = checked;
    // Setting the state does not emit "activate", so the item handler is not called back from
    // here.
    g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_boolean(checked));
    write_test_copy();
    return {};
}

std::vector<MenuEntry> MenuBar::entries() const {
    return entries_;
}

void MenuBar::write_test_copy() const {
    if (test_copy_.empty()) return;
    // The text goes to a neighbouring file that is then renamed over the target, so a reader does
    // not meet a half-written copy. The inner block closes the stream, and so flushes it, before
    // the rename.
    auto temporary = test_copy_ + ".part";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << to_json(entries_).dump();
    }
    std::rename(temporary.c_str(), test_copy_.c_str());
}

// Quit, Copy, Paste and Select All need Shift as well, so this menu does not claim plain Ctrl+Q,
// Ctrl+C, Ctrl+V or Ctrl+A. Undo, Redo and Cut have no accelerator here. The top level holds only
// submenus, as rebuild expects.
std::vector<MenuEntry> standard_menu(const std::string& product) {
    using S = StandardItem;
    return {
        submenu(product, {standard_item("About", S::about), separator(),
                          standard_item("Quit", S::quit, "<Primary><Shift>q")}),
        submenu("File", {standard_item("Close Window", S::close_window)}),
        submenu("Edit",
                {standard_item("Undo", S::undo), standard_item("Redo", S::redo), separator(),
                 standard_item("Cut", S::cut), standard_item("Copy", S::copy, "<Primary><Shift>c"),
                 standard_item("Paste", S::paste, "<Primary><Shift>v"),
                 standard_item("Select All", S::select_all, "<Primary><Shift>a")}),
        submenu("View", {standard_item("Toggle Full Screen", S::fullscreen, "F11")}),
        submenu("Window",
                {standard_item("Minimize", S::minimize), standard_item("Maximize", S::maximize)}),
    };
}

}  // namespace kestrovan::platform
