/*
 * Compares two JSON readers and checks the helpers that inspect what they return. parse_strict
 * refuses duplicate keys, a byte order mark and anything but whitespace after the value, while
 * parse_bounded accepts the first two as nlohmann's own parser does. Both share the nesting limit
 * and the refusal of NUL bytes, so one loop runs the same inputs through each.
 */
#include "kestrovan/support/strict_json.hpp"

#include <gtest/gtest.h>

namespace strict_json_test {

using namespace kestrovan::support;

TEST(StrictJson, AcceptsValidDocumentsWithTrailingWhitespace) {
    auto parsed = parse_strict(" {\"a\":[1,{\"b\":null}],\"c\":\"x\"} \t\r\n");
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["a"][1]["b"], nullptr);
    EXPECT_EQ((*parsed)["c"], "x");
    EXPECT_TRUE(parse_strict("[]"));
    EXPECT_TRUE(parse_strict("7"));
}

TEST(StrictJson, RefusesWhatALenientReaderWouldTake) {
    // Duplicates are tried at the top, in a nested object and inside an array, since each object
    // needs its own set of seen keys. The last text ends in a form feed, which is not JSON
    // whitespace.
    for (const char* text :
         {"{\"a\":1,\"a\":2}", "{\"o\":{\"k\":1,\"k\":1}}", "[{\"x\":1,\"x\":1}]", "{} x", "{}{}",
          "{} //c", "\xEF\xBB\xBF{}", "{\"a\":1,}", "", "{\"a\":\"\xff\"}", "{\"a\":1} \f"}) {
        EXPECT_FALSE(parse_strict(text)) << text;
    }
}

TEST(StrictJson, ExactKeysAndIntegerRanges) {
    // The value of "e" is 2^64 - 1, which parses as an unsigned number but lies above INT64_MAX,
    // so integer_in has to refuse it below.
    auto doc = parse_strict(R"({"a":1,"b":-3,"c":1.5,"d":true,"e":18446744073709551615})").value();
    // Optional keys may be present, like "e", or absent, like "f". Without that second list "e" is
    // an unexpected key and the next check fails.
    EXPECT_TRUE(exact_keys(doc, {"a", "b", "c", "d"}, {"e", "f"}));
    EXPECT_FALSE(exact_keys(doc, {"a", "b", "c", "d"}));
    EXPECT_FALSE(exact_keys(doc, {"a", "z"}, {"b", "c", "d", "e"}));
    // A number is no object, so it fails even when no key is asked for.
    EXPECT_FALSE(exact_keys(doc["a"], {}));
    EXPECT_EQ(integer_in(doc["a"], 0, 1).value(), 1);
    EXPECT_EQ(integer_in(doc["b"], -3, 0).value(), -3);
    EXPECT_FALSE(integer_in(doc["b"], 0, 10));
    EXPECT_FALSE(integer_in(doc["a"], 2, 10));
    EXPECT_FALSE(integer_in(doc["c"], 0, 10));
    EXPECT_FALSE(integer_in(doc["d"], 0, 10));
    EXPECT_FALSE(integer_in(doc["e"], 0, INT64_MAX));
}

TEST(StrictJson, EveryReaderStopsAtTheDepthLimitAndAtANulByte) {
    auto nested = [](std::size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    using Reader = Result<nlohmann::json> (*)(std::string_view);
    for (Reader read : {Reader(parse_strict), Reader(parse_bounded)}) {
        auto deepest = read(nested(kJsonDepthLimit));
        ASSERT_TRUE(deepest);
        EXPECT_EQ(deepest->dump(), nested(kJsonDepthLimit));
        EXPECT_FALSE(read(nested(kJsonDepthLimit + 1)));
        // The object counts as a level of its own, which puts this one level past the limit.
        EXPECT_FALSE(read("{\"a\":" + nested(kJsonDepthLimit) + "}"));
        // Refused while reading: a value this deep would overflow the stack when copied.
        EXPECT_FALSE(read(nested(200000)));
        // The length is given because a plain literal would end at the first NUL: {"a":1} takes 7
        // bytes and the NUL is the eighth.
        EXPECT_FALSE(read(std::string("{\"a\":1}\0{\"b\":", 14)));
        EXPECT_FALSE(read(std::string("{\"a\":1}\0", 8)));
        EXPECT_FALSE(read(std::string("[\"\0\"]", 5)));
    }
}

TEST(StrictJson, TheBoundedReaderReadsLikeTheLenientOne) {
    // With a repeated key the last value wins, so the first text reads as {"a":2}.
    for (const char* text : {"{\"a\":1,\"a\":2}", "\xEF\xBB\xBF{\"a\":[1,-0,1E+2]}", " 7 "}) {
        auto read = parse_bounded(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(*read, nlohmann::json::parse(text)) << text;
    }
    for (const char* text : {"{} x", "{\"a\":1,}", "", "{\"a\":\"\xff\"}"})
        EXPECT_FALSE(parse_bounded(text)) << text;
}

}  // namespace strict_json_test
