// SSH through our user-space tunnel next to the OpenSSH client through wireguard-go's own
// tun interface, both to the same sshd behind wireguard-go in a namespace made here: the
// shell of a session `cat`s a 256 MiB file, and `ssh host cat file > /dev/null` reads the
// same file. Also the time from a fresh tunnel to the peer's handshake response.
#include <kestrovan/wireguard/transport.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "../tests/ssh_site.hpp"
#include "kestrovan/ssh/testing/client_tools.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kestrovan::support::Runtime;
using kestrovan_tunnel_ssh::testing::key_text;
using kestrovan_tunnel_ssh::testing::kSshPort;
using kestrovan_tunnel_ssh::testing::Site;
using kestrovan_tunnel_ssh::testing::TunnelSession;
using kestrovan_wireguard::testing_support::PeerNamespace;

// As an unsigned 64-bit count this is 268435456 bytes. Divided by kMiB it gives exactly 256.0, so
// a round that takes 2 s counts as 128 MiB/s.
constexpr std::uint64_t kPayload = 256ull << 20;
constexpr int kRounds = 3;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr const char* kProfile = "3d4c5b6a-7e8f-4a1b-9c2d-3e4f5a6b7c8d";
constexpr const char* kClientAddress = "10.200.2.3";

// Turns the wait status of std::system into the command's exit code. A shell that was ended by a
// signal or could not be started gives -1, so callers need only compare with 0.
int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A file of pseudo-random bytes in a folder the test user can read.
std::string make_payload(const fs::path& folder) {
    fs::path file = folder / "payload";
    return kestrovan_ssh::testing::write_payload(file, kPayload) ? file.string() : std::string();
}

// wireguard-go as the client in our namespace, with a tun interface of its own and a second
// identity that the peer accepts beside ours.
class KernelClient {
  public:
    // The check on pid_ matters: kill with -1 would signal every process this user may signal.
    // waitpid then reaps the child, so that it has really ended before the destructor returns.
    ~KernelClient() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool start(Site& site, const std::string& ours, std::string& why) {
        kestrovan_wireguard::SecretKey secret;
        kestrovan_wireguard::PublicKey public_key{};
        // Any 32 random bytes will do as a Curve25519 private key, because the scalar
        // multiplication clamps them itself. The public key derived here is what the peer must be
        // told.
        randombytes_buf(secret.data(), 32);
        crypto_scalarmult_curve25519_base(public_key.data(), secret.data());
        // The peer has to know this key before the client's first handshake, or it would not
        // answer. The /32 binds just the client's own address to the key.
        if (site.net.run_in_peer("wg set " + site.net.peer_interface() + " peer " +
                                 key_text(public_key.data()) + " allowed-ips " + kClientAddress +
                                 "/32") != 0) {
            why = "wg set on the peer failed";
            return false;
        }
        // Interface names on Linux hold at most 15 characters. The remainder keeps this one to
        // nine: process 1234567 gives kwgc34567.
        name_ = "kwgc" + std::to_string(getpid() % 100000);
        pid_ = fork();
        if (pid_ == 0) {
            // Together with -f this keeps wireguard-go in the foreground. Were it to go into the
            // background, pid_ would name a process that has already exited and the destructor
            // could not stop the real one.
            setenv("WG_PROCESS_FOREGROUND", "1", 1);
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            execlp("ip", "ip", "netns", "exec", ours.c_str(), "wireguard-go", "-f", name_.c_str(),
                   static_cast<char*>(nullptr));
            // Reached only when execlp fails. Unlike exit, _exit neither runs the parent's exit
            // handlers nor flushes its copied stdio buffers a second time.
            _exit(127);
        }
        const std::string socket = "/var/run/wireguard/" + name_ + ".sock";
        // Waits up to 250 times 20 ms, that is 5 s, for the control socket. Running out of time is
        // not reported here: the wg command below then fails and sets the error.
        for (int i = 0; i < 250 && access(socket.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(20ms);
        // wg takes a private key from a file, not as an argument. mkstemp creates that file
        // readable by its owner alone, and a short write counts as a failure.
        char path[] = "/tmp/kwgc-key-XXXXXX";
        const int fd = mkstemp(path);
        const std::string key = key_text(secret.data()) + "\n";
        const bool written =
            fd >= 0 && write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
        if (fd >= 0) close(fd);
        const std::string in = "ip netns exec " + ours + " ";
        // The steps run in order and stop at the first failure. Key and peer are set before the
        // link comes up, and the /24 address supplies the route to the tunnel's subnet.
        const bool ok =
            written &&
            shell(in + "wg set " + name_ + " private-key " + path + " peer " +
                  key_text(site.net.peer_public().data()) + " endpoint " +
                  site.net.peer_underlay_address() + ":" +
                  std::to_string(PeerNamespace::peer_port) + " allowed-ips 10.200.2.0/24") == 0 &&
            shell(in + "ip addr add " + kClientAddress + "/24 dev " + name_) == 0 &&
            shell(in + "ip link set " + name_ + " mtu 1280 up") == 0;
        unlink(path);
        if (!ok) why = "configuring the wireguard-go client failed";
        return ok;
    }

  private:
    std::string name_;
    // Stays -1 until the fork. It is set before the configuration is tried, so the destructor also
    // stops a client whose start returned false.
    pid_t pid_ = -1;
};

// Best of the rounds, in MiB/s: the session's shell cats the file through our tunnel.
double our_throughput(Runtime& runtime, const Site& site, const fs::path& folder,
                      const std::string& payload) {
    TunnelSession session(runtime, site.options(kProfile, folder));
    if (!session.wait_connected()) {
        std::printf("our session did not connect: %s\n", session.error().c_str());
        return 0;
    }
    session.keep_output(false);
    // Raw mode stops the terminal from turning each line feed of the random file into two bytes,
    // and -echo keeps typed commands out of the output. The pause below gives the shell time to
    // apply this before timing starts.
    session.type("stty raw -echo\n");
    std::this_thread::sleep_for(300ms);
    double best = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string marker = "KV-END-" + std::to_string(round);
        const auto start = Clock::now();
        // The shell drops the empty quotes, so round 0 prints KV-END-0 while the typed text reads
        // KV-''END-0. An echo of the command therefore cannot match the marker, and the round
        // number keeps an earlier marker from matching.
        session.type("cat " + payload + "; echo KV-''END-" + std::to_string(round) + "\n");
        if (!session.wait_output(marker, 300s)) {
            std::printf("our cat did not finish: %s\n", session.error().c_str());
            return best;
        }
        best = std::max(best, kPayload / kMiB / seconds_since(start));
    }
    return best;
}

// Best of the rounds, in MiB/s: the OpenSSH client through wireguard-go's tun. The time of a
// bare `true` is taken off, so that connection set-up does not count.
double openssh_throughput(const std::string& ours, const std::string& key,
                          const std::string& payload, const char* tty) {
    // BatchMode makes a failed key login an error instead of a password prompt that would hang the
    // run. The sshd is made for this run, so its host key is neither checked nor remembered.
    const std::string ssh = "ip netns exec " + ours +
                            " ssh -q -o BatchMode=yes -o StrictHostKeyChecking=no"
                            " -o UserKnownHostsFile=/dev/null -i " +
                            key + " -p " + std::to_string(kSshPort) + " " + tty + " " +
                            kestrovan_ssh::testing::kTestUser + "@" + PeerNamespace::peer_tunnel;
    double best = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        if (shell(ssh + " true < /dev/null > /dev/null") != 0) {
            std::printf("the OpenSSH client could not log in\n");
            return 0;
        }
        const double setup = seconds_since(start);
        start = Clock::now();
        if (shell(ssh + " cat " + payload + " < /dev/null > /dev/null") != 0) return 0;
        // With a log-in of 0.4 s and a cat run of 2.4 s, 2.0 s remain and the rate is 128 MiB/s.
        // The floor of 1 ms keeps the divisor positive should the bare log-in have been the slower
        // of the two.
        best = std::max(best, kPayload / kMiB / std::max(1e-3, seconds_since(start) - setup));
    }
    return best;
}

// Milliseconds from asking for a fresh tunnel to the peer's handshake response, best and
// median of a few.
std::pair<double, double> handshake_times(Runtime& runtime, const Site& site) {
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        auto measure = [&]() -> asio::awaitable<double> {
            const auto start = Clock::now();
            auto getting = kestrovan_wireguard::shared("bench-handshake", site.config());
            auto tunnel = co_await std::move(getting);
            if (!tunnel) co_return -1;
            const auto executor = co_await asio::this_coro::executor;
            kestrovan_wireguard::transport::CheckRequest request{
                kestrovan::support::OneShot<kestrovan_wireguard::transport::CheckStatus>(executor),
                // Nobody reads the progress here.
                kestrovan::support::queue::make_queue<kestrovan_wireguard::transport::CheckStatus>(
                    executor, 2)
                    .first,
                {},
                8s};
            // This copy is taken before the request is moved into submit, so the answer can still
            // be received afterwards.
            auto result = request.result;
            auto submitting = (*tunnel)->submit(std::move(request));
            if (!co_await std::move(submitting)) co_return -1;
            auto receiving = result.receive();
            auto status = co_await std::move(receiving);
            if (!status || !status->connected) co_return -1;
            co_return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        };
        // get() blocks this thread until the coroutine has finished. That keeps the lambda and
        // what it captures by reference alive while runtime threads use them. Failed tries come
        // back as -1 and are left out.
        const double ms = asio::co_spawn(runtime.executor(), measure(), asio::use_future).get();
        if (ms >= 0) times.push_back(ms);
        // The released tunnel's worker ends before the next one starts.
        std::this_thread::sleep_for(300ms);
    }
    if (times.empty()) return {-1, -1};
    std::sort(times.begin(), times.end());
    // With all seven times the median is the fourth, index 3. With six it is the upper of the
    // middle two, not their mean.
    return {times.front(), times[times.size() / 2]};
}

}  // namespace

int main() {
    if (auto why = Site::unavailable()) {
        std::printf("ssh_tunnel_bench skipped: %s\n", why->c_str());
        return 0;
    }
    Site site;
    std::string why;
    if (!site.start(why)) {
        std::printf("ssh_tunnel_bench: %s\n", why.c_str());
        return 1;
    }
    char pattern[] = "/tmp/kestrovan-tunnel-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path folder = pattern;
    // mkdtemp creates the folder with mode 0700, which would keep the test user that sshd logs in
    // from reaching the payload.
    chmod(folder.c_str(), 0755);
    const std::string payload = make_payload(folder);
    const auto key = site.sshd->generate_key("ed25519");
    site.sshd->authorize(key.public_line);
    const std::string ours = site.net.our_namespace();

    std::optional<Runtime> runtime;
    // The optional lets the runtime be built inside the callback and outlive it. A Linux thread
    // starts in the network namespace of the thread that creates it, so the place of construction
    // matters.
    site.net.inside_ours([&] { runtime.emplace(2, 1); });

    const auto [best_handshake, median_handshake] = handshake_times(*runtime, site);
    const double ours_rate = our_throughput(*runtime, site, folder, payload);
    site.settle(*runtime);

    // Declared after the site and so destroyed before it: the client process ends while the site
    // still exists.
    KernelClient client;
    double plain_rate = 0;
    double tty_rate = 0;
    if (client.start(site, ours, why)) {
        plain_rate = openssh_throughput(ours, key.private_path.string(), payload, "-T");
        // The -tt forces a remote terminal although stdin is /dev/null, which is closer to our
        // session's shell; -T above asks for none.
        tty_rate = openssh_throughput(ours, key.private_path.string(), payload, "-tt");
    } else {
        std::printf("%s\n", why.c_str());
    }

    std::printf("ssh through the tunnel, %llu MiB cat, best of %d:\n",
                static_cast<unsigned long long>(kPayload >> 20), kRounds);
    std::printf("  handshake with wireguard-go (fresh tunnel): best %.2f ms, median %.2f ms\n",
                best_handshake, median_handshake);
    std::printf("  session through our user-space tunnel:      %8.1f MiB/s\n", ours_rate);
    std::printf("  OpenSSH client via wireguard-go tun (exec): %8.1f MiB/s\n", plain_rate);
    std::printf("  OpenSSH client via wireguard-go tun (-tt):  %8.1f MiB/s\n", tty_rate);
    // A rate of 0 means that nothing was measured, so the ratio is left out instead of dividing by
    // zero. The target is only printed and does not affect the exit code.
    if (plain_rate > 0)
        std::printf("  ratio ours / OpenSSH exec: %.2f (target >= 0.5)\n", ours_rate / plain_rate);
    if (tty_rate > 0) std::printf("  ratio ours / OpenSSH -tt:  %.2f\n", ours_rate / tty_rate);

    runtime->shutdown();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
