/*
 * Computes and checks the two MACs that end a handshake message, and makes and opens cookie
 * replies. stamp remembers the mac1 it wrote, and consume_reply needs that value to open the
 * answer; the cookie gained there keys mac2 in later stamps. On the answering side reply and
 * mac2_valid both derive the cookie from a rotating secret and the sender's address, so nothing is
 * stored per sender. Messages must be at least 32 bytes long, which is not checked here.
 */
#include "cookie.hpp"

#include <sodium.h>

#include <cstring>
#include <string_view>

#include "messages.hpp"

namespace kestrovan_wireguard::engine {

namespace {

constexpr std::string_view label_mac1 = "mac1----";
constexpr std::string_view label_cookie = "cookie--";

crypto::Bytes text(std::string_view value) {
    return {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()};
}

}  // namespace

// Each key hashes a label with the public key of the side that receives the mac1 or sends the
// cookie reply. Our send key thus equals the peer's receive key, and the labels keep the two uses
// apart.
Cookies::Cookies(const PublicKey& own, const PublicKey& peer, Clock::duration refresh)
    : refresh_(refresh) {
    mac1_send_key_ = crypto::hash({text(label_mac1), {peer.data(), 32}});
    mac1_receive_key_ = crypto::hash({text(label_mac1), {own.data(), 32}});
    const auto open = crypto::hash({text(label_cookie), {peer.data(), 32}});
    const auto seal = crypto::hash({text(label_cookie), {own.data(), 32}});
    std::memcpy(cookie_open_key_.data(), open.data(), 32);
    std::memcpy(cookie_seal_key_.data(), seal.data(), 32);
}

void Cookies::stamp(std::span<std::uint8_t> message, Clock::time_point now) {
    // In a 148-byte message mac1 starts at 116 and mac2 at 132. mac2 also covers mac1, so mac1 has
    // to be written first.
    const std::size_t mac1_at = message.size() - 32;
    const std::size_t mac2_at = message.size() - 16;
    last_mac1_ = crypto::mac({mac1_send_key_.data(), 32}, message.first(mac1_at));
    sent_mac1_ = true;
    std::memcpy(message.data() + mac1_at, last_mac1_.data(), 16);
    if (cookie_time_ && now - *cookie_time_ < refresh_) {
        const auto mac2 = crypto::mac({cookie_.data(), 16}, message.first(mac2_at));
        std::memcpy(message.data() + mac2_at, mac2.data(), 16);
    } else {
        // With no fresh cookie mac2 is sent as zeros, and the expired cookie is forgotten.
        cookie_time_.reset();
        std::memset(message.data() + mac2_at, 0, 16);
    }
}

bool Cookies::consume_reply(const std::uint8_t* reply, Clock::time_point now) {
    // One stamped message accepts one reply; a second is refused until the next stamp.
    if (!sent_mac1_) return false;
    SecretArray<16> cookie;
    // Opens into a local, so a forged reply leaves the earlier cookie intact and the true reply
    // can still be accepted. The saved mac1 is the associated data, which ties the reply to our
    // last message.
    if (!crypto::xopen(cookie.data(), {cookie_open_key_.data(), 32},
                       {reply + wire::cookie_nonce, 24}, {reply + wire::cookie_sealed, 32},
                       {last_mac1_.data(), 16})) {
        return false;
    }
    cookie_ = cookie;
    cookie_time_ = now;
    sent_mac1_ = false;
    return true;
}

bool Cookies::mac1_valid(std::span<const std::uint8_t> message) const {
    const std::size_t mac1_at = message.size() - 32;
    const auto expected = crypto::mac({mac1_receive_key_.data(), 32}, message.first(mac1_at));
    // Constant-time comparison, so timing does not show how many bytes matched.
    return sodium_memcmp(expected.data(), message.data() + mac1_at, 16) == 0;
}

crypto::Tag Cookies::cookie_for(std::span<const std::uint8_t> source, Clock::time_point now) {
    // A new secret ends all cookies made from the old one.
    if (!secret_time_ || now - *secret_time_ >= refresh_) {
        crypto::random({secret_.data(), secret_.size()});
        secret_time_ = now;
    }
    return crypto::mac({secret_.data(), 32}, source);
}

bool Cookies::mac2_valid(std::span<const std::uint8_t> message,
                         std::span<const std::uint8_t> source, Clock::time_point now) {
    const std::size_t mac2_at = message.size() - 16;
    const auto cookie = cookie_for(source, now);
    const auto expected = crypto::mac({cookie.data(), 16}, message.first(mac2_at));
    return sodium_memcmp(expected.data(), message.data() + mac2_at, 16) == 0;
}

void Cookies::reply(std::uint8_t* out, std::uint32_t receiver,
                    std::span<const std::uint8_t> message, std::span<const std::uint8_t> source,
                    Clock::time_point now) {
    std::memset(out, 0, wire::cookie_reply_size);
    wire::header(out, wire::cookie_reply);
    wire::store32(out + wire::cookie_receiver, receiver);
    crypto::random({out + wire::cookie_nonce, 24});
    const auto cookie = cookie_for(source, now);
    const std::uint8_t* mac1 = message.data() + message.size() - 32;
    // The nonce is read back from `out`, so it must be filled in before this call. The 16-byte
    // cookie seals to 32 bytes, bound to the mac1 of the message it answers.
    crypto::xseal(out + wire::cookie_sealed, {cookie_seal_key_.data(), 32},
                  {out + wire::cookie_nonce, 24}, {cookie.data(), 16}, {mac1, 16});
}

}  // namespace kestrovan_wireguard::engine
