// The application's native menu bar as plain data. The shell shows it at the top of every
// window; the application builds it from the standard menu and re-texts it later.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kestrovan::platform {

// Items the shell carries out itself, on the focused window.
enum class StandardItem {
    about,  // a placeholder the application replaces with its own; does nothing
    quit,
    close_window,
    undo,
    redo,
    cut,
    copy,
    paste,
    select_all,
    minimize,
    maximize,
    fullscreen
};

enum class MenuKind { submenu, item, standard, check, separator };

struct MenuEntry {
    MenuKind kind = MenuKind::item;
    std::string text;
    std::string id;           // item and check item: the id the menu handler receives
    std::string accelerator;  // GTK accelerator text ("<Primary>comma"); empty for none
    StandardItem standard = StandardItem::about;  // kind standard only
    bool checked = false;                         // kind check only
    std::vector<MenuEntry> entries;               // kind submenu only
};

inline MenuEntry menu_item(std::string id, std::string text, std::string accelerator = {}) {
    MenuEntry entry;
    entry.id = std::move(id);
    entry.text = std::move(text);
    entry.accelerator = std::move(accelerator);
    return entry;
}
inline MenuEntry check_item(std::string id, std::string text) {
    MenuEntry entry = menu_item(std::move(id), std::move(text));
    entry.kind = MenuKind::check;
    return entry;
}
inline MenuEntry standard_item(std::string text, StandardItem item, std::string accelerator = {}) {
    MenuEntry entry;
    entry.kind = MenuKind::standard;
    entry.text = std::move(text);
    entry.standard = item;
    entry.accelerator = std::move(accelerator);
    return entry;
}
inline MenuEntry submenu(std::string title, std::vector<MenuEntry> entries) {
    MenuEntry entry;
    entry.kind = MenuKind::submenu;
    entry.text = std::move(title);
    entry.entries = std::move(entries);
    return entry;
}
inline MenuEntry separator() {
    MenuEntry entry;
    entry.kind = MenuKind::separator;
    return entry;
}

// An entry's place: one index per level, from the menu bar down.
using MenuPath = std::vector<std::size_t>;

// The shell's standard menu bar: an application submenu titled `product` (About, separator,
// Quit), File (Close Window), Edit (Undo, Redo, separator, Cut, Copy, Paste, Select All),
// View (Toggle Full Screen) and Window (Minimize, Maximize). Items that mean nothing on
// Linux (Services, Hide, Hide Others, an empty Help) are not in it. Quit, Copy, Paste,
// Select All and Toggle Full Screen carry the desktop terminals' shortcuts (Ctrl+Shift+Q, C,
// V, A and F11), which leave every Ctrl+letter to the remote shell. Close Window has none:
// there Ctrl+Shift+W closes one tab, which the page does.
std::vector<MenuEntry> standard_menu(const std::string& product);

}  // namespace kestrovan::platform
