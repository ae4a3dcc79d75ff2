/*
 * Runs each job on its own thread and collects finished threads whenever a new job is started. A
 * thread cannot join itself, so it queues its place in the list for reap() to join later. After
 * join() no further job is accepted.
 */
#include "kestrovan/support/thread_group.hpp"

#include <system_error>

namespace kestrovan::support {

bool ThreadGroup::start(std::function<void()> job) {
    reap();
    std::lock_guard lock(mutex_);
    if (joined_) return false;
    auto self = threads_.emplace(threads_.end());
    try {
        // The thread records itself as finished under the lock held here, so `self` is
        // in place before it can.
        *self = std::thread([this, self, job = std::move(job)] {
            job();
            std::lock_guard done(mutex_);
            // After join() has taken the list, nobody would reap this entry.
            if (!joined_) finished_.push_back(self);
        });
    } catch (const std::system_error&) {
        threads_.erase(self);
        return false;
    }
    return true;
}

void ThreadGroup::reap() {
    Threads done;
    {
        std::lock_guard lock(mutex_);
        for (auto thread : finished_) done.splice(done.end(), threads_, thread);
        finished_.clear();
    }
    for (auto& thread : done) thread.join();
}

void ThreadGroup::join() {
    Threads all;
    {
        std::lock_guard lock(mutex_);
        joined_ = true;
        all.splice(all.end(), threads_);
        finished_.clear();
    }
    // Joined without the lock, since a thread still running needs it to finish.
    for (auto& thread : all) thread.join();
}

std::size_t ThreadGroup::size() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

}  // namespace kestrovan::support
