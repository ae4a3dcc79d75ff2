#include "codex/bridge/socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>

#include "codex/bridge/line_reader.hpp"
#include "codex/bridge/protocol.hpp"
#include "codex/bridge/unix_socket.hpp"
#include "kestrovan/manifest/contract.hpp"

namespace kestrovan::codex {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Pauses of the accept loop while accepting fails: a connection that cannot be taken stays
// in the backlog, so an accept tried again at once fails again at once.
constexpr milliseconds kFirstPause{50};
constexpr milliseconds kLongestPause{1000};
// How long a connection that finds every slot taken waits for one to free.
constexpr milliseconds kSlotGrace{250};

// One read that waits no later than `until`; a wait that reaches it fails with ETIMEDOUT.
ssize_t read_before(int fd, char* buffer, std::size_t size, Clock::time_point until) {
    for (;;) {
        auto left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd watched{fd, POLLIN, 0};
        int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (ready < 0 && errno != EINTR) return -1;
        if (ready > 0) return ::read(fd, buffer, size);
    }
}

// Descriptors or kernel memory ran out: the system, not the socket, is the trouble.
bool exhausted(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

support::Result<std::unique_ptr<BridgeSocket>> BridgeSocket::open(const std::string& path) {
    if (connect_unix(path)) return support::fail(manifest::rejections::kCodexBridgeBusy);
    auto error = support::fail(manifest::rejections::kCodexBridgeError);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return error;
    std::memcpy(address.sun_path, path.data(), path.size());
    ::unlink(path.c_str());
    support::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return error;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), SOMAXCONN) != 0 || ::chmod(path.c_str(), 0600) != 0)
        return error;
    return std::unique_ptr<BridgeSocket>(new BridgeSocket(std::move(fd)));
}

void BridgeSocket::start(Responder responder, Trouble trouble, milliseconds deadline) {
    responder_ = std::move(responder);
    trouble_ = std::move(trouble);
    deadline_ = deadline;
    accept_ = std::thread([this] { accept_loop(); });
}

void BridgeSocket::accept_loop() {
    milliseconds pause = kFirstPause;
    bool failing = false;
    for (;;) {
        int connection = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            pause = kFirstPause;
            if (failing && trouble_) trouble_(false);
            failing = false;
            admit(connection);
            continue;
        }
        int error = errno;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        if (error == EINTR || error == ECONNABORTED) continue;
        if (!exhausted(error)) {
            if (!failing && trouble_) trouble_(true);
            failing = true;
        }
        if (!rest(pause)) return;
        pause = std::min(pause * 2, kLongestPause);
        // Whatever went wrong, the socket is told to listen again before the next try.
        if (!exhausted(error)) (void)::listen(fd_.get(), SOMAXCONN);
    }
}

bool BridgeSocket::rest(milliseconds pause) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, pause, [this] { return stopping_; });
}

void BridgeSocket::admit(int connection) {
    std::unique_lock lock(mutex_);
    reap_locked();
    // A connection that has just been answered gives its slot back a moment after its peer
    // has the reply: an agent that asks again at once waits for that moment rather than
    // being turned away.
    wake_.wait_for(lock, kSlotGrace, [this] { return stopping_ || open_ < kConnectionLimit; });
    if (stopping_ || open_ >= kConnectionLimit) {
        ::close(connection);
        return;
    }
    auto& entry = connections_.emplace_back(Connection{connection, {}, false});
    try {
        entry.thread = std::thread([this, &entry] { run(entry); });
        ++open_;
    } catch (...) {
        ::close(connection);
        connections_.pop_back();
    }
}

void BridgeSocket::run(Connection& connection) {
    serve(connection.fd, responder_, deadline_);
    {
        std::lock_guard lock(mutex_);
        ::close(connection.fd);
        connection.fd = -1;
        connection.finished = true;
        --open_;
    }
    wake_.notify_all();
}

void BridgeSocket::reap_locked() {
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (!it->finished) {
            ++it;
            continue;
        }
        it->thread.join();
        it = connections_.erase(it);
    }
}

void BridgeSocket::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    wake_.notify_all();
    if (accept_.joinable()) {
        ::shutdown(fd_.get(), SHUT_RDWR);
        accept_.join();
    }
    std::list<Connection> leaving;
    {
        std::lock_guard lock(mutex_);
        // A read ends at once; a reply under way can still be written.
        for (auto& connection : connections_)
            if (connection.fd >= 0) ::shutdown(connection.fd, SHUT_RD);
        leaving.splice(leaving.end(), connections_);
    }
    for (auto& connection : leaving) connection.thread.join();
}

BridgeSocket::~BridgeSocket() {
    stop();
}

void serve(int connection, const BridgeSocket::Responder& responder, milliseconds deadline) {
    set_timeouts(connection, std::chrono::seconds(5), std::chrono::seconds(5));
    auto until = Clock::now() + deadline;
    LineReader reader(
        [connection, until](char* buffer, std::size_t size) {
            return read_before(connection, buffer, size, until);
        },
        kLineLimit);
    auto line = reader.next();
    if (!line) return;
    if (auto reply = responder(*line)) write_all(connection, *reply);
}

}  // namespace kestrovan::codex
