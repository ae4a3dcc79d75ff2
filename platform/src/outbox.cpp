#include "kestrovan/platform/outbox.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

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

void Outbox::enqueue_locked(std::vector<std::uint8_t> frame) {
    if (queue_.empty() && !writing_ && writer_socket_) {
        // An idle stream takes the frame straight from the caller: handing it to the writer
        // thread would cost a thread wake-up on every output chunk's round trip.
        ssize_t n;
        do {
            n = ::send(writer_socket_->get(), frame.data(), frame.size(),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(frame.size())) return;
        // The rest (or a failure) is the writer's: it waits for room or ends the page.
        if (n > 0) frame.erase(frame.begin(), frame.begin() + n);
    }
    queue_.push_back(std::move(frame));
    wake_.notify_all();
}

bool Outbox::push(std::uint64_t page, std::vector<std::uint8_t> frame) {
    std::lock_guard lock(mutex_);
    if (closed_ || page != page_) return false;
    enqueue_locked(std::move(frame));
    return true;
}

void Outbox::push_current(std::vector<std::uint8_t> frame) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    enqueue_locked(std::move(frame));
}

bool Outbox::page_open(std::uint64_t page) const {
    std::lock_guard lock(mutex_);
    return !closed_ && page == page_;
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
            wake_.wait(lock, [&] { return closed_ || (writer_socket_ && !queue_.empty()); });
            if (closed_) return;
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
