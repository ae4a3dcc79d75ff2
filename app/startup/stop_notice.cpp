#include "startup/stop_notice.hpp"

#include <cstdio>
#include <cstdlib>

#include "kestrovan/platform/stop_message.hpp"
#include "language/language.hpp"

namespace kestrovan::lifecycle {

namespace {

// The menu's "Quit" in the language the menu will speak; English when even the built-in
// catalogues are damaged (that may be why the start stopped).
std::string quit_text() {
    auto catalogues = language::catalogs();
    if (!catalogues) return "Quit";
    return language::translated(*catalogues, language::system_language(), "Quit");
}

}  // namespace

void tell_stop(const std::string& sentence) {
    std::fprintf(stderr, "%s\n", sentence.c_str());
    std::fflush(stderr);
    (void)platform::show_stop_message("Kestrovan", sentence, quit_text());
}

void stop(const std::string& sentence) {
    tell_stop(sentence);
    std::_Exit(101);
}

}  // namespace kestrovan::lifecycle
