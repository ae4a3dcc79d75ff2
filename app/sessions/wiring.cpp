/*
 * Binds the session commands to the running application by filling bundles of callbacks and values
 * that the command code calls back into. Control comes in at registration and goes first to the
 * general session commands, then to those of the page restart, and last to the connect command,
 * with the Backend taken from the application's state for each of them. The vault readers and
 * window queries do their work when a connection asks for them, not at registration. Callbacks
 * that need the application hold it by reference, so it must outlive the dispatcher.
 */
#include "sessions/wiring.hpp"

#include "authorizations/authorizations.hpp"
#include "credentials/credentials.hpp"
#include "kestrovan/ssh/terminal.hpp"
#include "kestrovan/wireguard/config.hpp"
#include "security/security.hpp"
#include "sessions/connect.hpp"
#include "sessions/page_restart.hpp"
#include "wireguard/library.hpp"

namespace kestrovan::sessions {

namespace {

using kestrovan_vault::Vault;
using support::fail;
using support::Result;

VaultReaders application_readers(App& app) {
    VaultReaders readers;
    // The service follows the security state's identifier, as the credential commands do;
    // the state is made after these readers.
    readers.credential =
        [&app](
            Vault& vault, const std::string& id,
            const codex::ConnectionTarget& wanted) -> Result<std::optional<credentials::Secrets>> {
        // The id names the stored credential, while the identity says which server, login, key
        // path and tunnel it is wanted for; load gets both.
        credentials::Identity identity;
        identity.wireguard_profile_id = wanted.wireguard_profile_id;
        identity.host = wanted.host;
        identity.port = wanted.port;
        identity.username = wanted.username;
        identity.method = wanted.method;
        identity.key_path = wanted.key_path;
        auto service =
            credentials::service_name(app.state<security::Security>().environment().identifier);
        return credentials::load(vault, service, id, identity);
    };
    readers.authorization = [](Vault& vault, const std::string& id, const std::string& username,
                               const std::string& method,
                               const std::string& key_path) -> Result<AuthorizationRecord> {
        authorizations::Identity identity{support::SecretString(std::string_view(username)),
                                          support::SecretString(std::string_view(method)),
                                          support::SecretString(std::string_view(key_path))};
        // The identity stated by the caller goes in with the id, and a failure here ends the read
        // before any key is fetched.
        auto secrets = authorizations::load(vault, id, identity);
        if (!secrets) return fail(std::move(secrets).error());
        AuthorizationRecord record;
        record.username = username;
        record.method = method;
        record.key_path = key_path;
        record.secrets = std::move(*secrets);
        // For any method but "key" the record is complete here: the caller's own texts plus the
        // loaded secrets, with private_key left unset.
        if (method != "key") return record;
        // The key itself, from the stored record as it stands now.
        auto found = authorizations::read(vault, id);
        if (!found) return fail(std::move(found).error());
        // The read yields a result around an optional. The test above catches a read that failed;
        // this one catches a read that worked but found no record.
        if (!*found) return fail(authorizations::kMissing);
        auto& kept = **found;
        // The stored texts replace the caller's, so that login, method, path and key bytes all
        // come from the same read.
        record.username = std::string(kept.identity.username.view());
        record.method = std::string(kept.identity.method.view());
        record.key_path = std::string(kept.identity.key_path.view());
        record.private_key = support::SecretBytes(kept.private_key.span());
        return record;
    };
    readers.tunnel = [](Vault& vault, const std::string& profile_id) -> Result<TunnelConfig> {
        auto config = wireguard::load(vault, profile_id);
        if (!config) return fail(std::move(config).error());
        // The configuration is moved into a shared pointer, so copies of that pointer share one
        // Config instead of duplicating it.
        return TunnelConfig(
            std::make_shared<kestrovan_wireguard::config::Config>(std::move(*config)));
    };
    return readers;
}

}  // namespace

Services application_services(App& app, std::function<void()> codex_changed) {
    Services services;
    services.backend = app.state<Backend>();
    // The one place where the session commands pass the guard, through its gate: they run
    // on the main thread, which must not wait for a key derivation. The gate's lock is
    // taken before the registry's, as the security lock is everywhere.
    services.guard = [&app](const std::function<support::Status()>& work) -> support::Status {
        return security::gated(app, work);
    };
    services.codex_changed = std::move(codex_changed);
    return services;
}

// The hooks are taken by value and emptied in two separate moves: changed goes to the general
// commands, check to the connect command.
void register_commands(dispatch::Dispatcher& dispatcher, App& app, AgentHooks agent) {
    // This resolves to the overload that takes Services, not to this function again.
    register_commands(dispatcher, application_services(app, std::move(agent.changed)));
    page_restart::register_commands(dispatcher, app.state<Backend>());

    ConnectServices connect;
    connect.backend = app.state<Backend>();
    connect.runtime = &app.runtime();
    connect.security = security::lookup(app);
    connect.window_exists = [&app](const std::string& label) {
        return app.shell().has_window(label);
    };
    connect.data_folder = [&app] { return app.shell().app_data_dir(); };
    connect.vault = application_readers(app);
    // The engine's function is stored here, not called.
    connect.session_task = kestrovan_ssh::run;
    connect.agent = std::move(agent.check);
    register_connect(dispatcher, std::move(connect));
}

}  // namespace kestrovan::sessions
