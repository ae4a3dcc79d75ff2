/*
 * Owns an io_context with its worker threads and a separate thread pool for blocking work, and
 * lets code that holds only an executor find that pool through a service registered in the
 * context. Shutdown stops the loop, then joins the workers, the pool and the pending lookups, in
 * that order. Only after that does the destructor mark the context as being torn down.
 */
#include "kestrovan/support/runtime.hpp"

#include <algorithm>

#include "kestrovan/support/blocking_pool.hpp"
#include "kestrovan/support/host_lookup.hpp"
#include "kestrovan/support/teardown.hpp"

namespace kestrovan::support {

namespace {

// Names the runtime's blocking pool inside its io_context.
class PoolService : public asio::execution_context::service {
  public:
    static asio::execution_context::id id;
    explicit PoolService(asio::execution_context& context, asio::thread_pool* pool = nullptr)
        : asio::execution_context::service(context), pool_(pool) {}
    asio::thread_pool* pool() const { return pool_; }

  private:
    void shutdown() override {}
    asio::thread_pool* pool_;
};

asio::execution_context::id PoolService::id;

}  // namespace

asio::thread_pool* blocking_pool_of(const asio::any_io_executor& executor) {
    auto& context = asio::query(unstranded(executor), asio::execution::context);
    // use_service would add a service with a null pool to a context that has none, so the check
    // keeps this lookup from changing the context.
    if (!asio::has_service<PoolService>(context)) return nullptr;
    return asio::use_service<PoolService>(context).pool();
}

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : guard_(asio::make_work_guard(io_)), pool_(std::max(1u, blocking_threads)) {
    asio::make_service<PoolService>(io_, &pool_);
    // With 16 hardware threads this gives 4 workers; a count reported as 0, meaning unknown, gives
    // 2.
    if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
    shutdown();
    // Destroying the context destroys the tasks still suspended in it.
    teardown::begin(io_);
}

Runtime::TeardownMark::~TeardownMark() {
    teardown::end(*context);
}

void Runtime::shutdown() {
    // The destructor calls this again after an explicit shutdown, and a thread cannot be joined
    // twice.
    if (stopped_) return;
    stopped_ = true;
    guard_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
    pool_.join();
    // A lookup whose task was cancelled keeps its thread until the system resolver answers.
    join_lookups(io_);
}

}  // namespace kestrovan::support
