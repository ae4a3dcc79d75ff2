#include "kestrovan/ssh/startup.hpp"

#include "text_rules.hpp"

namespace kestrovan_ssh::startup {

using kestrovan::support::fail;
using kestrovan::support::Status;

Status StartupOptions::validate() const {
    constexpr const char* kError = "Invalid startup options or sudo password.";
    if (text::count_code_points(working_directory) > 4096) return fail(kError);
    if (text::any_code_point(working_directory, text::is_control)) return fail(kError);
    if (text::count_code_points(command) > 16384) return fail(kError);
    if (text::any_code_point(
            command, [](char32_t c) { return text::is_control(c) && c != U'\t' && c != U'\n'; }))
        return fail(kError);
    if (sudo_password.size() > 4096) return fail(kError);
    if (text::any_code_point(sudo_password.view(), text::is_control)) return fail(kError);
    // Quoting for the nested shells multiplies some characters (a single quote takes 88
    // bytes in the end), so a command within its length can still make too long a line.
    if (needs_script() && Startup::create(clone()).command_line().size() > kCommandLineLimit)
        return fail(kCommandTooLong);
    return {};
}

}  // namespace kestrovan_ssh::startup
