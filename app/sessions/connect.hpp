// "ssh_connect": reads what the vault holds for the connection in one pass, plans the
// connection options without side effects, then in one step through the guard's gate
// (never waiting behind a key derivation) checks that the vault is still the one it
// read, enters the session in the registry and starts its session task. Answers with the
// session id as soon as the task runs.
#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/dispatcher.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/runtime.hpp"
#include "security/state.hpp"
#include "sessions/connect_options.hpp"
#include "sessions/registry.hpp"
#include "sessions/request.hpp"

namespace kestrovan::sessions {

namespace text {
inline constexpr const char* kWindowClosed = manifest::rejections::kConnectionWindowClosed;
}  // namespace text

// The readers of the vault a connection may need; each runs on the unlocked vault under
// the vault-access guard. Unset readers answer as if nothing usable were stored.
struct VaultReaders {
    // The secrets stored under the credential id for exactly that target's server and
    // login; nothing when none are, or an error text.
    std::function<support::Result<std::optional<credentials::Secrets>>(
        kestrovan_vault::Vault&, const std::string& id, const codex::ConnectionTarget& target)>
        credential;
    // The authorization checked against (username, method, key path), or its error text
    // ("authorization-missing", "authorization-changed", "authorization-unavailable").
    std::function<support::Result<AuthorizationRecord>(
        kestrovan_vault::Vault&, const std::string& id, const std::string& username,
        const std::string& method, const std::string& key_path)>
        authorization;
    // The WireGuard configuration of a saved profile, or its error ("wireguard-missing").
    std::function<support::Result<TunnelConfig>(kestrovan_vault::Vault&,
                                                const std::string& profile_id)>
        tunnel;
};

// Runs one session from its options to its end, reporting through its channels.
using SessionTask = std::function<asio::awaitable<void>(kestrovan_ssh::ConnectOptions,
                                                        kestrovan_ssh::SessionChannels)>;

struct ConnectServices {
    Backend backend;
    support::Runtime* runtime = nullptr;
    security::StateLookup security;
    std::function<bool(const std::string& label)> window_exists;
    std::function<std::optional<std::filesystem::path>()> data_folder;
    VaultReaders vault;
    SessionTask session_task;
    // The agent side's say on each connection; required.
    AgentCheck agent;
};

// The body of "ssh_connect" for the calling window.
asio::awaitable<support::Result<std::string>> connect(ConnectServices& services,
                                                      const std::string& window,
                                                      const Request& request,
                                                      platform::Channel& channel);

void register_connect(dispatch::Dispatcher& dispatcher, ConnectServices services);

}  // namespace kestrovan::sessions
