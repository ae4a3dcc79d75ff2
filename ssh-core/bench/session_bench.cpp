// Live terminal sessions against the loopback sshd: output throughput next to the OpenSSH
// client, Ctrl-C latency under an output flood, and memory per idle session. Prints
// figures; nothing is asserted. Arguments pick figures: memory, throughput, interrupt.
#include <cstdio>
#include <set>
#include <string>

#include "session_figures.hpp"

using namespace kestrovan_ssh::bench;

int main(int argc, char** argv) {
    std::set<std::string> picked(argv + 1, argv + argc);
    for (const auto& name : picked) {
        if (name != "throughput" && name != "interrupt" && name != "memory") {
            std::fprintf(stderr, "usage: %s [memory] [throughput] [interrupt]\n", argv[0]);
            return 2;
        }
    }
    auto wanted = [&](const char* name) { return picked.empty() || picked.count(name) > 0; };
    if (auto reason = kestrovan_ssh::testing::Sshd::skip_reason()) {
        std::printf("skipped: %s\n", reason->c_str());
        return 0;
    }
    BenchServer server;
    if (!server.running()) {
        std::printf("sshd fixture failed: %s\n", server.error().c_str());
        return 1;
    }
    kestrovan::support::Runtime runtime;
    bool ok = true;
    // Memory first, before the other figures leave freed memory behind.
    if (wanted("memory")) ok = memory_figure(server, runtime) && ok;
    if (wanted("throughput")) ok = throughput_figure(server, runtime) && ok;
    if (wanted("interrupt")) ok = interrupt_figure(server, runtime) && ok;
    return ok ? 0 : 1;
}
