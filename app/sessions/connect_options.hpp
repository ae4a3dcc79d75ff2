// The pure step of connecting: from the request and what the vault holds for it to the
// checked connection options, the agent's connection target and the agent side's binding.
// It touches no registry and no vault and leaves the request as it is.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "codex/session/connection_target.hpp"
#include "credentials/records.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/ssh/options.hpp"
#include "kestrovan/support/result.hpp"
#include "kestrovan/support/secret.hpp"
#include "kestrovan/vault/vault.hpp"
#include "kestrovan/wireguard/config.hpp"
#include "sessions/request.hpp"

namespace kestrovan {
class Backend;
}

namespace kestrovan::sessions {

namespace text {
inline constexpr const char* kNoAuthentication = manifest::rejections::kAuthenticationMethodNeeded;
inline constexpr const char* kNoDataFolder = manifest::rejections::kDataFolderMissing;
}  // namespace text

// A key authorization as the connection uses it.
struct AuthorizationRecord {
    std::string username;
    std::string method;
    std::string key_path;
    support::SecretBytes private_key;
    credentials::Secrets secrets;
};

using TunnelConfig = std::shared_ptr<const kestrovan_wireguard::config::Config>;

// Binds a registered session `id` to what the agent side allowed its connection: under the
// registry lock it stores the tab title, the saved server and the agent operation with the
// session and passes the agent's part of a replaced session over. The caller holds
// neither the agent side's lock nor the registry's.
using Binding = std::function<support::Status(Backend& backend, const std::string& id,
                                              codex::ConnectionTarget target)>;

// The agent side's say on a connection of `window`, under the vault-access guard: the
// binding of its session, or the refusal that ends the connection.
using AgentCheck = std::function<support::Result<Binding>(
    const kestrovan_vault::Vault& vault, const Request& request, const std::string& window)>;

// What the vault holds for one connection, read in one pass under the vault-access guard.
struct Stored {
    Binding binding;
    std::optional<credentials::Secrets> credential;    // when the request names one
    std::optional<AuthorizationRecord> authorization;  // when the request names one
    // The profile's configuration or why there is none; reported after the login checks.
    std::optional<support::Result<TunnelConfig>> tunnel;
};

// Everything the locked step needs to start the session.
struct Plan {
    kestrovan_ssh::ConnectOptions options;
    codex::ConnectionTarget target;
    Binding binding;
};

// Secrets the request leaves empty take the stored ones; the sudo password follows its
// source; the known-hosts file lies in `data_folder`, one per tunnel profile. Fails with
// the first of the login, data-folder, tunnel and option checks that does not hold.
support::Result<Plan> plan_connection(const Request& request, Stored stored,
                                      const std::optional<std::filesystem::path>& data_folder);

}  // namespace kestrovan::sessions
