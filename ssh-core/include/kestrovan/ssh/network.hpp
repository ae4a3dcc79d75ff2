// Direct TCP connections, with the wait for local-network access and the error codes.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <system_error>

#include "kestrovan/ssh/channels.hpp"
#include "kestrovan/ssh/transport.hpp"

namespace kestrovan_ssh::network {

using transport::Stream;

enum class ErrorKind {
    permission_denied,
    connection_refused,
    unreachable,
    timed_out,
    invalid_input,
    other
};

// What went wrong with one connection attempt.
struct AttemptError {
    ErrorKind kind = ErrorKind::other;
    std::string description;  // for the "diagnostic" event
};

ErrorKind kind_of(const std::error_code& error);
AttemptError attempt_error(const std::error_code& error);

// "ssh-network-permission", "ssh-network-refused", "ssh-network-unreachable",
// "ssh-network-timeout" or "ssh-network-unavailable".
std::string connection_error(const AttemptError& error);
bool may_need_permission(const AttemptError& error);

// The direct path: attempts, grace period, wait for the user's retry.
asio::awaitable<Result<Stream>> connect(const std::string& host, std::uint16_t port,
                                        bool reconnecting, SessionChannels& channels);

}  // namespace kestrovan_ssh::network
