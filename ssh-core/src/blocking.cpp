/*
 * Picks the thread pool for blocking work: a caller's pool, which must outlive its use, or two own
 * threads.
 */
#include "kestrovan/ssh/blocking.hpp"

#include <atomic>

namespace kestrovan_ssh {

namespace {
std::atomic<asio::thread_pool*> chosen{nullptr};
}

void use_blocking_pool(asio::thread_pool& pool) {
    chosen = &pool;
}

asio::thread_pool& blocking_pool() {
    if (auto* pool = chosen.load()) return *pool;
    static asio::thread_pool own(2);
    return own;
}

}  // namespace kestrovan_ssh
