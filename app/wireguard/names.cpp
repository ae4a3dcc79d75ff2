// The name rule of profiles and folders, counted in Unicode scalar values.
#include "kestrovan/support/utf8.hpp"
#include "wireguard/profiles.hpp"

namespace kestrovan::wireguard {

std::string_view trim(std::string_view utf8) {
    if (!support::is_valid_utf8(utf8)) return utf8;
    return support::trim_white_space(utf8);
}

bool valid_name(std::string_view name) {
    if (!support::is_valid_utf8(name) || trim(name).empty()) return false;
    return support::count_code_points(name) <= kMaxName && !support::has_control(name);
}

}  // namespace kestrovan::wireguard
