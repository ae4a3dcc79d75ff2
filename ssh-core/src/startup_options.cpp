#include "kestrovan/ssh/startup.hpp"

#include "kestrovan/support/utf8.hpp"

namespace kestrovan_ssh::startup {

using kestrovan::support::any_code_point;
using kestrovan::support::count_code_points;
using kestrovan::support::fail;
using kestrovan::support::has_control;
using kestrovan::support::is_control;
using kestrovan::support::Status;
using kestrovan::support::Utf8Faults;

Status StartupOptions::validate() const {
    constexpr const char* kError = "Invalid startup options or sudo password.";
    // Not checked as UTF-8 here: each faulty byte counts as a character, and a fault does not
    // hide a control character after it.
    constexpr auto kFaults = Utf8Faults::replace;
    if (count_code_points(working_directory, kFaults) > 4096) return fail(kError);
    if (has_control(working_directory, kFaults)) return fail(kError);
    if (count_code_points(command, kFaults) > 16384) return fail(kError);
    if (any_code_point(
            command, [](char32_t c) { return is_control(c) && c != U'\t' && c != U'\n'; }, kFaults))
        return fail(kError);
    if (sudo_password.size() > 4096) return fail(kError);
    if (has_control(sudo_password.view(), kFaults)) return fail(kError);
    // Quoting for the nested shells multiplies some characters (a single quote takes 88
    // bytes in the end), so a command within its length can still make too long a line.
    if (needs_script() && Startup::create(clone()).command_line().size() > kCommandLineLimit)
        return fail(kCommandTooLong);
    return {};
}

}  // namespace kestrovan_ssh::startup
