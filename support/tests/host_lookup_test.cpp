#include <dlfcn.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "kestrovan/support/host_lookup.hpp"
#include "kestrovan/support/runtime.hpp"
#include "kestrovan/support/thread_group.hpp"

namespace host_lookup_test {

using namespace kestrovan::support;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

// The system resolver held in the middle of a lookup for one name until the test lets it
// go; every other name goes to the real resolver.
constexpr const char* kHeldName = "held.lookup.invalid";

struct HeldResolver {
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    std::atomic<int> returned = 0;
    bool released = false;

    void reset() {
        std::lock_guard lock(mutex);
        entered = returned = 0;
        released = false;
    }
    void wait_entered() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered > 0; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
} held;

std::size_t thread_count() {
    auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<std::size_t>(std::distance(tasks, {}));
}

using Found = Result<std::vector<asio::ip::address>>;

// A lookup as a task of its own; `answer` gets what it found.
asio::awaitable<void> look_up(std::string name, std::promise<Found>& answer) {
    answer.set_value(co_await look_up_host(std::move(name)));
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** res) {
    if (node != nullptr && std::string(node) == kHeldName) {
        std::unique_lock lock(held.mutex);
        ++held.entered;
        held.changed.notify_all();
        held.changed.wait(lock, [] { return held.released; });
        ++held.returned;
        return EAI_NONAME;
    }
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, res);
}

// Shutdown waits for a lookup that the resolver still holds, and no thread outlives it.
TEST(HostLookup, ShutdownJoinsALookupStillUnderWay) {
    held.reset();
    const auto before = thread_count();
    Runtime runtime(1, 1);
    std::promise<Found> answer;
    asio::co_spawn(runtime.executor(), look_up(kHeldName, answer), asio::detached);
    held.wait_entered();

    auto stopped = std::async(std::launch::async, [&] { runtime.shutdown(); });
    EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout)
        << "shutdown left a lookup running";
    held.release();
    stopped.get();
    EXPECT_EQ(held.returned, 1);
    EXPECT_EQ(thread_count(), before);
}

// A lookup cancelled by a limit, as a connection attempt's, answers while the resolver
// still holds it; its thread is joined later.
TEST(HostLookup, CancelledLookupAnswersAtOnce) {
    held.reset();
    Runtime runtime(1, 1);
    std::promise<bool> limit_won;
    auto attempt = [&]() -> asio::awaitable<void> {
        asio::steady_timer limit(co_await asio::this_coro::executor, 50ms);
        auto looking_up = look_up_host(kHeldName);
        auto expiring = limit.async_wait(asio::use_awaitable);
        auto outcome = co_await (std::move(looking_up) || std::move(expiring));
        limit_won.set_value(outcome.index() == 1);
    };
    asio::co_spawn(runtime.executor(), attempt(), asio::detached);

    auto answered = limit_won.get_future();
    ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(answered.get());
    held.wait_entered();
    EXPECT_EQ(held.returned, 0);
    held.release();
    runtime.shutdown();
    EXPECT_EQ(held.returned, 1);
}

TEST(ThreadGroup, FinishedThreadsAreJoinedAndAJoinedGroupRefusesWork) {
    ThreadGroup group;
    std::atomic<int> ran = 0;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(group.start([&] { ++ran; }));
    group.join();
    EXPECT_EQ(ran, 3);
    EXPECT_EQ(group.size(), 0u);
    EXPECT_FALSE(group.start([&] { ++ran; }));
    EXPECT_EQ(ran, 3);
}

}  // namespace host_lookup_test
