/*
 * Connects to Unix-domain stream sockets and writes to them, reporting failure as an empty
 * descriptor or false. connect_own adds two checks around connect_unix, the folder before
 * connecting and the peer after, so a caller gets a descriptor only once both hold.
 */
#include "codex/bridge/unix_socket.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "codex/bridge/folder.hpp"

namespace kestrovan::codex {

support::UniqueFd connect_unix(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte must stay for the terminating zero, which the zeroed address supplies. With the 108
    // bytes of Linux, a path of 107 passes and one of 108 is refused rather than cut short.
    if (path.size() >= sizeof address.sun_path) return {};
    std::memcpy(address.sun_path, path.data(), path.size());
    support::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return {};
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    return fd;
}

support::UniqueFd connect_own(const std::string& path) {
    const uid_t me = ::geteuid();
    if (!private_directory(std::filesystem::path(path).parent_path(), me)) return {};
    auto fd = connect_unix(path);
    if (!fd) return {};
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer ||
        peer.uid != me)
        return {};
    return fd;
}

namespace {

timeval timeval_of(std::chrono::milliseconds span) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    // The microsecond field must stay below one million, so 1500 ms becomes 1 s and 500000 µs. A
    // zero span means no timeout.
    auto micro = std::chrono::duration_cast<std::chrono::microseconds>(span - seconds);
    return {static_cast<time_t>(seconds.count()), static_cast<suseconds_t>(micro.count())};
}

}  // namespace

bool set_timeouts(int fd, std::chrono::milliseconds read, std::chrono::milliseconds write) {
    timeval read_timeout = timeval_of(read);
    timeval write_timeout = timeval_of(write);
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read_timeout, sizeof read_timeout) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_timeout, sizeof write_timeout) == 0;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        // An expired write timeout also ends here, possibly after part of the data went out.
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace kestrovan::codex
