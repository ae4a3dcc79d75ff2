// The credential items older versions kept in the system key store. On Linux they are
// Secret Service items of the schema "kestrovan.SshCredential" with two string
// attributes, "service" (the application identity followed by ".ssh-credentials") and
// "account" (the server id as canonical UUID text), and the credential record's JSON as
// their secret. Items are matched by these two attributes alone, whatever schema name
// the writer gave them, as a generic-password query matches by service and account.
#pragma once

#include <optional>
#include <string_view>

#include "kestrovan/support/result.hpp"
#include "kestrovan/support/secret.hpp"

namespace kestrovan::credentials::legacy {

inline constexpr const char* kSchemaName = "kestrovan.SshCredential";

// The item's bytes, nothing when there is no item, or "credential-unavailable".
// A session in which no Secret Service ever answered holds no item; once one has answered,
// its absence is "credential-unavailable".
support::Result<std::optional<support::SecretBytes>> read_item(std::string_view service,
                                                               std::string_view account);
// Deletes every matching item; none there is success. Else "credential-unavailable".
support::Status delete_item(std::string_view service, std::string_view account);

// Whether a Secret Service has answered this process: only then does "no item" mean that
// the server has nothing to move, rather than that there is no key store to ask yet.
bool key_store_present();

}  // namespace kestrovan::credentials::legacy
