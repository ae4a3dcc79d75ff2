// The probe script that prints a shell's working directory, and the answers of the
// server-side tracking loop built on it.
#include <algorithm>

#include "kestrovan/ssh/directory.hpp"
#include "kestrovan/support/utf8.hpp"

namespace kestrovan_ssh::directory {

namespace {

// Through /proc where the server has it, else through ps, pgrep and lsof.
constexpr std::string_view kProbe = R"probe(p={pid}
if [ -d /proc/"$p" ]; then
    record=$(cat /proc/"$p"/stat) || exit 1
    name=${record#*(}; name=${name%)*}
    fields=${record##*) }; set -- $fields
    [ "$#" -ge 6 ] || exit 1
    [ {strict} = false ] || [ "$3" = "$6" ] || exit 1
    case "$name" in sh|bash|zsh|fish|dash|ksh) ;; *) exit 1 ;; esac
    foreground=$6
    for child in $(if [ {strict} = true ]; then cat /proc/"$p"/task/"$p"/children; fi); do
        record=$(cat /proc/"$child"/stat 2>/dev/null) || continue
        fields=${record##*) }; set -- $fields
        [ "$#" -ge 3 ] && [ "$3" != "$foreground" ] || exit 1
    done
    readlink /proc/"$p"/cwd
elif [ -x /usr/sbin/lsof ]; then
    set -- $(ps -p "$p" -o pgid= -o tpgid= -o comm=) || exit 1
    [ "$#" -ge 3 ] || exit 1
    [ {strict} = false ] || [ "$1" = "$2" ] || exit 1
    case "${3##*/}" in sh|bash|zsh|fish|dash|ksh|-sh|-bash|-zsh|-fish|-dash|-ksh) ;; *) exit 1 ;; esac
    foreground=$2
    command -v pgrep >/dev/null || exit 1
    for child in $(if [ {strict} = true ]; then pgrep -P "$p" 2>/dev/null; fi); do
        group=$(ps -p "$child" -o pgid=) || continue
        set -- $group
        [ "$#" -eq 1 ] && [ "$1" != "$foreground" ] || exit 1
    done
    /usr/sbin/lsof -a -p "$p" -d cwd -Fn 2>/dev/null | sed -n 's/^n//p'
else
    exit 1
fi)probe";

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// expanded again and the loop ends.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

// With strict, the shell must itself be in the terminal's foreground process group and no child
// may share that group; otherwise the script exits with 1. Without it both tests are skipped and a
// busy shell is reported too.
std::string probe(std::uint32_t pid, bool strict) {
    std::string script(kProbe);
    replace_all(script, "{pid}", std::to_string(pid));
    replace_all(script, "{strict}", strict ? "true" : "false");
    return script;
}

// Each line read is one tick and yields one frame: 0x1e, the path, 0x1f. A failed probe gives an
// empty path, so the frame still comes. Echo is switched off first, or the ticks would come back
// among the answers.
std::string tracking_script(std::uint32_t pid) {
    std::string script =
        "stty -echo -echonl || exit 1\nwhile IFS= read -r tick; do\npath=$(/bin/sh -c {} "
        "2>/dev/null) || path=\nprintf '\\036%s\\037' \"$path\"\ndone";
    // Quoted, so that the many-line probe reaches sh -c as a single argument.
    script.replace(script.find("{}"), 2, startup::quote(probe(pid, false)));
    return script;
}

// The limit counts code points, not bytes, so a path of 4096 two-byte characters would be too long
// only by its leading '/'.
bool valid_directory(std::string_view text) {
    // Callers may pass text not checked as UTF-8: each faulty byte counts as a character.
    constexpr auto kFaults = kestrovan::support::Utf8Faults::replace;
    return !text.empty() && text.front() == '/' &&
           kestrovan::support::count_code_points(text, kFaults) <= 4096 &&
           !kestrovan::support::has_control(text, kFaults);
}

// An outer nullopt means no complete frame yet and leaves the buffer for more bytes. An inner
// nullopt means a complete frame without a usable directory. The bytes 1e 2f 74 6d 70 1f give
// "/tmp".
std::optional<std::optional<std::string>> take_answer(std::vector<std::uint8_t>& buffer) {
    auto start = std::find(buffer.begin(), buffer.end(), std::uint8_t{0x1e});
    if (start == buffer.end()) return std::nullopt;
    auto end = std::find(start + 1, buffer.end(), std::uint8_t{0x1f});
    if (end == buffer.end()) return std::nullopt;
    std::string answer(start + 1, end);
    // Drops everything, including bytes before and after the frame. The answer has to be copied
    // out first, as this invalidates the iterators.
    buffer.clear();
    if (!kestrovan::support::is_valid_utf8(answer) || !valid_directory(answer))
        return std::optional<std::string>();
    return std::optional<std::string>(std::move(answer));
}

}  // namespace kestrovan_ssh::directory
