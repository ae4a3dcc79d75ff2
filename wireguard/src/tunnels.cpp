// The process-wide table of running tunnels, by tunnel key.
#include <kestrovan/wireguard/transport.hpp>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <map>
#include <mutex>

namespace kestrovan_wireguard {

namespace {

using kestrovan::support::fail;

constexpr const char* invalid_key = "Invalid WireGuard key";
constexpr const char* identity_in_use =
    "This WireGuard identity is already active in another profile";

// Entries never keep a tunnel alive. `busy` serialises creations across their waits; a
// waiting caller polls, which costs little since tunnels are created rarely.
struct Table {
    std::mutex mutex;
    bool busy = false;
    std::map<std::string, std::weak_ptr<transport::Tunnel>> entries;
};

Table& tunnels() {
    static Table table;
    return table;
}

class Turn {
  public:
    static asio::awaitable<Turn> take() {
        for (;;) {
            {
                std::lock_guard lock(tunnels().mutex);
                if (!tunnels().busy) {
                    tunnels().busy = true;
                    co_return Turn();
                }
            }
            auto executor = co_await asio::this_coro::executor;
            asio::steady_timer pause(executor, std::chrono::milliseconds(2));
            co_await pause.async_wait(asio::use_awaitable);
        }
    }
    Turn(Turn&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    Turn(const Turn&) = delete;
    ~Turn() {
        if (!held_) return;
        std::lock_guard lock(tunnels().mutex);
        tunnels().busy = false;
    }

  private:
    Turn() = default;
    bool held_ = true;
};

}  // namespace

asio::awaitable<kestrovan::support::Result<std::shared_ptr<transport::Tunnel>>> shared(
    std::string key, config::Config config) {
    Turn turn = co_await Turn::take();
    auto& table = tunnels();
    {
        std::lock_guard lock(table.mutex);
        std::erase_if(table.entries, [](const auto& entry) { return entry.second.expired(); });
        if (auto found = table.entries.find(key); found != table.entries.end()) {
            if (auto running = found->second.lock()) co_return running;
        }
    }
    const auto client = config.client_public_key();
    if (!client) co_return fail(invalid_key);
    {
        std::lock_guard lock(table.mutex);
        for (const auto& [other, entry] : table.entries) {
            auto running = entry.lock();
            if (running && running->client_public_key() == *client) co_return fail(identity_in_use);
        }
    }
    auto tunnel = co_await transport::Tunnel::create(std::move(config));
    if (!tunnel) co_return fail(tunnel.error());
    std::lock_guard lock(table.mutex);
    table.entries[key] = *tunnel;
    co_return *tunnel;
}

}  // namespace kestrovan_wireguard
