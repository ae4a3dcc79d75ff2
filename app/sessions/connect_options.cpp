/*
 * Turns a connection request and what was read from the vault into a `Plan`: the options, the
 * target and the agent binding. Secrets are merged first, then moved into the chosen form of
 * authentication, and the remaining options are filled in and validated last. The first failure
 * ends the planning with its error, so no partly filled plan is returned.
 */
#include "sessions/connect_options.hpp"

#include "credentials/credentials.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/uuid.hpp"
#include "kestrovan/tunnel_ssh/opener.hpp"

namespace kestrovan::sessions {

namespace {

using support::fail;
using support::Result;
using support::SecretString;

constexpr std::string_view kVaultKeyPrefix = "vault-key:";

// The login secrets and the key once the stored ones are filled in.
struct Login {
    SecretString password;
    SecretString passphrase;
    SecretString sudo_password;
    std::optional<support::SecretBytes> private_key;
};

// Starts from clones of the request's secrets, as the request is const, and then merges in the
// stored credential and after it the authorization. Stored values are moved out, so `stored`
// cannot serve a second login.
Result<Login> login_of(const Request& request, Stored& stored) {
    Login login{request.password.clone(), request.passphrase.clone(), request.sudo_password.clone(),
                std::nullopt};
    if (auto& secrets = stored.credential) {
        // A server bound to an authorization logs in with the authorization's secrets.
        if (!request.authorization_id) {
            login.password =
                credentials::prefer_given(std::move(secrets->password), std::move(login.password));
            login.passphrase = credentials::prefer_given(std::move(secrets->passphrase),
                                                         std::move(login.passphrase));
        }
        // Taken even when an authorization is named, since the authorization adds no sudo password
        // here; without elevation the stored one stays unused.
        if (request.elevate_to_root)
            login.sudo_password = credentials::prefer_given(std::move(secrets->sudo_password),
                                                            std::move(login.sudo_password));
    }
    if (auto& record = stored.authorization) {
        if (request.method == "key") {
            const auto& path = record->key_path;
            // The record must still describe the login asked for. The size test demands something
            // after the 10 characters of the prefix: "vault-key:" alone fails, "vault-key:7"
            // passes.
            bool matches = record->username == request.username && record->method == "key" &&
                           path == request.key_path && path.size() > kVaultKeyPrefix.size() &&
                           path.starts_with(kVaultKeyPrefix) && !record->private_key.empty();
            if (!matches) return fail(manifest::rejections::kAuthorizationChanged);
            login.private_key = std::move(record->private_key);
        }
        login.password = credentials::prefer_given(std::move(record->secrets.password),
                                                   std::move(login.password));
        login.passphrase = credentials::prefer_given(std::move(record->secrets.passphrase),
                                                     std::move(login.passphrase));
    }
    // Runs after both merges, so the login password it is handed is the final one, and before
    // `authentication_of` moves that password away.
    if (auto source = credentials::apply_sudo_password_source(
            login.sudo_password, login.password, request.method, request.elevate_to_root,
            request.sudo_use_login_password);
        !source)
        return fail(std::move(source).error());
    return login;
}

// Moves the key, passphrase or password out of `login`; the sudo password stays behind for the
// startup options.
Result<kestrovan_ssh::Authentication> authentication_of(const Request& request, Login& login) {
    kestrovan_ssh::Authentication authentication;
    if (request.method == "key") {
        // A private key is only ever filled in from an authorization record, so a key login
        // without one ends here.
        if (!login.private_key) return fail(manifest::rejections::kAuthorizationMissing);
        authentication.form = kestrovan_ssh::Authentication::Key{std::move(*login.private_key),
                                                                 std::move(login.passphrase)};
    } else if (request.method == "password") {
        authentication.form = kestrovan_ssh::Authentication::Password{std::move(login.password)};
    } else {
        return fail(text::kNoAuthentication);
    }
    return authentication;
}

}  // namespace

Result<Plan> plan_connection(const Request& request, Stored stored,
                             const std::optional<std::filesystem::path>& data_folder) {
    auto login = login_of(request, stored);
    if (!login) return fail(std::move(login).error());
    auto authentication = authentication_of(request, *login);
    if (!authentication) return fail(std::move(authentication).error());
    if (!data_folder) return fail(text::kNoDataFolder);

    Plan plan;
    auto& options = plan.options;
    options.authentication = std::move(*authentication);
    if (const auto& profile = request.wireguard_profile_id) {
        // The id also names the known-hosts file, so it is never anything but a UUID.
        if (!support::is_uuid(*profile) || !stored.tunnel)
            return fail(manifest::rejections::kWireguardMissing);
        if (!*stored.tunnel) return fail(std::move(*stored.tunnel).error());
        // Connections without a profile leave `opener` as the options were created.
        options.opener = kestrovan_tunnel_ssh::opener(*profile, std::move(**stored.tunnel));
    }
    options.host = request.host;
    options.port = request.port;
    options.username = request.username;
    options.startup.working_directory = request.working_directory;
    options.startup.command = request.startup_command;
    options.startup.sudo_password = std::move(login->sudo_password);
    options.startup.elevate_to_root = request.elevate_to_root;
    // A server reached through a tunnel keeps its trusted keys apart from the same
    // address reached directly.
    options.known_hosts =
        request.wireguard_profile_id
            ? *data_folder / ("known-hosts-wireguard-" + *request.wireguard_profile_id + ".json")
            : *data_folder / "known-hosts.json";
    options.columns = request.cols;
    options.rows = request.rows;
    options.reconnecting = request.reconnecting;
    // Checked once all the options are set, so that validation sees the final values.
    if (auto valid = options.validate(); !valid) return fail(std::move(valid).error());

    // Built from the request alone, so it holds none of the secrets merged from the vault.
    plan.target = codex::ConnectionTarget::from_request(request);
    // Only handed on: `start` calls the binding after the session is registered, because it needs
    // the session's id.
    plan.binding = std::move(stored.binding);
    return plan;
}

}  // namespace kestrovan::sessions
