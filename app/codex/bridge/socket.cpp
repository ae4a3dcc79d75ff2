#include "codex/bridge/socket.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "codex/bridge/line_reader.hpp"
#include "codex/bridge/protocol.hpp"
#include "codex/bridge/unix_socket.hpp"

namespace kestrovan::codex {

support::Result<std::unique_ptr<BridgeSocket>> BridgeSocket::open(const std::string& path) {
    if (connect_unix(path)) return support::fail("codex-bridge-busy");
    auto error = support::fail("codex-bridge-error");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return error;
    std::memcpy(address.sun_path, path.data(), path.size());
    ::unlink(path.c_str());
    support::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return error;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), SOMAXCONN) != 0 || ::chmod(path.c_str(), 0600) != 0)
        return error;
    return std::unique_ptr<BridgeSocket>(new BridgeSocket(std::move(fd)));
}

void BridgeSocket::start(Responder responder) {
    shared_ = std::make_shared<Shared>();
    shared_->responder = std::move(responder);
    accept_ = std::thread([fd = fd_.get(), shared = shared_] {
        for (;;) {
            int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                    continue;
                return;  // the listening socket was shut down
            }
            if (shared->open.fetch_add(1) >= kConnectionLimit) {
                shared->open.fetch_sub(1);
                ::close(connection);
                continue;
            }
            try {
                std::thread([connection, shared] {
                    serve(connection, shared->responder);
                    shared->open.fetch_sub(1);
                }).detach();
            } catch (...) {
                shared->open.fetch_sub(1);
                ::close(connection);
            }
        }
    });
}

BridgeSocket::~BridgeSocket() {
    if (accept_.joinable()) {
        ::shutdown(fd_.get(), SHUT_RDWR);
        accept_.join();
    }
}

void serve(int connection, const BridgeSocket::Responder& responder) {
    support::UniqueFd fd(connection);
    set_timeouts(fd.get(), 5, 5);
    LineReader reader(fd.get(), kLineLimit);
    auto line = reader.next();
    if (!line) return;
    if (auto reply = responder(*line)) write_all(fd.get(), *reply);
}

}  // namespace kestrovan::codex
