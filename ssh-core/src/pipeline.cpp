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
#include "kestrovan/support/hop_trace.hpp"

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

// libssh's words when the two sides' lists of some kind of algorithm share no name; the
// sentence goes on with the kind and both lists, the server's from its KEXINIT.
constexpr std::string_view kNoCommonAlgorithm = "kex error : no match for method ";

// The connection log's line for a failed key exchange: libssh's sentence naming both
// sides' lists when they share no algorithm, empty otherwise. Printable ASCII only (the
// lists are the server's text), and no longer than the log keeps.
std::string mismatch_line(const char* error) {
    std::string_view text = error != nullptr ? error : "";
    if (text.find(kNoCommonAlgorithm) == std::string_view::npos) return {};
    std::string line;
    for (char c : text.substr(0, 2000)) line.push_back(c >= 0x20 && c < 0x7f ? c : '?');
    return line;
}

asio::awaitable<Result<std::shared_ptr<Connection>>> handshake(
    transport::Stream& stream, const std::string& username, Verifier& verifier,
    const std::shared_ptr<std::string>& mismatch) {
    auto fd = stream.io->take_native_socket();
    if (!fd) co_return fail("Could not prepare the connection.");
    auto created = Connection::create(*fd, username);
    if (!created) co_return fail(std::move(created).error());
    std::shared_ptr<Connection> connection = std::move(*created);
    Connection::Step connect_step = [mismatch](ssh_session session) {
        int rc = ssh_connect(session);
        if (rc == SSH_ERROR) *mismatch = mismatch_line(ssh_get_error(session));
        return rc;
    };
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
    kestrovan::support::hop_trace::mark("tcp_connected");

    Event verifying_phase = event::Phase{Phase::verifying};

    bool verifying = co_await channels.events.send(std::move(verifying_phase));
    if (!verifying) co_return fail(kWindowClosed);

    asio::steady_timer handshake_limit(executor, scaled(std::chrono::seconds(140)));
    // Written by the connection's owner; read only once the handshake has answered.
    auto mismatch = std::make_shared<std::string>();
    // Named awaitables: g++ 12 mishandles temporaries handed to the awaitable operators.
    auto shaking = handshake(*stream, options.username, verifier, mismatch);
    auto shaking_limit = handshake_limit.async_wait(asio::use_awaitable);
    auto shaken = co_await (std::move(shaking) || std::move(shaking_limit));
    if (shaken.index() == 1 || !std::get<0>(shaken)) {
        if (auto reason = rejection->take()) co_return fail(std::move(*reason));
        if (shaken.index() == 0 && !mismatch->empty()) {
            // Trying again meets the same lists: only a change of settings helps.
            Event line = event::Diagnostic{std::move(*mismatch)};
            (void)co_await channels.events.send(std::move(line));
            co_return fail(not_retried(kNegotiationFailed));
        }
        co_return fail(kNegotiationFailed);
    }
    std::shared_ptr<Connection> connection = std::move(*std::get<0>(shaken));
    kestrovan::support::hop_trace::mark("key_accepted");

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
    // A server that wants another method has not turned the credentials down: asking
    // for them again would not help, and the page shows the reason instead.
    if (*outcome == AuthOutcome::unsupported) co_return fail(kAuthenticationRejected);
    if (*outcome == AuthOutcome::refused || *outcome == AuthOutcome::lost) {
        Event refused_phase = event::Phase{Phase::password_required};

        (void)co_await channels.events.send(std::move(refused_phase));
        // A server that hangs up on a failed login (a limit of tries) would see each
        // reconnection as one more wrong guess: the user is asked instead.
        if (*outcome == AuthOutcome::lost) co_return fail(not_retried(kTransportLost));
        co_return fail(kAuthenticationRejected);
    }
    kestrovan::support::hop_trace::mark("authenticated");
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
