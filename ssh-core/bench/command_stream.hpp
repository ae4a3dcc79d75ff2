// Times how fast a program's standard output delivers a known number of bytes after a
// marker line, reading it the way a caller that discards the output would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrovan_ssh::bench {

struct StreamTiming {
    std::uint64_t bytes = 0;  // received after the marker
    double seconds = 0;       // from the marker to the last expected byte
    int status = -1;          // the program's exit status, -1 when killed or not run
    std::string error;        // empty when the expected bytes arrived
};

// Runs `argv` with standard input and error on /dev/null and reads its output until
// `expected` bytes followed `marker` or the output ended.
StreamTiming time_command_output(const std::vector<std::string>& argv, const std::string& marker,
                                 std::uint64_t expected);

}  // namespace kestrovan_ssh::bench
