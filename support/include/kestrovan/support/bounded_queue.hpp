// A bounded multi-producer queue into one asynchronous receiver.
// Senders never wait: a full queue is reported so that the caller can answer "busy".
// Closing ends the queue after the values already in it have been received.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "kestrovan/support/teardown.hpp"

namespace kestrovan::support {

enum class SendError { full, closed };

// One kept wake-up for a single waiting task; the building block of the queues.
class WakeSignal {
    using Channel = asio::experimental::concurrent_channel<void(std::error_code, bool)>;

  public:
    explicit WakeSignal(asio::any_io_executor executor) : channel_(std::move(executor), 1) {}
    void wake() {
        if (teardown::underway(channel_.get_executor())) return;
        (void)channel_.try_send(std::error_code{}, true);
    }
    asio::awaitable<void> wait() {
        (void)co_await channel_.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    }
    bool try_take() {
        if (teardown::underway(channel_.get_executor())) return false;
        bool taken = false;
        channel_.try_receive([&](std::error_code, bool) { taken = true; });
        return taken;
    }

  private:
    Channel channel_;
};

template <class T>
class BoundedQueue {
    struct State {
        State(asio::any_io_executor executor, std::size_t capacity)
            : wake(std::move(executor)), capacity(capacity) {}
        std::mutex mutex;
        std::deque<T> values;
        bool closed = false;
        WakeSignal wake;
        std::size_t capacity;
    };

  public:
    BoundedQueue(asio::any_io_executor executor, std::size_t capacity)
        : state_(std::make_shared<State>(std::move(executor), capacity)) {}

    // Never waits. Returns nothing on success, else why the value was not queued.
    std::optional<SendError> try_send(T value) const {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->closed) return SendError::closed;
            if (state_->values.size() >= state_->capacity) return SendError::full;
            state_->values.push_back(std::move(value));
        }
        state_->wake.wake();
        return std::nullopt;
    }

    // The next value; nothing once the queue is closed and empty. Single receiver.
    asio::awaitable<std::optional<T>> receive() const {
        for (;;) {
            if (auto value = try_receive()) co_return value;
            {
                std::lock_guard lock(state_->mutex);
                if (state_->closed && state_->values.empty()) co_return std::nullopt;
            }
            co_await state_->wake.wait();
        }
    }

    std::optional<T> try_receive() const {
        std::lock_guard lock(state_->mutex);
        if (state_->values.empty()) return std::nullopt;
        std::optional<T> out(std::move(state_->values.front()));
        state_->values.pop_front();
        return out;
    }

    void close() const {
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
        }
        state_->wake.wake();
    }
    bool is_open() const {
        std::lock_guard lock(state_->mutex);
        return !state_->closed;
    }
    std::size_t size() const {
        std::lock_guard lock(state_->mutex);
        return state_->values.size();
    }

  private:
    std::shared_ptr<State> state_;
};

}  // namespace kestrovan::support
