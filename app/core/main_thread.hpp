// Work that must run on the main thread (the windows live there), awaited from a task of
// the asynchronous runtime.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <type_traits>

#include "kestrovan/platform/application.hpp"
#include "kestrovan/support/oneshot.hpp"

namespace kestrovan {

// Runs `work` on the main thread and waits for its value.
template <class F>
asio::awaitable<std::invoke_result_t<F>> on_main(F work) {
    using T = std::invoke_result_t<F>;
    support::OneShot<T> done(co_await asio::this_coro::executor);
    platform::Application::post([done, work = std::move(work)]() mutable { done.send(work()); });
    auto value = co_await done.receive();
    co_return std::move(*value);
}

}  // namespace kestrovan
