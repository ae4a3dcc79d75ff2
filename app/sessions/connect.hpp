// "ssh_connect": gathers what one connection needs (stored secrets, the tunnel, the agent
// ticket), builds and checks the connection options, enters the session in the registry
// and starts its session task. Answers with the session id as soon as the task runs.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backend/backend.hpp"
#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "kestrovan/ssh/options.hpp"
#include "kestrovan/support/runtime.hpp"
#include "kestrovan/wireguard/config.hpp"
#include "request/request.hpp"
#include "security/state.hpp"

namespace kestrovan::sessions {

namespace text {
inline constexpr const char* kNoAuthentication =
    "Select an authentication method and an SSH key if required.";
inline constexpr const char* kSudoSource = "Invalid sudo password source.";
inline constexpr const char* kNoDataFolder = "Application data directory not found.";
inline constexpr const char* kWindowClosed = "Connection window is closed.";
}  // namespace text

// Secrets stored for a server or an authorization; wiped when released.
struct StoredSecrets {
    support::SecretString password;
    support::SecretString passphrase;
    support::SecretString sudo_password;
};

// The identity a stored credential must match, field for field.
struct CredentialIdentity {
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    std::optional<std::string> wireguard_profile_id;
    std::string method;
    std::string key_path;
};

// A key authorization as the connection uses it.
struct AuthorizationRecord {
    std::string username;
    std::string method;
    std::string key_path;
    support::SecretBytes private_key;
    StoredSecrets secrets;
};

// The readers of the vault a connection may need; each runs on the unlocked vault under
// the vault-access guard. Unset readers answer as if nothing usable were stored.
struct VaultReaders {
    // The secrets stored under the credential id for exactly that identity; nothing when
    // none are, or an error text.
    std::function<support::Result<std::optional<StoredSecrets>>(
        kestrovan_vault::Vault&, const std::string& id, const CredentialIdentity& identity)>
        credential;
    // The authorization checked against (username, method, key path), or its error text
    // ("authorization-missing", "authorization-changed", "authorization-unavailable").
    std::function<support::Result<AuthorizationRecord>(
        kestrovan_vault::Vault&, const std::string& id, const std::string& username,
        const std::string& method, const std::string& key_path)>
        authorization;
    // The WireGuard configuration of a saved profile, or its error ("wireguard-missing").
    std::function<support::Result<std::shared_ptr<const kestrovan_wireguard::config::Config>>(
        kestrovan_vault::Vault&, const std::string& profile_id)>
        tunnel;
};

// Runs one session from its options to its end, reporting through its channels.
using SessionTask = std::function<asio::awaitable<void>(kestrovan_ssh::ConnectOptions,
                                                        kestrovan_ssh::SessionChannels)>;

struct ConnectServices {
    Backend backend;
    support::Runtime* runtime = nullptr;
    std::function<std::shared_ptr<security::Security>()> security;
    std::function<bool(const std::string& label)> window_exists;
    std::function<std::optional<std::filesystem::path>()> data_folder;
    VaultReaders vault;
    SessionTask session_task;
};

// The body of "ssh_connect" for the calling window.
asio::awaitable<support::Result<std::string>> connect(ConnectServices& services,
                                                      const std::string& window, Request& request,
                                                      platform::Channel& channel);

void register_connect(dispatch::Dispatcher& dispatcher, ConnectServices services);

}  // namespace kestrovan::sessions
