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

    // Completes once the value is there or the slot was closed without one.
    asio::awaitable<void> ready() const {
        auto ends = ends_;
        auto waiting = ends->receiver.ready();
        co_await std::move(waiting);
    }
    // The value when it is there, without waiting.
    std::optional<T> try_receive() const { return ends_->receiver.try_receive(); }
    // True once nothing can come any more (a value may still wait to be taken).
    bool closed() const { return ends_->receiver.senders_gone(); }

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
