// Owners of secret bytes and text: the memory is zeroed whenever it is released,
// resized or cleared, so keys and passwords leave no copies behind in the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrovan::support {

// Zeroes `size` bytes in a way the compiler cannot drop.
void wipe(void* data, std::size_t size);
// Zeroes the whole allocation of a string (also the part beyond its size) and empties it.
void wipe(std::string& text);

class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size);
    explicit SecretBytes(std::span<const std::uint8_t> bytes);
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes();

    // An explicit copy, since copies of secrets should be visible in the code.
    SecretBytes clone() const { return SecretBytes(span()); }

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<std::uint8_t> span() { return {data_, size_}; }
    std::span<const std::uint8_t> span() const { return {data_, size_}; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }

    void append(std::span<const std::uint8_t> bytes);
    void append(std::string_view text);
    void push_back(std::uint8_t byte) {
        if (size_ == capacity_) grow(size_ + 1);
        data_[size_++] = byte;
    }
    // Grows or shrinks; new bytes are zero, dropped bytes are wiped.
    void resize(std::size_t size);
    void reserve(std::size_t capacity) {
        if (capacity > capacity_) grow(capacity);
    }
    void clear();

    friend bool operator==(const SecretBytes& a, const SecretBytes& b);

  private:
    void grow(std::size_t at_least);
    void release();

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Constant-time comparison of two byte ranges of the same length.
bool equal_secret(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

class SecretString {
  public:
    SecretString() = default;
    explicit SecretString(std::string_view text) : bytes_(as_bytes(text)) {}
    // Takes the text over and wipes the source.
    explicit SecretString(std::string&& text);
    SecretString(SecretString&&) noexcept = default;
    SecretString& operator=(SecretString&&) noexcept = default;

    SecretString clone() const { return SecretString(view()); }

    std::string_view view() const { return bytes_.view(); }
    const char* data() const { return reinterpret_cast<const char*>(bytes_.data()); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::span<const std::uint8_t> span() const { return bytes_.span(); }
    void append(std::string_view text) { bytes_.append(text); }
    void clear() { bytes_.clear(); }

    friend bool operator==(const SecretString& a, const SecretString& b) {
        return a.bytes_ == b.bytes_;
    }

  private:
    static std::span<const std::uint8_t> as_bytes(std::string_view text) {
        return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }
    SecretBytes bytes_;
};

}  // namespace kestrovan::support
