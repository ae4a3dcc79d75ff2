// The pool that runs the engine's blocking work (files, key decoding, RSA set-up).
#pragma once

#include <asio/thread_pool.hpp>

#include "kestrovan/support/runtime.hpp"

namespace kestrovan_ssh {

// The application may hand over its runtime's blocking pool; otherwise the engine
// keeps a small pool of its own. Set it before the first session starts.
void use_blocking_pool(asio::thread_pool& pool);
asio::thread_pool& blocking_pool();

// Takes the job by reference: callers name it before the `co_await` (see Connection::call).
template <class F>
asio::awaitable<std::invoke_result_t<F>> blocking(F&& work) {
    return kestrovan::support::Runtime::blocking(blocking_pool(), std::forward<F>(work));
}

}  // namespace kestrovan_ssh
