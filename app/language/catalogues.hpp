// The built-in translations of the native menu, the About panel and the file dialogs'
// titles: for each of de, ru, uk, es and pt a JSON object from the English text to its
// translation.
#pragma once

#include <array>
#include <string_view>

namespace kestrovan::language {

struct Catalogue {
    std::string_view language;
    std::string_view json;
};

// In the order de, ru, uk, es, pt; every object holds the same 55 keys.
const std::array<Catalogue, 5>& catalogue_texts();

}  // namespace kestrovan::language
