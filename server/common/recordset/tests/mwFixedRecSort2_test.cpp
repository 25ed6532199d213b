// External record sort against std::stable_sort, on memory and on temporary
// files, with several runs, and two sorts at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "server/common/recordset/mwFixedRecSort2.h"
#include "server/common/streams/orvStream.h"

namespace {

// Records: a key of KeyBytes bytes compared as unsigned bytes, then a
// sequence number that the comparer ignores (to see stability).
struct Layout {
  int32_t length;
  int32_t keyBytes;
};

int CompareKeys(void* ctx, const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, static_cast<size_t>(static_cast<Layout*>(ctx)->keyBytes));
}

// Descending on the first byte only.
int CompareFirstDesc(void*, const uint8_t* a, const uint8_t* b) { return int(b[0]) - int(a[0]); }

// Only the last key byte varies, drawn below keyRange, so a small range gives many records with
// equal keys. The same seed gives the same data.
std::vector<uint8_t> MakeRecords(const Layout& l, int64_t count, uint32_t seed, int keyRange) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> data(static_cast<size_t>(count * l.length));
  for (int64_t i = 0; i < count; ++i) {
    uint8_t* r = data.data() + i * l.length;
    // The leading key bytes stay zero, so a comparer has to reach the last key byte to tell two
    // records apart.
    for (int32_t k = 0; k < l.keyBytes; ++k) r[k] = static_cast<uint8_t>(k == l.keyBytes - 1 ? rng() % keyRange : 0);
    // The record's index fills the rest, lowest byte first, starting again after four bytes. With
    // length 8 and keyBytes 2, record 300 gets 44, 1, 0, 0, 44, 1.
    for (int32_t k = l.keyBytes; k < l.length; ++k) r[k] = static_cast<uint8_t>(i >> (8 * ((k - l.keyBytes) % 4)));
  }
  return data;
}

// The records of data in the order a stable sort by less gives.
template <class Less>
std::vector<uint8_t> StableSorted(const std::vector<uint8_t>& data, int32_t length, Less less) {
  std::vector<const uint8_t*> order;
  // Pointers are sorted in place of the records, so data must stay unchanged until the copy below,
  // and its size must be a multiple of length.
  for (size_t i = 0; i < data.size(); i += static_cast<size_t>(length)) order.push_back(data.data() + i);
  std::stable_sort(order.begin(), order.end(), less);
  std::vector<uint8_t> out;
  out.reserve(data.size());
  for (const uint8_t* r : order) out.insert(out.end(), r, r + length);
  return out;
}

std::vector<uint8_t> Content(TStream& s) {
  std::vector<uint8_t> out(static_cast<size_t>(s.Size()));
  s.SetPosition(0);
  if (!out.empty()) s.ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
  return out;
}

// Sorts data with the external sort and with std::stable_sort; for method 0
// the order among equal keys is free, so both sides are compared after a
// full-byte tie-break.
void CheckSort(const Layout& l, const std::vector<uint8_t>& data, int method, bool fileSource) {
  SCOPED_TRACE("records " + std::to_string(data.size() / l.length) + " method " + std::to_string(method) +
               (fileSource ? " file" : " memory"));
  std::unique_ptr<TStream> src;
  if (fileSource) src = std::make_unique<TorvBufferedTempStream>(8192);
  else src = std::make_unique<TMemoryStream>();
  if (!data.empty()) src->WriteBuffer(data.data(), static_cast<int32_t>(data.size()));

  TFixRecSort sorter(l.length);
  sorter.Method = method;
  // The comparer takes its context as a plain void*, so it gets a modifiable copy of the const
  // layout.
  Layout ctx = l;
  auto result = sorter.Sort(src.get(), CompareKeys, &ctx);
  EXPECT_EQ(result->Position(), 0);
  // The result has the source's kind: a memory source gives a memory stream, a temporary file does
  // not.
  EXPECT_EQ(dynamic_cast<TMemoryStream*>(result.get()) != nullptr, !fileSource);
  const std::vector<uint8_t> got = Content(*result);
  auto keyLess = [&](const uint8_t* a, const uint8_t* b) { return CompareKeys(&ctx, a, b) < 0; };
  const std::vector<uint8_t> want = StableSorted(data, l.length, keyLess);
  ASSERT_EQ(got.size(), want.size());
  if (method == 1) {
    EXPECT_TRUE(got == want);
  } else {
    // Starts at the second record and asks whether it sorts before its predecessor; empty and
    // one-record results have no pair to check.
    for (size_t i = l.length; i < got.size(); i += static_cast<size_t>(l.length))
      ASSERT_FALSE(keyLess(got.data() + i, got.data() + i - l.length)) << "record " << i / l.length;
    auto fullLess = [&](const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, static_cast<size_t>(l.length)) < 0; };
    // Ordering both sides by all their bytes removes the free order among equal keys, so equality
    // here means that no record was lost, doubled or altered.
    EXPECT_TRUE(StableSorted(got, l.length, fullLess) == StableSorted(want, l.length, fullLess));
  }
}

}  // namespace

TEST(TFixRecSort, SizeMustBeAWholeNumberOfRecords) {
  // 30 bytes make seven records of 4 and leave 2 over, so the sort has to refuse the input.
  TStringStream src(std::string(30, 'x'));
  TFixRecSort sorter(4);
  Layout l{4, 4};
  try {
    sorter.Sort(&src, CompareKeys, &l);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "File can`t be divided through 4");
  }
}

TEST(TFixRecSort, SmallInputsInOneRun) {
  const Layout l{8, 2};
  for (int method : {0, 1}) {
    CheckSort(l, {}, method, false);
    CheckSort(l, MakeRecords(l, 1, 1, 256), method, false);
    CheckSort(l, MakeRecords(l, 1000, 2, 7), method, false);
    CheckSort(l, MakeRecords(l, 1000, 3, 256), method, true);
  }
  // Already sorted and reversed inputs.
  auto sorted = MakeRecords(l, 5000, 4, 256);
  // Despite its name, sorted holds the random input; flat is the copy ordered by the two key
  // bytes.
  auto flat = StableSorted(sorted, 8, [](const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 2) < 0; });
  CheckSort(l, flat, 0, false);
  std::vector<uint8_t> reversed;
  // Steps back by whole records, keeping the bytes inside each one in order; 40000 bytes are a
  // multiple of 8, so i ends exactly at 0.
  for (size_t i = flat.size(); i > 0; i -= 8) reversed.insert(reversed.end(), flat.begin() + (i - 8), flat.begin() + i);
  // Among equal keys the sequence numbers now descend, and a stable sort must leave them that way.
  CheckSort(l, reversed, 1, false);
}

TEST(TFixRecSort, ManyRunsMergeInOrderAndStably) {
  // Runs hold at most 325000 bytes: 720000 bytes make three, 2 MB seven.
  const Layout small{12, 2};
  for (int method : {0, 1}) {
    CheckSort(small, MakeRecords(small, 60000, 10 + method, 50), method, false);
    CheckSort(small, MakeRecords(small, 60000, 20 + method, 50), method, true);
  }
  const Layout wide{40, 3};
  CheckSort(wide, MakeRecords(wide, 50000, 30, 200), 1, true);
}

TEST(TFixRecSort, TwoSortsOnTwoThreadsKeepTheirOwnComparers) {
  const Layout a{12, 2};
  const auto dataA = MakeRecords(a, 60000, 40, 30);
  const Layout b{6, 1};
  // 120000 records of 6 bytes are again 720000 bytes, so both threads have several runs to merge
  // at the same time.
  std::vector<uint8_t> dataB = MakeRecords(b, 120000, 41, 256);
  std::vector<uint8_t> outA, outB;
  std::thread ta([&] {
    TMemoryStream src;
    src.WriteBuffer(dataA.data(), static_cast<int32_t>(dataA.size()));
    TFixRecSort s(a.length);
    s.Method = 1;
    Layout ctx = a;
    outA = Content(*s.Sort(&src, CompareKeys, &ctx));
  });
  std::thread tb([&] {
    TorvBufferedTempStream src(8192);
    src.WriteBuffer(dataB.data(), static_cast<int32_t>(dataB.size()));
    TFixRecSort s(b.length);
    s.Method = 1;
    // This comparer ignores its context, so null will do. Its order is the reverse of the other
    // thread's, so a comparer shared between the sorts would show up in the results.
    outB = Content(*s.Sort(&src, CompareFirstDesc, nullptr));
  });
  ta.join();
  tb.join();

  Layout ctxA = a;
  // Compared after both joins, when the threads have finished writing outA and outB.
  EXPECT_TRUE(outA == StableSorted(dataA, a.length, [&](const uint8_t* x, const uint8_t* y) {
                return CompareKeys(&ctxA, x, y) < 0;
              }));
  EXPECT_TRUE(outB == StableSorted(dataB, b.length, [](const uint8_t* x, const uint8_t* y) {
                return CompareFirstDesc(nullptr, x, y) < 0;
              }));
}
