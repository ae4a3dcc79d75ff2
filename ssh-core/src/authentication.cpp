/*
 * Logs a connection in with a password or a private key and turns libssh's answer into an outcome
 * or an error text. Each request is packed into a Step and handed to Connection::call, so the
 * session is touched on the connection's owner thread while the coroutine waits. The step notes
 * side facts in a shared Reply, which the coroutine reads once the call has answered, to tell
 * refused credentials from a method the server does not take or a lost link. An RSA key needs two
 * checks before it signs: the server's announced algorithms choose the hash, and the modulus size
 * must be in range.
 */
#include "kestrovan/ssh/authentication.hpp"

#include <openssl/evp.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <sstream>
#include <vector>

#include "failure_texts.hpp"
#include "kestrovan/ssh/blocking.hpp"
#include "kestrovan/support/secret.hpp"
#include "kestrovan/support/utf8.hpp"

namespace kestrovan_ssh {

using kestrovan::support::fail;
using kestrovan::support::SecretBytes;

namespace {

// by_key compares a decoding error with this text and the next to decide whether to ask for a
// passphrase, so no unrelated failure may share them.
constexpr const char* kUnsupportedKey = "Unsupported SSH key format.";
constexpr const char* kUnopenedKey = "Could not open the SSH key. Check its format and passphrase.";
constexpr const char* kLegacyRsa =
    "The server requires a legacy RSA/SHA-1 signature. Use a modern SSH key or update the server.";

// The key is held by shared pointer because a step on the owner thread may still use it after the
// waiting coroutine was cancelled.
struct KeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using Key = std::shared_ptr<ssh_key_struct>;

// A NUL-terminated copy for the C library, wiped when released.
SecretBytes c_text(std::string_view text) {
    SecretBytes out;
    // Room for the text and its NUL is taken up front, so filling the buffer does not make it grow
    // and move.
    out.reserve(text.size() + 1);
    out.append(text);
    out.push_back(0);
    return out;
}

// Unlocking an encrypted key can be slow, so by_key runs this through blocking() and not on its
// own executor.
Result<Key> decode_key(const SecretBytes& contents, const SecretString& passphrase) {
    if (!kestrovan::support::is_valid_utf8(contents.view())) return fail(kUnsupportedKey);
    SecretBytes text = c_text(contents.view());
    SecretBytes phrase = c_text(passphrase.view());
    ssh_key key = nullptr;
    // An empty passphrase is passed as null, meaning that none was given. The nulls after it mean
    // there is no callback to ask for one.
    int rc = ssh_pki_import_privkey_base64(
        reinterpret_cast<const char*>(text.data()),
        passphrase.empty() ? nullptr : reinterpret_cast<const char*>(phrase.data()), nullptr,
        nullptr, &key);
    if (rc != SSH_OK || key == nullptr) return fail(kUnopenedKey);
    return Key(key, KeyFree{});
}

// libssh answers "again" for authentication with its own code.
int retry_code(int answer) {
    // Connection::run repeats a step only for SSH_AGAIN (-2). SSH_AUTH_AGAIN is 4 and would
    // otherwise be delivered as a final answer.
    return answer == SSH_AUTH_AGAIN ? SSH_AGAIN : answer;
}

// What one authentication request left behind on the owner, besides libssh's answer.
struct Reply {
    int methods = 0;  // the methods the server would still take (when it refused)
    // Whether libssh had stopped calling the session connected when the request answered. It stays
    // false if the step never got that far.
    bool gone = false;
};

// Runs on the owner right after the request answered.
int noted(int answer, ssh_session session, Reply& reply) {
    // The server's list of remaining methods comes with a refusal, so for other answers methods
    // stays 0, which verdict reads as nothing known.
    if (answer == SSH_AUTH_DENIED || answer == SSH_AUTH_PARTIAL)
        reply.methods = ssh_userauth_list(session, nullptr);
    reply.gone = ssh_is_connected(session) == 0;
    return retry_code(answer);
}

// `method` is the one tried (an SSH_AUTH_METHOD_ bit). A server that wants a further
// factor, or lists only methods other than the one tried, turns down the method, not
// the credentials.
AuthOutcome verdict(int answer, const Reply& reply, int method) {
    if (answer == SSH_AUTH_SUCCESS) return AuthOutcome::authenticated;
    if (answer == SSH_AUTH_PARTIAL) return AuthOutcome::unsupported;
    // For example, a password (bit 2) turned down by a server that lists only public keys (bit 4)
    // gives 4 & 2 = 0, so unsupported. If it lists both, 6 & 2 = 2 and the password itself was
    // refused.
    if (reply.methods != 0 && (reply.methods & method) == 0) return AuthOutcome::unsupported;
    return AuthOutcome::refused;
}

// A request that failed in libssh: the link went. Once the server had taken the login
// request, the credentials went with it.
Result<AuthOutcome> lost(const std::shared_ptr<Connection>& connection, const Reply& reply,
                         const char* otherwise) {
    // Both must hold. A failure with the link still up, or before the login started, gives the
    // caller's own error text.
    if (reply.gone && connection->login_started()) return AuthOutcome::lost;
    return fail(otherwise);
}

// Whole names are compared later, so a longer name that merely contains "ssh-rsa" does not count.
// An empty list gives no names.
std::vector<std::string> split_names(const std::string& list) {
    std::vector<std::string> names;
    std::stringstream in(list);
    std::string name;
    while (std::getline(in, name, ',')) names.push_back(name);
    return names;
}

// Returns an empty string on failure, which rsa_modulus_bits turns into 0 bits and by_rsa_key then
// rejects as out of range.
std::string public_base64(const Key& key) {
    ssh_key public_key = nullptr;
    if (ssh_pki_export_privkey_to_pubkey(key.get(), &public_key) != SSH_OK) return {};
    char* base64 = nullptr;
    std::string out;
    if (ssh_pki_export_pubkey_base64(public_key, &base64) == SSH_OK && base64 != nullptr) {
        out = base64;
        ssh_string_free_char(base64);
    }
    ssh_key_free(public_key);
    return out;
}

asio::awaitable<void> pause(std::chrono::milliseconds delay) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<Result<AuthOutcome>> by_password(const std::shared_ptr<Connection>& connection,
                                                 Authentication::Password& password) {
    // The step shares ownership of this copy, as it may outlive a cancelled coroutine. The
    // caller's password is cleared at once, so the same form cannot serve a second attempt.
    auto secret = std::make_shared<SecretBytes>(c_text(password.password.view()));
    password.password.clear();
    auto reply = std::make_shared<Reply>();
    Connection::Step step = [secret, reply](ssh_session session) {
        return noted(
            ssh_userauth_password(session, nullptr, reinterpret_cast<const char*>(secret->data())),
            session, *reply);
    };
    int answer = co_await connection->call(std::move(step));
    // A connection that is stopping answers SSH_ERROR, which has the same value (-1) as
    // SSH_AUTH_ERROR, so that case lands here too.
    if (answer == SSH_AUTH_ERROR) co_return lost(connection, *reply, kTransportLost);
    co_return verdict(answer, *reply, SSH_AUTH_METHOD_PASSWORD);
}

asio::awaitable<Result<AuthOutcome>> by_rsa_key(const std::shared_ptr<Connection>& connection,
                                                const Key& key) {
    // The server announces its signature algorithms right after the key exchange.
    auto waited_until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Looks every 10 ms for up to a second. If nothing was announced by then, choose_rsa_hash gets
    // no list and returns the legacy RSA error.
    while (!connection->extension_info_seen() && std::chrono::steady_clock::now() < waited_until &&
           !connection->ended())
        co_await pause(std::chrono::milliseconds(10));
    if (connection->ended()) co_return fail("Could not negotiate the key algorithm.");
    auto hash = choose_rsa_hash(connection->server_signature_algorithms());
    if (!hash) co_return fail(std::move(hash).error());

    auto bits = rsa_modulus_bits(public_base64(key));
    // The 0 that stands for an unreadable key is refused here as well.
    if (bits < 2048 || bits > 4096)
        co_return fail("Use a supported RSA key (2048-4096 bits) or an Ed25519 key.");

    const char* algorithm = *hash == RsaHash::sha512 ? "rsa-sha2-512" : "rsa-sha2-256";
    auto reply = std::make_shared<Reply>();
    // The step runs again on each retry and sets the option to the same value. Its captures are
    // shared pointers and a pointer to a literal, so they stay valid without the coroutine.
    Connection::Step step = [key, algorithm, reply](ssh_session session) {
        // Only the chosen signature algorithm may be used for this key.
        if (ssh_options_set(session, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, algorithm) != SSH_OK)
            return static_cast<int>(SSH_AUTH_ERROR);
        return noted(ssh_userauth_publickey(session, nullptr, key.get()), session, *reply);
    };
    int answer = co_await connection->call(std::move(step));
    // If the option could not be set, the reply was never filled in, so lost gives this signing
    // error.
    if (answer == SSH_AUTH_ERROR)
        co_return lost(connection, *reply, "Could not sign with the selected SSH key.");
    co_return verdict(answer, *reply, SSH_AUTH_METHOD_PUBLICKEY);
}

asio::awaitable<Result<AuthOutcome>> by_key(const std::shared_ptr<Connection>& connection,
                                            Authentication::Key& material,
                                            const queue::Sender<Event>& events) {
    // The job owns the secrets; they are wiped when it goes, wherever that happens.
    auto job = [material =
                    std::make_shared<Authentication::Key>(std::move(material))]() -> Result<Key> {
        // An exception, such as a failed allocation, becomes an error result here and does not
        // escape from the job.
        try {
            return decode_key(material->private_key, material->passphrase);
        } catch (...) {
            return fail("Could not process the SSH key.");
        }
    };
    Result<Key> decoded = co_await blocking(std::move(job));
    if (!decoded) {
        // The phase goes out before the error is returned, so a listener can ask for a passphrase.
        // Other failures send no phase.
        if (decoded.error() == kUnsupportedKey || decoded.error() == kUnopenedKey) {
            Event passphrase_phase = event::Phase{Phase::passphrase_required};
            (void)co_await events.send(std::move(passphrase_phase));
        }
        co_return fail(std::move(decoded).error());
    }
    Key key = std::move(*decoded);
    // RSA keys can sign with several hashes, so they need the algorithm choice first; other key
    // types go straight to the request.
    if (ssh_key_type(key.get()) == SSH_KEYTYPE_RSA) {
        Result<AuthOutcome> outcome = co_await by_rsa_key(connection, key);
        co_return outcome;
    }
    auto reply = std::make_shared<Reply>();
    Connection::Step step = [key, reply](ssh_session session) {
        return noted(ssh_userauth_publickey(session, nullptr, key.get()), session, *reply);
    };
    int answer = co_await connection->call(std::move(step));
    if (answer == SSH_AUTH_ERROR) co_return lost(connection, *reply, kTransportLost);
    co_return verdict(answer, *reply, SSH_AUTH_METHOD_PUBLICKEY);
}

}  // namespace

// The stronger hash wins whatever order the server uses: "ssh-rsa,rsa-sha2-256,rsa-sha2-512" gives
// sha512, and "ssh-rsa" alone is an error. A list without any of the three names gives sha512.
Result<RsaHash> choose_rsa_hash(const std::optional<std::string>& server_signature_algorithms) {
    // libssh signs RSA with SHA-2 only for a server that listed it; without a list it would
    // sign with SHA-1, which is never sent.
    if (!server_signature_algorithms) return fail(kLegacyRsa);
    bool sha512 = false, sha256 = false, sha1 = false;
    for (const auto& name : split_names(*server_signature_algorithms)) {
        sha512 = sha512 || name == "rsa-sha2-512";
        sha256 = sha256 || name == "rsa-sha2-256";
        sha1 = sha1 || name == "ssh-rsa";
    }
    if (sha512) return RsaHash::sha512;
    if (sha256) return RsaHash::sha256;
    if (sha1) return fail(kLegacyRsa);
    return RsaHash::sha512;
}

// Reads the SSH wire form of the key: a name, the exponent and the modulus, each behind a 4-byte
// big-endian length. Returns 0 for anything that does not parse as ssh-rsa.
std::size_t rsa_modulus_bits(const std::string& public_base64) {
    // Base64 yields 3 bytes for 4 characters, so a buffer as long as the text is always big
    // enough.
    std::vector<unsigned char> blob(public_base64.size());
    int length =
        EVP_DecodeBlock(blob.data(), reinterpret_cast<const unsigned char*>(public_base64.data()),
                        static_cast<int>(public_base64.size()));
    if (length < 0) return 0;
    // Padding bytes decode as zeros at the end; the fields carry their own lengths.
    std::size_t size = static_cast<std::size_t>(length);
    std::size_t at = 0;
    // Steps over one field. The bytes 0 0 0 7 followed by "ssh-rsa" give count 7 and start 4, and
    // leave at on 11.
    auto field = [&](std::size_t& start, std::size_t& count) {
        if (at + 4 > size) return false;
        count = (std::size_t(blob[at]) << 24) | (std::size_t(blob[at + 1]) << 16) |
                (std::size_t(blob[at + 2]) << 8) | blob[at + 3];
        at += 4;
        // Compared with what is left, since at never exceeds size and the subtraction cannot wrap.
        if (count > size - at) return false;
        start = at;
        at += count;
        return true;
    };
    std::size_t start = 0, count = 0;
    if (!field(start, count) ||
        std::string(reinterpret_cast<char*>(blob.data() + start), count) != "ssh-rsa")
        return 0;
    if (!field(start, count)) return 0;  // public exponent
    if (!field(start, count)) return 0;  // modulus
    // A number whose top bit is set carries a zero byte in front to stay positive, so a 2048-bit
    // modulus arrives as 257 bytes.
    while (count > 0 && blob[start] == 0) {
        ++start;
        --count;
    }
    // Past this check the first byte is not zero, which the loop below needs in order to end.
    if (count == 0) return 0;
    std::size_t bits = count * 8;
    // Takes off the leading zero bits of the top byte: 256 bytes starting with 0x41 give 2048 - 1
    // = 2047 bits.
    for (unsigned char top = blob[start]; (top & 0x80) == 0; top <<= 1) --bits;
    return bits;
}

// The form is used up: the password is cleared or the key material moved out. The referenced
// arguments must live until this coroutine ends.
asio::awaitable<Result<AuthOutcome>> authenticate(const std::shared_ptr<Connection>& connection,
                                                  Authentication& authentication,
                                                  const queue::Sender<Event>& events) {
    // The user name was given to the connection when it was made.
    if (auto* password = std::get_if<Authentication::Password>(&authentication.form)) {
        Result<AuthOutcome> outcome = co_await by_password(connection, *password);
        co_return outcome;
    }
    auto& key = std::get<Authentication::Key>(authentication.form);
    Result<AuthOutcome> outcome = co_await by_key(connection, key, events);
    co_return outcome;
}

}  // namespace kestrovan_ssh
