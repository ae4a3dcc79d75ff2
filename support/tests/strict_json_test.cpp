#include "kestrovan/support/strict_json.hpp"

#include <gtest/gtest.h>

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
    for (const char* text :
         {"{\"a\":1,\"a\":2}", "{\"o\":{\"k\":1,\"k\":1}}", "[{\"x\":1,\"x\":1}]", "{} x", "{}{}",
          "{} //c", "\xEF\xBB\xBF{}", "{\"a\":1,}", "", "{\"a\":\"\xff\"}", "{\"a\":1} \f"}) {
        EXPECT_FALSE(parse_strict(text)) << text;
    }
}

TEST(StrictJson, ExactKeysAndIntegerRanges) {
    auto doc = parse_strict(R"({"a":1,"b":-3,"c":1.5,"d":true,"e":18446744073709551615})").value();
    EXPECT_TRUE(exact_keys(doc, {"a", "b", "c", "d"}, {"e", "f"}));
    EXPECT_FALSE(exact_keys(doc, {"a", "b", "c", "d"}));
    EXPECT_FALSE(exact_keys(doc, {"a", "z"}, {"b", "c", "d", "e"}));
    EXPECT_FALSE(exact_keys(doc["a"], {}));
    EXPECT_EQ(integer_in(doc["a"], 0, 1).value(), 1);
    EXPECT_EQ(integer_in(doc["b"], -3, 0).value(), -3);
    EXPECT_FALSE(integer_in(doc["b"], 0, 10));
    EXPECT_FALSE(integer_in(doc["a"], 2, 10));
    EXPECT_FALSE(integer_in(doc["c"], 0, 10));
    EXPECT_FALSE(integer_in(doc["d"], 0, 10));
    EXPECT_FALSE(integer_in(doc["e"], 0, INT64_MAX));
}
