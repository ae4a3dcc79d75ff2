// Host names looked up by the system resolver on a thread of their own: a lookup never
// waits behind another one, and the task that waits for it can be cancelled at once
// (by a cancellation signal, e.g. from the awaitable operators). A lookup left behind
// finishes alone and its answer is dropped; it holds nothing of the caller's.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <string>
#include <vector>

#include "kestrovan/support/result.hpp"

namespace kestrovan::support {

inline constexpr const char* kLookupCancelled = "The host name lookup was cancelled.";

// The host's addresses in the resolver's order; or the resolver's error text, or
// kLookupCancelled.
asio::awaitable<Result<std::vector<asio::ip::address>>> look_up_host(std::string host);

}  // namespace kestrovan::support
