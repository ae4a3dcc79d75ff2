#include "kestrovan/support/runtime.hpp"

#include <algorithm>

#include "kestrovan/support/teardown.hpp"

namespace kestrovan::support {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : guard_(asio::make_work_guard(io_)), pool_(std::max(1u, blocking_threads)) {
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
    if (stopped_) return;
    stopped_ = true;
    guard_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
    pool_.join();
}

}  // namespace kestrovan::support
