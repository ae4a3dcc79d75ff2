// The pure step of connecting: from the request and what the vault holds for it to the
// checked connection options, the agent's connection target and the ticket. It touches
// no registry and no vault and leaves the request as it is.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "credentials/records.hpp"
#include "kestrovan/ssh/options.hpp"
#include "kestrovan/support/result.hpp"
#include "kestrovan/support/secret.hpp"
#include "kestrovan/wireguard/config.hpp"
#include "sessions/agent_link.hpp"
#include "sessions/connection_target.hpp"
#include "sessions/request.hpp"

namespace kestrovan::sessions {

namespace text {
inline constexpr const char* kNoAuthentication =
    "Select an authentication method and an SSH key if required.";
inline constexpr const char* kNoDataFolder = "Application data directory not found.";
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

// What the vault holds for one connection, read in one pass under the vault-access guard.
struct Stored {
    codex::automation::Ticket ticket;
    std::optional<credentials::Secrets> credential;    // when the request names one
    std::optional<AuthorizationRecord> authorization;  // when the request names one
    // The profile's configuration or why there is none; reported after the login checks.
    std::optional<support::Result<TunnelConfig>> tunnel;
};

// Everything the locked step needs to start the session.
struct Plan {
    kestrovan_ssh::ConnectOptions options;
    codex::ConnectionTarget target;
    codex::automation::Ticket ticket;
};

// Secrets the request leaves empty take the stored ones; the sudo password follows its
// source; the known-hosts file lies in `data_folder`, one per tunnel profile. Fails with
// the first of the login, data-folder, tunnel and option checks that does not hold.
support::Result<Plan> plan_connection(const Request& request, Stored stored,
                                      const std::optional<std::filesystem::path>& data_folder);

}  // namespace kestrovan::sessions
