// A deadline for waits that follow one another, kept by one timer for all of them: each
// wait sets its deadline and clears it when done, and the timer is set again only when it
// fires before the deadline then set. Setting and cancelling a timer for every wait costs
// system calls and the wake-up of another runtime thread for the cancelled wait's handler;
// this costs neither. Made, used and destroyed on one serialised executor (a strand or a
// single thread), which also runs the ring.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

namespace kestrovan::support {

class Alarm {
  public:
    using Clock = std::chrono::steady_clock;

    explicit Alarm(asio::any_io_executor executor)
        : state_(std::make_shared<State>(std::move(executor))) {}
    Alarm(const Alarm&) = delete;
    Alarm& operator=(const Alarm&) = delete;

    // `ring` runs once `deadline` has passed, unless the deadline is cleared or set again
    // first.
    void set(Clock::time_point deadline, std::function<void()> ring) {
        state_->deadline = deadline;
        state_->ring = std::move(ring);
        // A timer already set for this deadline or an earlier one stays as it is.
        if (!state_->armed || state_->timer.expiry() > deadline) arm(state_);
    }

    void clear() { state_->ring = nullptr; }

  private:
    struct State {
        explicit State(asio::any_io_executor executor) : timer(std::move(executor)) {}
        asio::steady_timer timer;
        Clock::time_point deadline;
        std::function<void()> ring;  // empty while no deadline is set
        bool armed = false;
        std::uint64_t generation = 0;  // tells a superseded wait from the current one
    };

    static void arm(const std::shared_ptr<State>& state) {
        auto generation = ++state->generation;
        state->armed = true;
        state->timer.expires_at(state->deadline);
        state->timer.async_wait([weak = std::weak_ptr<State>(state), generation](std::error_code) {
            auto state = weak.lock();
            if (!state || state->generation != generation) return;
            state->armed = false;
            // Nothing set: the timer rests until the next deadline is set.
            if (!state->ring) return;
            if (Clock::now() < state->deadline) return arm(state);
            auto ring = std::move(state->ring);
            state->ring = nullptr;
            ring();
        });
    }

    std::shared_ptr<State> state_;
};

}  // namespace kestrovan::support
