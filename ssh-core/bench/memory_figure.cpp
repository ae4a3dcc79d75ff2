// Memory per idle session: the growth of this process's resident size while 64 sessions
// sit connected at their shell prompts.
#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_session.hpp"
#include "session_figures.hpp"

namespace kestrovan_ssh::bench {

namespace {

using namespace std::chrono_literals;

constexpr int kSessions = 64;
// Opened a few at a time, well inside the server's limit on unauthenticated connections.
constexpr int kBatch = 8;
constexpr double kMiB = 1024.0;  // /proc reports KiB

// VmRSS of this process in KiB, 0 when unreadable.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) != 0) continue;
        std::istringstream fields(line.substr(6));
        long kib = 0;
        fields >> kib;
        return kib;
    }
    return 0;
}

// A session at its shell's first prompt ("$ " for the test user's /bin/sh).
std::unique_ptr<BenchSession> open_idle(BenchServer& server, kestrovan::support::Runtime& runtime) {
    return std::make_unique<BenchSession>(runtime, server.options(), "$ ");
}

bool settled(BenchSession& session) {
    if (!session.wait_connected(30s) || !session.wait_marker(30s)) {
        std::printf("  a session did not reach its prompt: %s\n", session.error().c_str());
        return false;
    }
    return true;
}

}  // namespace

bool memory_figure(BenchServer& server, kestrovan::support::Runtime& runtime) {
    std::printf("== resident memory of %d idle sessions\n", kSessions);
    long start = resident_kib();
    {
        // One-off costs (library start-up, crypto tables, the runtime's first tasks) are
        // paid by a first session that is closed again.
        auto warm = open_idle(server, runtime);
        if (!settled(*warm)) return false;
    }
    std::this_thread::sleep_for(1s);
    // Freed memory that stayed resident would hide what the sessions take.
    malloc_trim(0);
    long baseline = resident_kib();

    std::vector<std::unique_ptr<BenchSession>> sessions;
    for (int opened = 0; opened < kSessions; opened += kBatch) {
        std::size_t first = sessions.size();
        for (int i = 0; i < kBatch; ++i) sessions.push_back(open_idle(server, runtime));
        for (std::size_t i = first; i < sessions.size(); ++i)
            if (!settled(*sessions[i])) return false;
    }
    std::this_thread::sleep_for(2s);
    long loaded = resident_kib();
    int alive = 0;
    for (auto& session : sessions) alive += session->wait_finished(0ms) ? 0 : 1;

    std::printf(
        "  VmRSS: %.1f MiB at start, %.1f MiB after a warm-up session, %.1f MiB with %d "
        "sessions\n",
        static_cast<double>(start) / kMiB, static_cast<double>(baseline) / kMiB,
        static_cast<double>(loaded) / kMiB, kSessions);
    std::printf("  per session: %.2f MiB (target < 2 MiB); %d of %d sessions still open\n",
                static_cast<double>(loaded - baseline) / kMiB / kSessions, alive, kSessions);
    for (auto& session : sessions) session->cancel();
    sessions.clear();
    return true;
}

}  // namespace kestrovan_ssh::bench
