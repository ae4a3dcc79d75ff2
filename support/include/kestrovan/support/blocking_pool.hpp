// Where a library finds the blocking pool of the runtime that runs its task.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>

namespace kestrovan::support {

// The blocking pool of the Runtime whose io_context runs `executor` (directly or under a
// strand); that pool is joined when the runtime shuts down. Nothing for a context that
// no Runtime owns.
asio::thread_pool* blocking_pool_of(const asio::any_io_executor& executor);

}  // namespace kestrovan::support
