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

StreamReader::StreamReader(support::UniqueFd connection, std::size_t limit, Handler handler)
    : connection_(std::move(connection)), limit_(limit), handler_(std::move(handler)) {
    thread_ = std::thread([this] { run(); });
}

StreamReader::~StreamReader() {
    ::shutdown(connection_.get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
}

void StreamReader::run() {
    // Usually one receive brings a whole message (an acknowledgement is a few dozen bytes),
    // so reading in slices saves a system call per message over reading head and body.
    std::vector<std::uint8_t> pending;
    std::array<std::uint8_t, 16 * 1024> slice;
    for (;;) {
        std::size_t at = 0;
        while (pending.size() - at >= 4) {
            std::size_t length = 0;
            for (int i = 3; i >= 0; --i) length = (length << 8) | pending[at + i];
            if (length > limit_) {
                // Not a page of ours speaking: stop listening to it.
                ::shutdown(connection_.get(), SHUT_RDWR);
                sodium_memzero(pending.data(), pending.size());
                return;
            }
            if (pending.size() - at - 4 < length) break;
            auto begin = pending.begin() + static_cast<std::ptrdiff_t>(at + 4);
            std::vector<std::uint8_t> message(begin, begin + static_cast<std::ptrdiff_t>(length));
            at += 4 + length;
            support::hop_trace::mark("call_read", length);
            handler_(std::move(message));
        }
        // Calls may carry secrets: what was handed on leaves no copy here.
        std::size_t left = pending.size() - at;
        std::memmove(pending.data(), pending.data() + at, left);
        sodium_memzero(pending.data() + left, pending.size() - left);
        pending.resize(left);
        ssize_t n = ::recv(connection_.get(), slice.data(), slice.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.insert(pending.end(), slice.begin(), slice.begin() + n);
        sodium_memzero(slice.data(), static_cast<std::size_t>(n));
    }
    sodium_memzero(pending.data(), pending.size());
}

}  // namespace kestrovan::platform
