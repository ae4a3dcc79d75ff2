// The application's end of the agent link: a private Unix stream socket that takes one
// JSON-RPC request line per connection and answers with at most one line. At most 8
// connections are served at once, each on a thread of its own; a ninth that finds no slot
// freed within a moment is closed without a word.
// Each request line has one deadline, however its bytes trickle in. The socket owns its
// threads and joins them all when it stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "kestrovan/support/result.hpp"
#include "kestrovan/support/unique_fd.hpp"

namespace kestrovan::codex {

inline constexpr int kConnectionLimit = 8;
// From a connection's acceptance to the newline of its request.
inline constexpr std::chrono::milliseconds kRequestDeadline{5000};

class BridgeSocket {
  public:
    // The reply line for one request line, or nothing to close without a reply.
    using Responder = std::function<std::optional<std::string>(const std::string& line)>;
    // Told true when accepting fails for a reason other than a lack of descriptors or
    // memory, and false once a connection is accepted again after that.
    using Trouble = std::function<void(bool failing)>;

    // Binds and listens at `path` (mode 0600), replacing a file nobody serves there;
    // "codex-bridge-busy" when another process serves it, "codex-bridge-error" when the
    // socket cannot be made.
    static support::Result<std::unique_ptr<BridgeSocket>> open(const std::string& path);

    // Starts the accept thread.
    void start(Responder responder, Trouble trouble = {},
               std::chrono::milliseconds deadline = kRequestDeadline);
    // Stops accepting, ends the connections' waits for request bytes and joins every
    // thread of the socket. A tool call under way finishes and writes its reply first.
    // Later calls do nothing.
    void stop();
    ~BridgeSocket();

  private:
    explicit BridgeSocket(support::UniqueFd fd) : fd_(std::move(fd)) {}

    struct Connection {
        int fd;  // closed by its own thread, under `mutex_`, when it is done: -1 then
        std::thread thread;
        bool finished = false;
    };

    void accept_loop();
    // Waits `pause` unless the socket stops meanwhile; false when it stops.
    bool rest(std::chrono::milliseconds pause);
    void admit(int connection);
    void run(Connection& connection);
    // Joins the threads that have finished; with `mutex_` held.
    void reap_locked();

    support::UniqueFd fd_;
    Responder responder_;
    Trouble trouble_;
    std::chrono::milliseconds deadline_ = kRequestDeadline;
    std::thread accept_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    int open_ = 0;  // connections being served
    std::list<Connection> connections_;
};

// Serves one accepted connection, which the caller closes: one line of at most 524288
// bytes that must be complete within `deadline`, the responder's reply (5-second write
// timeout), and nothing more.
void serve(int connection, const BridgeSocket::Responder& responder,
           std::chrono::milliseconds deadline = kRequestDeadline);

}  // namespace kestrovan::codex
