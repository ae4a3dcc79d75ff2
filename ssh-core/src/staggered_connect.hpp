// Connects to a host's addresses with staggered attempts: the first address that connects
// wins, the others are closed.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <system_error>
#include <variant>
#include <vector>

namespace kestrovan_ssh::network {

// The connected socket, or the error of the last address when all of them fail. The next
// address starts after a head start of 250 ms (scaled in tests), or as soon as every earlier
// one has failed. Runs on the caller's strand; never ends by itself while an address still
// waits for its answer, so the caller bounds it with its limit.
asio::awaitable<std::variant<asio::ip::tcp::socket, std::error_code>> connect_staggered(
    std::vector<asio::ip::tcp::endpoint> endpoints);

}  // namespace kestrovan_ssh::network
