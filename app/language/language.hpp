// The language of the native menu, the About panel and the file dialogs' titles. At
// start-up the menu's entries whose English text has a translation are collected;
// "set_menu_language" re-texts them.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/platform/menu.hpp"
#include "kestrovan/support/guarded_table.hpp"

namespace kestrovan::language {

// "en", "de", "ru", "uk", "es", "pt".
struct Language {
    std::string code;
    static support::Result<Language> from_json(const nlohmann::json& value);
};

// "system" or one of the languages; passed on, never resolved here.
struct LanguagePreference {
    std::string code;
    static support::Result<LanguagePreference> from_json(const nlohmann::json& value);
};

// Language code to a map from English text to its translation; English has none.
using Catalogues = std::map<std::string, std::map<std::string, std::string>>;

// One menu entry that has a translation somewhere: where it is and its English text.
struct Label {
    platform::MenuPath path;
    std::string english;
};

struct MenuLanguage {
    std::vector<Label> labels;
    Catalogues translations;
    support::GuardedTable<std::string> current{manifest::rejections::kMenuLanguageUnavailable,
                                               "en"};
    // Told once the menu speaks a new language (the About panel follows it).
    std::function<void()> changed;
};

// Parses the built-in catalogues; fails with the first parse error.
support::Result<Catalogues> catalogs();

// The entries worth re-texting, depth first: a submenu's entries before its own title.
// "&" marks are ignored when looking a text up.
std::vector<Label> collect(const std::vector<platform::MenuEntry>& entries,
                           const Catalogues& catalogues);

// The text in `language`, or `english` unchanged when there is no translation.
std::string translated(const Catalogues& catalogues, const std::string& language,
                       const std::string& english);

// The language a page following the system settles on, the menu's language once a page
// has set it: the first of the system's preferred locale names (most preferred first, as
// "de_DE.UTF-8" or "pt") whose primary subtag is one of the six, else "en".
std::string system_language(const std::vector<std::string>& preferred);
// The same for the locale names GLib reads from LANGUAGE, LC_ALL, LC_MESSAGES and LANG.
std::string system_language();

// The English text in the current menu language; English when the language is not set up.
std::string text(App& app, const std::string& english);

// Collects the menu bar's translatable entries and registers MenuLanguage ("en");
// `changed` follows every change of language.
support::Status setup(App& app, const std::vector<platform::MenuEntry>& bar,
                      std::function<void()> changed);

void register_commands(dispatch::Dispatcher& dispatcher, App& app);

}  // namespace kestrovan::language
