#include "kestrovan/platform/outbox.hpp"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "kestrovan/support/hop_trace.hpp"

namespace kestrovan::platform {

namespace {
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
}  // namespace

std::vector<std::uint8_t> encode_frame(FrameKind kind, std::uint32_t channel,
                                       std::span<const std::uint8_t> head,
                                       std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> out;
    out.reserve(9 + head.size() + body.size());
    out.push_back(static_cast<std::uint8_t>(kind));
    put_u32(out, channel);
    put_u32(out, static_cast<std::uint32_t>(head.size() + body.size()));
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Outbox::Outbox() : writer_([this] { writer_loop(); }) {}

Outbox::~Outbox() {
    close();
    if (writer_.joinable()) writer_.join();
}

std::vector<std::function<void()>> Outbox::end_page_locked() {
    queue_.clear();
    deferred_until_.reset();
    process_ended_ = false;
    unresponsive_ = false;
    if (writer_socket_) {
        // Ends a send that is blocked on a page that stopped reading.
        ::shutdown(writer_socket_->get(), SHUT_RDWR);
        writer_socket_.reset();
    }
    auto callbacks = std::move(closed_callbacks_[page_]);
    closed_callbacks_.erase(page_);
    return callbacks;
}

std::uint64_t Outbox::begin_page() {
    std::vector<std::function<void()>> callbacks;
    std::uint64_t page;
    {
        std::lock_guard lock(mutex_);
        callbacks = end_page_locked();
        page = ++page_;
    }
    for (auto& callback : callbacks) callback();
    return page;
}

std::uint64_t Outbox::page() const {
    std::lock_guard lock(mutex_);
    return page_;
}

void Outbox::attach(support::UniqueFd connection) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        if (writer_socket_) ::shutdown(writer_socket_->get(), SHUT_RDWR);
        writer_socket_ = std::make_shared<support::UniqueFd>(std::move(connection));
    }
    wake_.notify_all();
}

void Outbox::send_queued_locked() {
    // One gathered write for what is queued: a reply that waited for the next output chunk
    // reaches the page in the same turn as that chunk.
    constexpr std::size_t kGather = 16;
    while (!queue_.empty()) {
        std::array<iovec, kGather> parts{};
        std::size_t count = std::min(queue_.size(), kGather);
        std::size_t total = 0;
        for (std::size_t i = 0; i < count; ++i) {
            parts[i] = {queue_[i].data(), queue_[i].size()};
            total += queue_[i].size();
        }
        msghdr message{};
        message.msg_iov = parts.data();
        message.msg_iovlen = count;
        ssize_t n;
        do {
            n = ::sendmsg(writer_socket_->get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        support::hop_trace::mark("frames_sent", n > 0 ? static_cast<std::uint64_t>(n) : 0);
        // A full socket or a failure is the writer's: it waits for room or ends the page.
        if (n <= 0) return;
        auto sent = static_cast<std::size_t>(n);
        while (sent > 0 && sent >= queue_.front().size()) {
            sent -= queue_.front().size();
            queue_.pop_front();
        }
        if (sent > 0)
            queue_.front().erase(queue_.front().begin(),
                                 queue_.front().begin() + static_cast<std::ptrdiff_t>(sent));
        if (static_cast<std::size_t>(n) < total) return;
    }
}

void Outbox::enqueue_locked(std::vector<std::uint8_t> frame) {
    queue_.push_back(std::move(frame));
    deferred_until_.reset();
    // An idle stream takes the frames straight from the caller: handing them to the writer
    // thread would cost a thread wake-up on every output chunk's round trip.
    if (!writing_ && writer_socket_) send_queued_locked();
    if (!queue_.empty()) wake_.notify_all();
}

bool Outbox::push(std::uint64_t page, std::vector<std::uint8_t> frame) {
    std::lock_guard lock(mutex_);
    if (closed_ || page != page_) return false;
    enqueue_locked(std::move(frame));
    return true;
}

bool Outbox::push_deferred(std::uint64_t page, std::vector<std::uint8_t> frame) {
    std::lock_guard lock(mutex_);
    if (closed_ || page != page_) return false;
    queue_.push_back(std::move(frame));
    // Behind frames that wait already it waits for nothing.
    if (queue_.size() == 1) deferred_until_ = std::chrono::steady_clock::now() + kDeferral;
    // A writer that waits for an earlier deferral looks again when that one ends, which is
    // sooner: waking it for every answer would cost a thread wake-up per output chunk.
    if (writer_resting_) wake_.notify_all();
    return true;
}

bool Outbox::push_current(std::vector<std::uint8_t> frame) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    enqueue_locked(std::move(frame));
    return true;
}

bool Outbox::page_open(std::uint64_t page) const {
    std::lock_guard lock(mutex_);
    return !closed_ && page == page_;
}

void Outbox::page_process_ended() {
    std::lock_guard lock(mutex_);
    process_ended_ = true;
}

void Outbox::set_page_responsive(bool responsive) {
    std::lock_guard lock(mutex_);
    unresponsive_ = !responsive;
}

bool Outbox::page_answering(std::uint64_t page) const {
    std::lock_guard lock(mutex_);
    return !closed_ && page == page_ && !process_ended_ && !unresponsive_;
}

void Outbox::on_page_closed(std::uint64_t page, std::function<void()> callback) {
    {
        std::lock_guard lock(mutex_);
        if (!closed_ && page == page_) {
            closed_callbacks_[page].push_back(std::move(callback));
            return;
        }
    }
    callback();
}

void Outbox::close() {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        callbacks = end_page_locked();
        closed_ = true;
    }
    wake_.notify_all();
    for (auto& callback : callbacks) callback();
}

void Outbox::writer_loop() {
    std::vector<std::uint8_t> batch;
    for (;;) {
        std::shared_ptr<support::UniqueFd> socket;
        std::uint64_t page;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                if (closed_) return;
                if (!writer_socket_ || queue_.empty()) {
                    writer_resting_ = true;
                    wake_.wait(lock);
                    writer_resting_ = false;
                    continue;
                }
                if (deferred_until_ && std::chrono::steady_clock::now() < *deferred_until_) {
                    wake_.wait_until(lock, *deferred_until_);
                    continue;
                }
                deferred_until_.reset();
                break;
            }
            socket = writer_socket_;
            page = page_;
            // Coalesce what is queued into one write: far fewer wake-ups in the page.
            batch.clear();
            while (!queue_.empty() && batch.size() < (1u << 20)) {
                auto& frame = queue_.front();
                batch.insert(batch.end(), frame.begin(), frame.end());
                queue_.pop_front();
            }
            writing_ = true;
        }
        std::size_t written = 0;
        while (written < batch.size()) {
            auto n =
                ::send(socket->get(), batch.data() + written, batch.size() - written, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        support::hop_trace::mark("writer_sent", written);
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard lock(mutex_);
            writing_ = false;
            // The reader went away: that page is gone unless a new page already replaced it.
            if (written < batch.size() && page == page_ && socket == writer_socket_) {
                callbacks = end_page_locked();
                ++page_;
            }
        }
        for (auto& callback : callbacks) callback();
    }
}

}  // namespace kestrovan::platform
