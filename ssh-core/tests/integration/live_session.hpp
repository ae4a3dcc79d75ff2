// One session task run by `kestrovan_ssh::run` against a test server, with a terminal
// view that trusts the host key, records the events and acknowledges output as told.
#pragma once

#include <algorithm>
#include <asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovan/ssh/terminal.hpp"
#include "kestrovan/support/runtime.hpp"
#include "session_harness.hpp"

namespace kestrovan_ssh::testing {

// `manual`: acknowledges at once while `acknowledge(true)` holds (from the start).
enum class Acks { correct, none, wrong, manual };

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Two coroutines run on the runtime: the session itself and `view`, which plays the terminal.
// `view` records each event under `mutex_` and signals `changed_`; the test thread waits on these
// records and sends requests through the registry side of the queues.
class LiveSession {
  public:
    LiveSession(kestrovan::support::Runtime& runtime, ConnectOptions options, Acks acks)
        : runtime_(runtime),
          queues_(std::make_shared<SessionQueues>(make_session_queues(runtime.executor()))),
          acks_(acks) {
        // `view` shares the queues but holds a plain pointer to this object, which is why the
        // destructor waits for it. Only the session half is moved into the session task; the
        // registry half stays here for the test's requests.
        runtime.spawn(view(queues_, this));
        runtime.spawn(run(std::move(options), std::move(queues_->session)));
    }
    // A second shell on an authenticated connection, as a duplicated session runs.
    LiveSession(kestrovan::support::Runtime& runtime, std::shared_ptr<branch::Transport> transport,
                Acks acks, std::string directory = {})
        : runtime_(runtime),
          queues_(std::make_shared<SessionQueues>(make_session_queues(runtime.executor()))),
          acks_(acks) {
        runtime.spawn(view(queues_, this));
        runtime.spawn(run_branch(std::move(directory), std::move(transport),
                                 std::move(queues_->session), 80, 24));
    }
    // Cancelling makes the session end and its event queue close, which lets `view` set
    // `finished_`. The wait is there because `view` writes to the members until then.
    ~LiveSession() {
        queues_->registry.cancel.cancel();
        wait_until([this] { return finished_; });
    }

    // Returns the last value of `done`, so false means the limit passed. `done` runs with `mutex_`
    // held: it must read the fields directly, as a call to `output()` or another locking method
    // would lock the same mutex twice.
    bool wait_until(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, done);
    }
    // Searches all output so far, so text split over two chunks is found. A finished session ends
    // the wait early, and the second search tells that apart from success; the other waits below
    // use the same pattern.
    bool wait_output(const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        return wait_until([&] { return output_.find(text) != std::string::npos || finished_; },
                          limit) &&
               output_.find(text) != std::string::npos;
    }
    bool wait_connected() {
        return wait_until([&] { return connected_ || finished_; }) && connected_;
    }
    // Waits for a phase or event type ("verifying", "connected", ...).
    bool wait_step(const std::string& name) {
        // Looks through the whole history: a step that has already passed returns at once, so this
        // cannot wait for a second occurrence.
        auto seen = [&] { return std::find(types_.begin(), types_.end(), name) != types_.end(); };
        return wait_until([&] { return seen() || finished_; }) && seen();
    }
    bool wait_finished() {
        return wait_until([&] { return finished_; });
    }
    bool ends_within(std::chrono::milliseconds limit) {
        return wait_until([&] { return finished_; }, limit);
    }
    // With Acks::manual: until a chunk waits for its acknowledgement.
    bool wait_unanswered() {
        return wait_until([&] { return unanswered_.has_value() || finished_; }) &&
               unanswered_.has_value();
    }
    bool wait_data() {
        return wait_until([&] { return !chunks_.empty() || finished_; }) && !chunks_.empty();
    }

    // Until some "directory" event carries `path` (none for null).
    bool wait_directory(const std::optional<std::string>& path) {
        // An earlier visit counts too, so a return to a directory already reported is not waited
        // for.
        auto seen = [&] {
            return std::find(directories_.begin(), directories_.end(), path) != directories_.end();
        };
        return wait_until([&] { return seen() || finished_; }) && seen();
    }
    // Whether any "directory" event comes within `limit`.
    bool wait_any_directory(std::chrono::milliseconds limit) {
        // Does not stop when the session finishes: with no such event it lasts the full limit.
        return wait_until([&] { return !directories_.empty(); }, limit);
    }

    void send(Control request) {
        // A fatal assertion in a helper leaves only the helper; the test is marked as failed but
        // goes on.
        ASSERT_EQ(queues_->registry.control.try_send(std::move(request)), queue::SendResult::sent);
    }
    void type(std::string_view text) { send(control::Input{bytes_of(text)}); }
    // Input that may find the session already ended.
    void offer(std::string_view text) {
        (void)queues_->registry.control.try_send(control::Input{bytes_of(text)});
    }
    void cancel() { queues_->registry.cancel.cancel(); }

    // With Acks::manual: stops or starts acknowledging; starting answers the chunk left
    // waiting.
    // Marks the view as stalled (or answering again) for the session's deadline.
    void hold_page(bool held) { queues_->registry.page_held->store(held); }
    // The flag changes under the mutex that `view` holds while it handles a chunk. So a chunk is
    // either answered there or already in `unanswered_` when this looks.
    void acknowledge(bool on) {
        std::lock_guard lock(mutex_);
        acking_ = on;
        if (on && unanswered_) (void)queues_->registry.acks.try_send(*unanswered_);
        if (on) unanswered_.reset();
    }
    // Bytes of output received so far.
    std::size_t received() {
        std::lock_guard lock(mutex_);
        return output_.size();
    }

    // The answer to a duplication request.
    Result<branch::Branch> branch() {
        // The reply end travels inside the request; the coroutine below passes what arrives on to
        // a promise, so that the test thread can block on it with a time limit.
        auto [reply, answers] = queue::make_queue<Result<branch::Branch>>(runtime_.executor(), 1);
        (void)queues_->registry.control.try_send(control::OpenBranch{std::move(reply)});
        std::promise<Result<branch::Branch>> got;
        auto receive = [](queue::Receiver<Result<branch::Branch>>& from,
                          std::promise<Result<branch::Branch>>& out) -> asio::awaitable<void> {
            std::optional<Result<branch::Branch>> answer = co_await from.receive();
            // Empty when the reply end went away without an answer.
            if (answer)
                out.set_value(std::move(*answer));
            else
                out.set_value(kestrovan::support::fail("no answer"));
        };
        runtime_.spawn(receive(answers, got));
        auto future = got.get_future();
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return kestrovan::support::fail("no answer in time");
        return future.get();
    }

    // This and the getters below return copies made under the lock, since `view` may still be
    // adding to the originals.
    std::vector<std::string> json() {
        std::lock_guard lock(mutex_);
        return json_;
    }
    std::vector<std::string> types() {
        std::lock_guard lock(mutex_);
        return types_;
    }
    std::string output() {
        std::lock_guard lock(mutex_);
        return output_;
    }
    // The "closed" event, once it came.
    std::optional<event::Closed> closed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    std::vector<std::optional<std::string>> directories() {
        std::lock_guard lock(mutex_);
        return directories_;
    }
    // Sequence number and size of every "data" event.
    std::vector<std::pair<std::uint64_t, std::size_t>> chunks() {
        std::lock_guard lock(mutex_);
        return chunks_;
    }

  private:
    // Receives until the event queue is closed and drained, then marks the session as finished.
    static asio::awaitable<void> view(std::shared_ptr<SessionQueues> queues, LiveSession* self) {
        for (;;) {
            std::optional<Event> e = co_await queues->registry.events.receive();
            if (!e) break;
            // Taken after the receive and released at the end of each round, so the mutex is not
            // held across a `co_await`, where the coroutine may resume on another thread.
            std::lock_guard lock(self->mutex_);
            // `types_` and `json_` grow together, so the same index in both means the same event.
            self->types_.push_back(step_name(*e));
            self->json_.push_back(to_json(*e).value());
            if (std::holds_alternative<event::Connected>(*e)) self->connected_ = true;
            if (auto* closed = std::get_if<event::Closed>(&*e)) self->closed_ = *closed;
            // Trust fits a host that is not yet known. For a changed key the verifier expects
            // Replace, so this answer ends such a session with an error.
            if (std::holds_alternative<event::HostKey>(*e))
                (void)queues->registry.trust.try_send(TrustDecision::Trust);
            if (auto* directory = std::get_if<event::Directory>(&*e))
                self->directories_.push_back(directory->path);
            if (auto* data = std::get_if<event::Data>(&*e)) {
                self->output_.append(data->data.begin(), data->data.end());
                self->chunks_.emplace_back(data->sequence, data->data.size());
                // `none` matches no branch and leaves the chunk unanswered. With `wrong`, chunk 3
                // is answered as 10.
                if (self->acks_ == Acks::correct || (self->acks_ == Acks::manual && self->acking_))
                    (void)queues->registry.acks.try_send(data->sequence);
                else if (self->acks_ == Acks::manual)
                    self->unanswered_ = data->sequence;
                else if (self->acks_ == Acks::wrong)
                    (void)queues->registry.acks.try_send(data->sequence + 7);
            }
            // Signalled after all fields are updated, so a waiter sees the whole event.
            self->changed_.notify_all();
        }
        std::lock_guard lock(self->mutex_);
        // Set only after the last event is recorded, so the records are final once a wait sees it.
        // The signal follows under the lock because the destructor may be waiting for it and could
        // otherwise destroy `changed_` first.
        self->finished_ = true;
        self->changed_.notify_all();
    }

    // Must outlive this object, as the destructor needs it to run `view` to its end.
    kestrovan::support::Runtime& runtime_;
    std::shared_ptr<SessionQueues> queues_;
    Acks acks_;
    // Guards the records and flags below, which `view` writes and the test thread reads.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> json_;
    std::vector<std::string> types_;
    std::vector<std::pair<std::uint64_t, std::size_t>> chunks_;
    std::vector<std::optional<std::string>> directories_;
    std::string output_;
    std::optional<event::Closed> closed_;
    bool connected_ = false;
    bool finished_ = false;
    // Read only with `Acks::manual`.
    bool acking_ = true;
    // Sequence number of the latest chunk left without an answer; a newer one replaces it.
    std::optional<std::uint64_t> unanswered_;
};

}  // namespace kestrovan_ssh::testing
