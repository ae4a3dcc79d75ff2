// Output throughput: the shell `cat`s a 256 MiB file through a session whose view
// acknowledges every chunk at once, next to the OpenSSH client reading the same file from
// the same server (a plain exec channel, and on a pseudo-terminal like the session's). The
// session also runs on a server without pseudo-terminals, where the shell writes to a pipe.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "bench_session.hpp"
#include "command_stream.hpp"
#include "kestrovan/ssh/testing/client_tools.hpp"
#include "session_figures.hpp"

namespace kestrovan_ssh::bench {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kPayload = 256ull << 20;
constexpr int kRounds = 3;
constexpr double kMiB = 1024.0 * 1024.0;
// Split in the typed line, so that only the command's own output matches.
constexpr const char* kMarker = "KV-START\n";
constexpr const char* kTypedMarker = "printf 'KV-ST''ART\\n'";

// A file of pseudo-random bytes in a private folder the test user can read.
class Payload {
  public:
    Payload() {
        char pattern[] = "/tmp/kestrovan-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        folder_ = pattern;
        chmod(folder_.c_str(), 0755);
        fs::path file = folder_ / "payload";
        if (testing::write_payload(file, kPayload)) path_ = file.string();
    }
    ~Payload() {
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }
    const std::string& path() const { return path_; }  // empty when it could not be made

  private:
    fs::path folder_;
    std::string path_;
};

// MiB/s through one fresh session, or a negative number after printing the reason. On a
// server that refuses pseudo-terminals the shell's output comes through a pipe instead.
double engine_round(BenchServer& server, kestrovan::support::Runtime& runtime,
                    const std::string& path, bool pty) {
    BenchSession session(runtime, server.options());
    if (!session.wait_connected(15s)) {
        std::printf("  engine: no shell: %s\n", session.error().c_str());
        return -1;
    }
    session.watch(kMarker, kPayload);
    // Raw mode passes the bytes unchanged, so the count after the marker is exact.
    std::string raw = pty ? "stty raw -echo; " : "";
    session.type(raw + kTypedMarker + "; cat " + path + "; exit\n");
    auto seen = session.wait_marker(15s);
    if (!seen) {
        std::printf("  engine: the command did not start: %s\n", session.error().c_str());
        return -1;
    }
    auto done = session.wait_total(600s);
    if (!done) {
        std::printf("  engine: %llu of %llu bytes arrived: %s\n",
                    static_cast<unsigned long long>(session.received() - seen->offset),
                    static_cast<unsigned long long>(kPayload), session.error().c_str());
        return -1;
    }
    double seconds = std::chrono::duration<double>(*done - seen->at).count();
    return static_cast<double>(kPayload) / kMiB / seconds;
}

double openssh_round(BenchServer& server, const std::string& path, bool pty) {
    std::string raw = pty ? "stty raw -echo; " : "";
    std::string command = raw + kTypedMarker + "; cat " + path;
    StreamTiming timing = time_command_output(server.openssh(command, pty), kMarker, kPayload);
    if (!timing.error.empty()) {
        std::printf("  OpenSSH: %s\n", timing.error.c_str());
        return -1;
    }
    return static_cast<double>(kPayload) / kMiB / timing.seconds;
}

}  // namespace

bool throughput_figure(BenchServer& server, kestrovan::support::Runtime& runtime) {
    std::printf("== output throughput: remote cat of %llu MiB, %d rounds\n",
                static_cast<unsigned long long>(kPayload >> 20), kRounds);
    Payload payload;
    BenchServer no_pty({"PermitTTY no"});
    if (payload.path().empty() || !no_pty.running()) {
        std::printf("  could not prepare: payload %s, second sshd %s\n",
                    payload.path().empty() ? "missing" : "ready", no_pty.error().c_str());
        return false;
    }
    // session on a pseudo-terminal, session through a pipe, OpenSSH exec, OpenSSH -tt
    std::vector<double> rates[4];
    for (int round = 1; round <= kRounds; ++round) {
        double got[4] = {engine_round(server, runtime, payload.path(), true),
                         engine_round(no_pty, runtime, payload.path(), false),
                         openssh_round(server, payload.path(), false),
                         openssh_round(server, payload.path(), true)};
        for (int i = 0; i < 4; ++i) {
            if (got[i] < 0) return false;
            rates[i].push_back(got[i]);
        }
        std::printf(
            "  round %d: engine pty %6.1f | engine pipe %6.1f | OpenSSH exec %6.1f | "
            "OpenSSH -tt %6.1f MiB/s\n",
            round, got[0], got[1], got[2], got[3]);
    }
    std::printf("  cipher server->client: %s (both clients)\n", server.last_ciphers().c_str());
    double median[4];
    for (int i = 0; i < 4; ++i) median[i] = percentile(rates[i], 0.5);
    std::printf(
        "  median MiB/s: engine session %.1f, OpenSSH exec %.1f -> ratio %.2f (target "
        ">= 0.5)\n",
        median[0], median[2], median[0] / median[2]);
    std::printf(
        "  same transport: engine on a pseudo-terminal / OpenSSH -tt %.1f / %.1f = %.2f; "
        "engine without one / OpenSSH exec %.1f / %.1f = %.2f\n",
        median[0], median[3], median[0] / median[3], median[1], median[2], median[1] / median[2]);
    return true;
}

}  // namespace kestrovan_ssh::bench
