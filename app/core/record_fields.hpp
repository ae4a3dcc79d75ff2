// Reading a record that arrives either as an object with a fixed key set or as the array of
// its values in key order, with the texts the page sees when one is broken.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/arguments.hpp"

namespace kestrovan::dispatch {

struct Field {
    std::string_view key;
    bool required = true;
};

struct Shape {
    std::string_view name;           // "struct Identity": what a value of neither form is told
    std::span<const Field> fields;   // in array order; optional ones at the end may be left off
    bool other_keys_refused = true;  // else object keys outside `fields` are skipped
    // A wrong array length expects "3 elements" (or "2 or 3 elements"), or for a record
    // read the way a struct is, "struct Layout with 4 elements".
    bool length_names_struct = false;
};

namespace detail {
// Nothing when `value` is an object or an array `shape` can hold; else the refusal.
support::Status check_form(const Json& value, const Shape& shape);
std::string missing_field(std::string_view key);
}  // namespace detail

// Calls `read(index, member)` for each field the value holds, in field order, and stops at
// the first failure. Refused before any field is read: a value of neither form
// ("invalid type: …"), an array too short or too long ("invalid length 2, expected 3
// elements"), an object key outside the fields ("unknown field `x`", the first in key
// order). Refused when its turn comes: a required field the object lacks ("missing field
// `x`"). Repeated keys are the JSON reader's to refuse. `J` is Json or const Json; a
// mutable value lets `read` move texts out of it.
template <class J, class Read>
requires std::is_same_v<std::remove_const_t<J>, Json> support::Status read_fields(
    J& value, const Shape& shape, Read&& read) {
    if (auto form = detail::check_form(value, shape); !form) return form;
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        J* member = nullptr;
        if (value.is_array()) {
            if (i < value.size()) member = &value[i];
        } else if (auto it = value.find(shape.fields[i].key); it != value.end()) {
            member = &*it;
        }
        if (!member) {
            if (shape.fields[i].required)
                return support::fail(detail::missing_field(shape.fields[i].key));
            continue;
        }
        if (auto status = read(i, *member); !status) return status;
    }
    return {};
}

// The members of the fields, all found before any is read; optional ones absent are null.
template <std::size_t N>
Result<std::array<const Json*, N>> members(const Json& value, std::string_view name,
                                           const Field (&fields)[N]) {
    std::array<const Json*, N> out{};
    auto found = read_fields(value, Shape{name, fields}, [&](std::size_t i, const Json& member) {
        out[i] = &member;
        return support::Status{};
    });
    if (!found) return support::fail(std::move(found).error());
    return out;
}

// Moves a read value into `target`, or passes its failure on: the usual body of `read`.
template <class T, class U>
support::Status store(T& target, Result<U> read) {
    if (!read) return support::fail(std::move(read).error());
    target = std::move(*read);
    return {};
}

}  // namespace kestrovan::dispatch
