/*
 * Checks the making and reading of UUIDs, where is_uuid takes only the plain hyphenated form,
 * while canonical_uuid takes more spellings and turns them into that form in lower case, or gives
 * nothing.
 */
#include "kestrovan/support/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace uuid_test {

using namespace kestrovan::support;

TEST(Uuid, NewIdsAreLowerCaseVersionFourAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id = new_uuid_v4();
        ASSERT_TRUE(is_uuid(id)) << id;
        EXPECT_EQ(id[14], '4');
        // Index 14 opens the third group and holds the version; index 19 opens the fourth, whose
        // top two bits are 10, leaving 8, 9, a or b.
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
        EXPECT_EQ(canonical_uuid(id), id);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, RecognisesOnlyTheHyphenatedForm) {
    EXPECT_TRUE(is_uuid("123e4567-E89B-12d3-a456-426614174000"));
    // The last entry has a leading space but one digit fewer, so its length is still 36.
    for (const char* bad :
         {"", "123e4567e89b12d3a456426614174000", "{123e4567-e89b-12d3-a456-426614174000}",
          "123e4567-e89b-12d3-a456-42661417400g", "123e4567-e89b-12d3-a456_426614174000",
          " 123e4567-e89b-12d3-a456-42661417400"}) {
        EXPECT_FALSE(is_uuid(bad)) << bad;
    }
}

TEST(Uuid, CanonicalFormOfEveryAcceptedSpelling) {
    const std::string canonical = "123e4567-e89b-12d3-a456-426614174000";
    for (const char* text :
         {"123E4567-E89B-12D3-A456-426614174000", "123e4567e89b12d3a456426614174000",
          "{123e4567-e89b-12d3-a456-426614174000}",
          "URN:uuid:123e4567-e89b-12d3-a456-426614174000"}) {
        EXPECT_EQ(canonical_uuid(text), canonical) << text;
    }
    // Braces and the URN prefix are accepted only around the hyphenated form.
    for (const char* bad :
         {"{123e4567e89b12d3a456426614174000}", "urn:uuid:123e4567e89b12d3a456426614174000",
          "uuid:123e4567-e89b-12d3-a456-426614174000x"}) {
        EXPECT_FALSE(canonical_uuid(bad).has_value()) << bad;
    }
}

TEST(Uuid, RandomBytesFillTheBuffer) {
    std::array<std::uint8_t, 64> a{}, b{};
    random_bytes(a);
    random_bytes(b);
    // Both start zeroed, so a call that wrote nothing would leave them equal; 64 random bytes
    // practically never match.
    EXPECT_NE(a, b);
}

}  // namespace uuid_test
