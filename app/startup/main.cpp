// One executable, two faces: the agent's tool server on standard input and output
// ("--codex-mcp <socket> [home]"), or the desktop application.
#include <csignal>
#include <optional>
#include <string>
#include <string_view>

#include "codex/bridge/bridge.hpp"
#include "core/program_path.hpp"
#include "kestrovan/support/hop_trace.hpp"
#include "startup/lifecycle.hpp"

int main(int argc, char** argv) {
    // A write to a pipe or socket whose reader has gone is an ordinary write error.
    std::signal(SIGPIPE, SIG_IGN);
    // Before anything can replace the program's folder.
    (void)kestrovan::program_path();
    if (argc >= 2 && std::string_view(argv[1]) == "--codex-mcp") {
        if (argc == 2) return 0;
        std::optional<std::string> home;
        if (argc >= 4) home = argv[3];
        kestrovan::codex::stdio_entry(argv[2], home);
        return 0;
    }
    // Where the start-up benchmark sees the program loaded and its own start-up begin.
    kestrovan::support::hop_trace::mark("startup_main");
    return kestrovan::lifecycle::run_desktop();
}
