// Bridge throughput: 16 KiB data messages through a channel into page script, and
// round trips of a trivial command. Prints the figures; not a test.
#include <cstdio>
#include <cstdlib>

#include "shell_harness.hpp"

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 8192;
    auto run = kestrovan::platform::testing::run_test_page("bench", count);
    if (!run.started || run.report.is_null()) {
        std::fprintf(stderr, "bench did not run: %s\n", run.failure.c_str());
        return 1;
    }
    double mib = run.report["bytes"].get<double>() / (1024.0 * 1024.0);
    double seconds = run.report["seconds"].get<double>();
    std::printf("channel: %d messages of 16 KiB, %.1f MiB in %.3f s = %.1f MiB/s\n",
                run.report["received"].get<int>(), mib, seconds, mib / seconds);
    std::printf("invoke round trips: %.0f calls/s\n", run.report["roundTrips"].get<double>());
    return 0;
}
