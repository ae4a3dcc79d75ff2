// Interrupt latency under an output flood: `yes` runs in the session, the view acknowledges
// every chunk at once, and Ctrl-C is typed; the time until the shell's prompt shows again.
#include <cstdio>
#include <vector>

#include "bench_session.hpp"
#include "session_figures.hpp"

namespace kestrovan_ssh::bench {

namespace {

using namespace std::chrono_literals;

constexpr int kRepeats = 20;
// Output of `yes` that must have passed before each Ctrl-C, so the flood is under way.
constexpr std::uint64_t kFloodBytes = 4ull << 20;
constexpr const char* kPrompt = "KV-PROMPT> ";

}  // namespace

bool interrupt_figure(BenchServer& server, kestrovan::support::Runtime& runtime) {
    std::printf("== Ctrl-C latency while `yes` floods the session, %d times\n", kRepeats);
    BenchSession session(runtime, server.options());
    if (!session.wait_connected(15s)) {
        std::printf("  no shell: %s\n", session.error().c_str());
        return false;
    }
    // The split quotes keep the echoed command line from showing the prompt.
    session.watch(kPrompt);
    session.type("PS1='KV-''PROMPT> '\n");
    if (!session.wait_marker(10s)) {
        std::printf("  the prompt did not change: %s\n", session.error().c_str());
        return false;
    }
    std::vector<double> latencies;
    std::vector<double> drained;  // MiB that still arrived after Ctrl-C
    for (int round = 0; round < kRepeats; ++round) {
        session.expect_total(session.received() + kFloodBytes);
        session.type("yes\n");
        if (!session.wait_total(30s)) {
            std::printf("  `yes` did not flood the session: %s\n", session.error().c_str());
            return false;
        }
        session.watch(kPrompt);
        auto before = session.received();
        auto sent = Clock::now();
        if (!session.type("\x03")) {
            std::printf("  the control queue refused Ctrl-C\n");
            return false;
        }
        auto back = session.wait_marker(30s);
        if (!back) {
            std::printf("  no prompt within 30 s after Ctrl-C (round %d): %s\n", round + 1,
                        session.error().c_str());
            return false;
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(back->at - sent).count());
        drained.push_back(static_cast<double>(back->offset - before) / (1024.0 * 1024.0));
    }
    std::printf(
        "  prompt back after Ctrl-C: median %.1f ms, p90 %.1f ms, max %.1f ms (target "
        "median < 200 ms)\n",
        percentile(latencies, 0.5), percentile(latencies, 0.9), percentile(latencies, 1.0));
    std::printf("  output still delivered after Ctrl-C: median %.2f MiB, max %.2f MiB\n",
                percentile(drained, 0.5), percentile(drained, 1.0));
    return true;
}

}  // namespace kestrovan_ssh::bench
