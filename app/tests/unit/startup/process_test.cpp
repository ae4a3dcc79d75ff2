// The executable's choice of mode and its exit statuses, seen from outside.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "kestrovan/manifest/version.hpp"

namespace process_test {

namespace {

struct Outcome {
    // Stays -1 when the pipe could not be opened, and is -1 as well when the program was ended by
    // a signal, so neither can pass for an exit status.
    int status = -1;
    std::string output;  // standard output and standard error together
};

// Runs the executable with `input` (a file path) as its standard input.
Outcome run(const std::string& arguments, const std::string& environment = "",
            const std::string& input = "/dev/null") {
    // The shell splits this line and nothing is quoted, so arguments and paths must not hold
    // spaces or shell characters that are meant literally. The environment text comes first and is
    // itself a command, such as env -u DISPLAY, which then starts the executable.
    std::string command =
        environment + " " KESTROVAN_BINARY " " + arguments + " <" + input + " 2>&1";
    Outcome outcome;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return outcome;
    std::array<char, 4096> buffer{};
    while (auto n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        outcome.output.append(buffer.data(), n);
    // pclose waits for the command to finish and returns a wait status, which has to be unpacked
    // before it can be compared with an exit code.
    int status = ::pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

TEST(Process, ToolServerSwitchAloneEndsAtOnceSilently) {
    auto outcome = run("--codex-mcp", "env -u DISPLAY");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
}

TEST(Process, ToolServerEndsWhenItsInputEnds) {
    // The default input is /dev/null, so the server meets the end of its input on the first read.
    auto outcome = run("--codex-mcp /tmp/kestrovan-test.sock", "env -u DISPLAY");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
}

TEST(Process, ToolServerHandshakeNamesTheProductVersion) {
    auto input = std::filesystem::temp_directory_path() / "kestrovan-handshake.jsonl";
    std::ofstream(input) << R"({"jsonrpc":"2.0","id":1,"method":"initialize"})" << '\n';
    auto outcome = run("--codex-mcp /tmp/kestrovan-test.sock", "env -u DISPLAY", input.string());
    std::filesystem::remove(input);
    EXPECT_EQ(outcome.status, 0);
    // With exceptions turned off, text that is not JSON gives a discarded value, which fails the
    // object check below and prints the output.
    auto reply = nlohmann::json::parse(outcome.output, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << outcome.output;
    EXPECT_EQ(reply["result"]["serverInfo"]["version"],
              std::string(kestrovan::manifest::kProductVersion));
}

TEST(Process, ToolServerAnswersALineAtTheLimitAndEndsOnALongerOne) {
    auto input = std::filesystem::temp_directory_path() / "kestrovan-long-line.jsonl";
    auto ping_of_size = [](std::size_t size, int id) {
        std::string head = "{\"id\":" + std::to_string(id) + ",\"method\":\"ping\",\"pad\":\"";
        // The 3 stands for the closing quote, the brace and the line end, so the size counts the
        // whole line including its line end.
        return head + std::string(size - head.size() - 3, 'x') + "\"}\n";
    };
    std::string at_limit = ping_of_size(524288, 1);
    ASSERT_EQ(at_limit.size(), 524288u);
    // The second line is one byte over the limit. The third is short and valid, and would be
    // answered if the server skipped the long line and read on, so a single reply proves that it
    // stopped.
    std::ofstream(input) << at_limit << ping_of_size(524289, 2) << ping_of_size(100, 3);
    auto outcome = run("--codex-mcp /tmp/kestrovan-test.sock", "env -u DISPLAY", input.string());
    std::filesystem::remove(input);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(Process, DesktopWithoutADisplayStopsWithTheStartFailure) {
    // In the last case the switch is not the first argument, so the desktop mode is still chosen.
    for (auto arguments : {"", "--automation", "x --codex-mcp"}) {
        auto outcome = run(arguments, "env -u DISPLAY -u WAYLAND_DISPLAY");
        EXPECT_EQ(outcome.status, 101) << arguments;
        EXPECT_NE(outcome.output.find("Unable to start Kestrovan: "), std::string::npos)
            << outcome.output;
    }
}

}  // namespace

}  // namespace process_test
