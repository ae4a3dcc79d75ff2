// A small TCP server for the tunnel tests, listening on a socket the test made inside the
// peer's namespace. Each accepted connection is served on its own thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrovan_wireguard::testing_support {

class TcpServer {
  public:
    // Serves one connection (its file descriptor); the server closes it afterwards.
    using Handler = std::function<void(int)>;

    // Must be called with the thread inside the namespace that owns `address`.
    bool listen(const std::string& address, unsigned short port) {
        const bool v6 = address.find(':') != std::string::npos;
        listener_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) return false;
        int yes = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_storage where{};
        socklen_t size = 0;
        if (v6) {
            auto* six = reinterpret_cast<sockaddr_in6*>(&where);
            six->sin6_family = AF_INET6;
            six->sin6_port = htons(port);
            inet_pton(AF_INET6, address.c_str(), &six->sin6_addr);
            size = sizeof *six;
        } else {
            auto* four = reinterpret_cast<sockaddr_in*>(&where);
            four->sin_family = AF_INET;
            four->sin_port = htons(port);
            inet_pton(AF_INET, address.c_str(), &four->sin_addr);
            size = sizeof *four;
        }
        return ::bind(listener_, reinterpret_cast<sockaddr*>(&where), size) == 0 &&
               ::listen(listener_, 8) == 0;
    }

    void serve(Handler handler) {
        acceptor_ = std::thread([this, handler] {
            for (;;) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) return;
                {
                    std::lock_guard lock(mutex_);
                    clients_.push_back(client);
                }
                workers_.emplace_back([client, handler] {
                    handler(client);
                    ::shutdown(client, SHUT_RDWR);
                });
            }
        });
    }

    ~TcpServer() {
        if (listener_ >= 0) {
            ::shutdown(listener_, SHUT_RDWR);
            ::close(listener_);
        }
        if (acceptor_.joinable()) acceptor_.join();
        {
            // A connection whose other side vanished without a reset must not hold us.
            std::lock_guard lock(mutex_);
            for (const int client : clients_) ::shutdown(client, SHUT_RDWR);
        }
        for (auto& worker : workers_) worker.join();
        for (const int client : clients_) ::close(client);
    }

    // Writes everything back until the client ends its side.
    static void echo(int client) {
        char buffer[16384];
        for (;;) {
            const ssize_t size = ::read(client, buffer, sizeof buffer);
            if (size <= 0) return;
            for (ssize_t at = 0; at < size;) {
                const ssize_t written =
                    ::write(client, buffer + at, static_cast<size_t>(size - at));
                if (written <= 0) return;
                at += written;
            }
        }
    }

  private:
    int listener_ = -1;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::vector<int> clients_;
};

}  // namespace kestrovan_wireguard::testing_support
