/*
 * Runs an SSH session and a consumer coroutine on the caller's runtime, so that a benchmark thread
 * can block until something shows up in the output. The coroutine acknowledges data, accepts the
 * host key and records its findings under one mutex; the wait methods sleep on one condition
 * variable and also wake when the session finishes. A marker has to be watched before the input
 * that produces it is typed, because chunks that already passed are not searched again.
 */
#include "bench_session.hpp"

#include <algorithm>

namespace kestrovan_ssh::bench {

struct BenchSession::State {
    SessionHandles registry;
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool connected = false;
    bool finished = false;
    std::string error;
    std::uint64_t received = 0;

    std::string marker;
    std::string carry;  // the last marker.size() - 1 bytes, for a marker split over chunks
    std::uint64_t bytes_after = 0;
    std::optional<Seen> seen;

    std::uint64_t total = 0;  // 0: nothing awaited
    std::optional<Clock::time_point> total_at;

    // Called with the lock held, after `received` counted the chunk.
    bool look_for_marker(const std::vector<std::uint8_t>& data, Clock::time_point now) {
        // One hit per watch: later matches are ignored until watch() clears seen. An empty marker
        // must stop here, as marker.size() - 1 would wrap around below.
        if (marker.empty() || seen) return false;
        std::string window = carry;
        window.append(data.begin(), data.end());
        auto at = window.find(marker);
        if (at == std::string::npos) {
            auto keep = std::min(window.size(), marker.size() - 1);
            carry = window.substr(window.size() - keep);
            return false;
        }
        // With marker "abc" and chunks "xxab" and "cd", the carry is "ab" and the window "abcd":
        // one byte lies behind the marker, so the offset is 6 - 1 = 5.
        std::uint64_t behind = window.size() - (at + marker.size());
        seen = Seen{now, received - behind};
        if (bytes_after > 0) total = seen->offset + bytes_after;
        return true;
    }
    bool check_total(Clock::time_point now) {
        if (total == 0 || total_at || received < total) return false;
        total_at = now;
        return true;
    }
};

namespace {

asio::awaitable<void> view(std::shared_ptr<BenchSession::State> state) {
    for (;;) {
        std::optional<Event> e = co_await state->registry.events.receive();
        if (!e) break;
        if (auto* data = std::get_if<event::Data>(&*e)) {
            (void)state->registry.acks.try_send(data->sequence);
            // Taken before the lock, so waiting for the mutex does not count towards the measured
            // arrival time.
            auto now = Clock::now();
            std::lock_guard lock(state->mutex);
            state->received += data->data.size();
            bool news = state->look_for_marker(data->data, now);
            // Runs after the marker search, which may have just set a total that this same chunk
            // already reaches. The call stands first so that a marker hit cannot short-circuit it
            // away.
            news = state->check_total(now) || news;
            if (news) state->changed.notify_all();
            continue;
        }
        if (auto* question = std::get_if<event::HostKey>(&*e)) {
            (void)question;
            (void)state->registry.trust.try_send(TrustDecision::Trust);
        }
        std::lock_guard lock(state->mutex);
        if (std::holds_alternative<event::Connected>(*e)) state->connected = true;
        if (auto* failed = std::get_if<event::Error>(&*e)) state->error = failed->message;
        state->changed.notify_all();
    }
    std::lock_guard lock(state->mutex);
    state->finished = true;
    state->changed.notify_all();
}

}  // namespace

BenchSession::BenchSession(kestrovan::support::Runtime& runtime, ConnectOptions options,
                           std::string first_marker)
    : state_(std::make_shared<State>()) {
    SessionQueues queues = make_session_queues(runtime.executor());
    state_->registry = std::move(queues.registry);
    // The registry and marker are stored before view() is spawned: it uses the registry without
    // the lock, and the first output must already be searched.
    state_->marker = std::move(first_marker);
    runtime.spawn(view(state_));
    runtime.spawn(run(std::move(options), std::move(queues.session)));
}

// The wait is bounded, so the session may outlive this object; view() holds its own reference to
// the state and can still finish without touching freed memory.
BenchSession::~BenchSession() {
    cancel();
    wait_finished(std::chrono::seconds(10));
}

bool BenchSession::wait_connected(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, limit, [&] { return state_->connected || state_->finished; });
    // A session that connected but has already ended counts as not connected.
    return state_->connected && !state_->finished;
}

bool BenchSession::wait_finished(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->finished; });
}

bool BenchSession::type(std::string_view text) {
    control::Input input{std::vector<std::uint8_t>(text.begin(), text.end())};
    return state_->registry.control.try_send(std::move(input)) == queue::SendResult::sent;
}

void BenchSession::cancel() {
    state_->registry.cancel.cancel();
}

void BenchSession::watch(std::string marker, std::uint64_t bytes_after) {
    std::lock_guard lock(state_->mutex);
    state_->marker = std::move(marker);
    state_->carry.clear();
    state_->seen.reset();
    state_->bytes_after = bytes_after;
    // A plain watch leaves an earlier expect_total() in force. With bytes_after the old total is
    // dropped, and the new one is set once the marker's offset is known.
    if (bytes_after > 0) {
        state_->total = 0;
        state_->total_at.reset();
    }
}

std::optional<BenchSession::Seen> BenchSession::wait_marker(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, limit, [&] { return state_->seen || state_->finished; });
    return state_->seen;
}

void BenchSession::expect_total(std::uint64_t total) {
    std::lock_guard lock(state_->mutex);
    state_->total = total;
    state_->total_at.reset();
    // The total may have been reached already, perhaps with no further chunk to come; the time
    // recorded is then that of this call.
    state_->check_total(Clock::now());
}

std::optional<Clock::time_point> BenchSession::wait_total(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, limit, [&] { return state_->total_at || state_->finished; });
    return state_->total_at;
}

std::uint64_t BenchSession::received() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

std::string BenchSession::error() const {
    std::lock_guard lock(state_->mutex);
    return state_->error;
}

}  // namespace kestrovan_ssh::bench
