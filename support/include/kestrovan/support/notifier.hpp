// Wakes one waiter; a wake-up given while nobody waits is kept (one at most).
#pragma once

#include <memory>

#include "kestrovan/support/queue.hpp"

namespace kestrovan::support {

class Notifier {
  public:
    explicit Notifier(asio::any_io_executor executor) {
        auto [to, from] = queue::make_queue<bool>(std::move(executor), 1);
        permits_ = std::move(to);
        waiter_ = std::move(from);
    }

    void notify() const { (void)permits_.try_send(true); }
    // Completes at the next wake-up (at once when one is kept); false once closed.
    asio::awaitable<bool> wait() const {
        auto permit = co_await waiter_.receive();
        co_return permit.has_value();
    }
    // Takes a kept wake-up without waiting.
    bool try_take() const { return waiter_.try_receive().has_value(); }
    void close() const { permits_.close(); }

  private:
    queue::Sender<bool> permits_;
    queue::Receiver<bool> waiter_;
};

}  // namespace kestrovan::support
