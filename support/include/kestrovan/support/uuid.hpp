// Version-4 UUIDs and the secure random source behind them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrovan::support {

// Fills `out` from the system's secure random source. The process cannot go on
// without one, so a source that cannot be set up ends it.
void random_bytes(std::span<std::uint8_t> out);

// A random version-4 UUID in hyphenated lower-case form (36 characters).
std::string new_uuid_v4();

// The hyphenated 8-4-4-4-12 form with hexadecimal digits of either case, any version.
bool is_uuid(std::string_view text);

// Accepts the hyphenated form, the bare 32 digits, the hyphenated form in braces and
// the URN form ("urn:uuid:" in any letter case); returns the hyphenated lower-case form.
std::optional<std::string> canonical_uuid(std::string_view text);

}  // namespace kestrovan::support
