/*
 * Checks the application menu from its construction to its wording. The shell's own items are
 * merged into a platform menu, a chosen item's id is routed to an action that depends on whether
 * the application is unlocked, and the labels are collected and looked up in the language
 * catalogues. The menu and language halves meet in the tests that feed a built menu bar to
 * language::collect, where the English text of an entry serves as its lookup key.
 */
#include <gtest/gtest.h>

#include "language/language.hpp"
#include "shell/menu.hpp"

namespace menu_test {

using namespace kestrovan;
using platform::MenuEntry;
using platform::MenuKind;

namespace {

// Flattens one level of a menu into strings so that order and content can be compared in a single
// expectation. Nested entries are not visited, and a separator shows up as "-".
std::vector<std::string> texts(const std::vector<MenuEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries)
        out.push_back(entry.kind == MenuKind::separator ? "-" : entry.text);
    return out;
}

// The result refers into bar, so bar has to outlive it. A missing title is recorded as a failure
// and the first entry stands in, which lets the test run on but requires a bar that is not empty.
const MenuEntry& submenu(const std::vector<MenuEntry>& bar, const std::string& title) {
    for (const auto& entry : bar)
        if (entry.text == title) return entry;
    ADD_FAILURE() << "no submenu " << title;
    return bar.front();
}

TEST(ApplicationMenu, AddsTheOwnItemsToTheStandardMenu) {
    auto bar = shell::application_menu(platform::standard_menu("Kestrovan"));
    EXPECT_EQ(texts(bar),
              (std::vector<std::string>{"Kestrovan", "File", "Edit", "View", "Window"}));
    const auto& app = submenu(bar, "Kestrovan");
    EXPECT_EQ(texts(app.entries), (std::vector<std::string>{"About Kestrovan", "Check for Updates…",
                                                            "-", "Settings…", "-", "Quit"}));
    // The indexes follow the list checked just above, separators included: 0 is the about item and
    // 3 is the settings item after the separator at 2.
    EXPECT_EQ(app.entries[0].id, "about-kestrovan");
    EXPECT_EQ(app.entries[3].accelerator, "<Primary>comma");
    const auto& view = submenu(bar, "View");
    EXPECT_EQ(texts(view.entries),
              (std::vector<std::string>{"Left Sidebar", "Right Sidebar", "Status Bar", "-",
                                        "Toggle Full Screen"}));
    // The three layout items come first as check items and start unchecked, since the builder is
    // given no layout to take their state from.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(view.entries[i].kind, MenuKind::check);
        EXPECT_FALSE(view.entries[i].checked);
    }
}

// The application submenu is matched on its whole title regardless of case, so "KESTROVAN" gets
// the items and "Kestrovan Pro" keeps its plain "About". The View title is matched exactly: the
// lower-case "view" is left empty and a new "View" is appended as a third submenu.
TEST(ApplicationMenu, FindsTheApplicationSubmenuByNameOnlyAndMakesAViewMenu) {
    struct Case {
        const char* title;
        bool gets_items;
    } cases[] = {{"KESTROVAN", true}, {"kestrovan", true}, {"Kestrovan Pro", false}};
    for (const auto& c : cases) {
        std::vector<MenuEntry> bar = {
            platform::submenu(c.title,
                              {platform::standard_item("About", platform::StandardItem::about)}),
            platform::submenu("view", {})};
        auto made = shell::application_menu(bar);
        EXPECT_EQ(made[0].entries.front().text, c.gets_items ? "About Kestrovan" : "About")
            << c.title;
        ASSERT_EQ(made.size(), 3u);
        EXPECT_EQ(made[1].entries.size(), 0u);
        EXPECT_EQ(made[2].text, "View");
        // The separator that divides the own items from the standard ones is there even when
        // nothing follows it.
        EXPECT_EQ(texts(made[2].entries),
                  (std::vector<std::string>{"Left Sidebar", "Right Sidebar", "Status Bar", "-"}));
    }
}

TEST(ApplicationMenu, OnlyAboutAndUpdatesActWhileLocked) {
    using Kind = shell::MenuAction::Kind;
    // An action that sends no page event has an empty event name and a null payload, so those two
    // fields are compared in every case. For a layout item the payload is the id without its
    // "view-" prefix: "view-statusBar" gives "statusBar".
    struct Case {
        const char* id;
        bool unlocked;
        Kind kind;
        const char* event;
        nlohmann::ordered_json payload;
    } cases[] = {
        {"about-kestrovan", false, Kind::about, "", nullptr},
        {"check-updates", false, Kind::check_updates, "", nullptr},
        {"open-settings", false, Kind::none, "", nullptr},
        {"view-leftSidebar", false, Kind::none, "", nullptr},
        {"open-settings", true, Kind::page_event, "open-settings", nullptr},
        {"view-leftSidebar", true, Kind::page_event, "layout-toggle", "leftSidebar"},
        {"view-rightSidebar", true, Kind::page_event, "layout-toggle", "rightSidebar"},
        {"view-statusBar", true, Kind::page_event, "layout-toggle", "statusBar"},
        {"something-else", true, Kind::none, "", nullptr},
    };
    for (const auto& c : cases) {
        auto action = shell::route(c.id, c.unlocked);
        EXPECT_EQ(action.kind, c.kind) << c.id << " " << c.unlocked;
        EXPECT_EQ(action.event, c.event) << c.id;
        EXPECT_EQ(action.payload, c.payload) << c.id;
    }
}

TEST(MenuLanguage, CataloguesHoldTheSameKeysInEveryLanguage) {
    auto catalogues = language::catalogs();
    ASSERT_TRUE(catalogues) << catalogues.error();
    ASSERT_EQ(catalogues->size(), 5u);
    for (const auto& [code, table] : *catalogues) {
        EXPECT_EQ(table.size(), 55u) << code;
        // Equal size together with every key being found in the German table proves that the two
        // key sets are the same; either check alone would let a difference through.
        EXPECT_EQ(table.size(), catalogues->at("de").size());
        for (const auto& [key, value] : table)
            EXPECT_TRUE(catalogues->at("de").contains(key)) << code << ": " << key;
    }
}

TEST(MenuLanguage, TranslatesTheMenuAndKeepsTheProductName) {
    auto catalogues = *language::catalogs();
    auto bar = shell::application_menu(platform::standard_menu("Kestrovan"));
    auto labels = language::collect(bar, catalogues);
    // Translates the collected labels in their collected order, so the lists for two languages
    // line up entry by entry.
    auto shown = [&](const std::string& language) {
        std::vector<std::string> out;
        for (const auto& label : labels)
            out.push_back(language::translated(catalogues, language, label.english));
        return out;
    };
    auto german = shown("de");
    EXPECT_NE(std::find(german.begin(), german.end(), "Ablage"), german.end());
    EXPECT_NE(std::find(german.begin(), german.end(), "Über Kestrovan"), german.end());
    // The product name is also the title of the first submenu. As it is not collected as a label,
    // no translation can replace it.
    for (const auto& label : labels) EXPECT_NE(label.english, "Kestrovan");
    // A submenu's entries come before its own title.
    auto about = std::find_if(labels.begin(), labels.end(),
                              [](auto& l) { return l.english == "About Kestrovan"; });
    auto file =
        std::find_if(labels.begin(), labels.end(), [](auto& l) { return l.english == "File"; });
    auto close = std::find_if(labels.begin(), labels.end(),
                              [](auto& l) { return l.english == "Close Window"; });
    ASSERT_NE(about, labels.end());
    // A path holds one index per menu level, so {0, 0} is the first entry of the first submenu.
    EXPECT_EQ(about->path, (platform::MenuPath{0, 0}));
    EXPECT_LT(close - labels.begin(), file - labels.begin());
    // In English each label has to come back as its own source text.
    EXPECT_EQ(shown("en"), [&] {
        std::vector<std::string> out;
        for (const auto& label : labels) out.push_back(label.english);
        return out;
    }());
}

TEST(MenuLanguage, TheWindowMenuSaysWhatTheDesktopSays) {
    // Linux has no Dock to put a window in: the desktop's own words for its two items.
    auto catalogues = *language::catalogs();
    auto bar = shell::application_menu(platform::standard_menu("Kestrovan"));
    const auto& window = submenu(bar, "Window");
    // Stops the test unless there are exactly two entries, because the loop below reads entries 0
    // and 1 directly.
    ASSERT_EQ(texts(window.entries), (std::vector<std::string>{"Minimize", "Maximize"}));
    struct Case {
        const char* language;
        const char* minimize;
        const char* maximize;
    } cases[] = {{"en", "Minimize", "Maximize"},   {"de", "Minimieren", "Maximieren"},
                 {"ru", "Свернуть", "Развернуть"}, {"uk", "Згорнути", "Розгорнути"},
                 {"es", "Minimizar", "Maximizar"}, {"pt", "Minimizar", "Maximizar"}};
    for (const auto& c : cases) {
        EXPECT_EQ(language::translated(catalogues, c.language, window.entries[0].text), c.minimize)
            << c.language;
        EXPECT_EQ(language::translated(catalogues, c.language, window.entries[1].text), c.maximize)
            << c.language;
    }
}

// The mark is dropped only for the lookup: "&File" finds "File" in German, but with no translation
// the text comes back with its mark, as "&File" does in English. A key missing from one language
// falls back to English and not to another language's table.
TEST(MenuLanguage, LooksUpWithoutMnemonicMarksAndFallsBackToEnglish) {
    language::Catalogues catalogues = {{"de", {{"File", "Ablage"}, {"Only", "Nur"}}},
                                       {"ru", {{"File", "Файл"}}}};
    EXPECT_EQ(language::translated(catalogues, "de", "&File"), "Ablage");
    EXPECT_EQ(language::translated(catalogues, "en", "&File"), "&File");
    EXPECT_EQ(language::translated(catalogues, "ru", "Only"), "Only");
    std::vector<MenuEntry> bar = {platform::menu_item("a", "Only"), platform::separator(),
                                  platform::menu_item("b", "Unknown")};
    // One catalogue knowing a text is enough for it to be collected: "Only" exists in German but
    // not in Russian. The separator and the text no catalogue holds are left out.
    auto labels = language::collect(bar, catalogues);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].english, "Only");
}

TEST(MenuLanguage, ReadsLanguagesAndPreferences) {
    EXPECT_TRUE(language::Language::from_json("pt"));
    // "system" is a preference and not a language of its own, so just the preference type accepts
    // it.
    EXPECT_FALSE(language::Language::from_json("system"));
    EXPECT_FALSE(language::Language::from_json("fr"));
    EXPECT_TRUE(language::LanguagePreference::from_json("system"));
    EXPECT_FALSE(language::LanguagePreference::from_json("fr"));
    EXPECT_FALSE(language::LanguagePreference::from_json(nullptr));
}

}  // namespace

}  // namespace menu_test
