#include "sessions/connect.hpp"

#include <asio/co_spawn.hpp>
#include <exception>

#include "codex/connection_ticket.hpp"
#include "codex/reconnect.hpp"
#include "kestrovan/support/uuid.hpp"
#include "kestrovan/tunnel_ssh/opener.hpp"

namespace kestrovan::sessions {

namespace {

using kestrovan_vault::Vault;
using support::fail;
using support::Result;
using support::SecretString;
using support::Status;

constexpr std::string_view kVaultKeyPrefix = "vault-key:";

// An empty secret of the request takes the stored one; a given one always wins.
void fill(SecretString& field, SecretString& stored) {
    if (field.empty()) field = std::move(stored);
}

// Where the sudo password comes from: the login password, or what the request carries.
Status apply_sudo_password_source(Request& request) {
    if (request.sudo_use_login_password) {
        if (request.method != "password") return fail(text::kSudoSource);
        if (request.elevate_to_root)
            request.sudo_password = request.password.clone();
        else
            request.sudo_password.clear();
        return {};
    }
    if (!request.elevate_to_root) request.sudo_password.clear();
    return {};
}

Status fill_from_credential(ConnectServices& services, security::Security& security,
                            Request& request) {
    CredentialIdentity identity{request.host,     request.port,
                                request.username, request.wireguard_profile_id,
                                request.method,   request.key_path};
    auto stored = security.with_access([&](Vault& vault) -> Result<std::optional<StoredSecrets>> {
        if (!services.vault.credential) return std::optional<StoredSecrets>();
        try {
            return services.vault.credential(vault, *request.credential_id, identity);
        } catch (...) {
            return fail("credential-unavailable");
        }
    });
    if (!stored) return fail(std::move(stored).error());
    if (!*stored) return fail("credential-unavailable");
    auto& secrets = **stored;
    if (!request.authorization_id) {
        fill(request.password, secrets.password);
        fill(request.passphrase, secrets.passphrase);
    }
    if (request.elevate_to_root) fill(request.sudo_password, secrets.sudo_password);
    return {};
}

Result<std::optional<support::SecretBytes>> fill_from_authorization(ConnectServices& services,
                                                                    security::Security& security,
                                                                    Request& request) {
    auto record = security.with_access([&](Vault& vault) -> Result<AuthorizationRecord> {
        if (!services.vault.authorization) return fail("authorization-missing");
        try {
            return services.vault.authorization(vault, *request.authorization_id, request.username,
                                                request.method, request.key_path);
        } catch (...) {
            return fail("authorization-unavailable");
        }
    });
    if (!record) return fail(std::move(record).error());
    std::optional<support::SecretBytes> key;
    if (request.method == "key") {
        const auto& path = record->key_path;
        bool matches = record->username == request.username && record->method == "key" &&
                       path == request.key_path && path.size() > kVaultKeyPrefix.size() &&
                       path.starts_with(kVaultKeyPrefix) && !record->private_key.empty();
        if (!matches) return fail("authorization-changed");
        key = std::move(record->private_key);
    }
    fill(request.password, record->secrets.password);
    fill(request.passphrase, record->secrets.passphrase);
    return key;
}

// Removes a session whose agent binding failed; its task was never started. Answers the
// error the call ends with.
std::string undo(Backend& backend, Registration& registration, std::string error) {
    registration.channels.cancel.cancel();
    auto removed = backend.with([&](SessionMap& map) { map.erase(registration.id); });
    if (!removed) return "codex-bridge-error";
    return error;
}

}  // namespace

asio::awaitable<Result<std::string>> connect(ConnectServices& services, const std::string& window,
                                             Request& request, platform::Channel& channel) {
    auto security = services.security ? services.security() : nullptr;
    if (!security) co_return fail(security::code::unavailable);

    auto target = codex::ConnectionTarget::from_request(request);
    auto ticket = security->with_access(
        [&](Vault&) { return codex::automation::connection_ticket(request, window); });
    if (!ticket) co_return fail(std::move(ticket).error());

    // Secrets read after a lock and unlock must not open a session.
    auto remembered = security->locked([](security::Inner& inner) -> Result<std::uint64_t> {
        auto vault = inner.vault();
        if (!vault) return fail(std::move(vault).error());
        if (!(*vault)->is_unlocked()) return fail(security::code::locked);
        return inner.generation;
    });
    if (!remembered) co_return fail(std::move(remembered).error());

    if (request.credential_id) {
        auto filled = co_await services.runtime->blocking(
            [&] { return fill_from_credential(services, *security, request); });
        if (!filled) co_return fail(std::move(filled).error());
    }
    std::optional<support::SecretBytes> private_key;
    if (request.authorization_id) {
        auto key = co_await services.runtime->blocking(
            [&] { return fill_from_authorization(services, *security, request); });
        if (!key) co_return fail(std::move(key).error());
        private_key = std::move(*key);
    }
    if (auto source = apply_sudo_password_source(request); !source)
        co_return fail(std::move(source).error());

    kestrovan_ssh::ConnectOptions options;
    if (request.method == "key") {
        if (!private_key) co_return fail("authorization-missing");
        options.authentication.form = kestrovan_ssh::Authentication::Key{
            std::move(*private_key), std::move(request.passphrase)};
    } else if (request.method == "password") {
        options.authentication.form =
            kestrovan_ssh::Authentication::Password{std::move(request.password)};
    } else {
        co_return fail(text::kNoAuthentication);
    }

    auto data = services.data_folder ? services.data_folder() : std::nullopt;
    if (!data) co_return fail(text::kNoDataFolder);

    if (request.wireguard_profile_id) {
        // The id also names the known-hosts file, so it is never anything but a UUID.
        if (!support::is_uuid(*request.wireguard_profile_id)) co_return fail("wireguard-missing");
        auto config = security->with_access(
            [&](Vault& vault)
                -> Result<std::shared_ptr<const kestrovan_wireguard::config::Config>> {
                if (!services.vault.tunnel) return fail("wireguard-missing");
                return services.vault.tunnel(vault, *request.wireguard_profile_id);
            });
        if (!config) co_return fail(std::move(config).error());
        options.opener =
            kestrovan_tunnel_ssh::opener(*request.wireguard_profile_id, std::move(*config));
    }

    options.host = request.host;
    options.port = request.port;
    options.username = request.username;
    options.startup.working_directory = request.working_directory;
    options.startup.command = request.startup_command;
    options.startup.sudo_password = std::move(request.sudo_password);
    options.startup.elevate_to_root = request.elevate_to_root;
    // A server reached through a tunnel keeps its trusted keys apart from the same
    // address reached directly.
    options.known_hosts =
        request.wireguard_profile_id
            ? *data / ("known-hosts-wireguard-" + *request.wireguard_profile_id + ".json")
            : *data / "known-hosts.json";
    options.columns = request.cols;
    options.rows = request.rows;
    options.reconnecting = request.reconnecting;
    if (auto valid = options.validate(); !valid) co_return fail(std::move(valid).error());

    // From the final vault check to the start of the task nothing waits, so the vault
    // cannot be locked in between; the registry's lock comes after the security lock.
    co_return security->locked([&](security::Inner& inner) -> Result<std::string> {
        auto vault = inner.vault();
        if (!vault) return fail(std::move(vault).error());
        if (!(*vault)->is_unlocked() || inner.generation != *remembered)
            return fail(security::code::locked);
        if (!services.window_exists || !services.window_exists(window))
            return fail(text::kWindowClosed);

        auto registered = services.backend.register_replacing(
            services.runtime->executor(), window, std::move(channel), request.previous_session_id);
        if (!registered) return fail(std::move(registered).error());
        auto& session = *registered;

        if (auto bound =
                codex::automation::register_connection(services.backend, *ticket, session.id);
            !bound)
            return fail(undo(services.backend, session, std::move(bound).error()));
        auto replaced = services.backend.with([&](SessionMap& map) {
            return codex::reconnect(map, request.previous_session_id, session.id, window,
                                    request.codex_tab_id, std::move(target));
        });
        if (!replaced) return fail("codex-bridge-error");
        if (!*replaced) return fail(undo(services.backend, session, std::move(*replaced).error()));

        asio::co_spawn(services.runtime->executor(),
                       services.session_task(std::move(options), std::move(session.channels)),
                       [](std::exception_ptr) {});
        return session.id;
    });
}

void register_connect(dispatch::Dispatcher& dispatcher, ConnectServices services) {
    auto shared = std::make_shared<ConnectServices>(std::move(services));
    dispatcher.add_async(
        "ssh_connect", [shared](platform::Call& call) -> asio::awaitable<dispatch::Reply> {
            auto request = Request::from_command(call);
            if (!request) co_return fail(std::move(request).error());
            auto channel = dispatch::read(call, dispatch::Key<platform::Channel>{"onEvent"});
            if (!channel) co_return fail(std::move(channel).error());
            auto& events = std::get<0>(*channel);
            auto id = co_await connect(*shared, call.window, *request, events);
            if (!id) co_return fail(std::move(id).error());
            co_return dispatch::Value(*id);
        });
}

}  // namespace kestrovan::sessions
