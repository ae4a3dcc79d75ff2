// Wire layout of the four WireGuard message types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kestrovan_wireguard::engine::wire {

enum Type : std::uint32_t { initiation = 1, response = 2, cookie_reply = 3, data = 4 };

constexpr std::size_t initiation_size = 148;
constexpr std::size_t response_size = 92;
constexpr std::size_t cookie_reply_size = 64;
constexpr std::size_t data_header = 16;
constexpr std::size_t data_minimum = data_header + 16;

// Offsets inside an initiation.
constexpr std::size_t init_sender = 4, init_ephemeral = 8, init_static = 40, init_timestamp = 88;
// Offsets inside a response.
constexpr std::size_t resp_sender = 4, resp_receiver = 8, resp_ephemeral = 12, resp_empty = 44;
// Offsets inside a cookie reply.
constexpr std::size_t cookie_receiver = 4, cookie_nonce = 8, cookie_sealed = 32;
// Offsets inside a data message.
constexpr std::size_t data_receiver = 4, data_counter = 8;

inline std::uint32_t load32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

inline std::uint64_t load64(const std::uint8_t* at) {
    return static_cast<std::uint64_t>(load32(at)) | static_cast<std::uint64_t>(load32(at + 4))
                                                        << 32;
}

inline void store32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void store64(std::uint8_t* at, std::uint64_t value) {
    store32(at, static_cast<std::uint32_t>(value));
    store32(at + 4, static_cast<std::uint32_t>(value >> 32));
}

// The first four bytes: the type as a little-endian number (three reserved zero bytes).
inline void header(std::uint8_t* at, Type type) {
    store32(at, type);
}

}  // namespace kestrovan_wireguard::engine::wire
