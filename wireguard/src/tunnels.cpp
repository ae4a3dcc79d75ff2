// The process-wide table of running tunnels, by tunnel key.
#include <kestrovan/wireguard/transport.hpp>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kestrovan_wireguard {

namespace {

using kestrovan::support::fail;

constexpr const char* invalid_key = "Invalid WireGuard key";
constexpr const char* identity_in_use =
    "This WireGuard identity is already active in another profile";

// Entries never keep a tunnel alive. `creating` holds the profiles whose tunnel is being
// created, with the identity each will use: a creation waits only for another one of the
// same profile or the same identity, never for other profiles (whose endpoint lookup may
// take long). A waiting caller polls, which costs little since tunnels are created rarely;
// each pause can be cancelled.
struct Table {
    std::mutex mutex;
    std::map<std::string, PublicKey> creating;
    std::map<std::string, std::weak_ptr<transport::Tunnel>> entries;
};

Table& tunnels() {
    static Table table;
    return table;
}

// The right to create the profile's tunnel; let go when the creation ends either way.
class Turn {
  public:
    explicit Turn(std::string key) : key_(std::move(key)) {}
    Turn(Turn&& other) noexcept : key_(std::exchange(other.key_, std::nullopt)) {}
    Turn(const Turn&) = delete;
    ~Turn() {
        if (!key_) return;
        std::lock_guard lock(tunnels().mutex);
        tunnels().creating.erase(*key_);
    }

  private:
    std::optional<std::string> key_;
};

// The running tunnel of the profile, a turn to create it, or the refusal of an identity
// that another profile's running tunnel uses.
using Claim = std::variant<std::shared_ptr<transport::Tunnel>, Turn, std::string>;

std::optional<Claim> try_claim(const std::string& key, const PublicKey& client) {
    auto& table = tunnels();
    std::lock_guard lock(table.mutex);
    std::erase_if(table.entries, [](const auto& entry) { return entry.second.expired(); });
    if (table.creating.contains(key)) return std::nullopt;
    if (auto found = table.entries.find(key); found != table.entries.end()) {
        if (auto running = found->second.lock()) return Claim(std::move(running));
    }
    for (const auto& [other, entry] : table.entries) {
        auto running = entry.lock();
        if (running && running->client_public_key() == client)
            return Claim(std::string(identity_in_use));
    }
    for (const auto& [other, identity] : table.creating)
        if (identity == client) return std::nullopt;
    table.creating.emplace(key, client);
    return std::optional<Claim>(std::in_place, std::in_place_type<Turn>, key);
}

}  // namespace

asio::awaitable<kestrovan::support::Result<std::shared_ptr<transport::Tunnel>>> shared(
    std::string key, config::Config config) {
    const auto client = config.client_public_key();
    if (!client) co_return fail(invalid_key);
    std::optional<Claim> claim;
    for (;;) {
        if (auto claimed = try_claim(key, *client)) {
            claim.emplace(std::move(*claimed));
            break;
        }
        auto executor = co_await asio::this_coro::executor;
        asio::steady_timer pause(executor, std::chrono::milliseconds(2));
        co_await pause.async_wait(asio::use_awaitable);
    }
    if (auto* running = std::get_if<std::shared_ptr<transport::Tunnel>>(&*claim))
        co_return std::move(*running);
    if (auto* refusal = std::get_if<std::string>(&*claim)) co_return fail(std::move(*refusal));
    Turn turn = std::get<Turn>(std::move(*claim));
    claim.reset();
    auto tunnel = co_await transport::Tunnel::create(std::move(config));
    if (!tunnel) co_return fail(tunnel.error());
    auto& table = tunnels();
    std::lock_guard lock(table.mutex);
    table.entries[key] = *tunnel;
    co_return *tunnel;
}

}  // namespace kestrovan_wireguard
