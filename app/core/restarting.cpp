/*
 * Rebuilds this process's argument list from /proc and execs the running binary in its place, and
 * defines the flag that marks a restart under way.
 */
#include "core/restarting.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kestrovan::lifecycle {

std::atomic<bool> RESTARTING{false};

void reexecute() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < raw.size();) {
        std::size_t end = raw.find('\0', start);
        // Each argument ends in a NUL, so "a\0\0b\0" gives "a", "" and "b"; a last one without a
        // NUL runs to the end.
        if (end == std::string::npos) end = raw.size();
        arguments.emplace_back(raw, start, end - start);
        start = end + 1;
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The exec discards buffered stdio output, so it is written out first.
    std::fflush(nullptr);
    ::execv("/proc/self/exe", argv.data());
    std::perror("kestrovan: restart failed");
    ::_exit(70);
}

}  // namespace kestrovan::lifecycle
