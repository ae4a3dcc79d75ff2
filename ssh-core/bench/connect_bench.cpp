// Connection set-up on loopback: our pipeline to an authenticated session with an Ed25519
// key, against the OpenSSH client logging in with the same key and running `true`.
#include <benchmark/benchmark.h>

#include "../tests/integration/session_harness.hpp"
#include "bench_server.hpp"
#include "kestrovan/ssh/testing/process.hpp"

using namespace kestrovan_ssh;
using namespace kestrovan_ssh::testing;

namespace {

// Built on the first call and shared by both benchmarks. That call comes before the timed loops,
// so starting sshd is not measured.
bench::BenchServer& server() {
    static bench::BenchServer instance;
    return instance;
}

void Engine_ConnectAndAuthenticate(benchmark::State& state) {
    // The skip reason is tested first, so no server is constructed where the fixture cannot run.
    if (Sshd::skip_reason() || !server().running()) {
        state.SkipWithError("sshd fixture unavailable");
        return;
    }
    // Created outside the loop, so an iteration pays for the connection and not for setting up the
    // runtime.
    kestrovan::support::Runtime runtime(2);
    for (auto _ : state) {
        auto outcome = run_pipeline(runtime, server().options());
        if (!outcome.error.empty()) {
            state.SkipWithError(outcome.error.c_str());
            return;
        }
    }
}

void OpenSshClient_LoginAndRunTrue(benchmark::State& state) {
    if (Sshd::skip_reason() || !server().running()) {
        state.SkipWithError("sshd fixture unavailable");
        return;
    }
    auto args = server().openssh("true", false);
    for (auto _ : state) {
        auto result = run_command(args);
        if (result.status != 0) {
            state.SkipWithError(result.output.c_str());
            return;
        }
    }
}

// Wall-clock time is used because the work happens on the runtime's threads and in sshd, which the
// benchmark thread's own CPU time would miss.
BENCHMARK(Engine_ConnectAndAuthenticate)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(OpenSshClient_LoginAndRunTrue)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
