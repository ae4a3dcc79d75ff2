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
    // A cancelled wait returns like a wake-up; callers check their condition again.
    asio::awaitable<void> wait() {
        auto [error, woken] =
            co_await channel_.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
        (void)woken;
        if (error) restore();
    }
    bool try_take() {
        teardown::Use use(channel_.get_executor());
        if (!use.allowed()) return false;
        bool taken = false;
        channel_.try_receive([&](std::error_code, bool) { taken = true; });
        return taken;
    }

  private:
    // asio 1.22 leaves a one-slot channel whose only waiting receive was cancelled refusing
    // every send until the next receive starts, so a wake-up sent in between was lost and
    // the next wait slept through it. Closing and resetting puts the slot back; nobody
    // waits now, and a wake-up refused meanwhile was sent for a condition the next waiter
    // checks before it waits.
    void restore() {
        teardown::Use use(channel_.get_executor());
        if (!use.allowed()) return;
        channel_.close();
        channel_.reset();
    }

    Channel channel_;
};

}  // namespace kestrovan::support
