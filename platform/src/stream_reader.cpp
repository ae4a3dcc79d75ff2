#include "stream_reader.hpp"

#include <sys/socket.h>

#include <cerrno>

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
    for (;;) {
        std::uint8_t head[4];
        if (!read_exactly(connection_.get(), head, sizeof head)) return;
        std::size_t length = 0;
        for (int i = 3; i >= 0; --i) length = (length << 8) | head[i];
        if (length > limit_) {
            // Not a page of ours speaking: stop listening to it.
            ::shutdown(connection_.get(), SHUT_RDWR);
            return;
        }
        std::vector<std::uint8_t> message(length);
        if (length > 0 && !read_exactly(connection_.get(), message.data(), length)) return;
        handler_(std::move(message));
    }
}

}  // namespace kestrovan::platform
