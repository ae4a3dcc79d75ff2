/*
 * Carries out the authorization commands and registers them with the dispatcher. A handler reads
 * its arguments first; save, delete and status then go as a job to a blocking worker, which enters
 * the vault through the security state, while discarding a picked key only touches the pending
 * table. A save gathers the copied secrets, the picked key and the stored record, lets save()
 * combine them without touching the vault, writes the result, and only then drops the picked key.
 */
#include "authorizations/commands.hpp"

#include "authorizations/pending.hpp"
#include "authorizations/pick_key.hpp"
#include "core/record_fields.hpp"
#include "credentials/credentials.hpp"
#include "security/security.hpp"

#include "arguments/authorization_delete.hpp"
#include "arguments/authorization_discard_key.hpp"
#include "arguments/authorization_pick_key.hpp"
#include "arguments/authorization_save.hpp"
#include "arguments/authorization_status.hpp"

namespace kestrovan::authorizations {

namespace {

using support::fail;
using Json = nlohmann::ordered_json;

}  // namespace

Result<Source> Source::from_json(const nlohmann::json& value) {
    static constexpr dispatch::Field kFields[] = {{"id"}, {"identity"}};
    auto fields = dispatch::members(value, "struct Source", kFields);
    if (!fields) return fail(std::move(fields).error());
    // The names bind in the order of kFields, so the two lists must change together.
    auto [id, identity] = *fields;
    if (!id->is_string()) return fail(dispatch::invalid_type(*id, "a string"));
    auto read = credentials::Identity::from_json(*identity);
    if (!read) return fail(std::move(read).error());
    return Source{id->get<std::string>(), std::move(*read)};
}

// Builds the new record from its parts alone. The private key and the secrets follow different
// rules: the key is kept as long as the key path is the same, the secrets only while the whole
// identity is. Changing the user name from "deploy" to "admin" on the same path thus keeps the key
// but drops the stored passphrase.
Result<Record> save(const Identity& identity, credentials::Secrets given,
                    std::optional<credentials::Secrets> source_secrets,
                    std::optional<Record> existing, std::optional<SecretString> picked) {
    SecretString private_key;
    if (identity.method.view() == "key") {
        // A freshly picked key wins over the stored one.
        if (picked) {
            private_key = std::move(*picked);
        } else if (existing && existing->identity.key_path == identity.key_path) {
            private_key = std::move(existing->private_key);
        }
        // A key login is never built without key text; this also refuses a picked file that was
        // empty.
        if (private_key.empty()) return fail(kUnavailable);
    }

    credentials::Secrets start;
    // Stored secrets of the same identity go before those copied from a server; the copied ones
    // count only when there is no such record.
    if (existing && existing->identity == identity)
        start = std::move(existing->secrets);
    else if (source_secrets)
        start = std::move(*source_secrets);

    // Newly given secrets are laid over the starting ones; the third secret stays empty in an
    // authorization.
    credentials::Secrets merged{
        credentials::prefer_given(std::move(start.password), std::move(given.password)),
        credentials::prefer_given(std::move(start.passphrase), std::move(given.passphrase)),
        SecretString()};
    // Only the secret that fits the method is kept, so a password sent along with a key login is
    // not stored.
    if (identity.method.view() == "password") merged.passphrase = SecretString();
    if (identity.method.view() == "key") merged.password = SecretString();
    return Record{identity.clone(), std::move(merged), std::move(private_key)};
}

Reply authorization_save(security::Security& security, const std::string& window,
                         const std::string& id, const Identity& identity,
                         credentials::Secrets secrets, const std::optional<Source>& source) {
    const std::string service = credentials::service_name(security.environment().identifier);
    return security.with_access([&](Vault& vault) -> Reply {
        std::optional<credentials::Secrets> source_secrets;
        if (source) {
            const auto& from = source->identity;
            // The server must use the very login being saved; otherwise secrets of one identity
            // would be stored under another.
            if (from.username != identity.username.view() ||
                from.method != identity.method.view() || from.key_path != identity.key_path.view())
                return fail(kUnavailable);
            auto loaded = credentials::load(vault, service, source->id, from);
            if (!loaded) return fail(std::move(loaded).error());
            source_secrets = std::move(*loaded);
        }
        // The table stays held from the lookup to the erase, so a key picked for the slot in the
        // meantime cannot be erased unsaved.
        auto outcome = PENDING.with([&](PendingTable& table) -> Reply {
            const PendingTable::Slot slot{window, id};
            std::optional<SecretString> picked;
            // A picked key counts only if the identity names its reference. It is cloned, not
            // moved, so that a save failing further down leaves it in place for another try.
            if (const PendingKey* key = table.find(slot);
                key && key->reference == identity.key_path.view())
                picked = key->private_key.clone();
            if (auto valid = validate(identity); !valid) return fail(std::move(valid).error());
            // The limit is in bytes, 16384 for each secret.
            if (secrets.password.size() > kMaxSecret || secrets.passphrase.size() > kMaxSecret)
                return fail(kUnavailable);
            auto existing = read(vault, id);
            if (!existing) return fail(std::move(existing).error());
            auto record = save(identity, std::move(secrets), std::move(source_secrets),
                               std::move(*existing), std::move(picked));
            if (!record) return fail(std::move(record).error());
            auto json = write_record(*record);
            if (!json) return fail(kUnavailable);
            auto name = record_name(id);
            if (!name) return fail(std::move(name).error());
            // The write comes before the erase: if it fails, the picked key is still pending.
            if (auto put = vault.put(*name, std::move(*json)); !put)
                return fail(std::move(put).error());
            table.erase(slot);
            return Json(nullptr);
        });
        // The outer result tells whether the table could be used at all, the inner one is the
        // save's own answer.
        if (!outcome) return fail(kUnavailable);
        return std::move(*outcome);
    });
}

Reply authorization_delete(security::Security& security, const std::string& id) {
    return security.with_access([&](Vault& vault) -> Reply {
        auto name = record_name(id);
        if (!name) return fail(std::move(name).error());
        // Putting no value in place of the record is the delete. Keys still pending for this id
        // are left alone.
        if (auto put = vault.put(*name, std::nullopt); !put) return fail(std::move(put).error());
        return Json(nullptr);
    });
}

Reply authorization_status(security::Security& security, const std::string& id,
                           const Identity& identity) {
    return security.with_access([&](Vault& vault) -> Reply {
        // Goes through load(), so a missing record or a changed identity is answered with an
        // error, not with three false flags. Otherwise only whether a secret is empty leaves here,
        // not its text.
        auto loaded = load(vault, id, identity);
        if (!loaded) return fail(std::move(loaded).error());
        // The servers' status record; an authorization holds no sudo password.
        return credentials::Status{!loaded->password.empty(), !loaded->passphrase.empty(), false}
            .to_json();
    });
}

void register_commands(dispatch::Dispatcher& dispatcher, support::Runtime& runtime_ref,
                       security::StateLookup security, ChooseFile choose) {
    // The handlers capture by value, and capturing the reference itself would copy the runtime.
    // The pointer keeps them on the same object, which must outlive the handlers.
    auto* runtime = &runtime_ref;

    dispatcher.add_async("authorization_save", [=](platform::Call& call) -> asio::awaitable<Reply> {
        // The secrets leave the arguments (wiped there) however reading ends.
        auto args = arguments::AuthorizationSave::read(call);
        if (!args) co_return fail(std::move(args).error());
        // The state is looked up on each call, not once at registration.
        auto state = security();
        // The job owns the state, the window label and the arguments, since it runs on another
        // thread. It is mutable so that the secrets can be moved out instead of copied.
        auto job = [state, window = call.window, args = std::move(*args)]() mutable {
            return authorization_save(*state, window, args.id, args.identity,
                                      std::move(args.secrets), args.source);
        };
        co_return co_await dispatch::blocking(*runtime, kUnavailable, std::move(job));
    });

    dispatcher.add_async(
        "authorization_delete", [=](platform::Call& call) -> asio::awaitable<Reply> {
            auto args = arguments::AuthorizationDelete::read(call);
            if (!args) co_return fail(std::move(args).error());
            auto state = security();
            auto job = [state, id = std::move(args->id)] {
                return authorization_delete(*state, id);
            };
            co_return co_await dispatch::blocking(*runtime, kUnavailable, std::move(job));
        });

    dispatcher.add_async(
        "authorization_status", [=](platform::Call& call) -> asio::awaitable<Reply> {
            auto args = arguments::AuthorizationStatus::read(call);
            if (!args) co_return fail(std::move(args).error());
            auto state = security();
            auto job = [state, args = std::move(*args)] {
                return authorization_status(*state, args.id, args.identity);
            };
            co_return co_await dispatch::blocking(*runtime, kUnavailable, std::move(job));
        });

    dispatcher.add_async(
        "authorization_pick_key", [=](platform::Call& call) -> asio::awaitable<Reply> {
            auto args = arguments::AuthorizationPickKey::read(call);
            if (!args) co_return fail(std::move(args).error());
            auto state = security();
            // Copied into locals of this coroutine, which live until the pick has ended.
            const std::string window = call.window;
            const std::string id = std::move(args->id);
            co_return co_await authorization_pick_key(*state, *runtime, choose, window, id);
        });

    // Synchronous, because it needs no vault access and only removes an entry in memory.
    dispatcher.add_sync("authorization_discard_key", [](platform::Call& call) -> Reply {
        auto args = arguments::AuthorizationDiscardKey::read(call);
        if (!args) return fail(std::move(args).error());
        discard_key(call.window, args->id, args->reference);
        return Json(nullptr);
    });
}

void register_commands(dispatch::Dispatcher& dispatcher, App& app) {
    register_commands(dispatcher, app.runtime(), security::lookup(app), native_dialog(app));
}

}  // namespace kestrovan::authorizations
