// The command line that carries a script to /bin/sh, run by every common login shell the
// way a server runs a command: `shell -c line`. Each must hand /bin/sh the script unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include "kestrovan/ssh/startup.hpp"
#include "kestrovan/ssh/testing/process.hpp"

namespace shell_command_line_test {

using namespace kestrovan_ssh;
using kestrovan_ssh::testing::run_command;

namespace {

TEST(ShellCommandLine, EveryLoginShellPassesTheScriptOnUnchanged) {
    // Text that is not UTF-8 is carried another way: it goes in a script of its own.
    const std::vector<std::vector<std::string>> scripts{
        {
            "plain",
            "it's \"double\" 'single' `back` $HOME ${x} $(id)",
            "history !! !$ !-1 !x",
            "back\\slash \\\\ \\' \\n \\101 end\\",
            "line\nends\n\nand\ttab",
            "100% %s %d %%",
            "-leading dash",
            "~ * ? [a] {b,c} ; & | < > # =",
            "\xc3\xa4\xc3\xb6 \xe2\x82\xac \xf0\x9f\x99\x82",
            // C1 controls, no-break space, line separator, private use, the last code point.
            "\xc2\x85\xc2\x9b\xc2\xa0\xe2\x80\xa8\xef\x9b\xbf\xf4\x8f\xbf\xbf",
            "'; echo steered; '",
            "\"; echo steered; \"",
        },
        {"\xff\xfe\x80 \xc3 \xe2\x82\xac", "'!\\"}};
    std::size_t tried = 0;
    for (const auto& payloads : scripts) {
        // Each payload as one word of a printf, ended by a record separator.
        std::string script = "printf '%s\\036'";
        std::string expected;
        for (const auto& payload : payloads) {
            script += " " + startup::quote(payload);
            expected += payload + "\036";
        }
        std::string line = startup::sh_command_line(script);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_EQ(line.find('!'), std::string::npos);
        for (const char* shell :
             {"/bin/bash", "/bin/dash", "/bin/zsh", "/usr/bin/fish", "/bin/mksh", "/bin/tcsh"}) {
            if (access(shell, X_OK) != 0) continue;
            ++tried;
            SCOPED_TRACE(std::string(shell) + ": " + payloads.front());
            auto ran = run_command({shell, "-c", line});
            EXPECT_EQ(ran.status, 0);
            EXPECT_EQ(ran.output, expected);
        }
    }
    if (tried == 0) GTEST_SKIP() << "no login shells installed";
}

}  // namespace

}  // namespace shell_command_line_test
