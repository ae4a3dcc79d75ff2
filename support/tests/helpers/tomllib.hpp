// Reads TOML texts with Python's tomllib, the reference reader the tests hold our own
// TOML reader and editor against.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kestrovan::testing {

// One entry per text: the document as JSON (dates and times as text), or nothing when
// tomllib refuses it. Throws when python3 cannot be run.
std::vector<std::optional<nlohmann::json>> tomllib_read(const std::vector<std::string>& texts);

}  // namespace kestrovan::testing
