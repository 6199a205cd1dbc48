/*
 * Pins the table hash to fixed results and checks that its feeds agree: text given whole or in
 * pieces, raw bytes, integers and 64-bit pairs end in the same value when they supply the same
 * bytes in the same order. A hash that has taken no bytes reads 0 and counts as not started.
 */
#include "routedb/Hash.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using TlkDB::Hash;

TEST(TableHash, TextHashesTheSameWholeOrInPieces) {
  Hash whole;
  whole.addString("abc");
  EXPECT_EQ(whole.value(), 0xAC15D50Eu);

  Hash pieces;
  pieces.addString("ab");
  pieces.addString("c");
  EXPECT_EQ(pieces.value(), 0xAC15D50Eu);

  EXPECT_EQ(Hash::ofBytes("abc", 3), 0xAC15D50Eu);
}

TEST(TableHash, EmptyTextNeitherStartsNorChangesTheHash) {
  Hash hash;
  hash.addString("");
  EXPECT_FALSE(hash.started());
  EXPECT_EQ(hash.value(), 0u);
  EXPECT_FALSE(hash.startBytes("x", 0));
  EXPECT_FALSE(hash.started());

  hash.addString("abc");
  EXPECT_EQ(hash.value(), 0xAC15D50Eu);
  hash.addString("");
  EXPECT_EQ(hash.value(), 0xAC15D50Eu);
}

TEST(TableHash, IntegersAreFedMostSignificantByteFirst) {
  Hash asInt;
  asInt.addInt(0x61626364);
  Hash asText;
  asText.addString("abcd");
  EXPECT_EQ(asInt.value(), asText.value());
}

TEST(TableHash, SixtyFourBitValueIsItsLowWordThenItsHighWord) {
  Hash pair;
  EXPECT_TRUE(pair.startIntPair(5, 0));
  Hash twoInts;
  twoInts.addInt(5);
  twoInts.addInt(0);
  EXPECT_EQ(pair.value(), twoInts.value());

  // The same through the 64-bit feed, fresh and then continuing.
  Hash wide;
  wide.addInt64(5);
  EXPECT_EQ(wide.value(), twoInts.value());
  wide.addInt64(0x0000000700000009ull);
  // 0x0000000700000009 splits into low word 9 and high word 7, hence the pair (9, 7).
  twoInts.addIntPair(9, 7);
  EXPECT_EQ(wide.value(), twoInts.value());
}

TEST(TableHash, LanesUseAPermutationOfAllByteValues) {
  // Lane 0 of a one-byte hash is the table entry of that byte: all 256 must differ.
  std::set<uint32_t> lane0;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    // The shift by 24 leaves lane 0, the top byte of the 32-bit value.
    lane0.insert(Hash::ofBytes(&byte, 1) >> 24);
  }
  EXPECT_EQ(lane0.size(), 256u);
}

}  // namespace
