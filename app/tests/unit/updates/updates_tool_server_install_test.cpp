// A tool server started before an update keeps launching the application after it: the
// real program runs as tool server from an application folder, a real install swaps that
// folder, and a launching tool then starts the program that now stands there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "updates/package.hpp"

namespace updates_tool_server_install_test {

namespace {

namespace fs = std::filesystem;
namespace updates = kestrovan::updates;

void write_text(const fs::path& path, const std::string& text, fs::perms mode) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

std::vector<std::uint8_t> bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

TEST(ToolServerAcrossAnInstall, LaunchesTheProgramThatNowStandsInTheFolder) {
    char base[] = "/tmp/kestrovan-ts-install-XXXXXX";
    ASSERT_TRUE(::mkdtemp(base));
    const fs::path root = base, folder = root / "app", home = root / "home";
    fs::create_directories(folder);
    fs::create_directories(home);
    const auto exec = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec;
    fs::copy_file(KESTROVAN_BINARY, folder / "kestrovan");
    write_text(folder / updates::package::kContentsName,
               "kestrovan application folder 1\nprogram kestrovan\nkestrovan\n",
               fs::perms::owner_read | fs::perms::owner_write);

    // The release: a program that notes that it was started.
    const fs::path release = root / "release";
    fs::create_directories(release);
    write_text(release / "kestrovan", "#!/bin/sh\necho started > \"$CODEX_HOME/launched\"\n", exec);
    write_text(release / updates::package::kContentsName,
               "kestrovan application folder 1\nprogram kestrovan\nkestrovan\n",
               fs::perms::owner_read | fs::perms::owner_write);
    const std::string tar = "tar --format=ustar -C '" + release.string() + "' -cf '" +
                            (root / "package.tar").string() + "' kestrovan.contents kestrovan";
    ASSERT_EQ(std::system(tar.c_str()), 0);

    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    const std::string program = (folder / "kestrovan").string();
    const std::string socket = (root / "bridge.sock").string();
    pid_t server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[1]);
        ::close(out[0]);
        ::execl(program.c_str(), "kestrovan", "--codex-mcp", socket.c_str(), home.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    auto send = [&](const std::string& line) {
        ASSERT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    };
    // Once it answers the handshake, the tool server runs from the old program.
    send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"
         "\n");
    EXPECT_NE(read_line(out[0]).find("\"id\":1"), std::string::npos);

    auto installed = updates::package::install(bytes_of(root / "package.tar"), folder, "kestrovan");
    ASSERT_TRUE(installed) << installed.error();

    send(
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"open_kestrovan","arguments":{}}})"
        "\n");
    // Only so that a launch that never comes cannot hold the run: the server itself waits
    // some seconds for the application's socket after launching.
    for (int i = 0; i < 300 && !fs::exists(home / "launched"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(fs::exists(home / "launched")) << "the tool server did not start the new program";

    ::close(in[1]);
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    ::close(out[0]);
    fs::remove_all(root);
}

}  // namespace

}  // namespace updates_tool_server_install_test
