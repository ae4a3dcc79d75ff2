// The asynchronous runtime: one io_context run by a few worker threads, a pool for blocking
// work (key derivation, files, the key store) and the threads of host name lookups.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace kestrovan::support {

// The executor beneath a strand (or the executor itself): for work that outlives its
// caller and must not stay serialised on the caller's strand.
inline asio::any_io_executor unstranded(const asio::any_io_executor& executor) {
    if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>())
        return strand->get_inner_executor();
    return executor;
}

class Runtime {
  public:
    explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 4);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor executor() { return io_.get_executor(); }
    asio::io_context& io() { return io_; }

    // Starts a task that nobody awaits. An exception escaping it is swallowed here:
    // tasks report their errors as values.
    template <class Awaitable>
    void spawn(Awaitable task) {
        asio::co_spawn(io_, std::move(task), [](std::exception_ptr) {});
    }

    // Runs `work` on the blocking pool and resumes the caller on its own executor.
    template <class F>
    static asio::awaitable<std::invoke_result_t<F>> blocking(asio::thread_pool& pool, F work);
    template <class F>
    asio::awaitable<std::invoke_result_t<F>> blocking(F work) {
        return blocking(pool_, std::move(work));
    }

    // Stops the workers after the tasks have been told to end; waits for the threads.
    void shutdown();

  private:
    // Declared before the context, so it ends the teardown mark after the context is gone.
    struct TeardownMark {
        const asio::io_context* context;
        ~TeardownMark();
    };
    TeardownMark mark_{&io_};
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    asio::thread_pool pool_;
    std::vector<std::thread> threads_;
    bool stopped_ = false;
};

template <class F>
asio::awaitable<std::invoke_result_t<F>> Runtime::blocking(asio::thread_pool& pool, F work) {
    using R = std::invoke_result_t<F>;
    auto executor = co_await asio::this_coro::executor;
    // The initiations are named: g++ 12 destroys a temporary inside a `co_await` expression
    // twice, and these hold a copy of the executor.
    if constexpr (std::is_void_v<R>) {
        auto initiation = [&pool, &work, executor](auto handler) mutable {
            asio::post(pool, [&work, executor, handler = std::move(handler)]() mutable {
                work();
                asio::post(executor, std::move(handler));
            });
        };
        auto done = asio::async_initiate<decltype(asio::use_awaitable), void()>(
            std::move(initiation), asio::use_awaitable);
        co_await std::move(done);
    } else {
        std::optional<R> out;
        auto initiation = [&pool, &work, &out, executor](auto handler) mutable {
            asio::post(pool, [&work, &out, executor, handler = std::move(handler)]() mutable {
                out.emplace(work());
                asio::post(executor, std::move(handler));
            });
        };
        auto done = asio::async_initiate<decltype(asio::use_awaitable), void()>(
            std::move(initiation), asio::use_awaitable);
        co_await std::move(done);
        co_return std::move(*out);
    }
}

}  // namespace kestrovan::support
