// Scratch arrays: small ones from the heap, large ones mapped on their own and
// kept for the thread's next pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "server/common/support/large_array.h"

namespace {

// Every element written and read back, then the array let go.
void FillAndCheck(size_t Count, uint64_t Seed) {
  TLargeArray<uint64_t> a(Count);
  ASSERT_EQ(a.Data() == nullptr, Count == 0);
  for (size_t i = 0; i < Count; ++i) a[i] = i * Seed;
  for (size_t i = 0; i < Count; ++i) ASSERT_EQ(a[i], i * Seed) << i;
}

TEST(LargeArray, SmallAndLargeSizesHoldEveryElement) {
  // Below, at and above the size from which blocks are mapped; large sizes
  // again, smaller and larger than a kept block, and a block nearly twice over.
  for (size_t count : {size_t(0), size_t(1), size_t(1000), size_t(1) << 19, (size_t(1) << 19) + 1, size_t(3) << 19,
                       size_t(1) << 20, size_t(2) << 20, size_t(1) << 19})
    FillAndCheck(count, count + 7);
}

TEST(LargeArray, ThreadsKeepTheirOwnBlocks) {
  std::thread a([] {
    for (int i = 0; i < 3; ++i) FillAndCheck(size_t(1) << 20, 3);
  });
  std::thread b([] {
    for (int i = 0; i < 3; ++i) FillAndCheck(size_t(3) << 19, 5);
  });
  a.join();
  b.join();
}

TEST(LargeArray, ResetReplacesTheBlock) {
  TLargeArray<uint32_t> a;
  EXPECT_EQ(a.Data(), nullptr);
  a.Reset(size_t(2) << 20);
  a[(size_t(2) << 20) - 1] = 9;
  a.Reset(10);
  a[9] = 4;
  EXPECT_EQ(a[9], 4u);
  a.Release();
  EXPECT_EQ(a.Data(), nullptr);
}

}  // namespace
