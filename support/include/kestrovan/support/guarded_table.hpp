// A table behind a mutex that becomes unusable once an operation fails abnormally
// (throws) while holding the lock; later operations get the table's own error, except
// those that salvage it.
#pragma once

#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "kestrovan/support/result.hpp"

namespace kestrovan::support {

template <class T>
class GuardedTable {
  public:
    template <class... Args>
    explicit GuardedTable(std::string unusable_error, Args&&... args)
        : unusable_error_(std::move(unusable_error)), table_(std::forward<Args>(args)...) {}

    // Runs `operation(table)` under the lock. Returns its value, or the table's error
    // when the table is unusable or the operation threw (which makes it unusable).
    template <class F>
    auto with(F&& operation) -> Result<std::invoke_result_t<F, T&>> {
        return run(std::forward<F>(operation), false);
    }

    // The same, also on a table an earlier failure left unusable: for work that withdraws
    // access or expires entries, which must not depend on the table being sound. A throw
    // still answers the table's error.
    template <class F>
    auto salvage(F&& operation) -> Result<std::invoke_result_t<F, T&>> {
        return run(std::forward<F>(operation), true);
    }

    bool usable() const {
        std::lock_guard lock(mutex_);
        return !poisoned_;
    }
    const std::string& unusable_error() const { return unusable_error_; }

  private:
    template <class F>
    auto run(F&& operation, bool even_unusable) -> Result<std::invoke_result_t<F, T&>> {
        using R = std::invoke_result_t<F, T&>;
        std::lock_guard lock(mutex_);
        if (poisoned_ && !even_unusable) return fail(unusable_error_);
        try {
            if constexpr (std::is_void_v<R>) {
                operation(table_);
                return {};
            } else {
                return operation(table_);
            }
        } catch (...) {
            poisoned_ = true;
            return fail(unusable_error_);
        }
    }

    mutable std::mutex mutex_;
    bool poisoned_ = false;
    std::string unusable_error_;
    T table_;
};

}  // namespace kestrovan::support
