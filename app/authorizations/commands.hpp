// The key authorization commands of the authorization editor. Save, delete and status
// each do their whole work as one operation under the vault-access guard.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "authorizations/authorizations.hpp"
#include "authorizations/pick_key.hpp"
#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "credentials/records.hpp"
#include "security/state.hpp"

namespace kestrovan::authorizations {

using Reply = dispatch::Reply;

inline constexpr std::size_t kMaxSecret = 16384;

// A saved server whose stored credential secrets are copied into the authorization.
struct Source {
    std::string id;
    credentials::Identity identity;

    static Result<Source> from_json(const nlohmann::json& value);
};

// The record-building part of a save: the private key (the picked one, or the stored one
// under the same key path) and the secrets merged over the stored or copied ones.
Result<Record> save(const Identity& identity, credentials::Secrets given,
                    std::optional<credentials::Secrets> source_secrets,
                    std::optional<Record> existing, std::optional<SecretString> picked);

// Answers null. `window` is the calling window's label, which keys the picked keys.
Reply authorization_save(security::Security& security, const std::string& window,
                         const std::string& id, const Identity& identity,
                         credentials::Secrets secrets, const std::optional<Source>& source);
Reply authorization_delete(security::Security& security, const std::string& id);
// {password, passphrase, sudoPassword}; sudoPassword is always false.
Reply authorization_status(security::Security& security, const std::string& id,
                           const Identity& identity);

// "authorization_save", "authorization_delete", "authorization_status",
// "authorization_pick_key" (showing `choose` as its dialog) and "authorization_discard_key".
void register_commands(dispatch::Dispatcher& dispatcher, support::Runtime& runtime,
                       security::StateLookup state, ChooseFile choose);
void register_commands(dispatch::Dispatcher& dispatcher, App& app);

}  // namespace kestrovan::authorizations
