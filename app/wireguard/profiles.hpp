// Changing and listing the profile library: saving a profile from configuration text,
// renaming or moving it, deleting it, and the list the page shows. Every change is one
// step under the vault-access guard and is announced with "wireguard-profiles-changed".
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/refusal.hpp"
#include "kestrovan/support/secret.hpp"
#include "security/state.hpp"
#include "wireguard/library.hpp"

namespace kestrovan::wireguard {

inline constexpr std::size_t kMaxName = 120;

// The text without Unicode White_Space at either end (the text as it is when it is not
// valid UTF-8).
std::string_view trim(std::string_view text);
// Not blank, at most 120 characters, no control character; applied to trimmed names.
bool valid_name(std::string_view name);

// Succeeds without a folder id; otherwise the folder must exist ("wireguard-missing").
Status require_folder(const Vault& vault, const std::optional<std::string>& folder_id);

// The library change of a save, on the open vault: creates a profile when `id` is none,
// else renames and moves the profile `id`. Answers the profile's id.
Result<std::string> save_profile(Vault& vault, const std::optional<std::string>& id,
                                 const std::string& name,
                                 const std::optional<std::string>& folder_id,
                                 const std::optional<kestrovan_wireguard::config::Config>& config);

// The parser's refusal: its code, with the fault's reason and line beside it.
dispatch::Refusal refused(const kestrovan_wireguard::config::Fault& fault);

// The whole save: name rule, parse, guard, change, announcement. The text is wiped on
// every path. A text the parser refuses is refused with its first fault beside the code.
Result<std::string, dispatch::Refusal> save(security::Security& security,
                                            const std::optional<std::string>& id,
                                            std::string_view name,
                                            const std::optional<std::string>& folder_id,
                                            support::SecretString config);

}  // namespace kestrovan::wireguard
