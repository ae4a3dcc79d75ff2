// What travels between a tunnel's callers and its worker.
#pragma once

#include <kestrovan/support/oneshot.hpp>
#include <kestrovan/wireguard/transport.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipe.hpp"

namespace kestrovan_wireguard::transport {

// How long a caller waits before offering a message to a full worker queue again.
inline constexpr auto room_retry = std::chrono::milliseconds(5);

// The sending end of a one-shot: dropping it without a value closes the slot, which the
// receiver sees as "no answer".
template <class T>
class SlotSender {
  public:
    explicit SlotSender(kestrovan::support::OneShot<T> shot) : shot_(std::move(shot)) {}
    SlotSender(SlotSender&& other) noexcept : shot_(std::exchange(other.shot_, std::nullopt)) {}
    SlotSender& operator=(SlotSender&& other) noexcept {
        if (this != &other) {
            close();
            shot_ = std::exchange(other.shot_, std::nullopt);
        }
        return *this;
    }
    SlotSender(const SlotSender&) = delete;
    SlotSender& operator=(const SlotSender&) = delete;
    ~SlotSender() { close(); }

    bool send(T value) {
        if (!shot_) return false;
        const bool sent = shot_->send(std::move(value));
        shot_.reset();
        return sent;
    }

  private:
    void close() {
        if (shot_) shot_->close();
        shot_.reset();
    }
    std::optional<kestrovan::support::OneShot<T>> shot_;
};

using Chunk = std::vector<std::uint8_t>;
// Success (nothing) or the error text.
using OpenReply = std::optional<std::string>;

struct WriteItem {
    Chunk chunk;
    std::shared_ptr<SlotSender<bool>> acknowledgement;
};

struct OpenRequest {
    Target target;
    PipeEnd end;  // the worker's end of the connection's pipe
    kestrovan::support::CancellationToken token;
    SlotSender<OpenReply> reply;
};

}  // namespace kestrovan_wireguard::transport
