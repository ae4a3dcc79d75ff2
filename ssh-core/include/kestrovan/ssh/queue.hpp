// Bounded queues between a session task and the rest of the application.
// Many senders, one receiver. A sender may wait for room (`send`) or never wait
// (`try_send`). The queue closes for the receiver once every sender is gone and the
// queued values are taken, and for the senders once the receiver is gone.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "kestrovan/support/bounded_queue.hpp"

namespace kestrovan_ssh::queue {

using kestrovan::support::SendError;

namespace detail {

template <class T>
struct State {
    State(asio::any_io_executor executor, std::size_t capacity)
        : executor(executor), receiver_wake(executor), capacity(capacity) {}
    asio::any_io_executor executor;
    std::mutex mutex;
    std::deque<T> values;
    std::size_t senders = 0;
    bool receiver_open = true;
    kestrovan::support::WakeSignal receiver_wake;
    std::list<std::shared_ptr<kestrovan::support::WakeSignal>> waiting_senders;
    std::size_t capacity;

    // Wake-ups are posted, so that a waiting task never resumes inside the caller.
    static void wake_receiver(const std::shared_ptr<State>& state) {
        asio::post(state->executor, [state] { state->receiver_wake.wake(); });
    }

    void wake_senders() {
        for (auto& waiter : waiting_senders) waiter->wake();
        waiting_senders.clear();
    }
};

// Whether the waiting task was cancelled (a cancelled wake-up wait returns normally).
inline asio::awaitable<bool> cancelled() {
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace detail

template <class T>
class Sender {
  public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(const Sender& other) : Sender(other.state_) {}
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { reset(); }

    // Drops this sender; the last one closes the queue for the receiver.
    void reset() {
        if (!state_) return;
        bool last;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) detail::State<T>::wake_receiver(state_);
        state_.reset();
    }
    explicit operator bool() const { return state_ != nullptr; }

    // Never waits.
    std::optional<SendError> try_send(T value) const {
        if (!state_) return SendError::closed;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_open) return SendError::closed;
            if (state_->values.size() >= state_->capacity) return SendError::full;
            state_->values.push_back(std::move(value));
        }
        detail::State<T>::wake_receiver(state_);
        return std::nullopt;
    }

    // Waits while the queue is full. False when the receiver is gone. Callers name the
    // value first (see Connection::call on temporaries next to `co_await`).
    asio::awaitable<bool> send(T&& value) const {
        auto boxed = std::make_shared<T>(std::move(value));
        return send_boxed(boxed);
    }

  private:
    asio::awaitable<bool> send_boxed(std::shared_ptr<T> boxed) const {
        T& value = *boxed;
        if (!state_) co_return false;
        for (;;) {
            std::shared_ptr<kestrovan::support::WakeSignal> waiter;
            {
                std::lock_guard lock(state_->mutex);
                if (!state_->receiver_open) co_return false;
                if (state_->values.size() < state_->capacity) {
                    state_->values.push_back(std::move(value));
                    break;
                }
                waiter = std::make_shared<kestrovan::support::WakeSignal>(state_->executor);
                state_->waiting_senders.push_back(waiter);
            }
            co_await waiter->wait();
            if (co_await detail::cancelled()) co_return false;
        }
        detail::State<T>::wake_receiver(state_);
        co_return true;
    }

  public:
    bool receiver_open() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_open;
    }

  private:
    std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
  public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // The next value; nothing once every sender is gone and the queue is empty.
    asio::awaitable<std::optional<T>> receive() const {
        if (!state_) co_return std::nullopt;
        for (;;) {
            if (auto value = try_receive()) co_return value;
            {
                std::lock_guard lock(state_->mutex);
                if (state_->senders == 0 && state_->values.empty()) co_return std::nullopt;
            }
            co_await state_->receiver_wake.wait();
            // A cancelled wait returns like a wake-up: waiting again would never end.
            if (co_await detail::cancelled()) co_return std::nullopt;
        }
    }

    // Completes once a value is queued or every sender is gone; takes nothing, so a wait
    // that loses a race against another loses no value.
    asio::awaitable<void> ready() const {
        if (!state_) co_return;
        for (;;) {
            {
                std::lock_guard lock(state_->mutex);
                if (!state_->values.empty() || state_->senders == 0) co_return;
            }
            co_await state_->receiver_wake.wait();
            if (co_await detail::cancelled()) co_return;
        }
    }

    std::optional<T> try_receive() const {
        if (!state_) return std::nullopt;
        std::optional<T> out;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->values.empty()) return std::nullopt;
            out.emplace(std::move(state_->values.front()));
            state_->values.pop_front();
            state_->wake_senders();
        }
        return out;
    }

    // True once every sender is gone (values may still be queued).
    bool senders_gone() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->senders == 0;
    }

    // Refuses further values; queued values are dropped.
    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_open = false;
            dropped.swap(state_->values);
            state_->wake_senders();
        }
        state_.reset();
    }
    explicit operator bool() const { return state_ != nullptr; }

  private:
    std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_queue(asio::any_io_executor executor, std::size_t capacity) {
    auto state = std::make_shared<detail::State<T>>(std::move(executor), capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace kestrovan_ssh::queue
