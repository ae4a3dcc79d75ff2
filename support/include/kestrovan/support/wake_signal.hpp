// One kept wake-up for a single waiting task; the building block of the queues.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

#include "kestrovan/support/teardown.hpp"

namespace kestrovan::support {

class WakeSignal {
    using Channel = asio::experimental::concurrent_channel<void(std::error_code, bool)>;

  public:
    explicit WakeSignal(asio::any_io_executor executor) : channel_(std::move(executor), 1) {}
    // Never resumes the waiter inside the caller: the channel posts its completion.
    void wake() {
        teardown::Use use(channel_.get_executor());
        if (!use.allowed()) return;
        (void)channel_.try_send(std::error_code{}, true);
    }
    asio::awaitable<void> wait() {
        (void)co_await channel_.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    }
    bool try_take() {
        teardown::Use use(channel_.get_executor());
        if (!use.allowed()) return false;
        bool taken = false;
        channel_.try_receive([&](std::error_code, bool) { taken = true; });
        return taken;
    }

  private:
    Channel channel_;
};

}  // namespace kestrovan::support
