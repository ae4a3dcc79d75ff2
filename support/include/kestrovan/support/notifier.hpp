// Wakes one waiter; a wake-up given while nobody waits is kept (one at most).
#pragma once

#include "kestrovan/support/bounded_queue.hpp"

namespace kestrovan::support {

class Notifier {
  public:
    explicit Notifier(asio::any_io_executor executor) : permits_(std::move(executor), 1) {}

    void notify() const { (void)permits_.try_send(true); }
    // Completes at the next wake-up (at once when one is kept); false once closed.
    asio::awaitable<bool> wait() const {
        auto permit = co_await permits_.receive();
        co_return permit.has_value();
    }
    // Takes a kept wake-up without waiting.
    bool try_take() const { return permits_.try_receive().has_value(); }
    void close() const { permits_.close(); }

  private:
    BoundedQueue<bool> permits_;
};

}  // namespace kestrovan::support
