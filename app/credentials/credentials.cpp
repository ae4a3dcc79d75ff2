/*
 * Checks connection identities, loads the secrets bound to one and settles which sudo password a
 * connection uses. A load runs from validation through migration to the vault record, and gives
 * its secrets out when the stored identity equals the requested one. The vault name is the
 * canonical server id, which reading, writing and migrating must share to meet at the same record.
 */
#include "credentials/credentials.hpp"

#include "device_keys/identity.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/uuid.hpp"

namespace kestrovan::credentials {

using support::fail;

support::Status validate(const Identity& identity) {
    if (identity.wireguard_profile_id && !support::canonical_uuid(*identity.wireguard_profile_id))
        return fail(kUnavailable);
    // Sizes count bytes, not characters: a host of 253 bytes passes, 254 does not.
    if (identity.host.empty() || identity.host.size() > 253) return fail(kUnavailable);
    // The JSON reader accepts port 0 as a valid u16, so it is refused here.
    if (identity.port == 0) return fail(kUnavailable);
    if (identity.username.empty() || identity.username.size() > 256) return fail(kUnavailable);
    // An empty key path passes, whatever the method.
    if (identity.key_path.size() > 4096) return fail(kUnavailable);
    if (identity.method != "key" && identity.method != "password") return fail(kUnavailable);
    return {};
}

// Different spellings of one UUID must lead to one record, so callers use this text and not the id
// they were given.
Result<std::string> account(std::string_view server_id) {
    auto canonical = support::canonical_uuid(server_id);
    if (!canonical) return fail(kUnavailable);
    return std::move(*canonical);
}

std::string service_name(std::string_view identifier) {
    return device_keys::application_identity(identifier) + ".ssh-credentials";
}

Result<std::optional<Secrets>> load(Vault& vault, std::string_view service,
                                    std::string_view server_id, const Identity& identity) {
    // Comes first, so a broken identity touches neither the vault nor the key store.
    if (auto valid = validate(identity); !valid) return fail(std::move(valid).error());
    if (auto migrated = migrate(vault, service, server_id); !migrated)
        return fail(std::move(migrated).error());
    auto name = account(server_id);
    if (!name) return fail(std::move(name).error());
    auto stored = vault.get(*name);
    if (!stored) return fail(std::move(stored).error());
    // A null record and a missing one read alike here; only migrate needs to tell them apart,
    // through contains.
    if (!stored->has_value()) return std::optional<Secrets>();
    auto record = read_record((*stored)->span());
    stored->reset();  // wipes the stored bytes now, whatever the parse gave
    if (!record) return fail(kUnavailable);
    // A mismatch is "nothing stored" and not an error, which lets credential_save replace the
    // record after a host or user was edited.
    if (!(record->identity == identity)) return std::optional<Secrets>();
    return std::optional<Secrets>(std::move(record->secrets));
}

support::Status apply_sudo_password_source(SecretString& sudo_password,
                                           const SecretString& login_password,
                                           std::string_view method, bool elevate_to_root,
                                           bool use_login_password) {
    if (use_login_password) {
        if (method != "password") return fail(manifest::rejections::kInvalidSudoPasswordSource);
        // Cloned, because the login still needs its own password; without elevation any sudo
        // password given is dropped.
        sudo_password = elevate_to_root ? login_password.clone() : SecretString();
        return {};
    }
    if (!elevate_to_root) sudo_password = SecretString();
    return {};
}

}  // namespace kestrovan::credentials
