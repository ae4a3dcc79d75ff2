/*
 * Resolves host names without blocking the coroutine that asks: getaddrinfo runs on a thread that
 * belongs to the io_context, and a OneShot carries its result back. The task and the thread share
 * a Pending, whose mutex decides whether the answer is sent or dropped because the task has gone.
 * The threads are joined by join_lookups or when the context shuts down.
 */
#include "kestrovan/support/host_lookup.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <asio/this_coro.hpp>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "kestrovan/support/oneshot.hpp"
#include "kestrovan/support/thread_group.hpp"

namespace kestrovan::support {

namespace {

using Addresses = Result<std::vector<asio::ip::address>>;

// Blocks until the system resolver answers, so it runs on a lookup thread and not on the executor.
// A resolver failure comes back as its message text.
Addresses resolve_now(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;  // one entry per address
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status != 0) return fail(std::string(::gai_strerror(status)));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
    std::vector<asio::ip::address> out;
    for (auto* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            asio::ip::address_v4::bytes_type bytes;
            // The bytes are in network order on both sides, so they are copied without swapping.
            std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
            out.emplace_back(asio::ip::address_v4(bytes));
        } else if (entry->ai_family == AF_INET6) {
            const auto* in = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &in->sin6_addr, bytes.size());
            // The scope id names the interface, without which a link-local address cannot be
            // reached.
            out.emplace_back(asio::ip::address_v6(bytes, in->sin6_scope_id));
        }
    }
    // Entries of other families are skipped, so a list without a usable address fails like an
    // unknown name.
    if (out.empty()) return fail(std::string(::gai_strerror(EAI_NONAME)));
    return out;
}

// The lookups' threads of one io_context, owned by it: joined by the runtime's shutdown, or
// when the context ends.
class LookupThreads : public asio::execution_context::service {
  public:
    static asio::execution_context::id id;
    explicit LookupThreads(asio::execution_context& context)
        : asio::execution_context::service(context) {}
    ThreadGroup threads;

  private:
    void shutdown() override { threads.join(); }
};

asio::execution_context::id LookupThreads::id;

// Shared by the waiting task and the lookup's thread. Once the task stops waiting, the
// thread no longer touches the task's executor.
struct Pending {
    std::mutex mutex;
    std::optional<OneShot<Addresses>> answer;
};

}  // namespace

asio::awaitable<Result<std::vector<asio::ip::address>>> look_up_host(std::string host) {
    auto executor = co_await asio::this_coro::executor;
    OneShot<Addresses> answer(executor);
    auto pending = std::make_shared<Pending>();
    pending->answer.emplace(answer);
    // Empties the slot on every way out, also when the coroutine is destroyed while it waits. It
    // takes the lock, so it waits for a send in progress, after which the thread finds nothing to
    // send to.
    struct Abandon {
        std::shared_ptr<Pending> pending;
        ~Abandon() {
            std::lock_guard lock(pending->mutex);
            pending->answer.reset();
        }
    } abandon{pending};
    auto& context = asio::query(executor, asio::execution::context);
    bool started =
        asio::use_service<LookupThreads>(context).threads.start([pending, host = std::move(host)] {
            // Done before locking; otherwise a task that stops waiting would be held up in Abandon
            // until the resolver returned.
            Addresses found = resolve_now(host);
            std::lock_guard lock(pending->mutex);
            if (pending->answer) pending->answer->send(std::move(found));
            pending->answer.reset();
        });
    // Without a thread nobody would ever send, so the wait below must not begin.
    if (!started) co_return fail(std::string("The host name lookup could not start."));
    auto waiting = answer.receive();
    std::optional<Addresses> got = co_await std::move(waiting);
    // No value means the wait ended without an answer, which is told apart from a failed lookup.
    if (!got) co_return fail(kLookupCancelled);
    co_return std::move(*got);
}

void join_lookups(asio::execution_context& context) {
    // Checked first because use_service would create the service just to join no threads.
    if (asio::has_service<LookupThreads>(context))
        asio::use_service<LookupThreads>(context).threads.join();
}

}  // namespace kestrovan::support
