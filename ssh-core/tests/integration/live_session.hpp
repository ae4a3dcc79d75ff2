// One session task run by `kestrovan_ssh::run` against a test server, with a terminal
// view that records the events and acknowledges output as told.
#pragma once

#include <algorithm>
#include <asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovan/ssh/terminal.hpp"
#include "kestrovan/support/runtime.hpp"
#include "session_harness.hpp"

namespace kestrovan_ssh::testing {

enum class Acks { correct, none, wrong };

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

class LiveSession {
  public:
    LiveSession(kestrovan::support::Runtime& runtime, ConnectOptions options, Acks acks)
        : queues_(std::make_shared<SessionQueues>(make_session_queues(runtime.executor()))),
          acks_(acks) {
        runtime.spawn(view(queues_, this));
        runtime.spawn(run(std::move(options), std::move(queues_->session)));
    }
    ~LiveSession() {
        queues_->registry.cancel.cancel();
        wait_until([this] { return finished_; }, std::chrono::seconds(10));
    }

    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, done);
    }
    bool wait_output(const std::string& text) {
        return wait_until([&] { return output_.find(text) != std::string::npos || finished_; },
                          std::chrono::seconds(10)) &&
               output_.find(text) != std::string::npos;
    }
    bool wait_connected() {
        return wait_until([&] { return connected_ || finished_; }, std::chrono::seconds(10)) &&
               connected_;
    }
    // Waits for a phase or event type ("verifying", "connected", ...).
    bool wait_step(const std::string& name) {
        auto seen = [&] { return std::find(types_.begin(), types_.end(), name) != types_.end(); };
        return wait_until([&] { return seen() || finished_; }, std::chrono::seconds(10)) && seen();
    }
    bool wait_finished() {
        return wait_until([&] { return finished_; }, std::chrono::seconds(10));
    }
    bool wait_data() {
        return wait_until([&] { return !chunks_.empty() || finished_; },
                          std::chrono::seconds(10)) &&
               !chunks_.empty();
    }

    void send(Control request) {
        ASSERT_FALSE(queues_->registry.control.try_send(std::move(request)));
    }
    void type(std::string_view text) { send(control::Input{bytes_of(text)}); }
    // Input that may find the session already ended.
    void offer(std::string_view text) {
        (void)queues_->registry.control.try_send(control::Input{bytes_of(text)});
    }
    void cancel() { queues_->registry.cancel.cancel(); }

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
    // Sequence number and size of every "data" event.
    std::vector<std::pair<std::uint64_t, std::size_t>> chunks() {
        std::lock_guard lock(mutex_);
        return chunks_;
    }

  private:
    static asio::awaitable<void> view(std::shared_ptr<SessionQueues> queues, LiveSession* self) {
        for (;;) {
            std::optional<Event> e = co_await queues->registry.events.receive();
            if (!e) break;
            std::lock_guard lock(self->mutex_);
            self->types_.push_back(step_name(*e));
            self->json_.push_back(to_json(*e).value());
            if (std::holds_alternative<event::Connected>(*e)) self->connected_ = true;
            if (std::holds_alternative<event::HostKey>(*e))
                (void)queues->registry.trust.try_send(TrustDecision::Trust);
            if (auto* data = std::get_if<event::Data>(&*e)) {
                self->output_.append(data->data.begin(), data->data.end());
                self->chunks_.emplace_back(data->sequence, data->data.size());
                if (self->acks_ == Acks::correct)
                    (void)queues->registry.acks.try_send(data->sequence);
                else if (self->acks_ == Acks::wrong)
                    (void)queues->registry.acks.try_send(data->sequence + 7);
            }
            self->changed_.notify_all();
        }
        std::lock_guard lock(self->mutex_);
        self->finished_ = true;
        self->changed_.notify_all();
    }

    std::shared_ptr<SessionQueues> queues_;
    Acks acks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> json_;
    std::vector<std::string> types_;
    std::vector<std::pair<std::uint64_t, std::size_t>> chunks_;
    std::string output_;
    bool connected_ = false;
    bool finished_ = false;
};

}  // namespace kestrovan_ssh::testing
