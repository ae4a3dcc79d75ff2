#include "kestrovan/ssh/options.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "kestrovan/support/host_name.hpp"
#include "kestrovan/support/utf8.hpp"

namespace kestrovan_ssh {

using kestrovan::support::fail;

namespace {

constexpr const char* kHostError = "Enter a hostname or IP address and a port between 1 and 65535.";
constexpr const char* kUserError = "Enter an SSH username.";

// Full Unicode lower-case mapping; faulty bytes come out as U+FFFD.
std::string to_lower(std::string_view utf8) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Typed text: white space at either end and brackets around an IPv6 address are dropped.
std::string normalise_host(std::string_view typed) {
    std::string_view host = kestrovan::support::trim_white_space(typed);
    while (!host.empty() && host.front() == '[') host.remove_prefix(1);
    while (!host.empty() && host.back() == ']') host.remove_suffix(1);
    return to_lower(host);
}

// A username is not checked as UTF-8, so a faulty byte must not hide a control after it.
bool username_allowed(std::string_view username) {
    if (username.empty() || username.size() > 256) return false;
    return !kestrovan::support::has_control(username, kestrovan::support::Utf8Faults::replace);
}

}  // namespace

bool valid_host(std::string_view host) {
    return host.size() <= 253 && kestrovan::support::valid_host_text(host);
}

Status validate_size(std::uint32_t columns, std::uint32_t rows) {
    if (columns < 2 || columns > 500 || rows < 1 || rows > 300)
        return fail("Invalid terminal size.");
    return {};
}

Status ConnectOptions::validate() {
    host = normalise_host(host);
    username = std::string(kestrovan::support::trim_white_space(username));
    if (!valid_host(host) || port == 0) return fail(kHostError);
    if (!username_allowed(username)) return fail(kUserError);
    if (auto checked = startup.validate(); !checked) return checked;
    return validate_size(columns, rows);
}

}  // namespace kestrovan_ssh
