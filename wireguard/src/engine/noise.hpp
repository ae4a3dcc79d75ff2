// The Noise_IKpsk2 handshake of WireGuard, as initiator and as responder.
#pragma once

#include <kestrovan/wireguard/secret.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "crypto.hpp"

namespace kestrovan_wireguard::engine {

// The symmetric keys and indices that one completed handshake yields.
struct SessionKeys {
    SecretKey send;
    SecretKey receive;
    std::uint32_t local_index = 0;
    std::uint32_t remote_index = 0;
    bool initiator = false;
};

class Handshake {
  public:
    using Clock = std::chrono::steady_clock;

    Handshake(const SecretKey& own_private, const PublicKey& peer,
              const std::optional<SecretKey>& preshared);

    const PublicKey& own_public() const { return own_public_; }
    const PublicKey& peer_public() const { return peer_; }
    // False when the static keys give an all-zero shared secret.
    bool usable() const { return usable_; }

    // Fills the first 116 bytes of an initiation (the MACs are added by the caller) and
    // remembers what the response needs.
    void initiate(std::uint8_t* message, std::uint32_t local_index,
                  std::chrono::system_clock::time_point wall);
    // The index of the initiation waiting for a response, if any.
    std::optional<std::uint32_t> pending() const;
    std::optional<SessionKeys> consume_response(const std::uint8_t* message);

    // Checks an initiation from the peer (static key, fresh timestamp, flood limit).
    bool consume_initiation(const std::uint8_t* message, Clock::time_point now);
    // Fills the first 60 bytes of the response to the consumed initiation.
    std::optional<SessionKeys> respond(std::uint8_t* message, std::uint32_t local_index);

    // Forgets any handshake under way.
    void clear();

  private:
    enum class State { none, initiated, consumed };

    SecretKey own_private_;
    PublicKey own_public_{};
    PublicKey peer_{};
    SecretKey preshared_;
    SecretKey static_shared_;
    bool usable_ = true;
    crypto::Hash initiator_hash_{};  // H0 with the peer's key: we initiate.
    crypto::Hash responder_hash_{};  // H0 with our key: the peer initiates.

    State state_ = State::none;
    SecretKey chaining_;
    crypto::Hash hash_{};
    SecretKey ephemeral_;
    PublicKey remote_ephemeral_{};
    std::uint32_t local_index_ = 0;
    std::uint32_t remote_index_ = 0;
    crypto::Timestamp last_timestamp_{};
    std::optional<Clock::time_point> last_initiation_;
};

}  // namespace kestrovan_wireguard::engine
