// Wiped buffers for key material: the bytes are zeroed when the holder is released.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace kestrovan_wireguard {

// Text that is wiped when released (base64 keys as the user wrote them).
class SecretText {
  public:
    SecretText() = default;
    explicit SecretText(std::string_view text) { assign(text); }
    SecretText(const SecretText& other) { assign(other.view()); }
    SecretText(SecretText&& other) noexcept
        : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}
    SecretText& operator=(const SecretText& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    SecretText& operator=(SecretText&& other) noexcept {
        if (this != &other) {
            wipe();
            data_ = std::move(other.data_);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~SecretText() { wipe(); }

    std::string_view view() const { return {data_.get(), size_}; }
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }

    // Zeroes and drops the text; it is empty afterwards.
    void wipe() {
        if (data_) sodium_memzero(data_.get(), size_);
        data_.reset();
        size_ = 0;
    }

  private:
    void assign(std::string_view text) {
        wipe();
        if (text.empty()) return;
        data_ = std::make_unique<char[]>(text.size());
        std::memcpy(data_.get(), text.data(), text.size());
        size_ = text.size();
    }

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

// A fixed-size secret (a private key, a pre-shared key, a symmetric key).
template <std::size_t N>
class SecretArray {
  public:
    SecretArray() { bytes_.fill(0); }
    SecretArray(const SecretArray&) = default;
    SecretArray& operator=(const SecretArray&) = default;
    ~SecretArray() { sodium_memzero(bytes_.data(), N); }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return N; }
    std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
    void wipe() { sodium_memzero(bytes_.data(), N); }

  private:
    std::array<std::uint8_t, N> bytes_;
};

using SecretKey = SecretArray<32>;
using PublicKey = std::array<std::uint8_t, 32>;

}  // namespace kestrovan_wireguard
