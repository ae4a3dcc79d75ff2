// The profile library commands of the page: "wireguard_profiles", "wireguard_save",
// "wireguard_delete" and "wireguard_organize". They run on the runtime's blocking pool:
// the main thread never waits for the security lock.
#pragma once

#include <optional>
#include <string>

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "dialogs/file_choice.hpp"
#include "kestrovan/support/secret.hpp"
#include "security/state.hpp"
#include "wireguard/organize.hpp"

namespace kestrovan::wireguard {

using Reply = dispatch::Reply;

// {"folders": [{id, name}], "profiles": [{id, name, endpoint, folderId}]}.
Reply wireguard_profiles(security::Security& security);
// The profile's id; a refused configuration text names its first fault beside the code.
dispatch::DetailedReply wireguard_save(security::Security& security,
                                       const std::optional<std::string>& id,
                                       const std::string& name,
                                       const std::optional<std::string>& folder_id,
                                       support::SecretString config);
// Null; an id that no profile has still rewrites the record and announces the change.
Reply wireguard_delete(security::Security& security, const std::string& id);
// Null; one sidebar action, announced like every change.
Reply wireguard_organize(security::Security& security, const OrganizeAction& action);

// The commands run on the runtime's blocking pool.
void register_commands(dispatch::Dispatcher& dispatcher, support::Runtime& runtime,
                       security::StateLookup state);
// "wireguard_import", with the dialog it shows.
void register_import(dispatch::Dispatcher& dispatcher, security::StateLookup state,
                     support::Runtime& runtime, files::ChooseFile choose);
void register_commands(dispatch::Dispatcher& dispatcher, App& app);

}  // namespace kestrovan::wireguard
