// The vault's error codes: short fixed texts passed unchanged up to the front end.
#pragma once

#include <string>

#include "kestrovan/support/result.hpp"

namespace kestrovan_vault {

// Gives the vault one way to report failure: its calls return the support library's Result or
// Status, and the codes below are the texts they carry. Because callers receive these texts
// unchanged, rewording one changes what the front end sees. Inside the backup namespace, a plain
// `code::` finds that namespace's own set first, so these need the `kestrovan_vault::` prefix
// there.
template <class T>
using Result = kestrovan::support::Result<T>;
using Status = kestrovan::support::Status;
using kestrovan::support::fail;

namespace code {
// `write` gives this for any failed replacement, so a full disk met there does not show up as
// `storage_full`.
inline constexpr const char* unavailable = "vault-unavailable";
inline constexpr const char* in_use = "vault-in-use";
inline constexpr const char* corrupt = "vault-corrupt";
// Kept apart from `corrupt` because `read_format_version` can still read a version of 2, say, when
// the strict envelope reader refuses the rest.
inline constexpr const char* unsupported_format = "vault-unsupported-format";
inline constexpr const char* authentication_failed = "vault-authentication-failed";
inline constexpr const char* password_invalid = "vault-password-invalid";
inline constexpr const char* password_required = "vault-password-required";
inline constexpr const char* locked = "vault-locked";
inline constexpr const char* backup_pending = "backup-pending";
// `write` gives this above 16 * 1024 * 1024 = 16,777,216 bytes; the backup namespace has a
// `too_large` with another text.
inline constexpr const char* too_large = "vault-too-large";
inline constexpr const char* file_too_large = "vault-file-too-large";
inline constexpr const char* permission_denied = "vault-permission-denied";
inline constexpr const char* file_missing = "vault-file-missing";
inline constexpr const char* invalid_path = "vault-invalid-path";
inline constexpr const char* storage_full = "vault-storage-full";
inline constexpr const char* read_only = "vault-read-only";
inline constexpr const char* device_unavailable = "vault-device-unavailable";
// The mismatched item may still be in the store, since the outcome of its removal is ignored.
inline constexpr const char* device_key_mismatch = "vault-device-key-mismatch";
inline constexpr const char* device_key_missing = "vault-device-key-missing";
inline constexpr const char* device_key_exists = "vault-device-key-exists";
inline constexpr const char* device_signing_required = "vault-device-signing-required";
inline constexpr const char* backup_recovery_failed = "backup-recovery-failed";
}  // namespace code

// The code for a file-system error number (errno).
std::string file_error(int error_number);

}  // namespace kestrovan_vault
