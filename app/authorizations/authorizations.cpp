/*
 * Checks login identities and reads their vault records. load() is the strict path: it validates
 * the identity, reads the record through record_name() and read(), and gives out the secrets only
 * when the stored identity is the same. Broken field rules and unreadable records both end as the
 * one "unavailable" error, while the vault's own errors pass through.
 */
#include "authorizations/authorizations.hpp"

#include "authorizations/pending.hpp"
#include "kestrovan/support/utf8.hpp"
#include "kestrovan/support/uuid.hpp"

namespace kestrovan::authorizations {

using support::fail;

support::Status validate(const Identity& identity) {
    auto username = identity.username.view();
    auto key_path = identity.key_path.view();
    auto method = identity.method.view();
    // Comes first, because the checks below work on decoded text.
    if (!support::is_valid_utf8(username) || !support::is_valid_utf8(key_path))
        return fail(kUnavailable);
    if (!support::has_non_white_space(username)) return fail(kUnavailable);
    // This limit counts code points, the one on the key path counts bytes: 256 two-byte letters
    // still pass here.
    if (support::count_code_points(username) > 256) return fail(kUnavailable);
    if (support::has_control(username)) return fail(kUnavailable);
    if (key_path.size() > 16384) return fail(kUnavailable);
    if (support::has_control(key_path)) return fail(kUnavailable);
    if (method == "password") return {};
    // Only a key login needs a path; a password login passes with or without one.
    if (method == "key" && !key_path.empty()) return {};
    return fail(kUnavailable);
}

Result<std::string> record_name(std::string_view id) {
    auto canonical = support::canonical_uuid(id);
    if (!canonical) return fail(kUnavailable);
    return "authorization:" + *canonical;
}

Result<std::optional<Record>> read(Vault& vault, std::string_view id) {
    auto name = record_name(id);
    if (!name) return fail(std::move(name).error());
    auto stored = vault.get(*name);
    if (!stored) return fail(std::move(stored).error());
    // A missing record is a success without a value; load() turns it into its own error.
    if (!stored->has_value()) return std::optional<Record>();
    auto record = read_record((*stored)->span());
    stored->reset();  // wipes the stored bytes now, whatever the parse gave
    if (!record) return fail(kUnavailable);
    return std::optional<Record>(std::move(*record));
}

Result<credentials::Secrets> load(Vault& vault, std::string_view id, const Identity& identity) {
    if (auto valid = validate(identity); !valid) return fail(std::move(valid).error());
    auto stored = read(vault, id);
    if (!stored) return fail(std::move(stored).error());
    if (!stored->has_value()) return fail(kMissing);
    Record record = std::move(**stored);
    if (!(record.identity == identity)) return fail(kChanged);
    return std::move(record.secrets);
}

void clear_pending(const std::optional<std::string>& label) {
    (void)PENDING.with([&](PendingTable& table) { table.clear(label); });
}

void clear_pending(App&, const std::optional<std::string>& label) {
    clear_pending(label);
}

}  // namespace kestrovan::authorizations
