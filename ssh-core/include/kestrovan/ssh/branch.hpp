// One authenticated SSH connection shared by every channel opened on it: the connection
// closes when the last session, channel lease or duplication answer lets go of it.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrovan/ssh/channels.hpp"
#include "kestrovan/ssh/connection.hpp"
#include "kestrovan/ssh/transport.hpp"
#include "kestrovan/support/wake_signal.hpp"

namespace kestrovan_ssh::branch {

class Transport {
  public:
    Transport(std::shared_ptr<Connection> handle, transport::SocketGuard guard)
        : guard_(std::move(guard)), handle_(std::move(handle)) {}

    const std::shared_ptr<Connection>& handle() const { return handle_; }

    // Whether the server runs a Unix shell, once some session has found out.
    std::optional<bool> unix_support() const {
        std::lock_guard lock(unix_mutex_);
        return unix_support_;
    }
    void set_unix_support(bool value) {
        std::lock_guard lock(unix_mutex_);
        if (!unix_support_) unix_support_ = value;
    }
    // The stored answer, else the first caller works it out with `check` while later
    // callers wait for it. A caller that stops before answering hands the work on to one
    // of those waiting.
    using UnixCheck = std::function<asio::awaitable<bool>()>;
    asio::awaitable<bool> unix_support(UnixCheck check);

  private:
    struct UnixRelease;
    // Released in reverse order: the library's connection first, the socket last.
    transport::SocketGuard guard_;
    mutable std::mutex unix_mutex_;
    std::optional<bool> unix_support_;
    bool unix_checking_ = false;
    std::vector<std::shared_ptr<kestrovan::support::WakeSignal>> unix_waiters_;
    std::shared_ptr<Connection> handle_;
};

// An open session channel of the library. Touched only on the connection's owner, and it
// never holds the connection itself (steps must not keep the owner alive).
struct Channel {
    ssh_channel channel = nullptr;
    // State the library's channel callbacks write to, and the callbacks themselves. They
    // are taken off before the channel is freed: the library may keep a freed channel
    // until the server closes it, and would still call them.
    std::shared_ptr<void> attached;
    ssh_channel_callbacks callbacks = nullptr;
    // The server confirmed the channel. Only then has it a number on the server's side: a
    // close for any other goes to whichever channel the server numbered 0.
    bool confirmed = false;
};

// One open channel held by the session that uses it. Dropping it closes the channel in
// a detached task (at most 1 second) and then lets go of the connection.
class Lease {
  public:
    Lease(asio::any_io_executor executor, std::shared_ptr<Channel> writer,
          std::shared_ptr<Transport> transport);
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) noexcept = default;
    ~Lease();

    // Closes the channel now (within 1 second), so that what is opened after it reaches the
    // server behind its close; the drop then only frees it.
    asio::awaitable<void> close();

    const std::shared_ptr<Channel>& writer() const { return writer_; }
    const std::shared_ptr<Transport>& transport() const { return transport_; }

  private:
    asio::any_io_executor executor_;
    std::shared_ptr<Channel> writer_;
    std::shared_ptr<Transport> transport_;
};

struct Opened {
    std::shared_ptr<Channel> reader;
    Lease lease;
};

// The failure of `open` when the server itself refused the channel (a limit of sessions
// per connection, typically), as opposed to a connection that failed under it.
inline constexpr const char* kNoMoreSessions =
    "The server allows no more sessions on this connection.";

// Opens a session channel within 10 seconds.
asio::awaitable<Result<Opened>> open(std::shared_ptr<Transport> transport);

// A running session's answer to a duplication request: the connection and, when the
// shell's process id is known, its working directory (empty when it cannot be found
// within 3 seconds). "ssh-transport-lost" once the connection has ended.
asio::awaitable<Result<Branch>> prepare(std::shared_ptr<Transport> transport,
                                        std::optional<std::uint32_t> shell_pid);

// The directory of an idle shell in the foreground, or "directory-unavailable".
asio::awaitable<Result<std::string>> current_directory(std::shared_ptr<Transport> transport,
                                                       std::uint32_t shell_pid);

}  // namespace kestrovan_ssh::branch
