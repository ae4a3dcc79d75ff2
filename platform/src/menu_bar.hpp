// The menu bar's GTK side: one GMenu model and one action group shared by every window.
// Items and check items become actions named after their ids, standard items actions of
// their own; a check item's mark is its action's boolean state.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrovan/platform/menu.hpp"
#include "kestrovan/support/result.hpp"

namespace kestrovan::platform {

class MenuBar {
  public:
    // The prefix under which windows insert the action group.
    static constexpr const char* action_prefix = "menu";

    using ItemHandler = std::function<void(const std::string& id)>;
    using StandardHandler = std::function<void(StandardItem)>;

    // Fails when an item's id is not a valid action name or appears twice. With
    // `test_copy` set, the entries are written there as JSON after every change.
    static support::Result<std::unique_ptr<MenuBar>> create(std::vector<MenuEntry> entries,
                                                            ItemHandler items,
                                                            StandardHandler standard,
                                                            std::string test_copy = {});
    ~MenuBar();
    MenuBar(const MenuBar&) = delete;
    MenuBar& operator=(const MenuBar&) = delete;

    GMenuModel* model() const { return G_MENU_MODEL(model_); }
    GActionGroup* actions() const { return G_ACTION_GROUP(actions_); }
    // (accelerator, action name) of every entry that has a shortcut.
    const std::vector<std::pair<std::string, std::string>>& accelerators() const {
        return accelerators_;
    }

    support::Status set_text(const MenuPath& path, const std::string& text);
    support::Status set_checked(const std::string& id, bool checked);
    // The entries as shown now, check marks included.
    std::vector<MenuEntry> entries() const;

  private:
    MenuBar() = default;
    support::Status add_actions(const std::vector<MenuEntry>& entries);
    void rebuild();
    void write_test_copy() const;

    std::vector<MenuEntry> entries_;
    ItemHandler items_;
    StandardHandler standard_;
    GMenu* model_ = nullptr;
    GSimpleActionGroup* actions_ = nullptr;
    std::vector<std::pair<std::string, std::string>> accelerators_;
    std::string test_copy_;
};

}  // namespace kestrovan::platform
