#include "kestrovan/ssh/options.hpp"

#include "text_rules.hpp"

namespace kestrovan_ssh {

using kestrovan::support::fail;

namespace {

constexpr const char* kHostError = "Enter a hostname or IP address and a port between 1 and 65535.";
constexpr const char* kUserError = "Enter an SSH username.";

std::string normalise_host(std::string_view typed) {
    std::string host = text::trim_white_space(typed);
    std::size_t begin = 0;
    std::size_t end = host.size();
    while (begin < end && host[begin] == '[') ++begin;
    while (end > begin && host[end - 1] == ']') --end;
    return text::to_lower(std::string_view(host).substr(begin, end - begin));
}

bool host_allowed(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    return !text::any_code_point(host, [](char32_t c) {
        return text::is_white_space(c) || text::is_control(c) || c == U'/' || c == U'@' ||
               c == U'\\';
    });
}

bool username_allowed(const std::string& username) {
    if (username.empty() || username.size() > 256) return false;
    return !text::any_code_point(username, text::is_control);
}

}  // namespace

Status validate_size(std::uint32_t columns, std::uint32_t rows) {
    if (columns < 2 || columns > 500 || rows < 1 || rows > 300)
        return fail("Invalid terminal size.");
    return {};
}

Status ConnectOptions::validate() {
    host = normalise_host(host);
    username = text::trim_white_space(username);
    if (!host_allowed(host) || port == 0) return fail(kHostError);
    if (!username_allowed(username)) return fail(kUserError);
    if (auto checked = startup.validate(); !checked) return checked;
    return validate_size(columns, rows);
}

}  // namespace kestrovan_ssh
