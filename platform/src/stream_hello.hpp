// The first message of a page's stream connection: who the web process says it is.
// Magic (4 bytes), the shell's token (32 bytes), the page id (u64 LE).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace kestrovan::platform::stream_hello {

inline constexpr std::array<std::uint8_t, 4> kMagic{'K', 'V', 'S', '1'};
inline constexpr std::size_t kTokenSize = 32;
inline constexpr std::size_t kSize = kMagic.size() + kTokenSize + 8;

inline std::vector<std::uint8_t> encode(std::span<const std::uint8_t> token,
                                        std::uint64_t page_id) {
    std::vector<std::uint8_t> out(kMagic.size() + token.size() + 8);
    std::memcpy(out.data(), kMagic.data(), kMagic.size());
    std::memcpy(out.data() + kMagic.size(), token.data(), token.size());
    for (std::size_t i = 0; i < 8; ++i)
        out[kMagic.size() + token.size() + i] = static_cast<std::uint8_t>(page_id >> (8 * i));
    return out;
}

struct Hello {
    std::span<const std::uint8_t> token;
    std::uint64_t page_id;
};

// Splits a received hello; nothing when it is not one.
inline std::optional<Hello> decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kSize || std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0)
        return std::nullopt;
    std::uint64_t page_id = 0;
    for (int i = 0; i < 8; ++i)
        page_id |= std::uint64_t{bytes[kMagic.size() + kTokenSize + i]} << (8 * i);
    return Hello{bytes.subspan(kMagic.size(), kTokenSize), page_id};
}

}  // namespace kestrovan::platform::stream_hello
