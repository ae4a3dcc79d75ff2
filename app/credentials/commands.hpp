// The credential commands of the server editor and the checkpoint path. Each body does
// its whole work as one operation under the vault-access guard; run them where blocking
// is allowed (they may ask the system key store).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "credentials/records.hpp"
#include "security/state.hpp"

namespace kestrovan::credentials {

using Reply = dispatch::Reply;

inline constexpr std::size_t kMaxSecret = 16384;
inline constexpr std::size_t kMaxMigrateIds = 10000;

// {password, passphrase, sudoPassword}: which secrets are stored for exactly `identity`.
Reply credential_status(security::Security& security, const std::string& id,
                        const Identity& identity);
// Merges the given secrets into those stored for exactly `identity` (an empty field keeps
// the stored one) and keeps only what the login and its elevation use; the stored record
// becomes null when no secret is left. Answers null.
Reply credential_save(security::Security& security, const std::string& id, const Identity& identity,
                      Secrets secrets, bool elevate, bool sudo_use_login_password);
Reply credential_delete(security::Security& security, const std::string& id);
Reply credential_migrate(security::Security& security, const std::vector<std::string>& ids);

// "credential_status", "credential_save", "credential_delete", "credential_migrate".
void register_commands(dispatch::Dispatcher& dispatcher, support::Runtime& runtime,
                       security::StateLookup state);
void register_commands(dispatch::Dispatcher& dispatcher, App& app);

}  // namespace kestrovan::credentials
