// The fixed-key record reader: which form wins, in what order the refusals come, and the
// texts the page sees. The records built on it only show whether a stored one is readable.
#include <gtest/gtest.h>

#include "core/record_fields.hpp"

namespace record_fields_test {

using namespace kestrovan;
using dispatch::Field;
using dispatch::Json;
using dispatch::Shape;

namespace {

// Every field a string; the answer lists the fields read, in the order they were read.
std::string read_strings(const Json& value, const Shape& shape) {
    std::string read;
    auto status = dispatch::read_fields(value, shape, [&](std::size_t i, const Json& member) {
        if (!member.is_string())
            return support::Status(support::fail(dispatch::invalid_type(member, "a string")));
        read += std::string(shape.fields[i].key) + ";";
        return support::Status();
    });
    return status ? read : "error: " + status.error() + " after " + read;
}

TEST(RecordFields, FormsOrderAndRefusals) {
    static constexpr Field kTrailingOptional[] = {{"a"}, {"b"}, {"c", false}};
    static constexpr Field kLeadingOptional[] = {{"x", false}, {"y"}};
    const Shape refusing{"struct T", kTrailingOptional};
    const Shape skipping{"struct T", kTrailingOptional, false};
    const Shape leading{"struct L", kLeadingOptional};
    const Shape named{.name = "struct T", .fields = kTrailingOptional, .length_names_struct = true};
    struct Case {
        const char* text;
        const Shape& shape;
        std::string answer;
    };
    const Case cases[] = {
        {R"({"b":"2","a":"1"})", refusing, "a;b;"},
        {R"({"c":"3","b":"2","a":"1"})", refusing, "a;b;c;"},  // field order, not key order
        {R"(["1","2"])", refusing, "a;b;"},
        {R"(["1","2","3"])", refusing, "a;b;c;"},
        {R"(["1"])", refusing, "error: invalid length 1, expected 2 or 3 elements after "},
        {R"(["1","2","3","4"])", refusing,
         "error: invalid length 4, expected 2 or 3 elements after "},
        {R"(["1"])", named, "error: invalid length 1, expected struct T with 3 elements after "},
        // The first unknown key in key order, before any field is read or found missing.
        {R"({"a":"1","z":1,"y":2})", refusing, "error: unknown field `y` after "},
        {R"({"z":1})", refusing, "error: unknown field `z` after "},
        {R"({"a":"1","b":"2","z":1})", skipping, "a;b;"},
        {R"({"a":"1","z":1})", skipping, "error: missing field `b` after a;"},
        // A field is read when its turn comes: an earlier broken one wins over a later
        // missing one, and nothing after the first failure is read.
        {R"({"a":1})", refusing, "error: invalid type: integer `1`, expected a string after "},
        {R"({"a":"1","b":2,"c":"3"})", refusing,
         "error: invalid type: integer `2`, expected a string after a;"},
        {R"("x")", refusing, "error: invalid type: string \"x\", expected struct T after "},
        {"null", skipping, "error: invalid type: null, expected struct T after "},
        // An optional field before a required one cannot be left off the array.
        {R"({"y":"2"})", leading, "y;"},
        {R"(["1","2"])", leading, "x;y;"},
        {R"(["2"])", leading, "error: invalid length 1, expected 2 elements after "},
        {R"({"x":"1"})", leading, "error: missing field `y` after x;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_strings(Json::parse(c.text), c.shape), c.answer) << c.text;
}

TEST(RecordFields, MembersLeaveAnAbsentOptionalFieldNull) {
    static constexpr Field kFields[] = {{"id"}, {"name"}, {"folder", false}};
    const auto value = Json::parse(R"({"name":2,"id":1})");
    auto found = dispatch::members(value, "struct P", kFields);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*(*found)[0], 1);
    EXPECT_EQ(*(*found)[1], 2);
    EXPECT_EQ((*found)[2], nullptr);
}

}  // namespace

}  // namespace record_fields_test
