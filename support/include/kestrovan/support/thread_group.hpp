// Threads started one per job, each owned and joined by the group: for blocking work that
// must never wait behind other work of its kind. A finished thread is joined at the next
// start; `join` waits for the rest.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrovan::support {

class ThreadGroup {
  public:
    ThreadGroup() = default;
    ~ThreadGroup() { join(); }
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Runs `job` on a new thread of the group; false once the group was joined or when no
    // thread could be made (the job then never runs).
    bool start(std::function<void()> job);
    // Waits for every thread of the group; later starts are refused.
    void join();
    // Threads started and not yet joined.
    std::size_t size() const;

  private:
    using Threads = std::list<std::thread>;
    // Joins the threads that have finished, outside the lock.
    void reap();

    mutable std::mutex mutex_;
    Threads threads_;
    std::vector<Threads::iterator> finished_;
    bool joined_ = false;
};

}  // namespace kestrovan::support
