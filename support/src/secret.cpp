/*
 * Holds secret data in a buffer that is zeroed before its memory is given back. Growth allocates a
 * new buffer, copies into it and wipes the old one, so no stale copy stays behind on the heap.
 * Moves hand the buffer over and leave the source empty, so one object at a time owns it.
 */
#include "kestrovan/support/secret.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace kestrovan::support {

void wipe(void* data, std::size_t size) {
    if (data != nullptr && size > 0) sodium_memzero(data, size);
}

// Growing to the present capacity does not reallocate, so the wipe reaches the same buffer that
// held the text.
void wipe(std::string& text) {
    // The whole capacity, so that text from before a shrink is gone too.
    text.resize(text.capacity());
    wipe(text.data(), text.size());
    text.clear();
}

SecretBytes::SecretBytes(std::size_t size) {
    grow(size);
    std::memset(data_, 0, size);
    size_ = size;
}

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) {
    append(bytes);
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        release();
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.data_ = nullptr;
        other.size_ = 0;
        other.capacity_ = 0;
    }
    return *this;
}

SecretBytes::~SecretBytes() {
    release();
}

void SecretBytes::release() {
    if (data_ != nullptr) {
        // Bytes past size_ are wiped too, as the whole allocation is covered.
        wipe(data_, capacity_);
        ::operator delete(data_);
    }
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

void SecretBytes::grow(std::size_t at_least) {
    // Doubling keeps repeated appends cheap: a full 16-byte buffer asked for 17 grows to 32, while
    // one asked for 100 gets exactly 100.
    std::size_t capacity = std::max<std::size_t>({at_least, capacity_ * 2, 16});
    auto* fresh = static_cast<std::uint8_t*>(::operator new(capacity));
    if (size_ > 0) std::memcpy(fresh, data_, size_);
    // release() zeroes size_, so it is saved first. The allocation comes before the release, so a
    // failed one leaves the old contents in place.
    std::size_t size = size_;
    release();
    data_ = fresh;
    size_ = size;
    capacity_ = capacity;
}

void SecretBytes::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (size_ + bytes.size() > capacity_) grow(size_ + bytes.size());
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}

void SecretBytes::append(std::string_view text) {
    append({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void SecretBytes::resize(std::size_t size) {
    if (size > capacity_) grow(size);
    if (size > size_) {
        std::memset(data_ + size_, 0, size - size_);
    } else {
        // Shrinking keeps the capacity, so the cut-off tail is wiped here instead of waiting for
        // release().
        wipe(data_ + size, size_ - size);
    }
    size_ = size;
}

void SecretBytes::clear() {
    resize(0);
}

bool operator==(const SecretBytes& a, const SecretBytes& b) {
    return equal_secret(a.span(), b.span());
}

bool equal_secret(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    // The time taken does not depend on where the contents differ; only a difference in length
    // returns early.
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

SecretString::SecretString(std::string&& text) : bytes_(as_bytes(text)) {
    wipe(text);
}

}  // namespace kestrovan::support
