#include "sessions/connect.hpp"

#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/hop_trace.hpp"
#include "kestrovan/support/uuid.hpp"
#include "sessions/page_restart.hpp"

#include "arguments/ssh_connect.hpp"

namespace kestrovan::sessions {

namespace {

using kestrovan_vault::Vault;
using support::fail;
using support::Result;

// One pass under the vault-access guard; runs where blocking is allowed (a credential
// read may first move an older key-store item into the vault).
Result<Stored> read_stored(ConnectServices& services, security::Security& security,
                           const Request& request, const std::string& window) {
    const VaultReaders& readers = services.vault;
    return security.with_access([&](Vault& vault) -> Result<Stored> {
        Stored stored;
        auto binding = services.agent(vault, request, window);
        if (!binding) return fail(std::move(binding).error());
        stored.binding = std::move(*binding);

        if (request.credential_id) {
            Result<std::optional<credentials::Secrets>> secrets =
                std::optional<credentials::Secrets>();
            try {
                if (readers.credential)
                    secrets = readers.credential(vault, *request.credential_id,
                                                 codex::ConnectionTarget::from_request(request));
            } catch (...) {
                secrets = fail(manifest::rejections::kCredentialUnavailable);
            }
            if (!secrets) return fail(std::move(secrets).error());
            // A named credential must be there, also beside an authorization: the page names
            // it only when it saw one stored, so its absence means it went away meanwhile.
            if (!*secrets) return fail(manifest::rejections::kCredentialUnavailable);
            stored.credential = std::move(**secrets);
        }
        if (request.authorization_id) {
            Result<AuthorizationRecord> record = fail(manifest::rejections::kAuthorizationMissing);
            try {
                if (readers.authorization)
                    record =
                        readers.authorization(vault, *request.authorization_id, request.username,
                                              request.method, request.key_path);
            } catch (...) {
                record = fail(manifest::rejections::kAuthorizationUnavailable);
            }
            if (!record) return fail(std::move(record).error());
            stored.authorization = std::move(*record);
        }
        const auto& profile = request.wireguard_profile_id;
        if (profile && support::is_uuid(*profile))
            stored.tunnel =
                readers.tunnel
                    ? readers.tunnel(vault, *profile)
                    : Result<TunnelConfig>(fail(manifest::rejections::kWireguardMissing));
        return stored;
    });
}

// Removes a session whose agent binding failed; its task was never started. Answers the
// error the call ends with.
std::string undo(SessionMap& map, Registration& registration, std::string error) {
    registration.channels.cancel.cancel();
    map.erase(registration.id);
    return error;
}

// The gated step: from the final check of the vault's generation to the start of the task
// nothing waits, and locking closes the gate before it stops unconnected sessions, so a
// session started here is either refused or stopped by a lock. The registry's lock comes
// after the gate's. Never waits behind a key derivation.
Result<std::string> start(ConnectServices& services, security::Security& security,
                          std::uint64_t generation, const std::string& window,
                          const Request& request, Plan plan, platform::Channel& channel) {
    return security.gated(
        [&]() -> Result<std::string> {
            if (!services.window_exists || !services.window_exists(window))
                return fail(text::kWindowClosed);

            auto registered = services.backend.register_replacing(services.runtime->executor(),
                                                                  window, std::move(channel),
                                                                  request.previous_session_id);
            if (!registered) return fail(std::move(registered).error());
            auto& session = *registered;

            (void)services.backend.with([&](SessionMap& map) {
                if (auto found = map.find(session.id); found != map.end())
                    found->second.tab = page_restart::tab_record(request);
            });
            auto bound = plan.binding(services.backend, session.id, std::move(plan.target));
            if (!bound) {
                auto error = std::move(bound).error();
                auto removed = services.backend.with(
                    [&](SessionMap& map) { return undo(map, session, error); });
                if (!removed) session.channels.cancel.cancel();
                return fail(std::move(error));
            }

            services.runtime->spawn(
                services.session_task(std::move(plan.options), std::move(session.channels)));
            return session.id;
        },
        generation);
}

}  // namespace

asio::awaitable<Result<std::string>> connect(ConnectServices& services, const std::string& window,
                                             const Request& request, platform::Channel& channel) {
    support::hop_trace::mark("connect_call");
    auto security = services.security();
    // Secrets read in another generation (after a lock and unlock) must not open a session.
    auto generation = security->open_generation();
    if (!generation) co_return fail(std::move(generation).error());

    auto stored = co_await services.runtime->blocking(
        [&] { return read_stored(services, *security, request, window); });
    if (!stored) co_return fail(std::move(stored).error());
    support::hop_trace::mark("connect_stored");

    auto data_folder = services.data_folder ? services.data_folder() : std::nullopt;
    auto plan = plan_connection(request, std::move(*stored), data_folder);
    if (!plan) co_return fail(std::move(plan).error());

    co_return start(services, *security, *generation, window, request, std::move(*plan), channel);
}

void register_connect(dispatch::Dispatcher& dispatcher, ConnectServices services) {
    auto shared = std::make_shared<ConnectServices>(std::move(services));
    dispatcher.add_async(
        "ssh_connect", [shared](platform::Call& call) -> asio::awaitable<dispatch::Reply> {
            auto args = arguments::SshConnect::read(call);
            if (!args) co_return fail(std::move(args).error());
            auto id = co_await connect(*shared, call.window, args->request, args->on_event);
            if (!id) co_return fail(std::move(id).error());
            co_return dispatch::Value(*id);
        });
}

}  // namespace kestrovan::sessions
