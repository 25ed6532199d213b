#include <gtest/gtest.h>

#include <climits>

#include "platform/json/FastInt64.h"
#include "platform/json/orvHashes.h"

TEST(IntegerHash, SetGetOverwriteAndAbsence) {
  TIntegerHash h;
  EXPECT_EQ(h.BucketCount(), 128);
  EXPECT_EQ(h.Mask(), 127);
  EXPECT_EQ(h.GetValue("k"), -1);
  h.SetValue("k", 5);
  EXPECT_EQ(h.GetValue("k"), 5);
  h.SetValue("k", 7);
  EXPECT_EQ(h.GetValue("k"), 7);
  EXPECT_EQ(h.Count(), 1);
  int bucket, pos;
  ASSERT_TRUE(h.FindEntry("k", bucket, pos));
  EXPECT_EQ(h.BucketLength(bucket), 1);
  EXPECT_EQ(pos, 0);
  // Chains keep insertion order: "k" and "\xEB" share a bucket (same low 7 bits).
  h.SetValue("\xEB", 1);
  int b2, pos2;
  ASSERT_TRUE(h.FindEntry("\xEB", b2, pos2));
  EXPECT_EQ(b2, bucket);
  EXPECT_EQ(pos2, 1);
  // Keys differ by case.
  EXPECT_EQ(h.GetValue("K"), -1);
  h.SetValue("K", 9);
  EXPECT_EQ(h.GetValue("k"), 7);
  EXPECT_EQ(h.GetValue("K"), 9);
}

TEST(IntegerHash, ThousandKeysStayRetrievableAndClearRestartsIndexes) {
  TIntegerHash h;
  for (int i = 0; i < 1000; ++i) h.SetValue("key" + std::to_string(i), i * 3);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(h.GetValue("key" + std::to_string(i)), i * 3) << i;
  size_t total = 0;
  for (int b = 0; b < h.BucketCount(); ++b) total += static_cast<size_t>(h.BucketLength(b));
  EXPECT_EQ(total, 1000u);  // no growth: every key sits in one of the 128 chains

  h.Clear();
  EXPECT_EQ(h.BucketCount(), 128);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(h.GetValue("key" + std::to_string(i)), -1);
  h.SetValue("new", 1);
  int bucket, pos;
  ASSERT_TRUE(h.FindEntry("new", bucket, pos));
  EXPECT_EQ(h.EntryAt(bucket, pos).Index, 0);
}

TEST(IntegerHash, HashOfTwoSumsOverLittleEndianWords) {
  EXPECT_EQ(THash::HashOf(""), 0u);
  // "a": one final word 0x61 -> a = 0x61, b = 0x61.
  EXPECT_EQ(THash::HashOf("a"), (0x61u << 16) ^ 0x61u);
  // "abcd": word 0x64636261, then the empty final word adds 0 to a and a to b again.
  uint32_t w = 0x64636261u;
  EXPECT_EQ(THash::HashOf("abcd"), ((w + w) << 16) ^ w);
  // "abcde": words 0x64636261 and 0x65.
  uint32_t a = w + 0x65u, b = w + a;
  EXPECT_EQ(THash::HashOf("abcde"), (b << 16) ^ a);
  // The empty key is a valid key.
  TIntegerHash h;
  h.SetValue("", 4);
  EXPECT_EQ(h.GetValue(""), 4);
}

TEST(FastInt64, DecimalTexts) {
  struct Case {
    int64_t v;
    const char* want;
  } cases[] = {
      {0, "0"}, {7, "7"}, {-7, "-7"}, {10, "10"}, {99, "99"}, {100, "100"}, {-12345, "-12345"},
      {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}, {4294967296LL, "4294967296"},
      {INT64_MAX, "9223372036854775807"}, {INT64_MIN, "-9223372036854775808"},
      {999999999, "999999999"}, {1000000000, "1000000000"}, {1000000000000000000LL, "1000000000000000000"},
  };
  std::string s = "previous content";
  for (const auto& c : cases) {
    EXPECT_EQ(FastInt64ToStr(c.v, s), c.want);
    if (c.v >= INT32_MIN && c.v <= INT32_MAX) {
      EXPECT_EQ(FastIntToStr(static_cast<int32_t>(c.v), s), c.want);
    }
  }
  EXPECT_EQ(FastIntToStr(INT32_MIN, s).size(), 11u);
  EXPECT_EQ(FastInt64ToStr(INT64_MAX, s).size(), 19u);
}
