/*
 * Accepts page streams on one thread and hands on those that prove themselves. `start` binds the
 * socket, and the constructor draws the token and starts the loop. Each connection then passes
 * `admit` before the next is accepted, so a slow peer or callback delays the others.
 */
#include "stream_listener.hpp"

#include <sodium.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "stream_reader.hpp"

namespace kestrovan::platform {

namespace {

constexpr int kSendBuffer = 4 << 20;

// Two hex digits per byte (0xa7 gives "a7"): 17 + 32 = 49 characters, well within `sun_path`.
std::string random_name() {
    std::array<std::uint8_t, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::string name = "kestrovan-stream-";
    static constexpr char kHex[] = "0123456789abcdef";
    for (auto byte : bytes) {
        name.push_back(kHex[byte >> 4]);
        name.push_back(kHex[byte & 15]);
    }
    return name;
}

}  // namespace

support::Result<std::unique_ptr<StreamListener>> StreamListener::start(Accepted accepted) {
    // Must precede any random bytes. It returns 1 when already initialised, so only a negative
    // value is a failure.
    if (sodium_init() < 0) return support::fail("the random source is unavailable");
    support::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return support::fail("cannot make the page stream socket");
    std::string name = random_name();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zero byte left in front makes the name abstract: no file appears.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // The exact length matters, as trailing zeros would count as part of an abstract name.
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(socket.get(), 16) != 0)
        return support::fail("cannot listen for page streams");
    return std::unique_ptr<StreamListener>(
        new StreamListener(std::move(socket), std::move(name), std::move(accepted)));
}

StreamListener::StreamListener(support::UniqueFd socket, std::string address, Accepted accepted)
    : socket_(std::move(socket)), address_(std::move(address)), accepted_(std::move(accepted)) {
    // The token must be complete before the thread starts, because `admit` compares against it.
    randombytes_buf(token_.data(), token_.size());
    thread_ = std::thread([this] { accept_loop(); });
}

StreamListener::~StreamListener() {
    // Ends a blocked accept.
    ::shutdown(socket_.get(), SHUT_RDWR);
    // Joined before the token is wiped, since the thread may still be reading it.
    if (thread_.joinable()) thread_.join();
    sodium_memzero(token_.data(), token_.size());
}

void StreamListener::accept_loop() {
    for (;;) {
        int fd = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // These errors concern one attempt only; others, including the one after shutdown, end
            // the loop.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        admit(support::UniqueFd(fd));
    }
}

void StreamListener::admit(support::UniqueFd connection) const {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.uid != ::geteuid())
        return;
    // A peer that never says hello must not hold up the next one for long.
    timeval limit{2, 0};
    ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::array<std::uint8_t, stream_hello::kSize> bytes{};
    if (!read_exactly(connection.get(), bytes.data(), bytes.size())) return;
    auto hello = stream_hello::decode(bytes);
    // Compares in constant time, so timing does not tell how many bytes matched.
    if (!hello || sodium_memcmp(hello->token.data(), token_.data(), token_.size()) != 0) return;
    // Zero removes the limit again: an admitted page may stay silent for long.
    timeval none{0, 0};
    ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
    accepted_(hello->page_id, std::move(connection));
}

}  // namespace kestrovan::platform
