// A strict JSON reader: duplicate keys in any object are refused, no byte-order mark,
// and only JSON whitespace may follow the value. Plus small checks for typed readers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>

#include "kestrovan/support/result.hpp"

namespace kestrovan::support {

Result<nlohmann::json> parse_strict(std::string_view text);

// The object holds every key of `required`, and no key outside `required` and `optional`.
Status exact_keys(const nlohmann::json& object, std::initializer_list<std::string_view> required,
                  std::initializer_list<std::string_view> optional = {});

// An integer (not a float, not a boolean) within [min, max].
Result<std::int64_t> integer_in(const nlohmann::json& value, std::int64_t min, std::int64_t max);

}  // namespace kestrovan::support
