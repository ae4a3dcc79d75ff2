// The language the menu speaks from the system's preferred languages, as the page picks it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/language.hpp"

namespace system_language_test {

TEST(SystemLanguage, FirstPreferredLanguageThatTheMenuSpeaks) {
    struct Case {
        std::vector<std::string> preferred;
        std::string language;
    };
    // Territory, codeset and modifier are ignored, as is case: "pt_BR.UTF-8@euro" gives "pt" and
    // "RU" gives "ru". French is skipped for the next match, Ukrainian. "C", "POSIX" and an empty
    // list fall back to "en", while en_GB wins over the later "de" by its position.
    for (const auto& c : std::vector<Case>{
             {{"de_DE.UTF-8", "de_DE", "de", "C"}, "de"},
             {{"pt_BR.UTF-8@euro", "C"}, "pt"},
             {{"fr_FR.UTF-8", "fr", "uk_UA.UTF-8", "C"}, "uk"},
             {{"RU"}, "ru"},
             {{"es-ES"}, "es"},
             {{"C.UTF-8", "C"}, "en"},
             {{"POSIX"}, "en"},
             {{}, "en"},
             {{"en_GB.UTF-8", "de"}, "en"},
         }) {
        std::string names;
        for (const auto& name : c.preferred) names += name + " ";
        EXPECT_EQ(kestrovan::language::system_language(c.preferred), c.language) << names;
    }
}

}  // namespace system_language_test
