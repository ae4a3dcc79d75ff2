// A name server for tests that holds every query unanswered, as a server that never answers
// does, until told to answer: from then on it answers each held and later query "no such
// name" at once, so that a lookup left waiting on it ends and its thread can be joined.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace kestrovan::support::testing {

class HeldNameServer {
  public:
    // Binds UDP port 53 at the IPv4 `address`, in the network namespace of the calling thread.
    explicit HeldNameServer(const std::string& address)
        : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), stop_(::eventfd(0, EFD_CLOEXEC)) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        if (fd_ < 0 || ::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
            close(fd_);
    }
    ~HeldNameServer() {
        if (answering_.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(stop_, &one, sizeof one);
            answering_.join();
        }
        close(fd_);
        close(stop_);
    }
    HeldNameServer(const HeldNameServer&) = delete;
    HeldNameServer& operator=(const HeldNameServer&) = delete;

    bool bound() const { return fd_ >= 0 && stop_ >= 0; }
    // Readable once a query has come.
    int fd() const { return fd_; }

    // Answers the held queries and every later one until the server goes.
    void answer() {
        if (bound() && !answering_.joinable()) answering_ = std::thread([this] { run(); });
    }

  private:
    void run() const {
        pollfd watched[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
        for (;;) {
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (watched[1].revents != 0) return;
            std::uint8_t message[512];
            sockaddr_storage from{};
            socklen_t from_size = sizeof from;
            const ssize_t got = ::recvfrom(fd_, message, sizeof message, 0,
                                           reinterpret_cast<sockaddr*>(&from), &from_size);
            if (got <= 0) continue;
            if (const std::size_t size = no_such_name(message, static_cast<std::size_t>(got)))
                (void)::sendto(fd_, message, size, 0, reinterpret_cast<sockaddr*>(&from),
                               from_size);
        }
    }

    // Makes the query in `message` its own "no such name" answer: the header and the one
    // question, nothing else. Its size; 0 for a query of another shape.
    static std::size_t no_such_name(std::uint8_t* message, std::size_t size) {
        if (size < 12 || message[4] != 0 || message[5] != 1) return 0;
        std::size_t at = 12;
        while (at < size && message[at] != 0) {
            if ((message[at] & 0xC0) != 0) return 0;
            at += 1u + message[at];
        }
        at += 1 + 4;  // the root label, then type and class
        if (at > size) return 0;
        message[2] =
            static_cast<std::uint8_t>(0x80 | (message[2] & 0x79));  // an answer; opcode, RD
        message[3] = 0x80 | 3;  // recursion available; no such name
        for (std::size_t i = 6; i < 12; ++i) message[i] = 0;
        return at;
    }

    static void close(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    int fd_;
    int stop_;
    std::thread answering_;
};

}  // namespace kestrovan::support::testing
