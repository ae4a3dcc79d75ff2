// Logging in on an established connection, by password or by private key.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "kestrovan/ssh/channels.hpp"
#include "kestrovan/ssh/connection.hpp"
#include "kestrovan/ssh/options.hpp"

namespace kestrovan_ssh {

// `refused`: the server turned the credentials down. `unsupported`: it turned the method
// down, or wants a further factor. `lost`: the link went after the credentials were sent.
enum class AuthOutcome { authenticated, refused, unsupported, lost };

// The server's verdict, or an error sentence/code. Consumes the authentication's secrets.
// The arguments must outlive the call.
asio::awaitable<Result<AuthOutcome>> authenticate(const std::shared_ptr<Connection>& connection,
                                                  Authentication& authentication,
                                                  const queue::Sender<Event>& events);

enum class RsaHash { sha512, sha256 };
// The RSA signature hash for a server's "server-sig-algs" list, or the legacy SHA-1 refusal
// when the list names only SHA-1 or the server sent none (nothing).
Result<RsaHash> choose_rsa_hash(const std::optional<std::string>& server_signature_algorithms);

// Bits of an RSA public key's modulus, from its OpenSSH base64 blob; 0 when unreadable.
std::size_t rsa_modulus_bits(const std::string& public_base64);

}  // namespace kestrovan_ssh
