// Fuzz target: the text of an announcement the page asks for. What it gives back must be
// UTF-8 without control characters other than line breaks, within the limit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrovan/support/utf8.hpp"
#include "shell/announcement.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace support = kestrovan::support;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto spoken = kestrovan::shell::announcement_text(input);
    if (!spoken) return 0;
    std::size_t characters = 0;
    bool clean = true;
    bool whole = support::for_each_code_point(*spoken, [&](char32_t c, std::size_t) {
        ++characters;
        clean = c == '\n' || !support::is_control(c);
        return clean;
    });
    if (!whole || !clean || characters > kestrovan::shell::kMaxAnnouncementCharacters)
        __builtin_trap();
    return 0;
}
