// Wiped buffers for key material: the bytes are zeroed when the holder is released.
#pragma once

#include <kestrovan/support/secret.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace kestrovan_wireguard {

// Text that is wiped when released (base64 keys as the user wrote them). Unlike the shared
// secret string it copies, since configurations are copied.
class SecretText {
  public:
    SecretText() = default;
    explicit SecretText(std::string_view text) : text_(text) {}
    SecretText(const SecretText& other) : text_(other.text_.clone()) {}
    SecretText(SecretText&&) noexcept = default;
    SecretText& operator=(const SecretText& other) {
        if (this != &other) text_ = other.text_.clone();
        return *this;
    }
    SecretText& operator=(SecretText&&) noexcept = default;

    std::string_view view() const { return text_.view(); }
    bool empty() const { return text_.empty(); }
    std::size_t size() const { return text_.size(); }
    // Zeroes and drops the text; it is empty afterwards.
    void wipe() { text_.clear(); }

  private:
    kestrovan::support::SecretString text_;
};

// A fixed-size secret (a private key, a pre-shared key, a symmetric key).
template <std::size_t N>
class SecretArray {
  public:
    SecretArray() { bytes_.fill(0); }
    SecretArray(const SecretArray&) = default;
    SecretArray& operator=(const SecretArray&) = default;
    ~SecretArray() { kestrovan::support::wipe(bytes_.data(), N); }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return N; }
    std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
    void wipe() { kestrovan::support::wipe(bytes_.data(), N); }

  private:
    std::array<std::uint8_t, N> bytes_;
};

using SecretKey = SecretArray<32>;
using PublicKey = std::array<std::uint8_t, 32>;

}  // namespace kestrovan_wireguard
