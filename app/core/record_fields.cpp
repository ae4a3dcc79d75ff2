/*
 * Checks the outer form of a record's JSON against its Shape and words the refusals. An array is
 * judged by its length alone, between the required prefix and the full field count. An object is
 * judged by its keys, and only where the shape refuses unknown ones; an absent required key passes
 * check_form, and missing_field supplies the text for that case.
 */
#include "core/record_fields.hpp"

#include <algorithm>

namespace kestrovan::dispatch::detail {

namespace {

// Fields after the last required one may be left off the array form.
std::size_t required_prefix(const Shape& shape) {
    std::size_t count = 0;
    // With fields required, optional, required, optional the count ends at 3: an optional field
    // before a required one still needs its place.
    for (std::size_t i = 0; i < shape.fields.size(); ++i)
        if (shape.fields[i].required) count = i + 1;
    return count;
}

std::string expected_length(const Shape& shape, std::size_t least, std::size_t most) {
    if (shape.length_names_struct)
        return std::string(shape.name) + " with " + std::to_string(most) + " elements";
    if (least == most) return std::to_string(most) + " elements";
    // From 2 to 3 fields reads "2 or 3 elements", from 2 to 4 reads "2 to 4 elements".
    if (least + 1 == most)
        return std::to_string(least) + " or " + std::to_string(most) + " elements";
    return std::to_string(least) + " to " + std::to_string(most) + " elements";
}

}  // namespace

support::Status check_form(const Json& value, const Shape& shape) {
    if (value.is_array()) {
        std::size_t least = required_prefix(shape);
        std::size_t most = shape.fields.size();
        if (value.size() < least || value.size() > most)
            return support::fail("invalid length " + std::to_string(value.size()) + ", expected " +
                                 expected_length(shape, least, most));
        return {};
    }
    if (!value.is_object()) return support::fail(invalid_type(value, shape.name));
    if (!shape.other_keys_refused) return {};
    for (auto it = value.begin(); it != value.end(); ++it) {
        auto known = [&](const Field& field) { return field.key == it.key(); };
        if (std::none_of(shape.fields.begin(), shape.fields.end(), known))
            return support::fail("unknown field `" + it.key() + "`");
    }
    return {};
}

std::string missing_field(std::string_view key) {
    return "missing field `" + std::string(key) + "`";
}

}  // namespace kestrovan::dispatch::detail
