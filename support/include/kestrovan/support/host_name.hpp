// The characters a host name may hold, wherever one is typed, stored or read from a file.
#pragma once

#include <string_view>

#include "kestrovan/support/utf8.hpp"

namespace kestrovan::support {

// Not empty, well-formed UTF-8 (it is written out as JSON text), and none of White_Space,
// a control character, "/", "@" or "\", which would read as a path, a user or an escape
// beside the name. Length limits, trimming and case are the callers' own.
inline bool valid_host_text(std::string_view host) {
    bool allowed = true;
    const bool valid = for_each_code_point(host, [&](char32_t c, std::size_t) {
        allowed = !is_white_space(c) && !is_control(c) && c != U'/' && c != U'@' && c != U'\\';
        return allowed;
    });
    return !host.empty() && valid && allowed;
}

}  // namespace kestrovan::support
