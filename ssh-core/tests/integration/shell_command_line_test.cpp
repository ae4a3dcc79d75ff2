// The command line that carries a script to /bin/sh, run by every common login shell the
// way a server runs a command: `shell -c line`. Each must hand /bin/sh the script unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include "kestrovan/ssh/startup.hpp"
#include "kestrovan/ssh/testing/process.hpp"

using namespace kestrovan_ssh;
using kestrovan_ssh::testing::run_command;

namespace {

TEST(ShellCommandLine, EveryLoginShellPassesTheScriptOnUnchanged) {
    const std::vector<std::string> payloads{
        "plain",
        "it's \"double\" 'single' `back` $HOME ${x} $(id)",
        "history !! !$ !-1 !x",
        "back\\slash \\\\ \\' \\n \\101 end\\",
        "line\nends\n\nand\ttab",
        "100% %s %d %%",
        "-leading dash",
        "~ * ? [a] {b,c} ; & | < > # =",
        "\xc3\xa4\xc3\xb6 \xe2\x82\xac \xf0\x9f\x99\x82",
        "'; echo steered; '",
        "\"; echo steered; \"",
    };
    std::size_t tried = 0;
    for (const char* shell :
         {"/bin/bash", "/bin/dash", "/bin/zsh", "/usr/bin/fish", "/bin/mksh", "/bin/tcsh"}) {
        if (access(shell, X_OK) != 0) continue;
        ++tried;
        for (const auto& payload : payloads) {
            SCOPED_TRACE(std::string(shell) + ": " + payload);
            std::string line = startup::sh_command_line("printf '%s' " + startup::quote(payload));
            EXPECT_EQ(line.find('\n'), std::string::npos);
            EXPECT_EQ(line.find('!'), std::string::npos);
            auto ran = run_command({shell, "-c", line});
            EXPECT_EQ(ran.status, 0);
            EXPECT_EQ(ran.output, payload);
        }
    }
    if (tried == 0) GTEST_SKIP() << "no login shells installed";
}

// The script runs in /bin/sh itself, so what it starts sees the login shell's environment
// and the script's own process.
TEST(ShellCommandLine, ScriptRunsInShWithItsLineEnds) {
    std::string script = "set -e\nx=1\nif [ \"$x\" = 1 ]; then\n  echo one\nfi\necho \"$0\"";
    for (const char* shell : {"/bin/tcsh", "/usr/bin/fish"}) {
        if (access(shell, X_OK) != 0) continue;
        SCOPED_TRACE(shell);
        auto ran = run_command({shell, "-c", startup::sh_command_line(script)});
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.output, "one\n/bin/sh\n");
    }
}

}  // namespace
