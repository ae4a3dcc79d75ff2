// SSH credentials of saved servers, kept in the vault one record per server and bound
// byte for byte to the connection identity they were saved under. Also moves the
// credentials older versions kept in the system key store into the vault.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "credentials/records.hpp"
#include "kestrovan/support/result.hpp"
#include "kestrovan/vault/vault.hpp"

namespace kestrovan::credentials {

using kestrovan_vault::Vault;

// Nothing, or "credential-unavailable" when an identity limit is broken.
support::Status validate(const Identity& identity);

// The server id as canonical UUID text (the vault record's name), or
// "credential-unavailable" when it is no UUID.
Result<std::string> account(std::string_view server_id);

// The key-store service of the older credential items: the application identity
// followed by ".ssh-credentials".
std::string service_name(std::string_view identifier);

// The secrets stored for exactly `identity`, nothing when none are, or an error text.
// Runs the older key-store migration for the server first, so the caller holds the
// vault-access guard and runs where blocking is allowed.
Result<std::optional<Secrets>> load(Vault& vault, std::string_view service,
                                    std::string_view server_id, const Identity& identity);

// Decides the sudo password a connection uses; fails with "Invalid sudo password source."
// when the login password is to be used by a login that has none.
support::Status apply_sudo_password_source(SecretString& sudo_password,
                                           const SecretString& login_password,
                                           std::string_view method, bool elevate_to_root,
                                           bool use_login_password);

// Moves the older key-store item of the server into the vault once, then deletes it
// from the key store. Interrupted runs are finished by the next one.
support::Status migrate(Vault& vault, std::string_view service, std::string_view server_id);

// Deletes the older key-store item of the server; one that is not there counts as deleted.
support::Status legacy_remove(std::string_view service, std::string_view server_id);

// The vault record that marks a copied but not yet deleted key-store item.
std::string pending_marker(std::string_view account);

}  // namespace kestrovan::credentials
