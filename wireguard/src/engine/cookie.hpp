// mac1 and mac2 of handshake messages and the cookie mechanism behind mac2: the side under
// load answers with a cookie reply, the other side stamps its next messages with the cookie.
#pragma once

#include <kestrovan/wireguard/secret.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "crypto.hpp"

namespace kestrovan_wireguard::engine {

class Cookies {
  public:
    using Clock = std::chrono::steady_clock;

    Cookies(const PublicKey& own, const PublicKey& peer, Clock::duration refresh);

    // Writes mac1 and mac2 into the last 32 bytes of an outgoing handshake message.
    void stamp(std::span<std::uint8_t> message, Clock::time_point now);
    // Takes the cookie of a reply to the last stamped message; false when it does not open.
    bool consume_reply(const std::uint8_t* reply, Clock::time_point now);

    // Checks of an incoming handshake message. `source` identifies the sender (its address).
    bool mac1_valid(std::span<const std::uint8_t> message) const;
    bool mac2_valid(std::span<const std::uint8_t> message, std::span<const std::uint8_t> source,
                    Clock::time_point now);
    // Fills a cookie reply to `message` for the sender index `receiver`.
    void reply(std::uint8_t* out, std::uint32_t receiver, std::span<const std::uint8_t> message,
               std::span<const std::uint8_t> source, Clock::time_point now);

  private:
    crypto::Tag cookie_for(std::span<const std::uint8_t> source, Clock::time_point now);

    Clock::duration refresh_;
    crypto::Hash mac1_send_key_{};     // from the peer's public key
    crypto::Hash mac1_receive_key_{};  // from ours
    SecretKey cookie_open_key_;        // the peer's cookie replies
    SecretKey cookie_seal_key_;        // our cookie replies

    // Cookie received from the peer, and the mac1 it answers.
    SecretArray<16> cookie_;
    std::optional<Clock::time_point> cookie_time_;
    crypto::Tag last_mac1_{};
    bool sent_mac1_ = false;

    // Our changing secret for the cookies we hand out.
    SecretKey secret_;
    std::optional<Clock::time_point> secret_time_;
};

}  // namespace kestrovan_wireguard::engine
