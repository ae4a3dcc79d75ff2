#include "stream_reader.hpp"

#include "kestrovan/support/hop_trace.hpp"

#include <sodium.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace kestrovan::platform {

bool read_exactly(int fd, std::uint8_t* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::recv(fd, out + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

MessageSplitter::~MessageSplitter() {
    sodium_memzero(pending_.data(), pending_.size());
}

bool MessageSplitter::split(std::span<const std::uint8_t> data, std::size_t& at,
                            const MessageHandler& handler) {
    at = 0;
    while (data.size() - at >= 4) {
        std::size_t length = 0;
        for (int i = 3; i >= 0; --i) length = (length << 8) | data[at + i];
        if (length > limit_) return false;
        if (data.size() - at - 4 < length) break;
        const std::uint8_t* begin = data.data() + at + 4;
        std::vector<std::uint8_t> message(begin, begin + length);
        at += 4 + length;
        support::hop_trace::mark("call_read", length);
        handler(std::move(message));
    }
    return true;
}

bool MessageSplitter::take(std::span<const std::uint8_t> bytes, const MessageHandler& handler) {
    std::size_t at = 0;
    // Whole messages are handed over straight from the bytes received; only the start
    // of one still coming waits in `pending_`.
    if (pending_.empty()) {
        if (!split(bytes, at, handler)) return false;
        pending_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
        return true;
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    if (!split(pending_, at, handler)) {
        sodium_memzero(pending_.data(), pending_.size());
        pending_.clear();
        return false;
    }
    std::size_t left = pending_.size() - at;
    std::memmove(pending_.data(), pending_.data() + at, left);
    sodium_memzero(pending_.data() + left, pending_.size() - left);
    pending_.resize(left);
    return true;
}

bool read_messages(int fd, std::size_t limit, const MessageHandler& handler) {
    // Usually one receive brings a whole message (an acknowledgement is a few dozen bytes),
    // so reading in slices saves a system call per message over reading head and body.
    MessageSplitter splitter(limit);
    std::array<std::uint8_t, 16 * 1024> slice;
    for (;;) {
        ssize_t n = ::recv(fd, slice.data(), slice.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        const bool within = splitter.take({slice.data(), static_cast<std::size_t>(n)}, handler);
        sodium_memzero(slice.data(), static_cast<std::size_t>(n));
        if (!within) return false;
    }
}

StreamReader::StreamReader(support::UniqueFd connection, std::size_t limit, Handler handler)
    : connection_(std::move(connection)), limit_(limit), handler_(std::move(handler)) {
    thread_ = std::thread([this] { run(); });
}

StreamReader::~StreamReader() {
    ::shutdown(connection_.get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
}

void StreamReader::run() {
    // A message over the limit is not a page of ours speaking: stop listening to it.
    if (!read_messages(connection_.get(), limit_, handler_))
        ::shutdown(connection_.get(), SHUT_RDWR);
}

}  // namespace kestrovan::platform
