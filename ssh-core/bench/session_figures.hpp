// The figures of the live-session benchmark; each prints its own lines and answers
// false when it could not be measured.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "bench_server.hpp"
#include "kestrovan/support/runtime.hpp"

namespace kestrovan_ssh::bench {

// A remote `cat` of 256 MiB through a session, against the OpenSSH client.
bool throughput_figure(BenchServer& server, kestrovan::support::Runtime& runtime);
// Ctrl-C while `yes` floods the session, until the shell's prompt is back.
bool interrupt_figure(BenchServer& server, kestrovan::support::Runtime& runtime);
// Resident memory of 64 idle sessions in this process.
bool memory_figure(BenchServer& server, kestrovan::support::Runtime& runtime);

// The value below which `share` (0..1) of the values lie, by the nearest rank.
inline double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    auto rank = static_cast<std::size_t>(share * static_cast<double>(values.size()) + 0.5);
    rank = std::clamp<std::size_t>(rank, 1, values.size());
    return values[rank - 1];
}

}  // namespace kestrovan_ssh::bench
