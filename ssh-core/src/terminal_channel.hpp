// The terminal channel's operations, each run as a step on the connection's owner.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrovan/ssh/branch.hpp"
#include "kestrovan/ssh/startup.hpp"
#include "kestrovan/support/result.hpp"
#include "kestrovan/support/secret.hpp"

namespace kestrovan_ssh::terminal_channel {

using kestrovan::support::Result;
using kestrovan::support::Status;

// Watches the channel's exit messages and output, and stops the connection reading ahead
// for a session that has a whole chunk it has not taken; called once, right after the
// channel opened. Every operation below but `resize` wants it.
asio::awaitable<void> attach(Connection& connection,
                             const std::shared_ptr<branch::Channel>& channel);

// Request with a reply: true accepted, false refused, or an error text (among them one for
// a request that could not be sent, and one for output that came before the answer).
asio::awaitable<Result<bool>> request_pty(Connection& connection,
                                          const std::shared_ptr<branch::Channel>& channel,
                                          const char* terminal_type, std::uint32_t columns,
                                          std::uint32_t rows);
asio::awaitable<Result<bool>> request_shell(Connection& connection,
                                            const std::shared_ptr<branch::Channel>& channel);
// `not_sent`: the error when the request could not be sent at all.
asio::awaitable<Result<bool>> request_exec(Connection& connection,
                                           const std::shared_ptr<branch::Channel>& channel,
                                           std::string command, const char* not_sent);
// A refusal as the error "The server refused the SSH request.".
Status accepted(Result<bool> answer);

// Writes every byte, waiting while the channel's window is closed.
asio::awaitable<bool> write(Connection& connection, const std::shared_ptr<branch::Channel>& channel,
                            std::vector<std::uint8_t>& bytes);
// As `write`, for bytes that must not stay behind in memory.
asio::awaitable<bool> write_secret(Connection& connection,
                                   const std::shared_ptr<branch::Channel>& channel,
                                   kestrovan::support::SecretBytes& bytes);

// Window change without a reply.
asio::awaitable<bool> resize(Connection& connection,
                             const std::shared_ptr<branch::Channel>& channel, std::uint32_t columns,
                             std::uint32_t rows);

// Completes once the channel has something to take; takes nothing itself.
asio::awaitable<void> ready(Connection& connection,
                            const std::shared_ptr<branch::Channel>& channel);

struct Taken {
    std::vector<std::uint8_t> bytes;
    bool extended = false;  // the bytes came on the error stream
    std::optional<std::uint32_t> exit_status;
    bool exit_seen = false;
    // Nothing more will come: the channel closed (or the connection ended) and is drained.
    bool ended = false;
    bool connection_gone = false;
};
// Takes at most one output chunk (standard output first), with what the exit watch saw.
asio::awaitable<Taken> take(Connection& connection,
                            const std::shared_ptr<branch::Channel>& channel);

// The terminal channel's next output, taken by the connection's owner as soon as it is
// there: one chunk at most, which may wait here while the session passes on the one
// before. Survives a wait that lost a race, so nothing taken is ever dropped.
class NextOutput {
  public:
    // Completes once the next output, an exit message or the channel's end was taken.
    asio::awaitable<void> ready(Connection& connection,
                                const std::shared_ptr<branch::Channel>& channel);
    // Has the owner take the next output when it comes, without waiting for it.
    void prefetch(Connection& connection, const std::shared_ptr<branch::Channel>& channel);
    // What was taken (nothing before `ready` completed).
    Taken take();
    // Whether `ready` would complete at once.
    bool filled() const;

  private:
    struct Slot {
        std::mutex mutex;
        std::optional<Taken> taken;
    };
    Connection::Step fill(const std::shared_ptr<branch::Channel>& channel) const;
    std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
};

// The channel a start-up script runs on, read message by message. Borrows the connection
// and the channel for its life; `attach` must have been called.
class ScriptReader : public startup::ScriptChannel {
  public:
    ScriptReader(Connection& connection, std::shared_ptr<branch::Channel> channel)
        : connection_(connection), channel_(std::move(channel)) {}
    asio::awaitable<Message> receive() override;
    asio::awaitable<bool> send(kestrovan::support::SecretBytes& bytes) override;

  private:
    Connection& connection_;
    std::shared_ptr<branch::Channel> channel_;
    bool ended_ = false;
};

}  // namespace kestrovan_ssh::terminal_channel
