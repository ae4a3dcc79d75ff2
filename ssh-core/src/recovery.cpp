/*
 * Paces reconnection attempts so that at most one at a time runs against an endpoint. A
 * process-wide table maps each endpoint to a shared slot, which pairs an asynchronous lock with
 * the retry state it protects. Acquiring finds or creates the slot, waits for its lock, sleeps
 * until the next allowed time and hands both lock and slot to a permit. The permit settles the
 * attempt once, as a success when told of the connection or as a failure when dropped before that,
 * and sets the next allowed time before it lets the lock go.
 */
#include "kestrovan/ssh/recovery.hpp"

#include <array>
#include <asio/ip/address.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "kestrovan/support/delays.hpp"
#include "kestrovan/support/guarded_table.hpp"
#include "kestrovan/support/uuid.hpp"

namespace kestrovan_ssh::recovery {

using kestrovan::support::fail;
using Clock = std::chrono::steady_clock;

// Owned jointly by its table entry, the callers waiting for the lock and the permit that holds it,
// so a waiter's slot outlives its entry.
struct Slot {
    explicit Slot(asio::any_io_executor executor) : lock(std::move(executor)) {}
    kestrovan::support::AsyncMutex lock;
    RetryState state;  // touched only by the holder of `lock`
};

namespace {

// Endpoints that compare equal must hash equal, so hash no field here that the comparison ignores.
// A missing profile adds a fixed 7.
struct EndpointHash {
    std::size_t operator()(const Endpoint& e) const {
        std::size_t h = std::hash<std::string>{}(e.host);
        h = h * 31 + (e.profile ? std::hash<std::string>{}(*e.profile) : 7);
        return h * 31 + e.port;
    }
};

struct Entry {
    std::shared_ptr<Slot> slot;
    Clock::time_point last_used;
};

using Table = std::unordered_map<Endpoint, Entry, EndpointHash>;

kestrovan::support::GuardedTable<Table>& limiter() {
    // Never destroyed: its slots hold executors of runtimes that are gone by the time
    // static objects are destroyed at exit.
    static auto* table =
        std::make_unique<kestrovan::support::GuardedTable<Table>>("Recovery state is unavailable.")
            .release();
    return *table;
}

// 0 to 250 ms: a fresh UUID's 128 bits, big-endian, modulo 251.
std::chrono::milliseconds jitter() {
    std::string uuid = kestrovan::support::new_uuid_v4();
    unsigned remainder = 0;
    for (char c : uuid) {
        if (c == '-') continue;
        unsigned digit = static_cast<unsigned>(
            std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10);
        // Reducing at every digit gives the same remainder as dividing the whole 128-bit number,
        // without needing a type that wide: the value before reduction is at most 250 * 16 + 15 =
        // 4015. The digits "ff" give 15, then 255 % 251 = 4.
        remainder = (remainder * 16 + digit) % 251;
    }
    return std::chrono::milliseconds(remainder);
}

}  // namespace

// Different spellings of one address must share a slot, so an address is written back in its
// standard text: "0:0:0:0:0:0:0:1" becomes "::1". A name only loses its trailing dots; its case is
// kept, and connect_authenticated passes a host already put in lower case.
Endpoint make_endpoint(const std::string& host, std::uint16_t port,
                       std::optional<std::string> profile) {
    std::error_code error;
    auto address = asio::ip::make_address(host, error);
    std::string normal;
    if (!error) {
        normal = address.to_string();
    } else {
        normal = host;
        while (!normal.empty() && normal.back() == '.') normal.pop_back();
    }
    return Endpoint{normal, std::move(profile), port};
}

// No failures gives 150 ms, one gives 1000 ms, and four or more stay at 5000 ms, so a success is
// also followed by a short pause.
std::chrono::milliseconds pause_for(std::uint32_t failures) {
    static constexpr std::array<int, 5> pauses{150, 1000, 2000, 4000, 5000};
    return std::chrono::milliseconds(pauses[std::min<std::uint32_t>(failures, 4)]);
}

Permit::Permit(kestrovan::support::AsyncMutex::Guard guard, std::shared_ptr<Slot> slot)
    : guard_(std::move(guard)), slot_(std::move(slot)) {}

// Any early return of the holder counts as a failed attempt. A settled permit has no slot left and
// counts nothing more.
Permit::~Permit() {
    if (slot_) settle(false);
}

void Permit::connected() {
    if (slot_) settle(true);
}

// The count stops at its maximum, since wrapping to 0 would bring back the shortest pause. A third
// failure in a row sets the next attempt 4000 to 4250 ms from now.
void Permit::settle(bool success) {
    auto& state = slot_->state;
    if (success)
        state.failures = 0;
    else if (state.failures != UINT32_MAX)
        ++state.failures;
    state.next_attempt = Clock::now() + pause_for(state.failures) + jitter();
    // Unlocking comes after the last write to the state, because the next waiter reads it as soon
    // as it has the lock.
    guard_ = kestrovan::support::AsyncMutex::Guard();
    slot_.reset();
}

asio::awaitable<kestrovan::support::Result<Permit>> acquire(const Endpoint& endpoint) {
    auto executor = co_await asio::this_coro::executor;
    auto looked_up = limiter().with([&](Table& table) {
        auto now = Clock::now();
        auto idle_limit = kestrovan::support::scaled(std::chrono::seconds(60));
        // A use count of 1 means that only the table holds the slot. Copies are taken from the
        // table inside this guarded access, so nobody can gain one during the check. Erasing a
        // slot still in use would let the next caller create a second one and run an attempt
        // beside the first.
        std::erase_if(table, [&](const auto& item) {
            return item.second.slot.use_count() == 1 && now - item.second.last_used >= idle_limit;
        });
        auto [it, inserted] = table.try_emplace(endpoint);
        if (inserted) {
            it->second.slot = std::make_shared<Slot>(executor);
            // A new endpoint's first attempt does not wait.
            it->second.slot->state.next_attempt = now;
        }
        it->second.last_used = now;
        return it->second.slot;
    });
    if (!looked_up) co_return fail(std::move(looked_up).error());
    std::shared_ptr<Slot> slot = std::move(*looked_up);
    auto guard = co_await slot->lock.lock();
    if (!guard.owns_lock()) co_return fail(kCancelled);
    // Read only under the lock, since the previous holder's settling moves this time. A time
    // already past ends the wait at once.
    asio::steady_timer timer(executor, slot->state.next_attempt);
    std::error_code waited;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, waited));
    // Cancelled during the pause: no attempt was made, so none is counted; the guard
    // alone is let go and the endpoint's pacing stays as it was.
    if (waited) co_return fail(kCancelled);
    co_return Permit(std::move(guard), std::move(slot));
}

namespace testing {
void break_table() {
    (void)limiter().with([](Table&) -> int { throw std::runtime_error("broken"); });
}
// Gives nothing when the table cannot be used, the endpoint is unknown or its lock is held; it
// does not wait for the lock.
std::optional<RetryState> state_of(const Endpoint& endpoint) {
    auto found = limiter().with([&](Table& table) -> std::shared_ptr<Slot> {
        auto it = table.find(endpoint);
        return it == table.end() ? nullptr : it->second.slot;
    });
    if (!found || !*found) return std::nullopt;
    // Read while nobody holds the endpoint.
    auto guard = (*found)->lock.try_lock();
    if (!guard) return std::nullopt;
    return (*found)->state;
}
std::size_t table_size() {
    auto size = limiter().with([](Table& table) { return table.size(); });
    return size ? *size : 0;
}
}  // namespace testing

}  // namespace kestrovan_ssh::recovery
