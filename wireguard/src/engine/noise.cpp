/*
 * Runs a Noise handshake with one peer in either role, on message buffers the caller owns.
 * Initiating means initiate, then consume_response; answering means consume_initiation, then
 * respond. Both ends feed the same public keys and shared secrets in the same order into a
 * chaining key and a transcript hash, so a sealed field opens only if they agree so far, and the
 * last chaining key splits into the two session keys. State, chaining key and hash are shared by
 * both roles, so an accepted initiation displaces one of our own still pending.
 */
#include "noise.hpp"

#include <sodium.h>

#include <cstring>
#include <string_view>

#include "messages.hpp"

namespace kestrovan_wireguard::engine {

namespace {

constexpr std::string_view construction = "Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s";
constexpr std::string_view identifier = "WireGuard v1 zx2c4 Jason@zx2c4.com";
// Initiations closer together than this are refused (flood protection).
constexpr auto initiation_spacing = std::chrono::milliseconds(20);

crypto::Bytes bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
crypto::Bytes bytes(const SecretKey& key) {
    return {key.data(), key.size()};
}
template <std::size_t N>
crypto::Bytes bytes(const std::array<std::uint8_t, N>& array) {
    return {array.data(), N};
}

const crypto::Hash& initial_chaining() {
    static const crypto::Hash value = crypto::hash({bytes(construction)});
    return value;
}

// HASH(C || identifier): the same for every handshake.
const crypto::Hash& initial_hash() {
    static const crypto::Hash value = crypto::hash({bytes(initial_chaining()), bytes(identifier)});
    return value;
}

// H = HASH(H || data). The peer has to mix the same bytes in the same order, or its next open
// fails.
void mix_hash(crypto::Hash& hash, crypto::Bytes data) {
    hash = crypto::hash({bytes(hash), data});
}

// C = KDF1(C, input)
void mix_key(SecretKey& chaining, crypto::Bytes input) {
    SecretKey next;
    crypto::kdf(bytes(chaining), input, next.data());
    chaining = next;
}

// (C, k) = KDF2(C, input)
void mix_key(SecretKey& chaining, SecretKey& key, crypto::Bytes input) {
    SecretKey next;
    crypto::kdf(bytes(chaining), input, next.data(), key.data());
    chaining = next;
}

}  // namespace

Handshake::Handshake(const SecretKey& own_private, const PublicKey& peer,
                     const std::optional<SecretKey>& preshared)
    : own_private_(own_private), peer_(peer) {
    own_public_ = crypto::public_of(own_private_);
    if (preshared) preshared_ = *preshared;
    // This secret is the same in every handshake with the peer, so it is computed once. A failure
    // does not stop construction; usable() reports it.
    usable_ = crypto::dh(static_shared_, own_private_, peer_);
    // The initiator knows the responder's static key beforehand, so that key enters the hash
    // before any message does.
    initiator_hash_ = crypto::hash({bytes(initial_hash()), bytes(peer_)});
    responder_hash_ = crypto::hash({bytes(initial_hash()), bytes(own_public_)});
}

void Handshake::initiate(std::uint8_t* message, std::uint32_t local_index,
                         std::chrono::system_clock::time_point wall) {
    std::memset(message, 0, wire::initiation_size);
    wire::header(message, wire::initiation);
    wire::store32(message + wire::init_sender, local_index);

    std::memcpy(chaining_.data(), initial_chaining().data(), 32);
    hash_ = initiator_hash_;
    PublicKey ephemeral_public{};
    crypto::generate(ephemeral_, ephemeral_public);
    std::memcpy(message + wire::init_ephemeral, ephemeral_public.data(), 32);
    // The pattern uses a preshared key, so the ephemeral key goes into the chaining key as well as
    // the hash.
    mix_key(chaining_, bytes(ephemeral_public));
    mix_hash(hash_, bytes(ephemeral_public));

    SecretKey shared;
    SecretKey key;
    crypto::dh(shared, ephemeral_, peer_);
    mix_key(chaining_, key, bytes(shared));
    // Nonce 0 can be constant because each seal has a freshly derived key. The hash so far is
    // bound in as associated data, and the 32 key bytes plus a 16-byte tag make the 48 bytes mixed
    // next.
    crypto::seal(message + wire::init_static, bytes(key), 0, bytes(own_public_), bytes(hash_));
    mix_hash(hash_, {message + wire::init_static, 48});

    mix_key(chaining_, key, bytes(static_shared_));
    const auto stamp = crypto::tai64n(wall);
    crypto::seal(message + wire::init_timestamp, bytes(key), 0, bytes(stamp), bytes(hash_));
    mix_hash(hash_, {message + wire::init_timestamp, 28});

    local_index_ = local_index;
    state_ = State::initiated;
}

std::optional<std::uint32_t> Handshake::pending() const {
    if (state_ != State::initiated) return std::nullopt;
    return local_index_;
}

std::optional<SessionKeys> Handshake::consume_response(const std::uint8_t* message) {
    if (state_ != State::initiated) return std::nullopt;
    if (wire::load32(message + wire::resp_receiver) != local_index_) return std::nullopt;
    // Copies, so a forged or damaged response leaves the handshake pending and the real one can
    // still complete it.
    SecretKey chaining = chaining_;
    crypto::Hash hash = hash_;
    PublicKey remote{};
    std::memcpy(remote.data(), message + wire::resp_ephemeral, 32);
    mix_key(chaining, bytes(remote));
    mix_hash(hash, bytes(remote));

    SecretKey shared;
    if (!crypto::dh(shared, ephemeral_, remote)) return std::nullopt;
    mix_key(chaining, bytes(shared));
    if (!crypto::dh(shared, own_private_, remote)) return std::nullopt;
    mix_key(chaining, bytes(shared));

    SecretKey tau;
    SecretKey key;
    SecretKey next;
    // One KDF call brings in the preshared key and yields the next chaining key, a value for the
    // hash and the key of the tag below; a different preshared key makes that tag fail.
    crypto::kdf(bytes(chaining), bytes(preshared_), next.data(), tau.data(), key.data());
    chaining = next;
    mix_hash(hash, bytes(tau));
    // The payload is empty, so the 16 bytes are only a tag and this buffer just gives open a
    // destination.
    std::uint8_t empty[1];
    if (!crypto::open(empty, bytes(key), 0, {message + wire::resp_empty, 16}, bytes(hash))) {
        return std::nullopt;
    }

    SessionKeys keys;
    crypto::kdf(bytes(chaining), {}, keys.send.data(), keys.receive.data());
    keys.local_index = local_index_;
    keys.remote_index = wire::load32(message + wire::resp_sender);
    keys.initiator = true;
    clear();
    return keys;
}

bool Handshake::consume_initiation(const std::uint8_t* message, Clock::time_point now) {
    SecretKey chaining;
    std::memcpy(chaining.data(), initial_chaining().data(), 32);
    crypto::Hash hash = responder_hash_;
    PublicKey remote{};
    std::memcpy(remote.data(), message + wire::init_ephemeral, 32);
    mix_key(chaining, bytes(remote));
    mix_hash(hash, bytes(remote));

    SecretKey shared;
    SecretKey key;
    if (!crypto::dh(shared, own_private_, remote)) return false;
    mix_key(chaining, key, bytes(shared));
    PublicKey peer{};
    if (!crypto::open(peer.data(), bytes(key), 0, {message + wire::init_static, 48}, bytes(hash))) {
        return false;
    }
    // The message names its sender only inside the sealed field; one from a different key is
    // refused before the timestamp is opened.
    if (sodium_memcmp(peer.data(), peer_.data(), 32) != 0) return false;
    mix_hash(hash, {message + wire::init_static, 48});

    mix_key(chaining, key, bytes(static_shared_));
    // TAI64N stamps are big-endian, so the memcmp below orders them by time; an equal stamp counts
    // as a replay.
    crypto::Timestamp stamp{};
    if (!crypto::open(stamp.data(), bytes(key), 0, {message + wire::init_timestamp, 28},
                      bytes(hash))) {
        return false;
    }
    mix_hash(hash, {message + wire::init_timestamp, 28});

    // A replayed or flooding initiation changes nothing.
    if (std::memcmp(stamp.data(), last_timestamp_.data(), stamp.size()) <= 0) return false;
    // The gap runs from the last accepted initiation: after one at 0 ms, another at 15 ms is
    // refused and one at 25 ms passes.
    if (last_initiation_ && now - *last_initiation_ < initiation_spacing) return false;
    last_timestamp_ = stamp;
    last_initiation_ = now;

    chaining_ = chaining;
    hash_ = hash;
    remote_ephemeral_ = remote;
    remote_index_ = wire::load32(message + wire::init_sender);
    state_ = State::consumed;
    return true;
}

std::optional<SessionKeys> Handshake::respond(std::uint8_t* message, std::uint32_t local_index) {
    if (state_ != State::consumed) return std::nullopt;
    std::memset(message, 0, wire::response_size);
    wire::header(message, wire::response);
    wire::store32(message + wire::resp_sender, local_index);
    wire::store32(message + wire::resp_receiver, remote_index_);

    PublicKey ephemeral_public{};
    crypto::generate(ephemeral_, ephemeral_public);
    std::memcpy(message + wire::resp_ephemeral, ephemeral_public.data(), 32);
    mix_key(chaining_, bytes(ephemeral_public));
    mix_hash(hash_, bytes(ephemeral_public));

    SecretKey shared;
    if (!crypto::dh(shared, ephemeral_, remote_ephemeral_)) return std::nullopt;
    mix_key(chaining_, bytes(shared));
    if (!crypto::dh(shared, ephemeral_, peer_)) return std::nullopt;
    mix_key(chaining_, bytes(shared));

    SecretKey tau;
    SecretKey key;
    SecretKey next;
    crypto::kdf(bytes(chaining_), bytes(preshared_), next.data(), tau.data(), key.data());
    chaining_ = next;
    mix_hash(hash_, bytes(tau));
    crypto::seal(message + wire::resp_empty, bytes(key), 0, {}, bytes(hash_));
    mix_hash(hash_, {message + wire::resp_empty, 16});

    SessionKeys keys;
    // Swapped against consume_response: the first output is the key the initiator sends with, so
    // here it is the one to receive with.
    crypto::kdf(bytes(chaining_), {}, keys.receive.data(), keys.send.data());
    keys.local_index = local_index;
    keys.remote_index = remote_index_;
    keys.initiator = false;
    clear();
    return keys;
}

// last_timestamp_ and last_initiation_ stay, otherwise an old initiation could be replayed once a
// handshake has ended.
void Handshake::clear() {
    state_ = State::none;
    chaining_.wipe();
    ephemeral_.wipe();
    hash_.fill(0);
    remote_ephemeral_.fill(0);
    local_index_ = 0;
    remote_index_ = 0;
}

}  // namespace kestrovan_wireguard::engine
