// A value handed over once from any thread to one asynchronous receiver.
#pragma once

#include "kestrovan/support/bounded_queue.hpp"

namespace kestrovan::support {

template <class T>
class OneShot {
  public:
    explicit OneShot(asio::any_io_executor executor) : queue_(std::move(executor), 1) {}

    // False when a value was already sent or the receiver is gone.
    bool send(T value) const {
        bool sent = !queue_.try_send(std::move(value)).has_value();
        queue_.close();
        return sent;
    }
    // The value, or nothing when the sender closed without one.
    asio::awaitable<std::optional<T>> receive() const { return queue_.receive(); }
    void close() const { queue_.close(); }

  private:
    BoundedQueue<T> queue_;
};

}  // namespace kestrovan::support
