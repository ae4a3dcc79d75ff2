// The application's end of the agent link: a private Unix stream socket that takes one
// JSON-RPC request line per connection and answers with at most one line. At most 8
// connections are served at once, each on a thread of its own; a ninth is closed at once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "kestrovan/support/result.hpp"
#include "kestrovan/support/unique_fd.hpp"

namespace kestrovan::codex {

inline constexpr int kConnectionLimit = 8;

class BridgeSocket {
  public:
    // The reply line for one request line, or nothing to close without a reply.
    using Responder = std::function<std::optional<std::string>(const std::string& line)>;

    // Binds and listens at `path` (mode 0600), replacing a file nobody serves there;
    // "codex-bridge-busy" when another process serves it, "codex-bridge-error" when the
    // socket cannot be made.
    static support::Result<std::unique_ptr<BridgeSocket>> open(const std::string& path);

    // Starts the accept thread.
    void start(Responder responder);
    // Stops accepting; connections being served finish on their own.
    ~BridgeSocket();

  private:
    explicit BridgeSocket(support::UniqueFd fd) : fd_(std::move(fd)) {}
    struct Shared {
        Responder responder;
        std::atomic<int> open{0};
    };
    support::UniqueFd fd_;
    std::shared_ptr<Shared> shared_;
    std::thread accept_;
};

// Serves one accepted connection: 5-second timeouts, one line of at most 524288 bytes,
// the responder's reply, then the connection closes.
void serve(int connection, const BridgeSocket::Responder& responder);

}  // namespace kestrovan::codex
