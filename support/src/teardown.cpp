#include "kestrovan/support/teardown.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrovan::support::teardown {

namespace {

struct Marks {
    std::mutex mutex;
    std::vector<const asio::execution_context*> contexts;
    // Lets every wake-up outside a teardown skip the lock.
    std::atomic<int> count{0};
    // Channel uses under way, on any context.
    std::atomic<int> uses{0};
};

Marks& marks() {
    static Marks instance;
    return instance;
}

}  // namespace

void begin(const asio::execution_context& context) {
    auto& all = marks();
    {
        std::lock_guard lock(all.mutex);
        all.contexts.push_back(&context);
        all.count.fetch_add(1, std::memory_order_seq_cst);
    }
    // A use that checked before the mark may still be touching the context; one that checks
    // after it sees the mark (both sides are sequentially consistent).
    while (all.uses.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

void end(const asio::execution_context& context) {
    auto& all = marks();
    std::lock_guard lock(all.mutex);
    auto it = std::find(all.contexts.begin(), all.contexts.end(), &context);
    if (it == all.contexts.end()) return;
    all.contexts.erase(it);
    all.count.fetch_sub(1, std::memory_order_release);
}

bool underway(const asio::any_io_executor& executor) {
    auto& all = marks();
    if (all.count.load(std::memory_order_seq_cst) == 0) return false;
    const asio::execution_context* context = &asio::query(executor, asio::execution::context);
    std::lock_guard lock(all.mutex);
    return std::find(all.contexts.begin(), all.contexts.end(), context) != all.contexts.end();
}

Use::Use(const asio::any_io_executor& executor) {
    marks().uses.fetch_add(1, std::memory_order_seq_cst);
    allowed_ = !underway(executor);
}

Use::~Use() {
    marks().uses.fetch_sub(1, std::memory_order_seq_cst);
}

}  // namespace kestrovan::support::teardown
