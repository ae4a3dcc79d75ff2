// A mutex for coroutines: waiting for it suspends the task, not the thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <optional>

#include "kestrovan/support/teardown.hpp"

namespace kestrovan::support {

// The slot has room for one token, so a second send waits until the holder's guard takes the token
// out. Guards share ownership of the channel and may outlive the mutex.
class AsyncMutex {
    // A one-slot channel: holding the lock means having put the token in.
    using Slot = asio::experimental::concurrent_channel<void(std::error_code, bool)>;

  public:
    explicit AsyncMutex(asio::any_io_executor executor)
        : slot_(std::make_shared<Slot>(std::move(executor), 1)) {}

    // Move-only: a moved-from guard holds a null slot and releases nothing, so each token is taken
    // out once.
    class Guard {
      public:
        Guard() = default;
        explicit Guard(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                // The lock already held is given up before the other is taken over.
                release();
                slot_ = std::move(other.slot_);
            }
            return *this;
        }
        ~Guard() { release(); }
        bool owns_lock() const { return slot_ != nullptr; }

      private:
        void release() {
            if (!slot_) return;
            teardown::Use use(slot_->get_executor());
            // When teardown disallows use, the channel is left untouched and only the reference is
            // dropped.
            if (use.allowed()) slot_->try_receive([](std::error_code, bool) {});
            slot_.reset();
        }
        std::shared_ptr<Slot> slot_;
    };

    asio::awaitable<Guard> lock() const {
        auto [error] = co_await slot_->async_send(
            std::error_code{}, true, asio::experimental::as_tuple(asio::use_awaitable));
        // A failed or cancelled wait yields an empty guard instead of throwing, so callers must
        // check `owns_lock()`.
        if (error) co_return Guard{};
        co_return Guard(slot_);
    }

    // Nothing is returned both when the lock is held and when teardown disallows use.
    std::optional<Guard> try_lock() const {
        teardown::Use use(slot_->get_executor());
        if (!use.allowed()) return std::nullopt;
        if (slot_->try_send(std::error_code{}, true)) return Guard(slot_);
        return std::nullopt;
    }

  private:
    std::shared_ptr<Slot> slot_;
};

}  // namespace kestrovan::support
