// The language of the native menu, set by the page. Only kept for now: the native menu is
// not built yet.
#pragma once

#include <mutex>
#include <string>

#include "core/app.hpp"
#include "core/dispatcher.hpp"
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

struct MenuLanguage {
    support::GuardedTable<std::string> current{"Menu language is unavailable.", "en"};
};

void register_commands(dispatch::Dispatcher& dispatcher, App& app);

}  // namespace kestrovan::language
