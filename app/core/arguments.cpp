/*
 * Words the reasons for refusing a JSON value and does the untyped work behind the typed readers.
 * A converter that refuses a value builds its reason with invalid_type or invalid_value, both
 * resting on describe, and the argument reader wraps that reason with rejection. After a failed
 * read, wipe_argument finds a secret argument by key and wipe_strings clears its text in place,
 * going down through lists and objects.
 */
#include "arguments.hpp"

namespace kestrovan::dispatch {

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_unsigned:
        case Json::value_t::number_integer:
            return "integer `" + value.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case Json::value_t::string:
            // Dumping puts the text in quotes and escapes control characters. The replace handler
            // is needed because the default one throws on invalid UTF-8.
            return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
    return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

std::optional<std::uint64_t> unsigned_integer(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // A 5 stored as signed passes here, while -1 falls through to nullopt. The sign is tested
    // before the cast, which would turn -1 into 18446744073709551615.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

Result<std::uint32_t> Convert<platform::Channel>::id(const Json& value) {
    if (value.is_object() && value.size() == 1) {
        auto it = value.find("__kestrovanChannel");
        if (it != value.end()) {
            auto id = unsigned_integer(*it);
            // Without the range test, 4294967296 would be narrowed to channel 0.
            if (id && *id <= std::numeric_limits<std::uint32_t>::max())
                return static_cast<std::uint32_t>(*id);
        }
    }
    return support::fail(invalid_type(value, "a channel reference"));
}

void wipe_strings(Json& value) {
    if (value.is_string()) {
        support::wipe(value.get_ref<std::string&>());
    } else if (value.is_structured()) {
        for (auto& item : value) wipe_strings(item);
    }
}

namespace detail {
std::string rejection(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

void wipe_argument(platform::Call& call, std::string_view key) {
    auto it = call.args.find(key);
    if (it != call.args.end()) wipe_strings(*it);
}
}  // namespace detail

}  // namespace kestrovan::dispatch
