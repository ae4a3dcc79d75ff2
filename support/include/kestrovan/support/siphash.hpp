// SipHash-1-3 (one compression round, three finalisation rounds), a keyed 64-bit hash.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kestrovan::support {

std::uint64_t siphash13(std::string_view bytes, const std::array<std::uint8_t, 16>& key = {});

}  // namespace kestrovan::support
