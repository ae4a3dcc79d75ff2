/*
 * A cancellation flag shared by all copies of a token through one State, with callbacks that run
 * once when it is set. A Registration removes its callback when destroyed and holds the state only
 * weakly. Waiting and child tokens are both built on on_cancel.
 */
#include "kestrovan/support/cancellation.hpp"

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <vector>

namespace kestrovan::support {

struct CancellationToken::State {
    std::mutex mutex;
    std::atomic<bool> cancelled{false};
    // Starts at 1 because id 0 marks a Registration that holds nothing.
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, std::function<void()>> callbacks;
    std::vector<Registration> links;  // keeps a child's link to its parent alive
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
    std::map<std::uint64_t, std::function<void()>> callbacks;
    {
        std::lock_guard lock(state_->mutex);
        // The flag changes under the same lock on_cancel takes, so a callback is either in the map
        // swapped out here or sees the flag and runs at once. Later calls return here.
        if (state_->cancelled.exchange(true)) return;
        callbacks.swap(state_->callbacks);
    }
    // Runs on the cancelling thread without the lock, so callbacks may use this token. Dropping a
    // Registration from now on no longer stops its callback.
    for (auto& [id, callback] : callbacks) callback();
}

bool CancellationToken::is_cancelled() const {
    return state_->cancelled.load();
}

CancellationToken::Registration CancellationToken::on_cancel(std::function<void()> callback) const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled) {
            auto id = state_->next_id++;
            state_->callbacks.emplace(id, std::move(callback));
            return Registration(std::static_pointer_cast<void>(state_), id);
        }
    }
    callback();
    return {};
}

CancellationToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
    other.id_ = 0;
}

CancellationToken::Registration& CancellationToken::Registration::operator=(
    Registration&& other) noexcept {
    if (this != &other) {
        // Takes over the old registration, whose callback is removed when this block ends.
        Registration dropped(std::move(*this));
        state_ = std::move(other.state_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

CancellationToken::Registration::~Registration() {
    if (id_ == 0) return;
    if (auto locked = state_.lock()) {
        auto* state = static_cast<CancellationToken::State*>(locked.get());
        std::lock_guard lock(state->mutex);
        state->callbacks.erase(id_);
    }
}

asio::awaitable<void> CancellationToken::wait() const {
    auto executor = co_await asio::this_coro::executor;
    auto timer =
        std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    // The timer never expires by itself. Its cancel is posted to the waiter's executor, not called
    // from the cancelling thread, and the shared pointer keeps the timer alive for a post that
    // runs late.
    auto registration =
        on_cancel([timer, executor] { asio::post(executor, [timer] { timer->cancel(); }); });
    while (!is_cancelled()) {
        std::error_code ignored;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

CancellationToken CancellationToken::child() const {
    CancellationToken child;
    // Must come before the child's lock is taken: if the parent is already cancelled, the callback
    // runs right here and cancel locks the same mutex. Cancellation goes from parent to child, not
    // back.
    auto link = on_cancel([child] { child.cancel(); });
    std::lock_guard lock(child.state_->mutex);
    child.state_->links.push_back(std::move(link));
    return child;
}

}  // namespace kestrovan::support
