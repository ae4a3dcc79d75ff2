// The single entry for the page's commands: matches the name, converts arguments
// and runs the body inside the call (synchronous) or as a runtime task (asynchronous).
// Every call of a listed command is answered exactly once.
#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "kestrovan/platform/call.hpp"
#include "kestrovan/support/runtime.hpp"
#include "refusal.hpp"

namespace kestrovan::dispatch {

using Reply = Result<Value>;

// Runs a command body on the runtime's blocking pool; a body that throws answers `failure`.
template <class R = Reply, class F>
asio::awaitable<R> blocking(support::Runtime& runtime, const char* failure, F work) {
    // Named, not a temporary inside the co_await: the compiler mishandles those.
    auto guarded = [failure, work = std::move(work)]() mutable -> R {
        try {
            return work();
        } catch (...) {
            return support::fail(failure);
        }
    };
    co_return co_await runtime.blocking(std::move(guarded));
}

class Dispatcher {
  public:
    using SyncBody = std::function<Reply(platform::Call&)>;
    using AsyncBody = std::function<asio::awaitable<Reply>(platform::Call&)>;
    using DetailedBody = std::function<asio::awaitable<DetailedReply>(platform::Call&)>;

    explicit Dispatcher(support::Runtime& runtime) : runtime_(runtime) {}

    void add_sync(std::string name, SyncBody body);
    void add_async(std::string name, AsyncBody body);
    // A body whose refusals may carry a detail beside the code.
    void add_detailed(std::string name, DetailedBody body);
    bool has(const std::string& name) const { return commands_.contains(name); }
    // The names with a body, in alphabetical order.
    std::vector<std::string> names() const;

    // False only for a name that is not in the table; the call is then left unanswered
    // for the shell to reject.
    bool dispatch(platform::Call& call);

  private:
    struct Entry {
        SyncBody sync;
        AsyncBody async;
        DetailedBody detailed;
    };
    support::Runtime& runtime_;
    std::map<std::string, Entry, std::less<>> commands_;
};

}  // namespace kestrovan::dispatch
