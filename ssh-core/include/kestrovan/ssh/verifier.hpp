// The host-key check of one connection against its known-hosts file, with the user's
// answer asked through a "host_key" event when the key is new or changed.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestrovan/ssh/channels.hpp"

namespace kestrovan_ssh {

// The key the server presented.
struct ServerKey {
    bool certificate = false;
    std::string algorithm;    // e.g. "ssh-ed25519"
    std::string fingerprint;  // "SHA256:" + unpadded base64
};

// Why the verifier refused the server's key; shared with the connection pipeline.
struct Rejection {
    void store(std::string text) {
        std::lock_guard lock(mutex);
        reason = std::move(text);
    }
    std::optional<std::string> take() {
        std::lock_guard lock(mutex);
        return reason;
    }
    std::mutex mutex;
    std::optional<std::string> reason;
};

class Verifier {
  public:
    Verifier(std::string host, std::uint16_t port, std::filesystem::path known_hosts,
             queue::Sender<Event> events, queue::Receiver<TrustDecision> trust,
             std::shared_ptr<Rejection> rejection);

    // The library's host-key callback: true accepts; a refusal's reason goes to `rejection`.
    // The key must outlive the call.
    asio::awaitable<bool> check(const ServerKey& key);

    // True, or the sentence that refuses the key.
    asio::awaitable<Result<bool>> verify(const ServerKey& key);

  private:
    std::optional<queue::Receiver<TrustDecision>> trust_;
    std::string host_;
    std::filesystem::path known_hosts_;
    queue::Sender<Event> events_;
    std::shared_ptr<Rejection> rejection_;
    std::uint16_t port_;
};

}  // namespace kestrovan_ssh
