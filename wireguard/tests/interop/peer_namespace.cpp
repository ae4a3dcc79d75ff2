/*
 * Builds a small network of two namespaces joined by a veth pair and runs wireguard-go in one of
 * them as the peer. create() or create_beside() has to succeed before start_peer(), which launches
 * the process, waits for its control socket and then configures keys and addresses. The work is
 * done by shell commands whose exit codes decide success, with the failing step reported through
 * `why`. The destructor stops the process and removes the namespaces, even after a setup that
 * failed halfway.
 */
#include "peer_namespace.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace kestrovan_wireguard::testing_support {

namespace {

// Returns the exit code of the command, or -1 if it did not exit normally or the shell could not
// be started. Its output is discarded, so the code is all a caller learns.
int run(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string base64(const std::uint8_t* bytes, std::size_t size) {
    // The length macro counts the terminating zero: 32 bytes need 45, and dropping the last one
    // leaves the 44 characters of a key.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the deadline, for a condition that came true during the final 20 ms
    // sleep.
    return ready();
}

}  // namespace

PeerNamespace::PeerNamespace(int index) {
    // The process id keeps the names of parallel test runs apart, and the index those within one
    // process. The modulo limits it to five digits, since Linux allows only 15 characters in an
    // interface name: "kwva", five digits and "x1" make 11.
    const std::string tag =
        std::to_string(getpid() % 100000) + (index ? "x" + std::to_string(index) : "");
    // Index 0 gives 10.200.1., index 1 gives 10.200.3., so the underlays take odd numbers only.
    const std::string subnet = "10.200." + std::to_string(1 + 2 * index) + ".";
    our_underlay_ = subnet + "1";
    peer_underlay_ = subnet + "2";
    ours_ = "kwg-a-" + tag;
    theirs_ = "kwg-b-" + tag;
    veth_ours_ = "kwva" + tag;
    veth_theirs_ = "kwvb" + tag;
    interface_ = "kwg" + tag;
    randombytes_buf(peer_private_.data(), 32);
    crypto_scalarmult_curve25519_base(peer_public_.data(), peer_private_.data());
}

PeerNamespace::~PeerNamespace() {
    // The process goes first, then the namespaces, which take the veth pair with them. A namespace
    // borrowed through create_beside() is left to its owner.
    stop_peer();
    if (created_) {
        if (owns_ours_) run("ip netns del " + ours_);
        run("ip netns del " + theirs_);
    }
}

std::optional<std::string> PeerNamespace::unavailable() {
    if (geteuid() != 0) return "needs root to create network namespaces";
    if (run("command -v wireguard-go") != 0 || run("command -v wg") != 0) {
        return "wireguard-go and wg are not installed";
    }
    if (access("/dev/net/tun", R_OK | W_OK) != 0) return "/dev/net/tun is not available";
    if (run("ip netns list") != 0) return "ip netns is not available";
    return std::nullopt;
}

bool PeerNamespace::create(std::string& why) {
    if (run("ip netns add " + ours_) != 0) {
        why = "ip netns add failed";
        return false;
    }
    // Set before link(), so that the destructor also cleans up when a later step fails.
    created_ = true;
    return link(why);
}

bool PeerNamespace::create_beside(const PeerNamespace& first, std::string& why) {
    // Joins the first object's namespace, so that one must stay alive while this is in use. The
    // two need different indexes, or their namespace and interface names would collide.
    ours_ = first.ours_;
    owns_ours_ = false;
    created_ = true;
    return link(why);
}

bool PeerNamespace::link(std::string& why) {
    if (run("ip netns add " + theirs_) != 0) {
        why = "ip netns add failed";
        return false;
    }
    // Order matters: the first command creates both ends of the pair, placing the second directly
    // in the peer's namespace, and the others need those interfaces to exist.
    const std::string steps[] = {
        "ip -n " + ours_ + " link add " + veth_ours_ + " type veth peer name " + veth_theirs_ +
            " netns " + theirs_,
        "ip -n " + ours_ + " addr add " + our_underlay_ + "/24 dev " + veth_ours_,
        "ip -n " + theirs_ + " addr add " + peer_underlay_ + "/24 dev " + veth_theirs_,
        "ip -n " + ours_ + " link set lo up",
        "ip -n " + theirs_ + " link set lo up",
        "ip -n " + ours_ + " link set " + veth_ours_ + " up",
        "ip -n " + theirs_ + " link set " + veth_theirs_ + " up",
    };
    for (const auto& step : steps) {
        if (run(step) != 0) {
            why = "failed: " + step;
            return false;
        }
    }
    return true;
}

bool PeerNamespace::start_peer(const PeerOptions& options, std::string& why) {
    peer_pid_ = fork();
    if (peer_pid_ < 0) {
        why = "fork failed";
        return false;
    }
    if (peer_pid_ == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        setenv("WG_PROCESS_FOREGROUND", "1", 1);
        // The -f option keeps wireguard-go in the foreground, so peer_pid_ remains the process
        // that stop_peer() has to signal.
        execlp("ip", "ip", "netns", "exec", theirs_.c_str(), "wireguard-go", "-f",
               interface_.c_str(), static_cast<char*>(nullptr));
        // Reached only if exec failed. _exit ends the child without running the exit handlers or
        // flushing the buffers it inherited from the test process.
        _exit(127);
    }
    const std::string socket = "/var/run/wireguard/" + interface_ + ".sock";
    // wg can talk to the interface only once this socket exists. After a timeout peer_pid_ stays
    // set, so the destructor still ends the process.
    if (!wait_for([&] { return access(socket.c_str(), F_OK) == 0; }, std::chrono::seconds(5))) {
        why = "wireguard-go did not start";
        return false;
    }
    // wg set reads the private key from a file, not from its arguments. mkstemp creates one that
    // only the owner can read.
    char path[] = "/tmp/kwg-key-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        why = "no key file";
        return false;
    }
    const std::string key = base64(peer_private_.data(), 32) + "\n";
    const bool written = write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    ::close(fd);
    std::string set = "ip netns exec " + theirs_ + " wg set " + interface_ + " listen-port " +
                      std::to_string(peer_port) + " private-key " + path + " peer " +
                      base64(options.our_public.data(), 32) + " allowed-ips " + our_tunnel +
                      "/32," + our_tunnel6 + "/128";
    if (options.our_endpoint) set += " endpoint " + *options.our_endpoint;
    // A short write skips the command. The key file is removed before the result is examined, so
    // it does not remain on either path.
    const bool configured = written && run(set) == 0;
    unlink(path);
    if (!configured) {
        why = "wg set failed";
        return false;
    }
    // nodad skips duplicate address detection, which would otherwise keep the IPv6 address
    // unusable for a moment.
    const std::string steps[] = {
        "ip -n " + theirs_ + " addr add " + peer_tunnel + "/24 dev " + interface_,
        "ip -n " + theirs_ + " addr add " + peer_tunnel6 + "/64 dev " + interface_ + " nodad",
        "ip -n " + theirs_ + " link set " + interface_ + " up",
    };
    for (const auto& step : steps) {
        if (run(step) != 0) {
            why = "failed: " + step;
            return false;
        }
    }
    return true;
}

void PeerNamespace::stop_peer() {
    // The guard is essential: -1 marks no process or a failed fork, and kill(-1) would signal
    // every process it may reach.
    if (peer_pid_ <= 0) return;
    kill(peer_pid_, SIGTERM);
    int status = 0;
    // waitpid also collects the exit status, so no zombie remains. A process that ignores SIGTERM
    // for 3 s is killed and then waited for without a limit.
    const bool ended = wait_for([&] { return waitpid(peer_pid_, &status, WNOHANG) == peer_pid_; },
                                std::chrono::seconds(3));
    if (!ended) {
        kill(peer_pid_, SIGKILL);
        waitpid(peer_pid_, &status, 0);
    }
    // Makes a second call do nothing and keeps a process id that may be reused from being
    // signalled.
    peer_pid_ = -1;
    const std::string socket = "/var/run/wireguard/" + interface_ + ".sock";
    // A socket left behind by a killed process would make the next start_peer() believe that the
    // new one is ready.
    unlink(socket.c_str());
}

bool PeerNamespace::inside(const std::string& name, const std::function<void()>& work) {
    // setns changes only the calling thread, so the way back is taken from thread-self, and `work`
    // has to do its opening on this same thread.
    const int original = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    // If either namespace cannot be opened or entered, `work` is not run. False is also returned
    // if the switch back fails.
    bool ok = original >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (ok) {
        work();
        ok = setns(original, CLONE_NEWNET) == 0;
    }
    if (original >= 0) ::close(original);
    if (target >= 0) ::close(target);
    return ok;
}

int PeerNamespace::run_in_peer(const std::string& command) {
    // The string first passes through the shell of run(), outside the peer's namespace. A
    // redirection that has to happen inside needs its own quoted shell, such as bash -c '...'.
    return run("ip netns exec " + theirs_ + " " + command);
}

}  // namespace kestrovan_wireguard::testing_support
