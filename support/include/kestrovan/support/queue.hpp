// Bounded queues: many senders, one receiver, each end a handle of its own.
// A sender may wait for room (`send`) or never wait (`try_send`). The receiver sees the end
// once the queued values are taken and either a sender closed the queue or every sender is
// gone; the senders see it closed once the receiver closed it or is gone.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <atomic>
#include <chrono>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "kestrovan/support/alarm.hpp"
#include "kestrovan/support/wake_signal.hpp"

namespace kestrovan::support::queue {

// What try_send did with the value.
enum class SendResult { sent, full, closed };

namespace detail {

template <class T>
struct State {
    State(asio::any_io_executor executor, std::size_t capacity)
        : executor(executor), receiver_wake(executor), capacity(capacity) {}
    asio::any_io_executor executor;
    std::mutex mutex;
    std::deque<T> values;
    std::size_t senders = 0;
    bool closed = false;  // by a sender: nothing more comes
    bool receiver_open = true;
    WakeSignal receiver_wake;
    std::list<std::shared_ptr<WakeSignal>> waiting_senders;
    std::size_t capacity;

    // Under the lock: whether the receiver has seen the last value.
    bool ended() const { return !receiver_open || ((closed || senders == 0) && values.empty()); }
    // Under the lock: why a value cannot be queued now, or nothing.
    std::optional<SendResult> refusal() const {
        if (closed || !receiver_open) return SendResult::closed;
        if (values.size() >= capacity) return SendResult::full;
        return std::nullopt;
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

    // Drops this sender; the last one ends the queue for the receiver.
    void reset() {
        if (!state_) return;
        bool last;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->receiver_wake.wake();
        state_.reset();
    }
    explicit operator bool() const { return state_ != nullptr; }

    // Never waits.
    [[nodiscard]] SendResult try_send(T value) const {
        if (!state_) return SendResult::closed;
        {
            std::lock_guard lock(state_->mutex);
            if (auto refused = state_->refusal()) return *refused;
            state_->values.push_back(std::move(value));
        }
        state_->receiver_wake.wake();
        return SendResult::sent;
    }

    // Waits while the queue is full. False when it is closed. Callers name the value first
    // (g++ 12 mishandles temporaries next to `co_await`).
    asio::awaitable<bool> send(T&& value) const {
        auto boxed = std::make_shared<T>(std::move(value));
        return send_boxed(boxed);
    }

    // Ends the queue for every sender; the receiver still gets what is queued.
    void close() const {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
            state_->wake_senders();
        }
        state_->receiver_wake.wake();
    }

    bool receiver_open() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_open && !state_->closed;
    }

    // Values queued and not yet taken.
    std::size_t size() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->values.size();
    }

  private:
    asio::awaitable<bool> send_boxed(std::shared_ptr<T> boxed) const {
        T& value = *boxed;
        if (!state_) co_return false;
        for (;;) {
            std::shared_ptr<WakeSignal> waiter;
            {
                std::lock_guard lock(state_->mutex);
                auto refused = state_->refusal();
                if (!refused) {
                    state_->values.push_back(std::move(value));
                    break;
                }
                if (*refused == SendResult::closed) co_return false;
                waiter = std::make_shared<WakeSignal>(state_->executor);
                state_->waiting_senders.push_back(waiter);
            }
            co_await waiter->wait();
            if (co_await detail::cancelled()) co_return false;
        }
        state_->receiver_wake.wake();
        co_return true;
    }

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

    // The next value; nothing once the queue has ended or this receiver was closed.
    asio::awaitable<std::optional<T>> receive() const {
        // Our own reference: closing this receiver meanwhile must not pull the state away.
        auto state = state_;
        if (!state) co_return std::nullopt;
        for (;;) {
            if (auto value = take(*state)) co_return value;
            {
                std::lock_guard lock(state->mutex);
                if (state->ended()) co_return std::nullopt;
            }
            co_await state->receiver_wake.wait();
            // A cancelled wait returns like a wake-up: waiting again would never end.
            if (co_await detail::cancelled()) co_return std::nullopt;
        }
    }

    // What `receive_before` found.
    struct Received {
        std::optional<T> value;  // nothing: the queue ended or the deadline passed
        bool late = false;       // the deadline passed first
    };

    // As `receive`, giving up at `deadline`. Cheaper than racing a receive against a timer
    // (the answer does not wait for the loser to be cancelled), which matters on paths
    // that wait once per output chunk.
    asio::awaitable<Received> receive_before(std::chrono::steady_clock::time_point deadline) const {
        auto state = state_;
        if (!state) co_return Received{};
        if (auto value = take(*state)) co_return Received{std::move(value), false};
        auto executor = co_await asio::this_coro::executor;
        auto late = std::make_shared<std::atomic<bool>>(false);
        asio::steady_timer timer(executor, deadline);
        timer.async_wait([state, late](std::error_code error) {
            if (error) return;
            *late = true;
            state->receiver_wake.wake();
        });
        co_return co_await receive_unless_late(state, late);
    }

    // As `receive_before`, with the deadline kept by `alarm`, which must belong to the
    // serialised executor the caller runs on: for a task that waits once per output chunk,
    // so that no wait costs a timer of its own.
    asio::awaitable<Received> receive_before(std::chrono::steady_clock::time_point deadline,
                                             Alarm& alarm) const {
        auto state = state_;
        if (!state) co_return Received{};
        if (auto value = take(*state)) co_return Received{std::move(value), false};
        auto late = std::make_shared<std::atomic<bool>>(false);
        alarm.set(deadline, [state, late] {
            *late = true;
            state->receiver_wake.wake();
        });
        struct Clear {
            Alarm& alarm;
            ~Clear() { alarm.clear(); }
        } clear{alarm};
        co_return co_await receive_unless_late(state, late);
    }

    // Completes once a value is queued or the queue has ended; takes nothing, so a wait
    // that loses a race against another loses no value.
    asio::awaitable<void> ready() const {
        auto state = state_;
        if (!state) co_return;
        for (;;) {
            {
                std::lock_guard lock(state->mutex);
                if (!state->values.empty() || state->ended()) co_return;
            }
            co_await state->receiver_wake.wait();
            if (co_await detail::cancelled()) co_return;
        }
    }

    std::optional<T> try_receive() const {
        if (!state_) return std::nullopt;
        return take(*state_);
    }

    // True once nothing more can come (values may still be queued).
    bool senders_gone() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->senders == 0 || state_->closed;
    }

    // Refuses further values and hands back those still queued (dropped when ignored).
    std::deque<T> close() {
        std::deque<T> refused;
        if (!state_) return refused;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_open = false;
            refused.swap(state_->values);
            state_->wake_senders();
        }
        // A receive still waiting on this receiver ends.
        state_->receiver_wake.wake();
        state_.reset();
        return refused;
    }
    explicit operator bool() const { return state_ != nullptr; }

  private:
    // Receives until a value comes, the queue ends or `late` is set.
    static asio::awaitable<Received> receive_unless_late(std::shared_ptr<detail::State<T>> state,
                                                         std::shared_ptr<std::atomic<bool>> late) {
        for (;;) {
            if (auto value = take(*state)) co_return Received{std::move(value), false};
            {
                std::lock_guard lock(state->mutex);
                if (state->ended()) co_return Received{};
            }
            if (*late) co_return Received{std::nullopt, true};
            co_await state->receiver_wake.wait();
            if (co_await detail::cancelled()) co_return Received{};
        }
    }

    static std::optional<T> take(detail::State<T>& state) {
        std::optional<T> out;
        std::lock_guard lock(state.mutex);
        if (state.values.empty() || !state.receiver_open) return std::nullopt;
        out.emplace(std::move(state.values.front()));
        state.values.pop_front();
        state.wake_senders();
        return out;
    }

    std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_queue(asio::any_io_executor executor, std::size_t capacity) {
    auto state = std::make_shared<detail::State<T>>(std::move(executor), capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace kestrovan::support::queue
