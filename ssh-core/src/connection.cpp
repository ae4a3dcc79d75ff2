#include "kestrovan/ssh/connection.hpp"

#include <libssh/callbacks.h>
#include <libssh/server.h>  // the keep-alive request lives here, for clients too
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/this_coro.hpp>
#include <chrono>
#include <cstring>

#include "kestrovan/support/delays.hpp"
#include "kestrovan/support/hop_trace.hpp"
#include "kestrovan/support/queue.hpp"

namespace kestrovan_ssh {

using kestrovan::support::fail;
namespace queue = kestrovan::support::queue;

struct Connection::Pending {
    explicit Pending(Step step) : step(std::move(step)) {}
    Step step;
    // Made by the waiting task before the step reaches the owner.
    queue::Sender<int> done;
    queue::Receiver<int> answer;
    std::atomic<bool> abandoned{false};
    bool passive = false;
    bool tried = false;  // owner only
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUnansweredKeepAlives = 3;

// When to probe a server that has been quiet, and whether it stopped answering.
struct KeepAlive {
    // The last packet heard, or the last keep-alive sent after it.
    Clock::time_point since = Clock::now();
    int unanswered = 0;
    std::uint64_t packets = 0;

    void heard(Clock::time_point now) {
        since = now;
        unanswered = 0;
    }
    // Whoever read the socket, the library counted what arrived.
    void count(std::uint64_t received_packets, Clock::time_point now) {
        if (received_packets == packets) return;
        packets = received_packets;
        heard(now);
    }
    Clock::time_point due() const {
        return since + kestrovan::support::scaled(std::chrono::seconds(20));
    }
};

// Whether the library's connection has failed or closed: it may know of a broken stream
// before it stops calling itself connected.
bool over(ssh_session session) {
    return ssh_is_connected(session) == 0 || (ssh_get_status(session) & SSH_CLOSED_ERROR) != 0;
}

void log_hook(int, const char*, const char* message, void* userdata) {
    if (userdata != nullptr && message != nullptr)
        static_cast<Connection*>(userdata)->on_log(message);
}

}  // namespace

kestrovan::support::Result<std::shared_ptr<Connection>> Connection::create(
    int fd, const std::string& user) {
    std::shared_ptr<Connection> connection(new Connection());
    ssh_session session = ssh_new();
    if (session == nullptr) {
        ::close(fd);
        return fail("Could not prepare the connection.");
    }
    connection->session_ = session;
    int no = 0;
    std::uint64_t rekey_bytes = 1073741824ull;
    std::uint32_t rekey_seconds = 3600;
    socket_t socket = fd;
    bool ok = ssh_options_set(session, SSH_OPTIONS_FD, &socket) == SSH_OK;
    if (!ok) ::close(fd);
    ok = ok && ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_USER, user.c_str()) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_REKEY_DATA, &rekey_bytes) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_REKEY_TIME, &rekey_seconds) == SSH_OK;
    connection->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!ok || connection->wake_fd_ < 0) {
        // The destructor frees the session (and with it the socket).
        return fail("Could not prepare the connection.");
    }
    ssh_set_counters(session, &connection->sent_, &connection->received_);
    ssh_set_blocking(session, 0);
    connection->owner_ = std::thread([raw = connection.get()] { raw->run(); });
    return connection;
}

Connection::~Connection() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (owner_.joinable()) {
        wake();
        owner_.join();
    } else if (session_ != nullptr) {
        ssh_free(session_);
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Connection::wake() {
    std::uint64_t one = 1;
    (void)::write(wake_fd_, &one, sizeof one);
}

asio::awaitable<int> Connection::call(Step&& step) {
    auto pending = std::make_shared<Pending>(std::move(step));
    return wait_for(pending);
}

asio::awaitable<int> Connection::watch(Step&& step) {
    auto pending = std::make_shared<Pending>(std::move(step));
    pending->passive = true;
    return wait_for(pending);
}

void Connection::watch_detached(Step&& step) {
    auto pending = std::make_shared<Pending>(std::move(step));
    pending->passive = true;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        inbox_.push_back(std::move(pending));
    }
    wake();
}

asio::awaitable<int> Connection::wait_for(std::shared_ptr<Pending> pending) {
    // Named first: g++ 12 would destroy a temporary executor twice here.
    auto executor = co_await asio::this_coro::executor;
    auto [done, answer] = queue::make_queue<int>(executor, 1);
    pending->done = std::move(done);
    pending->answer = std::move(answer);
    {
        std::lock_guard lock(mutex_);
        if (stopping_) co_return SSH_ERROR;
        inbox_.push_back(pending);
    }
    wake();
    struct Abandon {
        std::shared_ptr<Pending> pending;
        ~Abandon() { pending->abandoned = true; }
    } abandon{pending};
    std::optional<int> result = co_await pending->answer.receive();
    co_return result.value_or(SSH_ERROR);
}

std::optional<std::string> Connection::server_signature_algorithms() const {
    std::lock_guard lock(ext_mutex_);
    return server_sig_algs_;
}

void Connection::on_log(const char* message) {
    std::string_view text(message);
    if (text.find("SSH_MSG_EXT_INFO") != std::string_view::npos) ext_info_seen_ = true;
    if (text.find("Received SSH_MSG_SERVICE_ACCEPT") != std::string_view::npos)
        service_accepted_ = true;
    auto at = text.find("server-sig-algs=<");
    if (at == std::string_view::npos) return;
    at += std::strlen("server-sig-algs=<");
    auto end = text.find('>', at);
    std::lock_guard lock(ext_mutex_);
    server_sig_algs_ = std::string(text.substr(at, end == std::string_view::npos ? end : end - at));
    ext_info_seen_ = true;
}

Connection::Hold Connection::backlogs() {
    Hold hold;
    std::erase_if(backlogs_, [&](const auto& check) {
        Backlog backlog = check();
        hold.behind = hold.behind || backlog == Backlog::behind;
        hold.full = hold.full || backlog == Backlog::full;
        return backlog == Backlog::gone;
    });
    return hold;
}

void Connection::run() {
    // libssh keeps its log settings per thread: this owner watches its own session's
    // packets for the server's signature algorithms.
    ssh_set_log_callback(log_hook);
    ssh_set_log_userdata(this);
    ssh_set_log_level(SSH_LOG_PACKET);

    ssh_event event = nullptr;
    std::vector<std::shared_ptr<Pending>> pending;
    bool was_alive = false;
    KeepAlive keep_alive;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            while (!inbox_.empty()) {
                pending.push_back(std::move(inbox_.front()));
                inbox_.pop_front();
            }
        }
        // Retry the waiting steps; a step that finishes may have read what another waits for.
        // While a session is behind, only watches and new steps run: retrying a step that
        // waits for a packet reads the socket. Asked before every retry, as any step may
        // have read a chunk in; a watch must go on, or a session that waits for its own
        // output would never take it.
        for (int pass = 0; pass < 8; ++pass) {
            bool finished_any = false;
            for (auto it = pending.begin(); it != pending.end();) {
                if ((*it)->abandoned) {
                    it = pending.erase(it);
                    continue;
                }
                if ((*it)->tried && !(*it)->passive && backlogs().behind) {
                    ++it;
                    continue;
                }
                (*it)->tried = true;
                int answer = (*it)->step(session_);
                // Nothing more comes for a call once the link is gone (the server hung up
                // while it waited for an answer): it fails now, not at its caller's limit.
                if (answer == SSH_AGAIN && !(*it)->passive && was_alive && over(session_))
                    answer = SSH_ERROR;
                if (answer == SSH_AGAIN) {
                    ++it;
                    continue;
                }
                kestrovan::support::hop_trace::mark("owner_answer", (*it)->passive);
                // A step that failed with the connection is answered only once `ended`
                // says so, whichever thread its caller wakes on.
                if (was_alive && over(session_)) ended_ = true;
                (void)(*it)->done.try_send(answer);
                (*it)->done.reset();
                it = pending.erase(it);
                finished_any = true;
            }
            if (!finished_any) break;
        }
        received_bytes_ = received_.in_bytes;
        bool alive = !over(session_);
        if (alive) was_alive = true;
        if (was_alive && !alive) ended_ = true;

        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {-1, 0, 0}};
        int count = 1;
        bool watch_socket = !ended_ && (alive || !pending.empty());
        Hold hold = backlogs();
        bool calling = std::any_of(pending.begin(), pending.end(),
                                   [](const auto& step) { return !step->passive; });
        if (watch_socket) {
            fds[1].fd = ssh_get_fd(session_);
            // Nobody reads past a session that is behind: every channel shares the socket.
            // Past one that waits for a step of its own, only for steps that need the server;
            // a watch only looks at what the library holds.
            bool reading = !hold.behind && (calling || !hold.full);
            fds[1].events = reading ? POLLIN : 0;
            // Only for bytes the library could not send yet: its own poll flag stays set
            // after any write while data keeps coming in, and its poll reads the socket too.
            if (ssh_get_status(session_) & SSH_WRITE_PENDING) fds[1].events |= POLLOUT;
            if (fds[1].fd >= 0 && fds[1].events != 0) count = 2;
        }
        // Waiting steps are retried now and then as well, in case another step read the
        // packet they wait for; not while the socket is held.
        bool held = hold.behind || (hold.full && !calling);
        int timeout = pending.empty() || held ? -1 : 50;
        if (keep_alives_ && alive && !ended_) {
            auto now = Clock::now();
            keep_alive.count(received_.in_packets, now);
            // A socket left unread says nothing about the server.
            if (held) keep_alive.heard(now);
            if (now >= keep_alive.due()) {
                if (keep_alive.unanswered >= kUnansweredKeepAlives) {
                    // Cut the stream and let the library find the connection lost, as if
                    // the network had gone (disconnecting would free channels still held).
                    ::shutdown(ssh_get_fd(session_), SHUT_RDWR);
                    keep_alive.heard(now);
                } else {
                    // A global request that wants a reply: any answer counts as heard.
                    (void)ssh_send_keepalive(session_);
                    ++keep_alive.unanswered;
                    keep_alive.since = now;
                }
            }
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(keep_alive.due() - now);
            int until_due = static_cast<int>(std::max<std::int64_t>(1, wait.count()));
            timeout = timeout < 0 ? until_due : std::min(timeout, until_due);
        }
        if (::poll(fds, static_cast<nfds_t>(count), timeout) < 0) continue;
        kestrovan::support::hop_trace::mark("owner_woke", fds[0].revents != 0);
        if (fds[0].revents & POLLIN) {
            std::uint64_t drained;
            (void)::read(wake_fd_, &drained, sizeof drained);
        }
        if (count == 2 && fds[1].revents != 0 && !calling && alive) {
            // No step drives the socket: let the library take in what arrived (keep-alives,
            // channel data).
            if (event == nullptr) {
                event = ssh_event_new();
                if (event != nullptr) ssh_event_add_session(event, session_);
            }
            if (event != nullptr) ssh_event_dopoll(event, 0);
            if (over(session_)) ended_ = true;
        }
    }
    for (auto& step : pending) step->done.reset();
    {
        std::lock_guard lock(mutex_);
        for (auto& step : inbox_) step->done.reset();
        inbox_.clear();
    }
    ended_ = true;
    if (event != nullptr) {
        ssh_event_remove_session(event, session_);
        ssh_event_free(event);
    }
    ssh_disconnect(session_);
    ssh_free(session_);
    session_ = nullptr;
    ssh_set_log_callback(nullptr);
    ssh_set_log_userdata(nullptr);
}

}  // namespace kestrovan_ssh
