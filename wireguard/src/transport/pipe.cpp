/*
 * Moves bytes between two coroutines through a bounded queue per direction. read and write test
 * the state under the mutex and, when they can't go on, release it and sleep on a signal the other
 * side wakes, then test everything again. Closing either side wakes both signals, so a sleeping
 * reader or writer finds out.
 */
#include "pipe.hpp"

#include <algorithm>

namespace kestrovan_wireguard::transport {

asio::awaitable<std::size_t> PipeDirection::read(std::span<std::uint8_t> out) {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // Buffered bytes come before the closed flags: after a write of 3 bytes and
            // close_writer, a large read gives 3 and the next gives 0.
            if (!bytes_.empty() && !out.empty()) {
                const std::size_t size = std::min(out.size(), bytes_.size());
                std::copy_n(bytes_.begin(), size, out.begin());
                bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(size));
                writable_.wake();
                co_return size;
            }
            if (writer_closed_ || reader_closed_ || out.empty()) co_return 0;
        }
        co_await readable_.wait();
    }
}

asio::awaitable<kestrovan::support::Result<std::size_t>> PipeDirection::write(
    std::span<const std::uint8_t> bytes) {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (reader_closed_ || writer_closed_) co_return kestrovan::support::fail(broken_pipe);
            if (bytes.empty()) co_return std::size_t{0};
            if (bytes_.size() < capacity_) {
                // With 65000 of 65536 bytes used, a write of 1000 takes 536 and the caller sends
                // the rest.
                const std::size_t size = std::min(bytes.size(), capacity_ - bytes_.size());
                bytes_.insert(bytes_.end(), bytes.begin(),
                              bytes.begin() + static_cast<std::ptrdiff_t>(size));
                readable_.wake();
                co_return size;
            }
        }
        co_await writable_.wait();
    }
}

void PipeDirection::close_writer() {
    {
        std::lock_guard lock(mutex_);
        writer_closed_ = true;
    }
    readable_.wake();
    writable_.wake();
}

void PipeDirection::close_reader() {
    {
        std::lock_guard lock(mutex_);
        reader_closed_ = true;
        bytes_.clear();
    }
    writable_.wake();
    readable_.wake();
}

std::pair<PipeEnd, PipeEnd> make_pipe(asio::any_io_executor executor, std::size_t capacity) {
    // Each direction is shared crosswise, by the writer of one end and the reader of the other.
    auto forward = std::make_shared<PipeDirection>(executor, capacity);
    auto backward = std::make_shared<PipeDirection>(executor, capacity);
    return {PipeEnd{ReadHalf(backward), WriteHalf(forward)},
            PipeEnd{ReadHalf(forward), WriteHalf(backward)}};
}

}  // namespace kestrovan_wireguard::transport
