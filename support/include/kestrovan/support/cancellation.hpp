// A cancellation token shared by a task and everyone who may end it.
// Cancelling wakes every registered waiter once; later registrations fire at once.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace kestrovan::support {

class CancellationToken {
  public:
    CancellationToken();

    void cancel() const;
    bool is_cancelled() const;

    // Runs `callback` once when the token is cancelled (at once if it already is).
    // The returned registration removes the callback when destroyed.
    class Registration {
      public:
        Registration() = default;
        Registration(Registration&&) noexcept;
        Registration& operator=(Registration&&) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();

      private:
        friend class CancellationToken;
        struct State;
        Registration(std::weak_ptr<void> state, std::uint64_t id)
            : state_(std::move(state)), id_(id) {}
        std::weak_ptr<void> state_;
        std::uint64_t id_ = 0;
    };
    [[nodiscard]] Registration on_cancel(std::function<void()> callback) const;

    // Completes when the token is cancelled. Combine with another wait through
    // the awaitable operators to make that wait cancellable.
    asio::awaitable<void> wait() const;

    // A token that is cancelled whenever this one is, and may also be cancelled alone.
    CancellationToken child() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kestrovan::support
