// A value handed over once from any thread to one asynchronous receiver.
#pragma once

#include <memory>

#include "kestrovan/support/queue.hpp"

namespace kestrovan::support {

// Copies share one slot: any of them may send, close or receive.
template <class T>
class OneShot {
  public:
    explicit OneShot(asio::any_io_executor executor)
        : ends_(std::make_shared<Ends>(std::move(executor))) {}

    // False when a value was already sent or the receiver is gone.
    bool send(T value) const {
        bool sent = ends_->sender.try_send(std::move(value)) == queue::SendResult::sent;
        ends_->sender.close();
        return sent;
    }
    // The value, or nothing when the sender closed without one.
    asio::awaitable<std::optional<T>> receive() const {
        auto ends = ends_;
        auto receiving = ends->receiver.receive();
        co_return co_await std::move(receiving);
    }
    void close() const { ends_->sender.close(); }

  private:
    struct Ends {
        explicit Ends(asio::any_io_executor executor) {
            auto [to, from] = queue::make_queue<T>(std::move(executor), 1);
            sender = std::move(to);
            receiver = std::move(from);
        }
        queue::Sender<T> sender;
        queue::Receiver<T> receiver;
    };
    std::shared_ptr<Ends> ends_;
};

}  // namespace kestrovan::support
