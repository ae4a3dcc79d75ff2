// Runs the engine's blocking work (files, key decoding) on the blocking pool of the
// runtime that runs the calling task; that pool is joined when the runtime shuts down.
#pragma once

#include <asio/this_coro.hpp>
#include <type_traits>

#include "kestrovan/support/blocking_pool.hpp"
#include "kestrovan/support/runtime.hpp"

namespace kestrovan_ssh {

// Takes the job by reference: callers name it before the `co_await` (see Connection::call).
// A task on a context that no runtime owns (a test's own io_context) runs the job in place.
template <class F>
asio::awaitable<std::invoke_result_t<F>> blocking(F&& work) {
    auto executor = co_await asio::this_coro::executor;
    auto* pool = kestrovan::support::blocking_pool_of(executor);
    if (pool == nullptr) co_return work();
    co_return co_await kestrovan::support::Runtime::blocking(*pool, std::forward<F>(work));
}

}  // namespace kestrovan_ssh
