// The working-directory probe, the tracking loop's script and its framed answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "kestrovan/ssh/directory.hpp"
#include "kestrovan/ssh/startup.hpp"

namespace directory_test {

using namespace kestrovan_ssh;
using namespace kestrovan_ssh::directory;

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

struct Ran {
    // Stays -1 when the pipe cannot be opened, and is set to -1 when the shell did not exit
    // normally, so neither case looks like an exit code.
    int status = -1;
    std::string output;
};

Ran run_script(const std::string& script) {
    // popen already passes its command to a shell. Quoting keeps the script a single argument, so
    // only the inner shell interprets its variables and quotes.
    std::string command = "/bin/sh -c " + startup::quote(script);
    Ran ran;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return ran;
    char chunk[256];
    while (std::size_t got = fread(chunk, 1, sizeof chunk, pipe)) ran.output.append(chunk, got);
    int status = pclose(pipe);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

TEST(Probe, FillsProcessIdAndStrictness) {
    std::string strict = probe(4242, true);
    EXPECT_TRUE(strict.starts_with("p=4242\nif [ -d /proc/\"$p\" ]; then\n"));
    EXPECT_TRUE(strict.ends_with("else\n    exit 1\nfi"));
    EXPECT_EQ(strict.find("{pid}"), std::string::npos);
    EXPECT_EQ(strict.find("{strict}"), std::string::npos);
    // The strictness is pasted in as text. With true the first test fails and the comparison after
    // it decides; with false, "false = false" holds and the comparison is skipped.
    EXPECT_NE(strict.find("[ true = false ] || [ \"$3\" = \"$6\" ] || exit 1"), std::string::npos);
    EXPECT_NE(strict.find("$(if [ true = true ]; then pgrep -P"), std::string::npos);

    std::string loose = probe(7, false);
    EXPECT_TRUE(loose.starts_with("p=7\n"));
    EXPECT_NE(loose.find("[ false = false ] || [ \"$1\" = \"$2\" ] || exit 1"), std::string::npos);
    EXPECT_EQ(loose.find("[ true"), std::string::npos);
}

TEST(Probe, TrackingScriptRunsTheLooseProbe) {
    // The octal \036 and \037 are the bytes 0x1e and 0x1f that frame an answer for take_answer. A
    // failed probe sets an empty path, so each line read still gets exactly one frame back.
    EXPECT_EQ(tracking_script(99),
              "stty -echo -echonl || exit 1\nwhile IFS= read -r tick; do\npath=$(/bin/sh -c " +
                  startup::quote(probe(99, false)) +
                  " 2>/dev/null) || path=\nprintf '\\036%s\\037' \"$path\"\ndone");
}

// The loose probe against a local shell whose directory is known; the strict one refuses
// it, since that shell has no terminal whose foreground it could hold.
TEST(Probe, ReadsTheDirectoryOfALocalShell) {
    if (access("/proc/self/stat", R_OK) != 0) GTEST_SKIP() << "no /proc";
    pid_t shell = fork();
    if (shell == 0) {
        // A new session has no controlling terminal, which is what the strict probe must refuse.
        setsid();
        execl("/bin/sh", "sh", "-c", "cd /usr && while :; do sleep 1; done",
              static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit ends the child without running the exit handlers and
        // buffers copied from the test process.
        _exit(127);
    }
    ASSERT_GT(shell, 0);
    // Leaves the child time to start the shell and change to /usr before it is probed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto pid = static_cast<std::uint32_t>(shell);
    auto loose = run_script(probe(pid, false));
    auto strict = run_script(probe(pid, true));
    auto missing = run_script(probe(999999999, false));
    // The shell loops forever, so it is killed and then reaped before the results are checked.
    kill(shell, SIGKILL);
    waitpid(shell, nullptr, 0);
    EXPECT_EQ(loose.status, 0);
    EXPECT_EQ(loose.output, "/usr\n");
    EXPECT_NE(strict.status, 0);
    EXPECT_EQ(strict.output, "");
    EXPECT_NE(missing.status, 0);
}

TEST(ValidDirectory, AbsoluteShortAndPrintable) {
    // One slash and 4095 letters make 4096 bytes, the longest path accepted; the case with one
    // more letter is refused.
    std::string longest = "/" + std::string(4095, 'a');
    for (auto [text, ok] : std::vector<std::pair<std::string, bool>>{
             {"/", true},
             {"/home/user/it's a dir", true},
             {"/d\u00e9j\u00e0", true},
             {longest, true},
             {longest + "a", false},
             {"", false},
             {"relative", false},
             {"~/x", false},
             {"/a\tb", false},
             {"/a\x7f", false},
             {"/a\u0085", false},
         }) {
        EXPECT_EQ(valid_directory(text), ok) << text.size();
    }
}

TEST(TrackerAnswer, TakesOneFrame) {
    struct Case {
        std::string bytes;
        // The outer optional is empty while no complete frame has arrived. An empty inner one
        // means a frame was complete but held no usable directory.
        std::optional<std::optional<std::string>> answer;
    };
    using Answer = std::optional<std::string>;
    for (const auto& c : std::vector<Case>{
             {"", std::nullopt},
             {"\r\n", std::nullopt},
             {"\x1e/home/u", std::nullopt},
             {"\x1e/home/u\x1f", Answer("/home/u")},
             {"noise\r\n\x1e/srv\x1f\x1e/other\x1f", Answer("/srv")},
             {"\x1f\x1e/srv\x1f", Answer("/srv")},
             {"\x1e\x1f", Answer()},
             {"\x1erelative\x1f", Answer()},
             {"\x1e/bad\xff\x1f", Answer()},
         }) {
        auto buffer = bytes_of(c.bytes);
        // Bytes before the opening 0x1e are skipped, even a stray 0x1f, and with two frames
        // waiting the first one is the answer.
        EXPECT_EQ(take_answer(buffer), c.answer) << c.bytes;
    }
}

}  // namespace

}  // namespace directory_test
