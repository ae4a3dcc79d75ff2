#include "kestrovan/ssh/pipeline.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "failure_texts.hpp"
#include "kestrovan/ssh/authentication.hpp"
#include "kestrovan/ssh/known_hosts.hpp"
#include "kestrovan/ssh/transport.hpp"
#include "kestrovan/ssh/verifier.hpp"
#include "kestrovan/support/delays.hpp"

namespace kestrovan_ssh {

using namespace asio::experimental::awaitable_operators;
using kestrovan::support::fail;
using kestrovan::support::scaled;

namespace {

constexpr const char* kNegotiationFailed = "ssh-negotiation-failed";

// The server's host key as the key codec names and hashes it.
struct ServerKeyStep {
    ServerKey key;
    int operator()(ssh_session session) {
        ssh_key raw = nullptr;
        if (ssh_get_server_publickey(session, &raw) != SSH_OK || raw == nullptr) return SSH_ERROR;
        const char* name = ssh_key_type_to_char(ssh_key_type(raw));
        key.algorithm = name != nullptr ? name : "";
        key.certificate = key.algorithm.find("-cert-v01@openssh.com") != std::string::npos;
        unsigned char* hash = nullptr;
        size_t length = 0;
        int rc = ssh_get_publickey_hash(raw, SSH_PUBLICKEY_HASH_SHA256, &hash, &length);
        ssh_key_free(raw);
        if (rc != SSH_OK) return SSH_ERROR;
        char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
        ssh_clean_pubkey_hash(&hash);
        if (text == nullptr) return SSH_ERROR;
        key.fingerprint = text;
        ssh_string_free_char(text);
        return SSH_OK;
    }
};

asio::awaitable<Result<std::shared_ptr<Connection>>> handshake(transport::Stream& stream,
                                                               const std::string& username,
                                                               Verifier& verifier) {
    auto fd = stream.io->take_native_socket();
    if (!fd) co_return fail("Could not prepare the connection.");
    auto created = Connection::create(*fd, username);
    if (!created) co_return fail(std::move(created).error());
    std::shared_ptr<Connection> connection = std::move(*created);
    Connection::Step connect_step = [](ssh_session session) { return ssh_connect(session); };
    int connected = co_await connection->call(std::move(connect_step));
    if (connected != SSH_OK) co_return fail(kNegotiationFailed);
    auto step = std::make_shared<ServerKeyStep>();
    Connection::Step key_step = [step](ssh_session session) { return (*step)(session); };
    int got = co_await connection->call(std::move(key_step));
    if (got != SSH_OK) co_return fail(kNegotiationFailed);
    bool accepted = co_await verifier.check(step->key);
    if (!accepted) co_return fail(kNegotiationFailed);
    co_return connection;
}

}  // namespace

asio::awaitable<Result<Authenticated>> connect_authenticated(ConnectOptions& options,
                                                             SessionChannels& channels) {
    auto executor = co_await asio::this_coro::executor;
    if (auto valid = options.validate(); !valid) co_return fail(std::move(valid).error());

    Authenticated result;
    if (options.reconnecting) {
        std::optional<std::string> profile;
        if (options.opener) profile = options.opener->route;
        auto endpoint = recovery::make_endpoint(options.host, options.port, std::move(profile));
        auto permit = co_await recovery::acquire(endpoint);
        if (!permit) co_return fail(std::move(permit).error());
        result.permit.emplace(std::move(*permit));
    }

    // A damaged or unreadable file stops the session before any network traffic.
    Result<KnownHosts> hosts = co_await read_hosts(options.known_hosts);
    if (!hosts) co_return fail(std::move(hosts).error());

    auto rejection = std::make_shared<Rejection>();
    Verifier verifier(options.host, options.port, std::move(options.known_hosts), channels.events,
                      std::move(channels.trust), rejection);

    Result<transport::Stream> stream = co_await transport::connect(options, channels);
    if (!stream) co_return fail(std::move(stream).error());

    Event verifying_phase = event::Phase{Phase::verifying};

    bool verifying = co_await channels.events.send(std::move(verifying_phase));
    if (!verifying) co_return fail(kWindowClosed);

    asio::steady_timer handshake_limit(executor, scaled(std::chrono::seconds(140)));
    // Named awaitables: g++ 12 mishandles temporaries handed to the awaitable operators.
    auto shaking = handshake(*stream, options.username, verifier);
    auto shaking_limit = handshake_limit.async_wait(asio::use_awaitable);
    auto shaken = co_await (std::move(shaking) || std::move(shaking_limit));
    if (shaken.index() == 1 || !std::get<0>(shaken)) {
        if (auto reason = rejection->take()) co_return fail(std::move(*reason));
        co_return fail(kNegotiationFailed);
    }
    std::shared_ptr<Connection> connection = std::move(*std::get<0>(shaken));

    Event authenticating_phase = event::Phase{Phase::authenticating};

    bool authenticating = co_await channels.events.send(std::move(authenticating_phase));
    if (!authenticating) co_return fail(kWindowClosed);

    asio::steady_timer auth_limit(executor, scaled(std::chrono::seconds(30)));
    auto authenticating_step = authenticate(connection, options.authentication, channels.events);
    auto authenticating_limit = auth_limit.async_wait(asio::use_awaitable);
    auto authenticated =
        co_await (std::move(authenticating_step) || std::move(authenticating_limit));
    if (authenticated.index() == 1) co_return fail("Authentication timed out.");
    auto outcome = std::get<0>(std::move(authenticated));
    if (!outcome) co_return fail(std::move(outcome).error());
    if (*outcome == AuthOutcome::refused) {
        Event refused_phase = event::Phase{Phase::password_required};

        (void)co_await channels.events.send(std::move(refused_phase));
        co_return fail(kAuthenticationRejected);
    }
    // The signature-algorithm watch is over; no more packet logging on this connection.
    Connection::Step quiet_step = [](ssh_session) {
        ssh_set_log_level(SSH_LOG_NOLOG);
        return SSH_OK;
    };
    (void)co_await connection->call(std::move(quiet_step));
    connection->start_keep_alives();

    result.transport =
        std::make_shared<branch::Transport>(std::move(connection), std::move(stream->guard));
    co_return result;
}

}  // namespace kestrovan_ssh
