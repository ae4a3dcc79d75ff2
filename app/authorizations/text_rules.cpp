#include "authorizations/text_rules.hpp"

#include "kestrovan/support/utf8.hpp"

namespace kestrovan::authorizations::text {

namespace {

std::size_t decode(std::string_view text, std::size_t i, char32_t& out) {
    return support::decode_utf8(text, i, out);
}

template <class F>
bool each(std::string_view text, F&& visit) {
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        std::size_t length = decode(text, i, c);
        if (length == 0) return false;
        if (!visit(c, i)) return true;
        i += length;
    }
    return true;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    return each(bytes, [](char32_t, std::size_t) { return true; });
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

std::size_t count_code_points(std::string_view utf8) {
    std::size_t count = 0;
    each(utf8, [&](char32_t, std::size_t) {
        ++count;
        return true;
    });
    return count;
}

bool has_control(std::string_view utf8) {
    bool found = false;
    each(utf8, [&](char32_t c, std::size_t) {
        found = is_control(c);
        return !found;
    });
    return found;
}

std::string_view trim_start(std::string_view utf8) {
    std::size_t start = utf8.size();
    each(utf8, [&](char32_t c, std::size_t at) {
        if (is_white_space(c)) return true;
        start = at;
        return false;
    });
    return utf8.substr(start);
}

bool has_non_white_space(std::string_view utf8) {
    return !trim_start(utf8).empty();
}

}  // namespace kestrovan::authorizations::text
