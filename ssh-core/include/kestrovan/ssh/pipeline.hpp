// The connection pipeline from the options to an authenticated connection: options
// check, pacing of reconnections, known-hosts pre-check, transport, handshake with the
// host-key check, authentication.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestrovan/ssh/branch.hpp"
#include "kestrovan/ssh/channels.hpp"
#include "kestrovan/ssh/options.hpp"
#include "kestrovan/ssh/recovery.hpp"

namespace kestrovan_ssh {

inline constexpr const char* kAuthenticationRejected =
    "The server rejected authentication. Check the username and password or key. MFA and "
    "additional authentication methods are not supported yet.";

// A failure the session must not retry on its own (a login whose link went, servers
// that share no algorithm with us) carries this mark after its code; the session reports
// the code alone, as not retryable.
inline constexpr std::string_view kNotRetriedMark = "\x1fnot-retried";
inline std::string not_retried(std::string_view code) {
    return std::string(code) + std::string(kNotRetriedMark);
}

struct Authenticated {
    std::shared_ptr<branch::Transport> transport;
    // Held for reconnecting requests until the shell reports "connected".
    std::optional<recovery::Permit> permit;
};

// Runs the pipeline up to the authenticated connection, reporting its phases on
// `channels.events`; the trust slot is taken by the host-key verifier. The options are
// consumed (opener, known-hosts path, secrets); both arguments must outlive the call.
asio::awaitable<Result<Authenticated>> connect_authenticated(ConnectOptions& options,
                                                             SessionChannels& channels);

}  // namespace kestrovan_ssh
