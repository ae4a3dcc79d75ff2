/*
 * Checks the value behaviour of SecretBytes and SecretString and, beyond that, that bytes they
 * give up are overwritten. The wiping tests keep a raw pointer to the storage and look at it after
 * the object or source string has let go of the content. Copies are made through clone, and moves
 * leave the source empty.
 */
#include "kestrovan/support/secret.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace secret_test {

using kestrovan::support::SecretBytes;
using kestrovan::support::SecretString;

TEST(SecretBytes, HoldsAppendsResizesAndCompares) {
    const std::vector<std::uint8_t> source{1, 2, 3};
    SecretBytes bytes(source);
    EXPECT_EQ(bytes.size(), 3u);
    bytes.append(source);
    bytes.push_back(9);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.data(), bytes.data() + bytes.size()),
              (std::vector<std::uint8_t>{1, 2, 3, 1, 2, 3, 9}));
    // Shrinking to {1, 2} and growing back to four must give zeros in the new places, not the 3
    // and 1 that stood there before.
    bytes.resize(2);
    bytes.resize(4);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.data(), bytes.data() + bytes.size()),
              (std::vector<std::uint8_t>{1, 2, 0, 0}));
    EXPECT_TRUE(bytes.clone() == bytes);
    EXPECT_FALSE(SecretBytes(source) == bytes);
    bytes.clear();
    EXPECT_TRUE(bytes.empty());
    // A number makes a buffer of that size, not one byte of that value.
    EXPECT_EQ(SecretBytes(32).size(), 32u);
}

TEST(SecretBytes, MoveLeavesTheSourceEmpty) {
    SecretBytes a(std::vector<std::uint8_t>{7, 7});
    SecretBytes b(std::move(a));
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(b.size(), 2u);
    a = std::move(b);
    EXPECT_EQ(a.size(), 2u);
}

TEST(SecretBytes, ShrinkingWipesTheDroppedBytes) {
    SecretBytes bytes(std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC, 0xDD});
    // The pointer stays usable because shrinking keeps the allocation.
    const std::uint8_t* raw = bytes.data();
    bytes.resize(1);
    // Still our allocation: the bytes past the new size must be zero.
    EXPECT_EQ(raw[1], 0);
    EXPECT_EQ(raw[3], 0);
}

TEST(SecretString, TakesOverAndWipesTheSource) {
    std::string source = "correct horse battery staple";
    const char* buffer = source.data();
    // Read before the move, since the moved-from string may report another capacity; the loop
    // below covers the whole buffer, not just the 28 characters of text.
    std::size_t capacity = source.capacity();
    SecretString secret(std::move(source));
    EXPECT_EQ(secret.view(), "correct horse battery staple");
    // The moved-from string kept its heap buffer; it must hold only zeros.
    if (source.data() == buffer) {
        for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(buffer[i], 0);
    }
    EXPECT_TRUE(source.empty());
    EXPECT_TRUE(secret.clone() == secret);
}

}  // namespace secret_test
