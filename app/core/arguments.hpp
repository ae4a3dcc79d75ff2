// Reading a command's JSON arguments into typed values, with the rejection texts
// the page sees: "invalid args `{key}` for command `{name}`: {reason}". Handlers read
// through the reader the build generates for each command from the catalogue
// ("arguments/<command>.hpp"), which uses these.
#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "kestrovan/platform/call.hpp"
#include "kestrovan/support/result.hpp"
#include "kestrovan/support/secret.hpp"

namespace kestrovan::dispatch {

using support::Result;
using Json = nlohmann::json;
// Results keep their keys in the order the records define.
using Value = nlohmann::ordered_json;

// Describes a JSON value the way conversion failures name it.
std::string describe(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);
// Wipes every string inside `value` (keys aside), or the value itself if it is one.
void wipe_strings(Json& value);
// A JSON integer that is not negative, whichever way the reader stored it.
std::optional<std::uint64_t> unsigned_integer(const Json& value);

// How one argument type is read from its JSON form. Records provide
// `static Result<T> from_json(const Json&)` and are read through it.
template <class T, class = void>
struct Convert;

template <>
struct Convert<std::string> {
    static Result<std::string> from(const Json& value) {
        if (!value.is_string()) return support::fail(invalid_type(value, "a string"));
        return value.get<std::string>();
    }
};

template <>
struct Convert<bool> {
    static Result<bool> from(const Json& value) {
        if (!value.is_boolean()) return support::fail(invalid_type(value, "a boolean"));
        return value.get<bool>();
    }
};

template <class U>
requires(std::is_unsigned_v<U> && !std::is_same_v<U, bool>) struct Convert<U> {
    static constexpr std::string_view name() {
        if constexpr (sizeof(U) == 1)
            return "u8";
        else if constexpr (sizeof(U) == 2)
            return "u16";
        else if constexpr (sizeof(U) == 4)
            return "u32";
        else
            return "u64";
    }
    static Result<U> from(const Json& value) {
        auto number = unsigned_integer(value);
        if (!number) {
            if (value.is_number_integer()) return support::fail(invalid_value(value, name()));
            return support::fail(invalid_type(value, name()));
        }
        if (*number > std::numeric_limits<U>::max())
            return support::fail(invalid_value(value, name()));
        return static_cast<U>(*number);
    }
};

template <>
struct Convert<Json> {
    static Result<Json> from(const Json& value) { return value; }
};

template <class T>
struct Convert<std::vector<T>> {
    static Result<std::vector<T>> from(const Json& value) {
        if (!value.is_array()) return support::fail(invalid_type(value, "a sequence"));
        std::vector<T> out;
        out.reserve(value.size());
        for (const auto& item : value) {
            auto converted = Convert<T>::from(item);
            if (!converted) return support::fail(std::move(converted).error());
            out.push_back(std::move(*converted));
        }
        return out;
    }
};

template <class T>
struct Convert<T, std::void_t<decltype(T::from_json(std::declval<const Json&>()))>> {
    static Result<T> from(const Json& value) { return T::from_json(value); }
};

template <>
struct Convert<platform::Channel> {
    // A channel travels as {"__kestrovanChannel": id}; the calling page owns it.
    static Result<std::uint32_t> id(const Json& value);
};

// One named argument of type T. Optional<T> arguments may be missing or null.
template <class T>
struct Key {
    using type = T;
    std::string_view name;
};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {
    using inner = T;
};

std::string rejection(std::string_view key, std::string_view command, std::string_view reason);

template <class T>
Result<T> read_one(platform::Call& call, std::string_view key) {
    auto it = call.args.find(key);
    if constexpr (is_optional<T>::value) {
        if (it == call.args.end() || it->is_null()) return T{};
        auto converted = read_one<typename is_optional<T>::inner>(call, key);
        if (!converted) return support::fail(std::move(converted).error());
        return T(std::move(*converted));
    } else {
        if (it == call.args.end())
            return support::fail(
                rejection(key, call.name,
                          "command " + call.name + " missing required key " + std::string(key)));
        if constexpr (std::is_same_v<T, support::SecretString>) {
            // The secret leaves the arguments object, which is wiped where it stood.
            if (!it->is_string())
                return support::fail(rejection(key, call.name, invalid_type(*it, "a string")));
            return support::SecretString(std::move(it->template get_ref<std::string&>()));
        } else if constexpr (requires(Json & value) { T::take(value); }) {
            // A record holding secrets takes them out of the arguments, wiped where they stood.
            auto taken = T::take(*it);
            if (!taken) return support::fail(rejection(key, call.name, taken.error()));
            return taken;
        } else if constexpr (std::is_same_v<T, platform::Channel>) {
            auto id = Convert<platform::Channel>::id(*it);
            if (!id) return support::fail(rejection(key, call.name, id.error()));
            return call.open_channel(*id);
        } else {
            auto converted = Convert<T>::from(*it);
            if (!converted) return support::fail(rejection(key, call.name, converted.error()));
            return converted;
        }
    }
}
template <class T>
inline constexpr bool is_secret_v = std::is_same_v<T, support::SecretString> ||
                                    std::is_same_v<T, std::optional<support::SecretString>>;

// Wipes the text of a secret argument where it stands in the call's arguments: the string,
// or every string inside an object or list.
void wipe_argument(platform::Call& call, std::string_view key);
}  // namespace detail

// Reads the arguments in order; the first failure is the call's rejection text. Secret
// arguments left unread by a failure are wiped where they stand.
template <class... T>
Result<std::tuple<T...>> read(platform::Call& call, Key<T>... keys) {
    std::tuple<std::optional<T>...> values;
    std::optional<std::string> error;
    auto step = [&]<std::size_t I>(std::integral_constant<std::size_t, I>, auto key) {
        if (error) return;
        using Type = std::tuple_element_t<I, std::tuple<T...>>;
        auto value = detail::read_one<Type>(call, key.name);
        if (!value)
            error = std::move(value).error();
        else
            std::get<I>(values).emplace(std::move(*value));
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (step(std::integral_constant<std::size_t, I>{}, keys), ...);
    }
    (std::index_sequence_for<T...>{});
    if (error) {
        auto wipe = [&](auto key) {
            using Type = typename decltype(key)::type;
            if constexpr (detail::is_secret_v<Type>) detail::wipe_argument(call, key.name);
        };
        (wipe(keys), ...);
        return support::fail(std::move(*error));
    }
    return std::apply([](auto&... v) { return std::tuple<T...>(std::move(*v)...); }, values);
}

}  // namespace kestrovan::dispatch
