// The terminal channel's operations, each run as a step on the connection's owner.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kestrovan/ssh/branch.hpp"
#include "kestrovan/support/result.hpp"

namespace kestrovan_ssh::terminal_channel {

using kestrovan::support::Result;
using kestrovan::support::Status;

// Watches the channel's exit messages; called once, right after the channel opened.
asio::awaitable<void> attach(Connection& connection,
                             const std::shared_ptr<branch::Channel>& channel);

// Request with a reply: true accepted, false refused, or an error text.
asio::awaitable<Result<bool>> request_pty(Connection& connection,
                                          const std::shared_ptr<branch::Channel>& channel,
                                          std::uint32_t columns, std::uint32_t rows);
asio::awaitable<Result<bool>> request_shell(Connection& connection,
                                            const std::shared_ptr<branch::Channel>& channel);

// Writes every byte, waiting while the channel's window is closed.
asio::awaitable<bool> write(Connection& connection, const std::shared_ptr<branch::Channel>& channel,
                            std::vector<std::uint8_t>& bytes);

// Window change without a reply.
asio::awaitable<bool> resize(Connection& connection,
                             const std::shared_ptr<branch::Channel>& channel, std::uint32_t columns,
                             std::uint32_t rows);

// Completes once the channel has something to take; takes nothing itself.
asio::awaitable<void> ready(Connection& connection,
                            const std::shared_ptr<branch::Channel>& channel);

struct Taken {
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint32_t> exit_status;
    bool exit_seen = false;
    // Nothing more will come: the channel closed (or the connection ended) and is drained.
    bool ended = false;
    bool connection_gone = false;
};
asio::awaitable<Taken> take(Connection& connection,
                            const std::shared_ptr<branch::Channel>& channel);

}  // namespace kestrovan_ssh::terminal_channel
