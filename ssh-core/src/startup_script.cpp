// The generated start-up command line and the text helpers it is built with.
#include <algorithm>

#include "kestrovan/ssh/startup.hpp"
#include "kestrovan/support/utf8.hpp"
#include "kestrovan/support/uuid.hpp"

namespace kestrovan_ssh::startup {

namespace {

constexpr std::string_view kHome = "\"$HOME\"";

std::string fill(std::string_view pattern, std::string_view value) {
    std::string out(pattern);
    out.replace(out.find("{}"), 2, value);
    return out;
}

// 32 lower-case hexadecimal digits of a fresh random UUID.
std::string random_digits() {
    std::string uuid = kestrovan::support::new_uuid_v4();
    uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
    return uuid;
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\"'\"'";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string sh_command_line(std::string_view script) {
    // Text beyond ASCII stays as it is when it is valid UTF-8, which every shell passes on
    // inside single quotes: the line stays short for names in other scripts.
    bool utf8 = kestrovan::support::is_valid_utf8(script);
    std::string carried;
    for (char c : script) {
        auto byte = static_cast<unsigned char>(c);
        // Plain printable ASCII, except what a shell reads inside single quotes after all
        // (the quote, the backslash for fish, "!" for csh), printf's "%", and a leading "-"
        // that printf would take for an option.
        bool plain = (byte >= 0x20 && byte < 0x7f && c != '\'' && c != '\\' && c != '!' &&
                      c != '%' && !(carried.empty() && c == '-')) ||
                     (byte >= 0x80 && utf8);
        if (plain) {
            carried += c;
        } else {
            carried += '\\';
            for (int shift = 6; shift >= 0; shift -= 3)
                carried += static_cast<char>('0' + ((byte >> shift) & 7));
        }
    }
    return "/bin/sh -c " + quote("eval \"$(printf " + quote(carried) + ")\"");
}

std::optional<std::size_t> find(std::span<const std::uint8_t> bytes, std::string_view pattern) {
    auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end(),
                          [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
    if (pattern.empty() || at == bytes.end()) return std::nullopt;
    return static_cast<std::size_t>(at - bytes.begin());
}

std::optional<std::string> directory_expression(const StartupOptions& options) {
    const std::string& directory = options.working_directory;
    if (directory.empty())
        return options.elevate_to_root ? std::optional<std::string>(kHome) : std::nullopt;
    if (directory == "~") return std::string(kHome);
    if (directory.starts_with("~/")) return std::string(kHome) + "/" + quote(directory.substr(2));
    // Keeps cd from reading the directory as an option.
    if (directory.starts_with("-")) return quote("./" + directory);
    return quote(directory);
}

Startup Startup::create(StartupOptions options) {
    Startup startup;
    std::string digits = random_digits();
    startup.ready_marker_ = "KESTROVAN_READY_" + digits;
    startup.sudo_marker_ = "KESTROVAN_SUDO_" + digits;

    bool login =
        !options.elevate_to_root && options.working_directory.empty() && options.command.empty();
    std::string inner = "stty echo || exit 1\n";
    if (auto directory = directory_expression(options))
        inner += fill("CDPATH= cd {} || exit 1\n", *directory);
    if (!options.command.empty())
        inner += fill("/bin/sh -n -c {} || exit 1\n", quote(options.command));
    inner += fill("printf '%s:%s:END' {} \"$$\"\n", quote(startup.ready_marker_));
    if (!options.command.empty()) inner += fill("eval {}\n", quote(options.command));
    inner += login ? "exec \"${SHELL:-/bin/sh}\" -il\n" : "exec \"${SHELL:-/bin/sh}\" -i\n";

    std::string wrapped;
    if (options.elevate_to_root) {
        wrapped = "stty -echo -echonl || exit 1\nexec sudo -S -H -u root -p " +
                  quote(startup.sudo_marker_) + " -- /bin/sh -c " + quote(inner);
    } else {
        wrapped = "exec /bin/sh -c " + quote(inner);
    }
    startup.command_line_ = sh_command_line(wrapped);

    if (options.elevate_to_root && !options.sudo_password.empty())
        startup.sudo_password_.emplace(std::move(options.sudo_password));
    // Whatever was not kept is wiped when `options` goes.
    return startup;
}

}  // namespace kestrovan_ssh::startup
