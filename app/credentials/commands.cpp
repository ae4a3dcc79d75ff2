/*
 * Answers the credential commands by combining the vault records, the identity check and the
 * migration from the older key store. Each registered handler reads its arguments on the
 * coroutine, looks up the security state and hands a job to a blocking call, which runs the
 * matching function below. That function does its work inside one with_access call, so its reads
 * and writes of the vault form one guarded operation. Failures travel back as error texts, and the
 * answers are null except for credential_status.
 */
#include "credentials/commands.hpp"

#include "credentials/credentials.hpp"
#include "security/security.hpp"

#include "arguments/credential_delete.hpp"
#include "arguments/credential_migrate.hpp"
#include "arguments/credential_save.hpp"
#include "arguments/credential_status.hpp"

namespace kestrovan::credentials {

namespace {

using support::fail;
using Json = nlohmann::ordered_json;

// The key-store service name for this application, needed wherever an older item may have to be
// read or deleted.
std::string service_of(security::Security& security) {
    return service_name(security.environment().identifier);
}

}  // namespace

Reply credential_status(security::Security& security, const std::string& id,
                        const Identity& identity) {
    const std::string service = service_of(security);
    return security.with_access([&](Vault& vault) -> Reply {
        // Loading may first migrate the older item, so even a status query can write to the vault
        // and delete from the key store.
        auto loaded = load(vault, service, id, identity);
        if (!loaded) return fail(std::move(loaded).error());
        // No record, a null record and a record saved under another identity all end here, as a
        // default Status and not as an error.
        if (!loaded->has_value()) return Status{}.to_json();
        return Status::of(**loaded).to_json();
    });
}

// Checks the input, merges it over what load finds, drops the secrets this login does not use and
// writes one record. Nothing is written by this function before its checks pass, though load may
// have migrated an older item.
Reply credential_save(security::Security& security, const std::string& id, const Identity& identity,
                      Secrets secrets, bool elevate, bool sudo_use_login_password) {
    const std::string service = service_of(security);
    return security.with_access([&](Vault& vault) -> Reply {
        if (auto valid = validate(identity); !valid) return fail(kUnavailable);
        // A key login has no login password that sudo could borrow.
        if (sudo_use_login_password && identity.method != "password") return fail(kUnavailable);
        // The limit holds for each secret by itself: a size of 16384 passes, 16385 is refused.
        if (secrets.password.size() > kMaxSecret || secrets.passphrase.size() > kMaxSecret ||
            secrets.sudo_password.size() > kMaxSecret)
            return fail(kUnavailable);
        auto loaded = load(vault, service, id, identity);
        if (!loaded) return fail(std::move(loaded).error());
        // Secrets saved under a different identity load as nothing, so the merge starts empty and
        // the write below replaces them; they are not carried over to the new host or user.
        Secrets start = loaded->has_value() ? std::move(**loaded) : Secrets{};

        // With a stored password "a" and a given empty password and sudo password "b", the result
        // holds "a" and "b". An empty field therefore cannot clear a secret; that is left to the
        // three lines that follow.
        Secrets merged{
            prefer_given(std::move(start.password), std::move(secrets.password)),
            prefer_given(std::move(start.passphrase), std::move(secrets.passphrase)),
            prefer_given(std::move(start.sudo_password), std::move(secrets.sudo_password))};
        // The validated method is exactly "password" or "key", so one of these two lines applies
        // and a record never holds both a password and a passphrase.
        if (identity.method == "password") merged.passphrase = SecretString();
        if (identity.method == "key") merged.password = SecretString();
        // When sudo borrows the login password no second copy is stored;
        // apply_sudo_password_source makes one from the login password.
        if (!elevate || sudo_use_login_password) merged.sudo_password = SecretString();

        auto name = account(id);
        if (!name) return fail(kUnavailable);
        // Stays empty when no secret is left, and the put then stores null under the server's
        // name.
        std::optional<SecretBytes> value;
        if (!merged.password.empty() || !merged.passphrase.empty() ||
            !merged.sudo_password.empty()) {
            // The identity goes into the record beside the secrets, since load compares it before
            // giving them out.
            auto json = write_record(Record{identity, std::move(merged)});
            if (!json) return fail(kUnavailable);
            value = std::move(*json);
        }
        // Identity and secrets change in a single put, so a failed one cannot leave new secrets
        // beside an old identity.
        if (auto put = vault.put(*name, std::move(value)); !put)
            return fail(std::move(put).error());
        return Json(nullptr);
    });
}

// Nulls the vault record and, where an older key-store item may remain, deletes that too. It works
// without the identity and does not call load, so nothing is migrated on the way.
Reply credential_delete(security::Security& security, const std::string& id) {
    const std::string service = service_of(security);
    return security.with_access([&](Vault& vault) -> Reply {
        auto name = account(id);
        if (!name) return fail(kUnavailable);
        const std::string marker = pending_marker(*name);
        auto exists = vault.contains(*name);
        if (!exists) return fail(std::move(exists).error());
        // No record under the name means migrate has not settled this server, so an older item may
        // still exist. With a record present, the marker tells whether a copied item still awaits
        // deletion.
        bool removal_due = !*exists;
        if (*exists) {
            auto flag = vault.get(marker);
            if (!flag) return fail(std::move(flag).error());
            removal_due = flag->has_value();
        }
        // The name is kept with a null value, because a missing name would make migrate read the
        // older item again and bring the deleted secrets back.
        if (auto put = vault.put(*name, std::nullopt); !put) return fail(std::move(put).error());
        if (removal_due) {
            if (auto removed = legacy_remove(service, *name); !removed)
                return fail(std::move(removed).error());
            // The marker is cleared after the key-store deletion succeeded; a marker left by a
            // failure lets the next migrate finish the job.
            if (auto put = vault.put(marker, std::nullopt); !put)
                return fail(std::move(put).error());
        }
        return Json(nullptr);
    });
}

Reply credential_migrate(security::Security& security, const std::vector<std::string>& ids) {
    if (ids.size() > kMaxMigrateIds) return fail(kUnavailable);
    const std::string service = service_of(security);
    return security.with_access([&](Vault& vault) -> Reply {
        // Stops at the first failure. Servers already moved stay moved, and a repeated call passes
        // over them because their records exist and their markers are gone.
        for (const auto& id : ids)
            if (auto migrated = migrate(vault, service, id); !migrated)
                return fail(std::move(migrated).error());
        return Json(nullptr);
    });
}

// The handlers copy the runtime pointer and the lookup, so the runtime must outlive the
// dispatcher's use of them. The state is looked up on each call, not at registration.
void register_commands(dispatch::Dispatcher& dispatcher, support::Runtime& runtime_ref,
                       security::StateLookup security) {
    auto* runtime = &runtime_ref;

    dispatcher.add_async("credential_status", [=](platform::Call& call) -> asio::awaitable<Reply> {
        auto args = arguments::CredentialStatus::read(call);
        if (!args) co_return fail(std::move(args).error());
        auto state = security();
        // The job owns the state and the arguments, so it refers to nothing in the coroutine or
        // the call while it runs elsewhere.
        auto job = [state, args = std::move(*args)] {
            return credential_status(*state, args.id, args.identity);
        };
        co_return co_await dispatch::blocking(*runtime, kUnavailable, std::move(job));
    });

    dispatcher.add_async("credential_save", [=](platform::Call& call) -> asio::awaitable<Reply> {
        // The secrets leave the arguments (wiped there) however reading ends.
        auto args = arguments::CredentialSave::read(call);
        if (!args) co_return fail(std::move(args).error());
        auto state = security();
        // Mutable, because the secrets are moved out of the job's own arguments instead of being
        // copied.
        auto job = [state, args = std::move(*args)]() mutable {
            return credential_save(*state, args.id, args.identity, std::move(args.secrets),
                                   args.elevate, args.sudo_use_login_password);
        };
        co_return co_await dispatch::blocking(*runtime, kUnavailable, std::move(job));
    });

    dispatcher.add_async("credential_delete", [=](platform::Call& call) -> asio::awaitable<Reply> {
        auto args = arguments::CredentialDelete::read(call);
        if (!args) co_return fail(std::move(args).error());
        auto state = security();
        auto job = [state, id = std::move(args->id)] { return credential_delete(*state, id); };
        co_return co_await dispatch::blocking(*runtime, kUnavailable, std::move(job));
    });

    dispatcher.add_async("credential_migrate", [=](platform::Call& call) -> asio::awaitable<Reply> {
        auto args = arguments::CredentialMigrate::read(call);
        if (!args) co_return fail(std::move(args).error());
        auto ids = std::move(args->ids);
        // Refuses an oversized list before any blocking work is queued; credential_migrate checks
        // again for direct callers.
        if (ids.size() > kMaxMigrateIds) co_return fail(kUnavailable);
        auto state = security();
        auto job = [state, ids = std::move(ids)] { return credential_migrate(*state, ids); };
        co_return co_await dispatch::blocking(*runtime, kUnavailable, std::move(job));
    });
}

void register_commands(dispatch::Dispatcher& dispatcher, App& app) {
    credentials::register_commands(dispatcher, app.runtime(), security::lookup(app));
}

}  // namespace kestrovan::credentials
