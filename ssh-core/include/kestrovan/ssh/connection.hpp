// One SSH connection of the SSH-2 library, served by an owner thread of its own.
// libssh is not thread-safe: every call on the session runs on the owner, and tasks
// talk to it through messages.
#pragma once

#include <libssh/libssh.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrovan/support/result.hpp"

namespace kestrovan_ssh {

class Connection {
  public:
    // A step retried on the owner until it answers something other than SSH_AGAIN.
    using Step = std::function<int(ssh_session)>;

    // Takes over the connected socket `fd` (closed with the session).
    static kestrovan::support::Result<std::shared_ptr<Connection>> create(int fd,
                                                                          const std::string& user);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs `step` on the owner; SSH_ERROR when the owner has stopped. A caller that stops
    // waiting (time-out, cancellation) abandons the step.
    //
    // g++ 12 destroys the temporaries of a full expression that contains `co_await` twice,
    // so the engine never builds a temporary with a destructor in such an expression:
    // steps, events and other arguments are named first and passed by reference.
    asio::awaitable<int> call(Step&& step);
    // As `call`, for a step that only looks at what the library has taken in and never
    // reads the socket: while only such steps wait, the owner reads it itself.
    asio::awaitable<int> watch(Step&& step);
    // As `watch`, for a step whose answer nobody waits for (its own work is the point).
    void watch_detached(Step&& step);

    // What a channel's session has not taken yet, as seen on the owner: `full` when the
    // library holds a whole chunk for it while the session waits for a step of its own,
    // `behind` when it holds one while the session waits for anything else (its view, or
    // its turn to take the chunk).
    enum class Backlog { none, full, behind, gone };
    // A check must not read the socket (asking the library about an empty channel does).
    using BacklogCheck = std::function<Backlog()>;
    // Only inside a step, on the owner: adds a check of one channel (a check that says
    // `gone` is dropped). While some check says `behind`, the owner leaves the socket
    // unread whoever waits, and runs only watches and steps it has not tried yet (a watch
    // must never read the socket). While some says
    // `full`, it reads only for steps that are not watches: the session's own step may
    // need the server's answer. The library opens a channel's window again on every read
    // that finds it below half, whatever it still buffers, and all channels share the
    // socket: holding the socket is what bounds what a session keeps in memory, however
    // slowly it comes back for its output.
    void hold_reading_while(BacklogCheck check) { backlogs_.push_back(std::move(check)); }

    // From now on a keep-alive goes to the server after 20 seconds without anything
    // received, and the connection ends once three of them went unanswered.
    void start_keep_alives() {
        keep_alives_ = true;
        wake();
    }

    // Bytes the library has read from the socket so far, as the owner last saw them.
    std::uint64_t received_bytes() const { return received_bytes_.load(); }

    // True once the library's connection has ended (socket closed or protocol error).
    bool ended() const { return ended_.load(); }

    // The server's "server-sig-algs" list, once the server sent it.
    std::optional<std::string> server_signature_algorithms() const;
    bool extension_info_seen() const { return ext_info_seen_.load(); }
    // True once the server accepted the user-authentication service: every authentication
    // request from then on carries the credentials.
    bool login_started() const { return service_accepted_.load(); }

    // Log hook of the owner thread (public for the C callback).
    void on_log(const char* message);

  private:
    struct Pending;
    Connection() = default;
    void run();
    void wake();
    asio::awaitable<int> wait_for(std::shared_ptr<Pending> pending);
    // On the owner: what the channels' checks say (and drops the gone ones).
    struct Hold {
        bool behind = false;
        bool full = false;
    };
    Hold backlogs();

    ssh_session session_ = nullptr;
    int wake_fd_ = -1;
    std::thread owner_;
    std::mutex mutex_;
    std::deque<std::shared_ptr<Pending>> inbox_;
    std::vector<BacklogCheck> backlogs_;  // owner only
    bool stopping_ = false;
    std::atomic<bool> ended_{false};
    std::atomic<bool> ext_info_seen_{false};
    std::atomic<bool> service_accepted_{false};
    std::atomic<bool> keep_alives_{false};
    std::atomic<std::uint64_t> received_bytes_{0};
    // The library's traffic counters (written on the owner only).
    ssh_counter_struct sent_{};
    ssh_counter_struct received_{};
    mutable std::mutex ext_mutex_;
    std::optional<std::string> server_sig_algs_;
};

}  // namespace kestrovan_ssh
