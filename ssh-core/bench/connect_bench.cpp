// Connection set-up on loopback: our pipeline to an authenticated session with an Ed25519
// key, against the OpenSSH client logging in with the same key and running `true`.
#include <benchmark/benchmark.h>

#include <fstream>

#include "../tests/integration/session_harness.hpp"
#include "kestrovan/ssh/known_hosts.hpp"
#include "kestrovan/ssh/testing/client_tools.hpp"
#include "kestrovan/ssh/testing/process.hpp"

using namespace kestrovan_ssh;
using namespace kestrovan_ssh::testing;

namespace {

struct Setup {
    Setup() : server() {
        key = server.generate_key("ed25519");
        server.authorize(key.public_line);
        known_hosts = server.folder() / "bench-known-hosts.json";
        KnownHosts table;
        table.hosts[host_entry_key("127.0.0.1", server.port())] =
            HostKey{"ssh-ed25519", server.host_fingerprint("ed25519")};
        std::ofstream(known_hosts) << serialize_known_hosts(table);
    }
    Sshd server;
    TestKey key;
    std::filesystem::path known_hosts;
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void Engine_ConnectAndAuthenticate(benchmark::State& state) {
    if (Sshd::skip_reason() || !setup().server.running()) {
        state.SkipWithError("sshd fixture unavailable");
        return;
    }
    kestrovan::support::Runtime runtime(2);
    for (auto _ : state) {
        auto outcome = run_pipeline(runtime, key_options(setup().server.port(), setup().known_hosts,
                                                         setup().key.private_text));
        if (!outcome.error.empty()) {
            state.SkipWithError(outcome.error.c_str());
            return;
        }
    }
}

void OpenSshClient_LoginAndRunTrue(benchmark::State& state) {
    if (Sshd::skip_reason() || !setup().server.running()) {
        state.SkipWithError("sshd fixture unavailable");
        return;
    }
    std::vector<std::string> args = openssh_client(setup().server.port(), setup().key.private_path);
    args.push_back(std::string(kTestUser) + "@127.0.0.1");
    args.push_back("true");
    for (auto _ : state) {
        auto result = run_command(args);
        if (result.status != 0) {
            state.SkipWithError(result.output.c_str());
            return;
        }
    }
}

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
