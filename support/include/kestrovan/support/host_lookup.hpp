// Host names looked up by the system resolver on a thread of their own, owned by the task's
// io_context: a lookup never waits behind another one, and the task that waits for it can
// be cancelled at once (by a cancellation signal, e.g. from the awaitable operators). A
// lookup left behind finishes and its answer is dropped; it holds nothing of the caller's.
// The runtime's shutdown waits for it, as the end of a context that no Runtime owns does.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/execution_context.hpp>
#include <asio/ip/address.hpp>
#include <string>
#include <vector>

#include "kestrovan/support/result.hpp"

namespace kestrovan::support {

inline constexpr const char* kLookupCancelled = "The host name lookup was cancelled.";

// The host's addresses in the resolver's order; or the resolver's error text, or
// kLookupCancelled.
asio::awaitable<Result<std::vector<asio::ip::address>>> look_up_host(std::string host);

// Waits for the lookups started on `context`; it starts no more after that.
void join_lookups(asio::execution_context& context);

}  // namespace kestrovan::support
