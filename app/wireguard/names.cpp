// The name rule of profiles and folders, counted in Unicode scalar values.
#include "authorizations/text_rules.hpp"
#include "wireguard/profiles.hpp"

namespace kestrovan::wireguard {

namespace {

namespace text = authorizations::text;

// The code point starting at `at` of valid UTF-8 text, and its length.
std::pair<char32_t, std::size_t> decode(std::string_view utf8, std::size_t at) {
    auto lead = static_cast<unsigned char>(utf8[at]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1   ? lead
                 : length == 2 ? lead & 0x1F
                 : length == 3 ? lead & 0x0F
                               : lead & 0x07;
    for (std::size_t k = 1; k < length; ++k)
        c = (c << 6) | (static_cast<unsigned char>(utf8[at + k]) & 0x3F);
    return {c, length};
}

}  // namespace

std::string_view trim(std::string_view utf8) {
    if (!text::is_valid_utf8(utf8)) return utf8;
    std::size_t start = utf8.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        auto [c, length] = decode(utf8, at);
        if (!text::is_white_space(c)) {
            if (start == utf8.size()) start = at;
            end = at + length;
        }
        at += length;
    }
    if (start >= end) return {};
    return utf8.substr(start, end - start);
}

bool valid_name(std::string_view name) {
    if (!text::is_valid_utf8(name) || trim(name).empty()) return false;
    return text::count_code_points(name) <= kMaxName && !text::has_control(name);
}

}  // namespace kestrovan::wireguard
