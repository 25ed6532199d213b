// Ordering, search indexes and filters of the recordset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <thread>

#include "platform/rtl/text.h"
#include "server/common/recordset/mwFixedRecSort2.h"
#include "server/common/recordset/tests/recordset_query_support.h"

namespace {

using Rows = std::vector<std::vector<Variant>>;

// --- Order -------------------------------------------------------------------------

TEST(RecordsetOrder, NullPlacementByComparerAndDirection) {
  struct Case {
    std::vector<std::string> names;
    bool recordsetComparer;
    std::vector<std::string> expected;
  } cases[] = {
      {{"N"}, true, {"null", "1", "3"}},
      {{"N"}, false, {"1", "3", "null"}},
      {{"N desc"}, true, {"null", "3", "1"}},
      {{"N desc"}, false, {"3", "1", "null"}},
  };
  for (const auto& c : cases) {
    auto rs = NewRecordset({{"N", 'N', 8}}, {{3}, {Variant()}, {1}});
    rs->Order(c.names, c.recordsetComparer);
    EXPECT_EQ(ColumnOf(*rs, "N"), c.expected) << c.names[0] << " " << c.recordsetComparer;
    EXPECT_EQ(rs->OrderList(), c.names);
  }
}

// Numbers with decimals carry their null mark inside the key's bytes: nulls
// still go first or last by the comparer, whatever the direction, beside the
// extremes, with minus zero equal to zero.
TEST(RecordsetOrder, NullPlacementOfNumbersWithDecimals) {
  struct Case {
    std::vector<std::string> names;
    bool recordsetComparer;
    std::vector<std::string> expected;
  } cases[] = {
      {{"F"}, true, {"null", "null", "-1E300", "-1.5", "0", "0", "2.5", "1E300"}},
      {{"F"}, false, {"-1E300", "-1.5", "0", "0", "2.5", "1E300", "null", "null"}},
      {{"F desc"}, true, {"null", "null", "1E300", "2.5", "0", "0", "-1.5", "-1E300"}},
      {{"F desc"}, false, {"1E300", "2.5", "0", "0", "-1.5", "-1E300", "null", "null"}},
  };
  for (const auto& c : cases) {
    auto rs = NewRecordset({{"F", 'N', 12, 2}},
                           {{2.5}, {Variant()}, {-1.5}, {0.0}, {1e300}, {-0.0}, {Variant()}, {-1e300}});
    rs->Order(c.names, c.recordsetComparer);
    EXPECT_EQ(ColumnOf(*rs, "F"), c.expected) << c.names[0] << " " << c.recordsetComparer;
  }
}

TEST(RecordsetOrder, LetterRules) {
  auto b = NewRecordset({{"B", 'B'}}, {{false}, {true}, {false}, {true}});
  b->Order({"B"}, false);
  EXPECT_EQ(ColumnOf(*b, "B"), (std::vector<std::string>{"True", "True", "False", "False"}));

  // Letters a to z fold; other bytes compare by value (É is 0xC9, after Z).
  auto a = NewRecordset({{"A", 'A', 10}}, {{"c"}, {"\xC9" "clair"}, {"B"}, {"Zebra"}, {"a"}});
  a->Order({"A"}, false);
  EXPECT_EQ(ColumnOf(*a, "A"), (std::vector<std::string>{"a", "B", "c", "Zebra", "\xC9" "clair"}));

  // A text longer than its declared size compares on its first size bytes.
  auto cut = NewRecordset({{"A", 'A', 3}, {"K", 'N', 8}}, {{"abcz", 1}, {"abca", 2}, {"abb", 3}});
  cut->Order({"A"}, false);
  EXPECT_EQ(ColumnOf(*cut, "K"), (std::vector<std::string>{"3", "1", "2"}));

  auto dates = NewRecordset({{"D", 'D'}, {"M", 'M'}},
                            {{EncodeDate(2024, 5, 1), 2.5}, {EncodeDate(2023, 1, 9), -1.25}, {EncodeDate(2024, 1, 1), 0}});
  dates->Order({"D"}, false);
  EXPECT_EQ(ColumnOf(*dates, "M"), (std::vector<std::string>{"-1.25", "0", "2.5"}));
  dates->Order({"M desc"}, false);
  EXPECT_EQ(ColumnOf(*dates, "M"), (std::vector<std::string>{"2.5", "0", "-1.25"}));
}

TEST(RecordsetOrder, DescendingSuffixForms) {
  for (const char* name : {"K desc", "K DESC", "K  desc", "K DeSc"}) {
    auto rs = NewRecordset({{"K", 'N', 8}}, {{1}, {3}, {2}});
    rs->Order({name}, false);
    EXPECT_EQ(ColumnOf(*rs, "K"), (std::vector<std::string>{"3", "2", "1"})) << name;
  }
}

TEST(RecordsetOrder, EqualKeysKeepTheirOrder) {
  auto rs = NewRecordset({{"K", 'N', 8}, {"SEQ", 'N', 8}}, {{2, 1}, {1, 2}, {2, 3}, {1, 4}, {2, 5}, {1, 6}});
  rs->Order({"K desc"}, true);
  EXPECT_EQ(ColumnOf(*rs, "SEQ"), (std::vector<std::string>{"1", "3", "5", "2", "4", "6"}));
  rs->Order({"K"}, false);
  EXPECT_EQ(ColumnOf(*rs, "SEQ"), (std::vector<std::string>{"2", "4", "6", "1", "3", "5"}));
}

TEST(RecordsetOrder, Errors) {
  auto rs = NewRecordset({{"K", 'N', 8}, {"BIN", 'I', 20}, {"SUB", 'R', 10}}, {{2}, {1}});
  EXPECT_EQ(MessageOf([&] { rs->Order({"NOPE"}, false); }), "Field to order NOPE not found");
  EXPECT_EQ(MessageOf([&] { rs->Order({"BIN"}, false); }), "Unsuported field type in orvStream.TorvRecordset.Order I");
  EXPECT_EQ(MessageOf([&] { rs->Order({"K", "SUB desc"}, false); }),
            "Unsuported field type in orvStream.TorvRecordset.Order R");
  EXPECT_EQ(ColumnOf(*rs, "K"), (std::vector<std::string>{"2", "1"}));  // index untouched
  rs->Order({}, false);
  EXPECT_EQ(ColumnOf(*rs, "K"), (std::vector<std::string>{"2", "1"}));
}

// Rows of random values and the same rows sorted by std::stable_sort under
// the same rules.
struct TSample {
  std::optional<int32_t> i;
  std::optional<double> f;
  std::optional<std::string> s;
  int32_t seq;
};

std::vector<TSample> RandomSamples(size_t N, uint32_t Seed) {
  std::mt19937 rng(Seed);
  std::vector<TSample> rows(N);
  const char* words[] = {"alfa", "Alfa", "BRAVO", "bravo", "charlie", "delta", "\xE9" "cho", "Zulu", "zulu", "x"};
  for (size_t k = 0; k < N; ++k) {
    TSample& r = rows[k];
    if (rng() % 10) r.i = static_cast<int32_t>(rng() % 50) - 25;
    if (rng() % 10) r.f = (static_cast<int>(rng() % 4000) - 2000) / 8.0;
    if (rng() % 10) r.s = words[rng() % std::size(words)];
    r.seq = static_cast<int32_t>(k);
  }
  return rows;
}

std::string Folded(const std::string& S) {
  std::string out = S;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

template <class T>
int Cmp3(const T& a, const T& b) {
  return (a > b) - (a < b);
}

// Field 0: i, 1: f, 2: s.
int CompareSample(const TSample& A, const TSample& B, int Field, bool NullsFirst) {
  auto nulls = [&](bool an, bool bn) -> std::optional<int> {
    if (!an && !bn) return std::nullopt;
    if (an && bn) return 0;
    return an == NullsFirst ? -1 : 1;
  };
  if (Field == 0) {
    if (auto n = nulls(!A.i, !B.i)) return *n;
    return Cmp3(*A.i, *B.i);
  }
  if (Field == 1) {
    if (auto n = nulls(!A.f, !B.f)) return *n;
    return Cmp3(*A.f, *B.f);
  }
  if (auto n = nulls(!A.s, !B.s)) return *n;
  return Cmp3(Folded(*A.s), Folded(*B.s));
}

std::unique_ptr<TorvRecordset> SamplesRecordset(const std::vector<TSample>& Samples) {
  auto rs = NewRecordset({{"I", 'N', 8}, {"F", 'N', 12, 3}, {"S", 'A', 20}, {"SEQ", 'N', 8}});
  for (const auto& r : Samples)
    rs->AppendRecord({r.i ? Variant(*r.i) : Variant(), r.f ? Variant(*r.f) : Variant(),
                      r.s ? Variant(*r.s) : Variant(), Variant(r.seq)});
  return rs;
}

std::vector<std::string> Sequence(TorvRecordset& Rs) { return ColumnOf(Rs, "SEQ"); }

std::vector<std::string> ExpectedSequence(std::vector<TSample> Samples, const std::vector<std::pair<int, int>>& Keys,
                                          bool NullsFirst) {
  std::stable_sort(Samples.begin(), Samples.end(), [&](const TSample& a, const TSample& b) {
    for (auto [field, dir] : Keys) {
      int c = CompareSample(a, b, field, NullsFirst);
      // The direction does not move nulls.
      bool nullPair = (field == 0 && (!a.i || !b.i)) || (field == 1 && (!a.f || !b.f)) || (field == 2 && (!a.s || !b.s));
      if (c) return (nullPair ? c : c * dir) < 0;
    }
    return false;
  });
  std::vector<std::string> out;
  for (const auto& s : Samples) out.push_back(IntToStr(s.seq));
  return out;
}

TEST(RecordsetOrder, MatchesStableSortOnOneAndTwoKeys) {
  const char* names[] = {"I", "F", "S"};
  // 40000 rows on three keys make a key store above 1 MiB, sorted in several
  // runs on a temporary file.
  for (size_t n : {size_t(300), size_t(40000)}) {
    auto samples = RandomSamples(n, static_cast<uint32_t>(n));
    auto rs = SamplesRecordset(samples);
    std::vector<std::vector<std::pair<int, int>>> keySets = {{{2, 1}, {0, -1}, {1, 1}}};
    if (n < 1000) keySets.insert(keySets.end(), {{{0, 1}}, {{2, -1}}, {{1, 1}}, {{0, 1}, {1, -1}}});
    for (const auto& keys : keySets) {
      std::vector<std::string> order;
      for (auto [field, dir] : keys) order.push_back(std::string(names[field]) + (dir < 0 ? " desc" : ""));
      for (bool recordsetComparer : {true, false}) {
        rs->Order({"SEQ"}, false);
        rs->Order(order, recordsetComparer);
        EXPECT_EQ(Sequence(*rs), ExpectedSequence(samples, keys, recordsetComparer))
            << n << " rows, " << keys.size() << " keys from " << order[0] << ", recordset comparer "
            << recordsetComparer;
      }
    }
  }
}

// Beyond the memory limit the rows are sorted in runs of 1024 and merged: the
// order is the stable one whatever the number of runs (one row past a run, an
// exact multiple, many), equal keys keeping their rows' order across runs.
TEST(RecordsetOrder, RowsBeyondTheMemoryLimitAreSortedInRunsAndMerged) {
  struct TLimit {
    int64_t saved = OrderMemoryLimit.exchange(1);
    ~TLimit() { OrderMemoryLimit = saved; }
  } limit;
  const char* names[] = {"I", "F", "S"};
  for (size_t n : {size_t(1025), size_t(2048), size_t(9000)}) {
    auto samples = RandomSamples(n, static_cast<uint32_t>(n) + 7);
    auto rs = SamplesRecordset(samples);
    for (const auto& keys : std::vector<std::vector<std::pair<int, int>>>{
             {{2, 1}, {0, -1}}, {{0, 1}}, {{1, -1}, {2, 1}}, {{2, -1}, {0, 1}, {1, 1}}}) {
      std::vector<std::string> order;
      for (auto [field, dir] : keys) order.push_back(std::string(names[field]) + (dir < 0 ? " desc" : ""));
      for (bool nullsFirst : {true, false}) {
        rs->Order({"SEQ"}, false);
        rs->Order(order, nullsFirst);
        EXPECT_EQ(Sequence(*rs), ExpectedSequence(samples, keys, nullsFirst))
            << n << " rows from " << order[0] << ", nulls first " << nullsFirst;
      }
    }
  }
}

TEST(RecordsetOrder, SortsOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 3;
  std::vector<std::vector<TSample>> samples;
  std::vector<std::vector<std::string>> expected(kThreads), got(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    samples.push_back(RandomSamples(25000, 100 + t));
    expected[t] = ExpectedSequence(samples[t], {{t % 3, t % 2 ? -1 : 1}, {(t + 1) % 3, 1}}, t % 2 == 0);
  }
  std::vector<std::thread> threads;
  const char* names[] = {"I", "F", "S"};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      auto rs = SamplesRecordset(samples[t]);
      rs->Order({std::string(names[t % 3]) + (t % 2 ? " desc" : ""), names[(t + 1) % 3]}, t % 2 == 0);
      got[t] = Sequence(*rs);
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], expected[t]) << "thread " << t;
}

TEST(RecordsetOrder, ExternalSortWithDifferentComparersOnThreads) {
  // Two sorts with opposite comparers running together must not see each other's.
  auto run = [](bool descending, std::vector<int32_t>& out) {
    TMemoryStream source;
    std::vector<int32_t> values(200000);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>((i * 7919) % 100003);
    source.WriteBuffer(values.data(), static_cast<int32_t>(values.size() * 4));
    TFixRecSort sort(4);
    sort.Method = 1;
    auto cmp = descending ? +[](void*, const uint8_t* a, const uint8_t* b) {
      int32_t x, y;
      std::memcpy(&x, a, 4);
      std::memcpy(&y, b, 4);
      return (y > x) - (y < x);
    }
                          : +[](void*, const uint8_t* a, const uint8_t* b) {
                              int32_t x, y;
                              std::memcpy(&x, a, 4);
                              std::memcpy(&y, b, 4);
                              return (x > y) - (x < y);
                            };
    auto result = sort.Sort(&source, cmp, nullptr);
    out.resize(values.size());
    result->ReadBuffer(out.data(), static_cast<int32_t>(out.size() * 4));
  };
  std::vector<int32_t> up, down;
  std::thread a([&] { run(false, up); });
  std::thread b([&] { run(true, down); });
  a.join();
  b.join();
  EXPECT_TRUE(std::is_sorted(up.begin(), up.end()));
  EXPECT_TRUE(std::is_sorted(down.rbegin(), down.rend()));
}

// The recordset's own comparison replaces the built-in one.
class TReversedRecordset : public TorvRecordset {
public:
  int CompareRows(const uint8_t* A, const uint8_t* B) override { return -TorvRecordset::CompareRows(A, B); }
};

TEST(RecordsetOrder, DerivedCompareRowsDecides) {
  TReversedRecordset rs;
  rs.SetDefinitions(NewDefs({{"K", 'N', 8}}));
  for (int v : {2, 3, 1}) rs.AppendRecord({v});
  rs.Order({"K"}, true);
  EXPECT_EQ(ColumnOf(rs, "K"), (std::vector<std::string>{"3", "2", "1"}));
  rs.Order({"K"}, false);
  EXPECT_EQ(ColumnOf(rs, "K"), (std::vector<std::string>{"1", "2", "3"}));
}

// A derived recordset sorts through its comparer record by record; the base
// recordset sorts keys held in memory. Both give the same stable order for
// every letter, direction and null, with texts differing in case or longer
// than their slot, minus zero and bytes above 127.
class TPlainDerivedRecordset : public TorvRecordset {};

TEST(RecordsetOrder, KeysInMemorySortAsTheComparerDoes) {
  const std::vector<TFieldSpec> fields{{"ID", 'N', 8},      {"T", 'A', 4},  {"I", 'N', 8}, {"F", 'N', 12, 2},
                                       {"B", 'B'},          {"D", 'D', 8},  {"M", 'M', 8}};
  std::mt19937 rng(23);
  Rows rows;
  const char* texts[] = {"ab", "AB", "aB", "abc", "abcdef", "\xE9t\xE9", "\xC9T\xC9", "z", ""};
  const double floats[] = {0.0, -0.0, 1.5, -1.5, 1e300, -1e-300, 2.25};
  for (int i = 0; i < 4000; ++i) {
    auto maybe = [&](Variant v) { return rng() % 6 ? v : Variant(); };
    rows.push_back({i, maybe(texts[rng() % 9]), maybe(static_cast<int>(rng() % 9) - 4), maybe(floats[rng() % 7]),
                    maybe(rng() % 2 == 0), maybe(TDateTime(45000 + rng() % 5)),
                    maybe(Currency::FromDouble(static_cast<int>(rng() % 7) - 3))});
  }
  auto base = NewRecordset(fields, rows);
  TPlainDerivedRecordset derived;
  derived.SetDefinitions(NewDefs(fields));
  for (const auto& r : rows) derived.AppendRecord(r);
  const std::vector<std::vector<std::string>> orders{
      {"T"}, {"T desc", "I"}, {"F"}, {"F desc", "T"}, {"B", "I desc"}, {"D", "M desc", "T"}, {"M"}, {"I", "F", "B desc"}};
  // Also in runs of 1024 rows, where each run's keys differ in fewer bytes.
  for (int64_t limit : {OrderMemoryLimit.load(), int64_t(1)}) {
    const int64_t saved = OrderMemoryLimit.exchange(limit);
    for (const auto& names : orders) {
      base->Order(names, true);
      derived.Order(names, true);
      EXPECT_EQ(ColumnOf(*base, "ID"), ColumnOf(derived, "ID")) << names[0] << ", limit " << limit;
      EXPECT_EQ(base->OrderList(), names);
    }
    OrderMemoryLimit = saved;
  }
}

// --- Locate ----------------------------------------------------------------------------

TEST(RecordsetLocate, TextIsExactAndCaseSensitive) {
  for (bool useIndex : {false, true}) {
    auto rs = NewRecordset({{"A", 'A', 10}, {"K", 'N', 8}}, {{"ABC", 1}, {"abcd", 2}, {"abc", 3}, {Variant(), 4}, {"x", 5}});
    EXPECT_TRUE(rs->Locate({"A"}, useIndex, -1, {"abc"}));
    EXPECT_EQ(Shown(rs->FieldValue("K")), "3");
    EXPECT_FALSE(rs->Locate({"A"}, useIndex, -1, {"ab"}));
    EXPECT_FALSE(rs->Locate({"A"}, useIndex, -1, {"Abc"}));
    EXPECT_TRUE(rs->Locate({"A"}, useIndex, -1, {Variant()}));
    EXPECT_EQ(Shown(rs->FieldValue("K")), "4");
    EXPECT_TRUE(rs->Locate({"A"}, useIndex, -1, {""}));  // an empty text is stored as null
    EXPECT_EQ(Shown(rs->FieldValue("K")), "4");
  }
  auto empty = NewRecordset({{"A", 'A', 10}});
  EXPECT_FALSE(empty->Locate({"NOPE"}, true, -1, {"x"}));  // no rows: false at once
}

TEST(RecordsetLocate, KeyCountLimitsTheKeyFields) {
  for (bool useIndex : {false, true}) {
    auto rs = NewRecordset({{"A", 'A', 10}, {"K", 'N', 8}}, {{"x", 1}, {"abc", 2}, {"abc", 3}});
    EXPECT_TRUE(rs->Locate({"A", "K"}, useIndex, 1, {"abc", 999}));
    EXPECT_EQ(Shown(rs->FieldValue("K")), "2");
    EXPECT_TRUE(rs->Locate({"A", "K"}, useIndex, -1, {"abc", 3}));
    EXPECT_EQ(Shown(rs->FieldValue("K")), "3");
    EXPECT_FALSE(rs->Locate({"A", "K"}, useIndex, 2, {"abc", 999}));
  }
}

TEST(RecordsetLocate, ScanLeavesTheCursorPastTheEndWhenNothingMatches) {
  auto rs = NewRecordset({{"K", 'N', 8}}, {{1}, {2}});
  EXPECT_FALSE(rs->Locate({"K"}, false, -1, {7}));
  EXPECT_EQ(rs->RecNo(), 2);
  EXPECT_TRUE(rs->Eof());
}

TEST(RecordsetLocate, Errors) {
  auto rs = NewRecordset({{"K", 'N', 8}, {"MEMO", 'A', 0}, {"D", 'D'}}, {{1, "long", EncodeDate(2020, 1, 1)}});
  EXPECT_EQ(MessageOf([&] { rs->Locate({"NOPE"}, false, -1, {1}); }), "Field NOPE not found");
  EXPECT_EQ(MessageOf([&] { rs->Locate({"MEMO"}, true, -1, {"x"}); }), "Can not index a blob field.");
  EXPECT_EQ(MessageOf([&] { rs->Locate({"D"}, false, -1, {"not a date"}); }),
            "Error trying to write field D at TESTLIB.OBJ.ROWS to D");
  EXPECT_EQ(MessageOf([&] { rs->LocateScan({"K"}, std::string(5, '\0')); }), "Search hash is not compatible with fields");
}

TEST(RecordsetLocate, IndexAgreesWithScan) {
  std::mt19937 rng(7);
  auto rs = NewRecordset({{"CITY", 'A', 12}, {"CODE", 'N', 8}, {"PRICE", 'N', 12, 2}, {"DAY", 'D'}, {"SEQ", 'N', 8}});
  const char* cities[] = {"Recife", "recife", "Natal", "Belem", "Sao Paulo"};
  for (int k = 0; k < 2000; ++k) {
    rs->AppendRecord({rng() % 8 ? Variant(cities[rng() % 5]) : Variant(), static_cast<int>(rng() % 40),
                      rng() % 8 ? Variant((rng() % 20) / 4.0) : Variant(),
                      Variant(EncodeDate(2024, 1, 1 + static_cast<int>(rng() % 5))), k});
  }
  std::vector<std::vector<std::string>> keySets = {{"CITY"}, {"CODE", "CITY"}, {"PRICE", "DAY"}, {"DAY", "CODE", "CITY"}};
  for (const auto& names : keySets) {
    for (int probe = 0; probe < 150; ++probe) {
      std::vector<Variant> values;
      for (const auto& n : names) {
        if (n == "CITY") values.push_back(rng() % 6 ? Variant(cities[rng() % 5]) : Variant());
        if (n == "CODE") values.push_back(static_cast<int>(rng() % 45));
        if (n == "PRICE") values.push_back(rng() % 6 ? Variant((rng() % 20) / 4.0) : Variant());
        if (n == "DAY") values.push_back(Variant(EncodeDate(2024, 1, 1 + static_cast<int>(rng() % 6))));
      }
      bool scanned = rs->Locate(names, false, -1, values);
      std::string scanRow = scanned ? Shown(rs->FieldValue("SEQ")) : "-";
      bool indexed = rs->Locate(names, true, -1, values);
      std::string indexRow = indexed ? Shown(rs->FieldValue("SEQ")) : "-";
      ASSERT_EQ(indexRow, scanRow) << names[0] << " probe " << probe;
    }
  }
  // A registered index over the same fields in another order serves the search.
  TorvRecordsetIndex* index = rs->GetSearchIndex({"CITY", "CODE"}, false);
  EXPECT_EQ(rs->FindSearchIndex({"code", "city"}), index);
  for (int code = 0; code < 40; ++code) {
    std::vector<Variant> values{Variant(code), Variant(cities[code % 5])};
    bool scanned = rs->Locate({"CODE", "CITY"}, false, -1, values);
    std::string scanRow = scanned ? Shown(rs->FieldValue("SEQ")) : "-";
    bool indexed = rs->Locate({"CODE", "CITY"}, true, -1, values);
    EXPECT_EQ(indexed ? Shown(rs->FieldValue("SEQ")) : "-", scanRow) << code;
  }
}

TEST(RecordsetLocate, IndexFollowsSortsFiltersAndEdits) {
  auto rs = NewRecordset({{"K", 'N', 8}, {"NAME", 'A', 10}}, {{3, "c"}, {1, "a"}, {2, "b"}, {1, "a2"}});
  rs->GetSearchIndex({"K"}, false);
  ASSERT_TRUE(rs->Locate({"K"}, true, -1, {1}));
  EXPECT_EQ(Shown(rs->FieldValue("NAME")), "a");
  rs->Order({"NAME desc"}, false);
  ASSERT_TRUE(rs->Locate({"K"}, true, -1, {1}));
  EXPECT_EQ(Shown(rs->FieldValue("NAME")), "a2");
  rs->Filter("K <> 1", true);
  ASSERT_TRUE(rs->Locate({"K"}, true, -1, {2}));
  EXPECT_EQ(Shown(rs->FieldValue("NAME")), "b");
  EXPECT_FALSE(rs->Locate({"K"}, true, -1, {1}));
  rs->RemoveFilter();
  ASSERT_TRUE(rs->Locate({"K"}, true, -1, {3}));
  rs->SetFieldValue("K", 9);
  rs->Post();
  EXPECT_FALSE(rs->Locate({"K"}, true, -1, {3}));
  ASSERT_TRUE(rs->Locate({"K"}, true, -1, {9}));
  EXPECT_EQ(Shown(rs->FieldValue("NAME")), "c");
}

// --- filters ---------------------------------------------------------------------------

TEST(RecordsetFilter, NestedFiltersAndRemoval) {
  auto rs = NewRecordset({{"K", 'N', 8}}, {{1}, {2}, {3}, {4}, {5}, {6}});
  rs->Filter("K > 2", true);
  EXPECT_EQ(ColumnOf(*rs, "K"), (std::vector<std::string>{"3", "4", "5", "6"}));
  rs->Filter("K < 6", false);
  EXPECT_EQ(ColumnOf(*rs, "K"), (std::vector<std::string>{"3", "4", "5"}));
  rs->RemoveFilter();  // one level off: the first filter's rows
  EXPECT_EQ(ColumnOf(*rs, "K"), (std::vector<std::string>{"3", "4", "5", "6"}));
  rs->Filter("K < 6", false);
  rs->Filter("K < 2", true);  // all rows come back before the new filter
  EXPECT_EQ(ColumnOf(*rs, "K"), (std::vector<std::string>{"1"}));
  rs->RemoveFilter();
  EXPECT_EQ(rs->RecordCount(), 6);
  EXPECT_FALSE(rs->Filtered());
  rs->Filter("K > 4", false);
  rs->Filter("", true);  // an empty expression with FromAll shows all rows
  EXPECT_EQ(rs->RecordCount(), 6);
  rs->Filter("K > 4", false);
  rs->Filter("", false);  // without FromAll it does nothing
  EXPECT_EQ(rs->RecordCount(), 2);
}

TEST(RecordsetFilter, NothingAcceptedLeavesNoRows) {
  auto rs = NewRecordset({{"K", 'N', 8}}, {{1}, {2}});
  rs->Filter("K > 10", true);
  EXPECT_EQ(rs->RecordCount(), 0);
  EXPECT_TRUE(rs->Eof());
  rs->RemoveFilter();
  EXPECT_EQ(rs->RecordCount(), 2);
}

TEST(RecordsetFilter, ExpressionsOverFieldsAndFunctions) {
  auto rs = NewRecordset({{"NAME", 'A', 20}, {"QTY", 'N', 8}, {"PRICE", 'N', 12, 2}},
                         {{"Caneta azul", 5, 1.5}, {"LAPIS", 20, 0.5}, {"caderno", 2, 12.0}, {"Borracha", 1, Variant()}});
  struct Case {
    const char* expr;
    std::vector<std::string> names;
  } cases[] = {
      {"QTY * PRICE > 7", {"Caneta azul", "LAPIS", "caderno"}},
      {"pos('a', NAME) > 0", {"Caneta azul", "caderno", "Borracha"}},
      {"poslowercase('LA', NAME) = 1", {"LAPIS"}},
      {"null_to_z(PRICE) = 0", {"Borracha"}},
      {"(if(QTY > 4, 1, 0) = 1) and (PRICE < 1)", {"LAPIS"}},
      {"PRICE > null", {}},  // an ordering with null is false
      {"PRICE = null", {"Borracha"}},
  };
  for (const auto& c : cases) {
    rs->Filter(c.expr, true);
    EXPECT_EQ(ColumnOf(*rs, "NAME"), c.names) << c.expr;
  }
}

// Column I of the rows Expression keeps, or nothing when the filter fails.
std::optional<std::vector<std::string>> KeptOrFailed(TorvRecordset& Rs, const std::string& Expression) {
  try {
    Rs.Filter(Expression, true);
    return ColumnOf(Rs, "I");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// "field op literal" is compared from the row's bytes; "literal op field" goes
// through the variants. Both must accept the same rows, nulls, negative zero,
// floats equal in 15 digits only and texts that differ in case included.
TEST(RecordsetFilter, FieldAgainstLiteralAgreesWithTheVariantRules) {
  auto rs = NewRecordset({{"NAME", 'A', 20}, {"I", 'N', 8}, {"F", 'N', 12, 2}},
                         {{"X", 5, 1.5},
                          {"", -3, 0.0},
                          {"x", 0, -0.0},
                          {Variant(), Variant(), Variant()},
                          {"X ", 2147483647, 0.1 + 0.2},
                          {"5", -2147483647, 5000.0},
                          {"cinco", 5, 1e300}});
  struct Mirror {
    const char* op;
    const char* mirrored;
  } ops[] = {{"=", "="}, {"<>", "<>"}, {"<", ">"}, {">", "<"}, {">=", "<="}, {"<=", ">="}};
  const char* literals[] = {"5", "0", "-3", "5.0", "4.5", "0.3", "1.5", "5000", "2147483647", "'X'", "''", "'x'", "'5'"};
  int compared = 0;
  for (const char* field : {"NAME", "I", "F"})
    for (const auto& op : ops)
      for (const char* literal : literals) {
        std::string fast = std::string(field) + " " + op.op + " " + literal;
        std::string slow = std::string(literal) + " " + op.mirrored + " " + field;
        EXPECT_EQ(KeptOrFailed(*rs, fast), KeptOrFailed(*rs, slow)) << fast;
        ++compared;
      }
  EXPECT_EQ(compared, 3 * 6 * 13);
  // A float equal to the literal in its 15-digit text only.
  rs->Filter("F = 0.3", true);
  EXPECT_EQ(ColumnOf(*rs, "NAME"), (std::vector<std::string>{"X "}));
  rs->Filter("F <> 0.3", true);
  EXPECT_EQ(rs->RecordCount(), 6);  // a null differs from every number
  rs->Filter("NAME = ''", true);
  EXPECT_EQ(rs->RecordCount(), 2);  // the empty text and the null
}

// "and" and "or" over field-literal comparisons are judged from the rows'
// bytes and stop early; the same conditions written literal first go through
// the variants. Both keep the same rows and fail alike, whatever the nesting,
// nulls, negative zero, case, numbers against texts, dates against words and
// calculated fields.
TEST(RecordsetFilter, AndOrOfComparisonsAgreesWithTheVariantRules) {
  auto rs = NewRecordset({{"NAME", 'A', 20}, {"I", 'N', 8}, {"F", 'N', 12, 2}, {"D", 'D', 8}, {"C", 'N', 8, 0, "I * 2"}},
                         {{"X", 5, 1.5, TDateTime(45000)},
                          {"", -3, 0.0, Variant()},
                          {"x", 0, -0.0, TDateTime(45001)},
                          {Variant(), Variant(), Variant(), Variant()},
                          {"X ", 2147483647, 0.1 + 0.2, TDateTime(45000)},
                          {"5", -2147483647, 5000.0, TDateTime(44999)},
                          {"cinco", 5, 1e300, TDateTime(45002)}});
  struct Leaf {
    const char* field;
    const char* op;
    const char* mirrored;
    const char* literal;
  };
  const Leaf leaves[] = {{"I", ">", "<", "0"},      {"I", "=", "=", "5"},         {"F", "<=", ">=", "1.5"},
                         {"F", "=", "=", "0.3"},    {"NAME", "=", "=", "'X'"},    {"NAME", "<>", "<>", "''"},
                         {"NAME", "<", ">", "'x'"}, {"NAME", ">", "<", "5"},       {"I", "<>", "<>", "'5'"},
                         {"D", ">", "<", "45000"},  {"C", ">", "<", "4"},          {"F", ">=", "<=", "-3"},
                         {"D", ">", "<", "'abc'"}};
  std::mt19937 rng(11);
  // A random condition of three to five comparisons in both spellings.
  auto condition = [&](std::string& fast, std::string& slow) {
    const int n = 3 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) {
      const Leaf& l = leaves[rng() % std::size(leaves)];
      std::string f = std::string("(") + l.field + " " + l.op + " " + l.literal + ")";
      std::string m = std::string("(") + l.literal + " " + l.mirrored + " " + l.field + ")";
      if (i > 0) {
        const char* op = rng() % 2 ? " and " : " or ";
        // Now and then the whole so far goes into parentheses.
        if (rng() % 3 == 0) {
          fast = "(" + fast + ")";
          slow = "(" + slow + ")";
        }
        fast += op;
        slow += op;
      }
      fast += f;
      slow += m;
    }
  };
  for (int round = 0; round < 300; ++round) {
    std::string fast, slow;
    condition(fast, slow);
    ASSERT_EQ(KeptOrFailed(*rs, fast), KeptOrFailed(*rs, slow)) << fast;
  }
  // Filters over a sorted recordset keep its order; positions follow the kept rows.
  rs->RemoveFilter();
  rs->Order({"F desc"}, true);
  rs->Filter("(I > 0) or (NAME = '')", true);
  EXPECT_EQ(ColumnOf(*rs, "I"), (std::vector<std::string>{"null", "5", "5", "2147483647", "-3"}));
  rs->SetRecNo(1);
  EXPECT_EQ(Shown(rs->FieldValue("NAME")), "cinco");
  rs->Filter("(I > 0) and (NAME = 'nothing')", true);
  EXPECT_EQ(rs->RecordCount(), 0);
  EXPECT_TRUE(rs->Eof());
}

// The compared fields are found in the rows' bytes by stepping over the
// values before them: long and sized texts of any length, nulls anywhere
// (the compared field's own included) and the last row at the very end of
// the data must all be read where they lie.
TEST(RecordsetFilter, ComparedFieldsFoundPastVariableValuesAndNulls) {
  const std::string longText(300, 'm');
  auto rs = NewRecordset({{"MEMO", 'A', 0}, {"NAME", 'A', 20}, {"I", 'N', 8}, {"TAIL", 'A', 5}},
                         {{longText, "X", 5, "t"},
                          {Variant(), "X", 6, Variant()},
                          {"", Variant(), 7, "t"},
                          {"m", "X", Variant(), "t"},
                          {longText + longText, "", 9, ""},
                          {Variant(), Variant(), Variant(), Variant()},
                          {"mm", "X", 8, "TAIL"}});
  const char* conditions[][2] = {
      {"(I > 5) and (NAME = 'X')", "(5 < I) and ('X' = NAME)"},
      {"(I >= 7) or (NAME = '')", "(7 <= I) or ('' = NAME)"},
      {"(TAIL = 't') and (I <> 6)", "('t' = TAIL) and (6 <> I)"},
      {"(NAME <> 'X') or (TAIL = 'TAIL')", "('X' <> NAME) or ('TAIL' = TAIL)"},
      {"I < 9", "9 > I"},
  };
  for (const auto& c : conditions) EXPECT_EQ(KeptOrFailed(*rs, c[0]), KeptOrFailed(*rs, c[1])) << c[0];
  rs->Filter("(I > 5) and (NAME = 'X')", true);
  EXPECT_EQ(ColumnOf(*rs, "I"), (std::vector<std::string>{"6", "8"}));
  rs->Filter("TAIL = 'TAIL'", true);  // the last row, ending where the data ends
  EXPECT_EQ(ColumnOf(*rs, "I"), (std::vector<std::string>{"8"}));
}

// Random rows and random conditions, judged from the rows' bytes and, written
// literal first, through the variants: the same rows kept and the same
// failures, over rows whose texts are prefixes of the literals, longer than
// them, empty or holding a zero byte, with nulls in every field (more patterns
// of nulls than the filter keeps plans for), as the first filter and on top of
// another, in stored and in sorted order.
TEST(RecordsetFilter, RandomConditionsOverRandomRowsAgreeWithTheVariantRules) {
  std::mt19937 rng(61);
  const std::vector<std::string> texts = {"",      "X",  "XY",     std::string("X\0Y", 3), "CITY7",  "CITY17",
                                          "CITY",  "x",  "CITY7 ", std::string("CITY7\0", 6), "ABCDEFGHIJ",
                                          "ABCDEFGHIJK"};
  auto pick = [&](const auto& v) { return v[rng() % v.size()]; };
  auto maybeNull = [&](Variant v) { return rng() % 6 == 0 ? Variant() : v; };
  Rows rows;
  for (int r = 0; r < 400; ++r)
    rows.push_back({maybeNull(Variant(pick(texts))), maybeNull(Variant(pick(texts))),
                    maybeNull(Variant(int32_t(rng() % 21) - 10)), maybeNull(Variant(double(int(rng() % 41) - 20) / 4)),
                    maybeNull(Variant(std::string(rng() % 300, 'm'))), maybeNull(Variant(pick(texts))),
                    maybeNull(Variant(int32_t(rng() % 5)))});
  auto rs = NewRecordset({{"NAME", 'A', 20},
                          {"CODE", 'A', 12},
                          {"I", 'N', 8},
                          {"F", 'N', 12, 2},
                          {"MEMO", 'A', 0},
                          {"TAIL", 'A', 6},
                          {"K", 'N', 4}},
                         rows);
  struct Leaf {
    const char* field;
    std::vector<const char*> literals;
  };
  const Leaf leaves[] = {{"NAME", {"'X'", "'XY'", "'CITY7'", "''", "'ABCDEFGHIJ'", "'CITY17'"}},
                         {"CODE", {"'CITY7'", "'CITY'", "'X'", "''", "'ABCDEFGHIJK'"}},
                         {"TAIL", {"'x'", "'XY'", "''"}},
                         {"I", {"0", "-3", "7", "2.5", "-10"}},
                         {"F", {"0", "1.25", "-2", "2.5", "0.3"}},
                         {"K", {"2", "0", "4", "1.5"}}};
  const char* ops[][2] = {{"=", "="}, {"<>", "<>"}, {"<", ">"}, {">", "<"}, {">=", "<="}, {"<=", ">="}};
  auto condition = [&](std::string& fast, std::string& slow) {
    const int n = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < n; ++i) {
      const Leaf& l = leaves[rng() % std::size(leaves)];
      const char* literal = l.literals[rng() % l.literals.size()];
      const auto& op = ops[rng() % std::size(ops)];
      if (i > 0) {
        const char* join = rng() % 2 ? " and " : " or ";
        if (rng() % 3 == 0) {
          fast = "(" + fast + ")";
          slow = "(" + slow + ")";
        }
        fast += join;
        slow += join;
      }
      fast += std::string("(") + l.field + " " + op[0] + " " + literal + ")";
      slow += std::string("(") + literal + " " + op[1] + " " + l.field + ")";
    }
  };
  auto kept = [](TorvRecordset& Rs, const std::string& Expression, bool FromAll) {
    std::optional<std::vector<std::string>> out;
    try {
      Rs.Filter(Expression, FromAll);
      out = ColumnOf(Rs, "I");
      for (const auto& v : ColumnOf(Rs, "NAME")) out->push_back(v);
    } catch (const std::exception&) {
    }
    return out;
  };
  int compared = 0, some = 0;
  for (int round = 0; round < 400; ++round) {
    if (round == 200) rs->Order({"F desc", "CODE"}, true);
    std::string fast, slow;
    condition(fast, slow);
    const auto expected = kept(*rs, slow, true);
    ASSERT_EQ(kept(*rs, fast, true), expected) << fast;
    some += expected && !expected->empty();
    // On top of another filter.
    std::string base, mirrored;
    condition(base, mirrored);
    if (!kept(*rs, mirrored, true)) continue;
    const auto onTop = kept(*rs, slow, false);
    kept(*rs, mirrored, true);
    ASSERT_EQ(kept(*rs, fast, false), onTop) << base << " then " << fast;
    ++compared;
  }
  EXPECT_GT(compared, 100);
  EXPECT_GT(some, 100);
}

// Rows of more fields than one null word pattern covers are read field by
// field: the same rows as through the variants.
TEST(RecordsetFilter, WideRowsAgreeWithTheVariantRules) {
  std::vector<TFieldSpec> fields;
  std::vector<std::string> names;
  for (int i = 0; i < 70; ++i) names.push_back("F" + std::to_string(i));
  for (int i = 0; i < 70; ++i) fields.push_back({names[size_t(i)].c_str(), i % 3 == 0 ? 'A' : 'N', i % 3 == 0 ? 8 : 8});
  std::mt19937 rng(7);
  Rows rows;
  for (int r = 0; r < 60; ++r) {
    std::vector<Variant> row;
    for (int i = 0; i < 70; ++i)
      row.push_back(rng() % 5 == 0 ? Variant() : i % 3 == 0 ? Variant(std::string(rng() % 3, 'a')) : Variant(int32_t(rng() % 4)));
    rows.push_back(row);
  }
  auto rs = NewRecordset(fields, rows);
  const char* conditions[][2] = {{"(F1 > 1) and (F69 = 'aa')", "(1 < F1) and ('aa' = F69)"},
                                 {"(F68 <= 2) or (F33 = '')", "(2 >= F68) or ('' = F33)"},
                                 {"F40 <> 3", "3 <> F40"}};
  for (const auto& c : conditions) {
    rs->Filter(c[1], true);
    const auto expected = ColumnOf(*rs, "F1");
    rs->Filter(c[0], true);
    EXPECT_EQ(ColumnOf(*rs, "F1"), expected) << c[0];
  }
}

// A stream that is neither memory nor a mapped file: the rows of a recordset
// opened on it cannot be read in place.
struct TPlainStream : TStream {
  TMemoryStream mem;
  int32_t Read(void* Buffer, int32_t Count) override { return mem.Read(Buffer, Count); }
  int32_t Write(const void* Buffer, int32_t Count) override { return mem.Write(Buffer, Count); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return mem.Seek(Offset, Origin); }
  void SetSize(int64_t NewSize) override { mem.SetSize(NewSize); }
};

// Rows whose bytes are not in memory are judged row by row, each loaded: the
// same rows must pass as when the whole index is walked in place, with its
// own index not in memory either (the first filter) or in memory (a filter on
// top of it), and a condition that fails must fail on both.
TEST(RecordsetFilter, RowsNotInMemoryKeepTheSameRows) {
  const std::string longText(300, 'm');
  auto inMemory = NewRecordset({{"MEMO", 'A', 0}, {"NAME", 'A', 20}, {"I", 'N', 8}, {"F", 'N', 12, 2}},
                               {{longText, "X", 5, 1.5},
                                {Variant(), "X", 6, Variant()},
                                {"", Variant(), 7, 0.3},
                                {"m", "X", Variant(), -0.0},
                                {longText + longText, "", 9, 5000.0},
                                {Variant(), Variant(), Variant(), Variant()},
                                {"mm", "X", 8, 0.1 + 0.2}});
  TPlainStream plain;
  inMemory->SaveToStream(&plain, rsfDefinitions);
  plain.SetPosition(0);
  TorvRecordset onStream;
  onStream.OpenReadOnly(&plain);
  TorvRecordset::TStoredRows rows;
  ASSERT_FALSE(onStream.StoredRows(rows));
  ASSERT_TRUE(inMemory->StoredRows(rows));
  const char* conditions[] = {"(I > 5) and (NAME = 'X')", "(I >= 7) or (NAME = '')", "(F = 0.3) or (I < 6)",
                              "(NAME <> 'X') and (F <= 1.5)", "I < 9", "(NAME > 5) or (I = 6)",
                              "(I > 5) and (F = 'x')"};
  for (const char* c : conditions) {
    const auto expected = KeptOrFailed(*inMemory, c);
    EXPECT_EQ(KeptOrFailed(onStream, c), expected) << c;
    // A second level: the filtered index is in memory, the data still is not.
    for (auto* rs : {inMemory.get(), &onStream}) {
      rs->Filter("I <> 8", true);
      ASSERT_EQ(rs->StoredRows(rows), rs == inMemory.get());
    }
    std::optional<std::vector<std::string>> kept[2];
    for (int k = 0; k < 2; ++k) {
      TorvRecordset& rs = k == 0 ? *inMemory : onStream;
      try {
        rs.Filter(c, false);
        kept[k] = ColumnOf(rs, "I");
      } catch (const std::exception&) {
      }
    }
    EXPECT_EQ(kept[1], kept[0]) << c;
  }
  onStream.Filter("(I > 5) and (NAME = 'X')", true);
  EXPECT_EQ(ColumnOf(onStream, "I"), (std::vector<std::string>{"6", "8"}));
}

TEST(RecordsetFilter, ValueWithoutABooleanFailsAndKeepsTheIndex) {
  auto rs = NewRecordset({{"K", 'N', 8}, {"FLAG", 'B'}}, {{1, true}, {2, Variant()}, {3, false}});
  rs->Filter("K > 1", true);
  EXPECT_THROW(rs->Filter("FLAG", false), EVariantError);
  EXPECT_EQ(ColumnOf(*rs, "K"), (std::vector<std::string>{"2", "3"}));
  EXPECT_THROW(rs->Filter("FLAG", true), EVariantError);  // the first filter stays in force
  EXPECT_EQ(ColumnOf(*rs, "K"), (std::vector<std::string>{"2", "3"}));
  rs->RemoveFilter();
  EXPECT_EQ(rs->RecordCount(), 3);
  EXPECT_THROW(rs->Filter("NOPE = 1", true), Exception);
  EXPECT_EQ(rs->RecordCount(), 3);
  EXPECT_EQ(rs->RecNo(), 0);
}

class TEvenRows : public TorvRecordset {
public:
  bool AcceptRow() override { return FieldValue("K").AsInteger() % 2 == 0; }
};

TEST(RecordsetFilter, ByEvent) {
  TEvenRows rs;
  rs.SetDefinitions(NewDefs({{"K", 'N', 8}}));
  for (int v = 1; v <= 6; ++v) rs.AppendRecord({v});
  rs.FilterByEvent(true);
  EXPECT_EQ(ColumnOf(rs, "K"), (std::vector<std::string>{"2", "4", "6"}));
  rs.ApplyFilter(false, [](TorvRecordset* r) { return r->FieldValue("K").AsInteger() > 3; });
  EXPECT_EQ(ColumnOf(rs, "K"), (std::vector<std::string>{"4", "6"}));
}

TEST(RecordsetFilter, EditsUnderAFilterReachTheKeptRows) {
  for (bool appendOnly : {false, true}) {
    auto rs = NewRecordset({{"K", 'N', 8}, {"NAME", 'A', 40}}, {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {5, "e"}});
    rs->SetAppendOnly(appendOnly);
    rs->Filter("K > 1", true);
    rs->Filter("K < 5", false);
    ASSERT_TRUE(rs->Locate({"K"}, false, -1, {2}));
    rs->SetFieldValue("NAME", "a much longer name than before");
    rs->Post();
    ASSERT_TRUE(rs->Locate({"K"}, false, -1, {3}));
    rs->Delete();
    rs->RemoveFilter();
    EXPECT_EQ(ColumnOf(*rs, "NAME"), (std::vector<std::string>{"a much longer name than before", "d", "e"}))
        << appendOnly;
    rs->RemoveFilter();
    EXPECT_EQ(ColumnOf(*rs, "NAME"), (std::vector<std::string>{"a", "a much longer name than before", "d", "e"}))
        << appendOnly;
  }
}

TEST(RecordsetFilter, ClearDropsKeptIndexes) {
  auto rs = NewRecordset({{"K", 'N', 8}}, {{1}, {2}, {3}});
  rs->Filter("K > 1", true);
  rs->Clear();
  rs->AppendRecord({7});
  rs->RemoveFilter();
  EXPECT_EQ(ColumnOf(*rs, "K"), (std::vector<std::string>{"7"}));
}

}  // namespace
