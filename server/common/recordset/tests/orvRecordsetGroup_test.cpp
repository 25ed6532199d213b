// Grouping: key and aggregate columns (checked against SQLite's GROUP BY),
// pivots, level rows, grouping in place and the pivot containers.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <map>
#include <optional>
#include <random>

#include "platform/rtl/text.h"
#include "server/common/recordset/tests/recordset_query_support.h"

namespace {

using Strings = std::vector<std::string>;

std::unique_ptr<TorvRecordset> Cities(const std::vector<std::vector<Variant>>& Rows) {
  return NewRecordset({{"CITY", 'A', 10}, {"VALUE", 'N', 12, 2}}, Rows);
}

// Shortens the calls below: options not named here keep their defaults, and PlainCalculatedFields
// is on for each of them.
std::unique_ptr<TorvRecordset> GroupOf(TorvRecordset& Rs, const Strings& Columns, const Strings& RowKeys = {},
                                       const Strings& Pivots = {}, bool PivotFieldColumns = false) {
  return Rs.Group(Columns, RowKeys, Pivots, {.PivotFieldColumns = PivotFieldColumns, .PlainCalculatedFields = true});
}

TEST(RecordsetGroup, GroupByKeepsStructureAndSortsNullsFirst) {
  auto rs = Cities({{"B", 1.0}, {"A", 2.0}, {Variant(), 3.0}, {"A", 4.0}});
  // Leaves one row per distinct CITY, with the null key first. VALUE is neither key nor aggregate,
  // so it is null in the grouped rows.
  rs->GroupBy(true, {"CITY"});
  EXPECT_EQ(rs->FieldCount(), 2);
  EXPECT_EQ(ColumnOf(*rs, "CITY"), (Strings{"null", "A", "B"}));
  EXPECT_EQ(ColumnOf(*rs, "VALUE"), (Strings{"null", "null", "null"}));
  EXPECT_TRUE(rs->Grouped());
  // Brings back the four rows in their stored order, not in the key order that the grouping used.
  rs->Ungroup();
  EXPECT_FALSE(rs->Grouped());
  EXPECT_EQ(ColumnOf(*rs, "CITY"), (Strings{"B", "A", "null", "A"}));
  EXPECT_EQ(ColumnOf(*rs, "VALUE"), (Strings{"1", "2", "3", "4"}));
}

TEST(RecordsetGroup, AggregatesSkipNulls) {
  auto rs = Cities({{"A", 10.0}, {"A", Variant()}, {"A", 20.0}, {"B", -5.0}, {"B", -3.0}, {"C", 0.0}, {"C", 5.0}});
  auto g = GroupOf(*rs, {"CITY", "SUM(VALUE)", "AVG(VALUE) as MEDIA", "MIN(VALUE) as LO", "max(VALUE) as HI",
                         "COUNT(VALUE) as N", "FIRST(VALUE) as F", "LAST(VALUE) as L"});
  EXPECT_EQ(ColumnOf(*g, "CITY"), (Strings{"A", "B", "C"}));
  // A column without "as" keeps its source field's name, so the sum is read as VALUE. The average
  // divides by the values present: A gives 30 / 2 = 15 over three rows. The 0 in C is a value and
  // counts, giving 5 / 2 = 2.5.
  EXPECT_EQ(ColumnOf(*g, "VALUE"), (Strings{"30", "-8", "5"}));
  EXPECT_EQ(ColumnOf(*g, "MEDIA"), (Strings{"15", "-4", "2.5"}));
  EXPECT_EQ(ColumnOf(*g, "LO"), (Strings{"10", "-5", "0"}));
  EXPECT_EQ(ColumnOf(*g, "HI"), (Strings{"20", "-3", "5"}));
  EXPECT_EQ(ColumnOf(*g, "N"), (Strings{"2", "2", "2"}));  // COUNT counts the values present
  EXPECT_EQ(ColumnOf(*g, "F"), (Strings{"10", "-5", "0"}));
  EXPECT_EQ(ColumnOf(*g, "L"), (Strings{"20", "-3", "5"}));
  // The source keeps its rows and order.
  EXPECT_EQ(ColumnOf(*rs, "VALUE"), (Strings{"10", "null", "20", "-5", "-3", "0", "5"}));
}

TEST(RecordsetGroup, GroupsWithoutValuesAndEmptySources) {
  // A group whose values are all null: numeric aggregates give their
  // accumulator's zero, COUNT counts nothing, text aggregates and NULLDUP hold
  // no value.
  auto rs = NewRecordset({{"CITY", 'A', 10}, {"VALUE", 'N', 12, 2}, {"Q", 'N', 8}, {"NAME", 'A', 10}},
                         {{"A", Variant(), Variant(), Variant()},
                          {"A", Variant(), Variant(), Variant()},
                          {"B", 2.5, 3, "x"}});
  // Each case adds one column, named R, to the CITY key. A has two rows without values and B a
  // single full row, so for B all the aggregates but COUNT return the stored value.
  struct Case {
    const char* column;
    Strings expected;  // groups A, B
  } cases[] = {
      {"SUM(VALUE) as R", {"0", "2.5"}},    {"AVG(VALUE) as R", {"0", "2.5"}},   {"MIN(VALUE) as R", {"0", "2.5"}},
      {"MAX(VALUE) as R", {"0", "2.5"}},    {"FIRST(VALUE) as R", {"0", "2.5"}}, {"LAST(VALUE) as R", {"0", "2.5"}},
      {"SUM(Q) as R", {"0", "3"}},          {"MIN(Q) as R", {"0", "3"}},          {"COUNT(VALUE) as R", {"0", "1"}},
      {"NULLDUP(VALUE) as R", {"null", "2.5"}}, {"MIN(NAME) as R", {"null", "x"}}, {"MAX(NAME) as R", {"null", "x"}},
      {"FIRST(NAME) as R", {"null", "x"}},  {"LAST(NAME) as R", {"null", "x"}},  {"NULLDUP(NAME) as R", {"null", "x"}},
  };
  for (const auto& c : cases) {
    auto g = GroupOf(*rs, {"CITY", c.column});
    EXPECT_EQ(ColumnOf(*g, "CITY"), (Strings{"A", "B"})) << c.column;
    EXPECT_EQ(ColumnOf(*g, "R"), c.expected) << c.column;
  }
  auto empty = Cities({});
  // Without source rows there are no groups, so not even a zero total row appears.
  EXPECT_EQ(GroupOf(*empty, {"CITY", "SUM(VALUE)"})->RecordCount(), 0);
}

TEST(RecordsetGroup, TextAggregates) {
  auto rs = NewRecordset({{"K", 'N', 8}, {"NAME", 'A', 10}},
                         {{1, "pera"}, {1, Variant()}, {1, "Uva"}, {1, "maca"}, {2, Variant()}, {2, "kiwi"}});
  // FIRST and LAST go by the rows' stored order within the key, while MIN, MAX and COUNT pass over
  // nulls. For key 1, COUNT finds pera, Uva and maca, so 3 of 4 rows.
  auto g = GroupOf(*rs, {"K", "MIN(NAME) as LO", "MAX(NAME) as HI", "FIRST(NAME) as F", "LAST(NAME) as L",
                         "COUNT(NAME) as N"});
  EXPECT_EQ(ColumnOf(*g, "LO"), (Strings{"Uva", "kiwi"}));  // byte order: upper case first
  EXPECT_EQ(ColumnOf(*g, "HI"), (Strings{"pera", "kiwi"}));
  EXPECT_EQ(ColumnOf(*g, "F"), (Strings{"pera", "null"}));  // the first row, also when null
  EXPECT_EQ(ColumnOf(*g, "L"), (Strings{"maca", "kiwi"}));
  EXPECT_EQ(ColumnOf(*g, "N"), (Strings{"3", "1"}));
}

TEST(RecordsetGroup, NullDupYieldsTheOneDistinctValue) {
  auto rs = NewRecordset({{"K", 'A', 2}, {"NAME", 'A', 10}, {"V", 'N', 12, 2}},
                         {{"a", "x", 1.5}, {"a", Variant(), Variant()}, {"a", "x", 1.5},
                          {"b", "x", 1.0}, {"b", "y", 2.0},
                          {"c", "x", 1.0}, {"c", "y", 1.0}, {"c", "x", 1.0},
                          {"d", Variant(), Variant()}});
  auto g = rs->Group({"K", "NULLDUP(NAME) as N", "NULLDUP(V)"}, {}, {},
                     {.NullDupColumns = true, .PlainCalculatedFields = true});
  // Nulls do not count as a second value: x, null, x gives x. Two different names give null, and
  // so does a group without values.
  EXPECT_EQ(ColumnOf(*g, "N"), (Strings{"x", "null", "null", "null"}));
  // Each column is judged by itself: group c has two names but V is 1 in all its rows, so V is 1
  // while N is null.
  EXPECT_EQ(ColumnOf(*g, "V"), (Strings{"1.5", "null", "1", "null"}));
  // NullDupColumns adds a text column named after the alias. It holds the value in quotes with a
  // space after it, and an empty pair of quotes where NULLDUP gave null.
  EXPECT_EQ(ColumnOf(*g, "NULLDUP_N"), (Strings{"\"x\" ", "\"\" ", "\"\" ", "\"\" "}));
}

TEST(RecordsetGroup, ColumnDescriptions) {
  auto rs = Cities({{"B", 1.0}, {"A", 2.0}});
  // An unknown function name is no error: the column acts as the plain key CITY.
  auto g = GroupOf(*rs, {"FOO(CITY)"});
  EXPECT_EQ(ColumnOf(*g, "CITY"), (Strings{"A", "B"}));
  EXPECT_EQ(g->FieldCount(), 1);

  // The messages are compared letter by letter, spelling included, so changing their text breaks
  // these checks.
  EXPECT_EQ(MessageOf([&] { GroupOf(*rs, {"CITY", "SUM(CITY)"}); }),
            "Aggregate operations not allowed on non-numeric l_fields: CITY");
  EXPECT_EQ(MessageOf([&] { GroupOf(*rs, {"NOPE"}); }), "Field not found in group()");
  auto bin = NewRecordset({{"K", 'N', 8}, {"B", 'I', 10}}, {{1, "x"}});
  // Field type 'I' is refused as a pivot, while the K key beside it is fine.
  EXPECT_EQ(MessageOf([&] { GroupOf(*bin, {"K"}, {}, {"B"}); }), "Unsuported field type in orvStream.TorvRecordset");
}

TEST(RecordsetGroup, LevelColumnAndLevelRows) {
  auto rs = NewRecordset({{"R", 'A', 2}, {"C", 'A', 2}, {"V", 'N', 8}},
                         {{"n", "x", 1}, {"n", "y", 2}, {"s", "x", 3}, {"n", "x", 4}});
  auto level = rs->Group({"R", "C"}, {}, {}, {.WithLevel = true, .PlainCalculatedFields = true});
  EXPECT_EQ(ColumnOf(*level, "_LEVEL"), (Strings{"1", "1", "1"}));

  // The groups in order are (n, x) = 1 + 4 = 5, (n, y) = 2 and (s, x) = 3. After the first only C
  // changes, so a single level 1 row follows; after the second and at the end both keys close, so
  // levels 1 and 0 follow.
  auto rows = rs->Group({"R", "C", "SUM(V)"}, {}, {}, {.WithLevelRows = true, .PlainCalculatedFields = true});
  // Group rows carry level 2; a break of R adds level rows 1 and 0, a break of C level 1.
  EXPECT_EQ(ColumnOf(*rows, "_LEVEL"), (Strings{"2", "1", "2", "1", "0", "2", "1", "0"}));
  EXPECT_EQ(ColumnOf(*rows, "R"), (Strings{"n", "n", "n", "n", "n", "s", "s", "s"}));
  // A level 1 row still carries both keys; a level 0 row carries R and leaves C null.
  EXPECT_EQ(ColumnOf(*rows, "C"), (Strings{"x", "x", "y", "y", "null", "x", "x", "null"}));
  // Level rows hold no subtotals: V is null in them.
  EXPECT_EQ(ColumnOf(*rows, "V"), (Strings{"5", "null", "2", "null", "null", "3", "null", "null"}));
}

TEST(RecordsetGroup, PivotArraysAndFieldColumns) {
  auto rs = NewRecordset({{"REGION", 'A', 2}, {"MONTH", 'N', 8}, {"VALUE", 'N', 12, 2}},
                         {{"n", 2, 1.0}, {"n", 1, 2.0}, {"s", 2, 4.0}, {"n", 2, 8.0}, {"s", Variant(), 16.0}});
  auto g = GroupOf(*rs, {"REGION", "SUM(VALUE)"}, {}, {"MONTH"});
  EXPECT_EQ(ColumnOf(*g, "REGION"), (Strings{"n", "s"}));
  // The plain aggregate still covers the whole region, across all months: 2 + 1 + 8 = 11 and 4 +
  // 16 = 20.
  EXPECT_EQ(ColumnOf(*g, "VALUE"), (Strings{"11", "20"}));
  // All rows share one pivot list (no row keys): null, 1, 2.
  EXPECT_EQ(ColumnOf(*g, "ARRAY_MONTH"), (Strings{"\"\" \"1\" \"2\" ", "\"\" \"1\" \"2\" "}));
  // The values stand in the order of the month list. Region n has nothing for null, 2 for month 1
  // and 1 + 8 = 9 for month 2; a missing combination is written as 0.
  EXPECT_EQ(ColumnOf(*g, "ARRAY_VALUE"), (Strings{"\"0\" \"2\" \"9\" ", "\"16\" \"0\" \"4\" "}));

  auto desc = GroupOf(*rs, {"REGION", "AVG(VALUE) as M"}, {}, {"MONTH desc as MES"});
  // "desc" reverses the months but leaves the null first, and the alias MES names the array
  // column.
  EXPECT_EQ(ColumnOf(*desc, "ARRAY_MES"), (Strings{"\"\" \"2\" \"1\" ", "\"\" \"2\" \"1\" "}));
  // In region n month 2 averages (1 + 8) / 2 = 4.5; combinations without rows are 0 here too.
  EXPECT_EQ(ColumnOf(*desc, "ARRAY_M"), (Strings{"\"0\" \"4.5\" \"2\" ", "\"16\" \"4\" \"0\" "}));

  auto fields = GroupOf(*rs, {"REGION", "SUM(VALUE)"}, {}, {"MONTH"}, true);
  // The column name ends with the pivot value's text, so the null month gives a name with nothing
  // after the last underscore. Unlike the arrays, a missing combination is null here, not 0.
  EXPECT_EQ(ColumnOf(*fields, "FIELD_VALUE_1"), (Strings{"2", "null"}));
  EXPECT_EQ(ColumnOf(*fields, "FIELD_VALUE_2"), (Strings{"9", "4"}));
  EXPECT_EQ(ColumnOf(*fields, "FIELD_VALUE_"), (Strings{"null", "16"}));

  // With the region as pivot row key each region lists its own months.
  auto own = GroupOf(*rs, {"REGION", "SUM(VALUE)"}, {"REGION"}, {"MONTH"});
  // Region n has no row without a month and s none for month 1, so those entries drop out and the
  // value arrays shrink to match.
  EXPECT_EQ(ColumnOf(*own, "ARRAY_MONTH"), (Strings{"\"1\" \"2\" ", "\"\" \"2\" "}));
  EXPECT_EQ(ColumnOf(*own, "ARRAY_VALUE"), (Strings{"\"2\" \"9\" ", "\"16\" \"4\" "}));
}

TEST(RecordsetGroup, LevelColumnComesLast) {
  auto rs = NewRecordset({{"REGION", 'A', 2}, {"MONTH", 'N', 8}, {"VALUE", 'N', 12, 2}},
                         {{"n", 2, 1.0}, {"n", 1, 2.0}, {"s", 2, 4.0}});
  auto g = rs->Group({"REGION", "SUM(VALUE)"}, {}, {"MONTH"},
                     {.PivotFieldColumns = true, .WithLevel = true, .PlainCalculatedFields = true});
  Strings names;
  for (int32_t f = 0; f < g->FieldCount(); ++f) names.push_back(g->FieldInfo(f).Name);
  // The order is keys and aggregates, the pivot field, the arrays, one field per pivot value, then
  // the level. Code that reads fields by index depends on it.
  EXPECT_EQ(names, (Strings{"REGION", "VALUE", "MONTH", "ARRAY_VALUE", "ARRAY_MONTH", "FIELD_VALUE_1",
                            "FIELD_VALUE_2", "_LEVEL"}));
  EXPECT_EQ(ColumnOf(*g, "_LEVEL"), (Strings{"2", "2"}));
}

// Keys that differ in their bytes but sort as equal (letter case, a text longer
// than its slot, minus zero) break the groups wherever the sorted rows change.
TEST(RecordsetGroup, KeysThatSortAlikeBreakWhereTheBytesChange) {
  auto rs = NewRecordset({{"K", 'A', 3}, {"V", 'N', 8}}, {{"a", 1}, {"A", 2}, {"a", 4}, {"b", 8}});
  // The three a/A rows sort as equal and keep their stored order. Each differs in bytes from the
  // one before, so "a" forms two groups, 1 and 4, which are not merged.
  auto g = GroupOf(*rs, {"K", "SUM(V) as S"});
  EXPECT_EQ(ColumnOf(*g, "K"), (Strings{"a", "A", "a", "b"}));
  EXPECT_EQ(ColumnOf(*g, "S"), (Strings{"1", "2", "4", "8"}));

  auto zeros = NewRecordset({{"K", 'N', 12, 2}, {"V", 'N', 8}}, {{0.0, 1}, {-0.0, 2}, {1.0, 4}, {0.0, 8}});
  // 0, -0 and 0 sort before 1 in stored order and split at each change of sign, giving 1, 2 and 8
  // ahead of 4.
  auto z = GroupOf(*zeros, {"K", "SUM(V) as S"});
  EXPECT_EQ(ColumnOf(*z, "S"), (Strings{"1", "2", "8", "4"}));
}

// A derived recordset groups through the sorted rows; both ways agree.
class TDerivedRecordset : public TorvRecordset {};

TEST(RecordsetGroup, DerivedRecordsetsGroupAlike) {
  std::mt19937 rng(5);
  const std::vector<TFieldSpec> fields{{"C", 'A', 4}, {"K", 'N', 8}, {"V", 'N', 12, 2}, {"D", 'D', 8}, {"T", 'A', 6}};
  auto base = NewRecordset(fields);
  TDerivedRecordset derived;
  derived.SetDefinitions(NewDefs(fields));
  // The last text holds a zero byte, so its length is given; built from the literal alone it would
  // end after "c". The empty text stands beside real nulls in the same column.
  const std::string texts[] = {"ab", "cd", "", std::string("c\0d", 3)};
  for (int i = 0; i < 3000; ++i) {
    // A braced list evaluates its elements from left to right, so the fixed seed draws the same
    // values in each run. Where the divisor leaves 0 the field is null, about one K in nine.
    std::vector<Variant> row{rng() % 9 ? Variant(texts[rng() % 4]) : Variant(),
                             rng() % 9 ? Variant(static_cast<int>(rng() % 5) - 2) : Variant(),
                             rng() % 4 ? Variant(static_cast<int>(rng() % 2000) / 8.0) : Variant(),
                             rng() % 5 ? Variant(TDateTime(40000 + rng() % 30)) : Variant(),
                             rng() % 3 ? Variant(texts[rng() % 4]) : Variant()};
    base->AppendRecord(row);
    derived.AppendRecord(row);
  }
  // With a date aggregated the rows are read through the cursor; without,
  // from their stored bytes in place.
  const Strings withDate{"C", "K", "SUM(V) as S", "AVG(V) as A", "MIN(D) as LO", "MAX(V) as HI", "FIRST(T) as F",
                         "LAST(T) as L", "NULLDUP(T) as ND", "COUNT(V) as N", "MIN(T) as TL", "FIRST(V) as FV"};
  const Strings stored{"T",           "K",           "SUM(V) as S",   "AVG(K) as A",  "MAX(V) as HI",    "MIN(K) as LO",
                       "FIRST(C) as F", "LAST(C) as L", "MAX(C) as TH", "NULLDUP(C) as ND", "COUNT(V) as NV",
                       "LAST(V) as LV"};
  for (const Strings& columns : {withDate, stored})
  for (bool levelRows : {false, true}) {
    // Both recordsets hold the same rows and get the same options, so any difference comes from
    // the way they group. Two column sets, with and without level rows, make four comparisons.
    auto ours = base->Group(
        columns, {}, {},
        {.WithLevelRows = levelRows, .WithLevel = true, .NullDupColumns = true, .PlainCalculatedFields = true});
    auto theirs = derived.Group(
        columns, {}, {},
        {.WithLevelRows = levelRows, .WithLevel = true, .NullDupColumns = true, .PlainCalculatedFields = true});
    ASSERT_EQ(ours->FieldCount(), theirs->FieldCount());
    // Keeps the comparison from passing on an empty or nearly empty result.
    ASSERT_GT(ours->RecordCount(), 20);
    for (int32_t f = 0; f < ours->FieldCount(); ++f) {
      const std::string name = ours->FieldInfo(f).Name;
      EXPECT_EQ(ColumnOf(*ours, name), ColumnOf(*theirs, name)) << name;
    }
  }
}

TEST(RecordsetGroup, SourceIsRestored) {
  auto rs = NewRecordset({{"K", 'N', 8}, {"V", 'N', 8}}, {{3, 1}, {1, 2}, {2, 3}, {1, 4}});
  // Under order and filter the visible rows are V = 4, 3, 2; the row with K = 3 has V = 1 and is
  // hidden. The current record is then set so that its return can be checked.
  rs->Order({"V desc"}, false);
  rs->Filter("V > 1", true);
  rs->SetRecNo(1);
  auto all = rs->Group({"K", "COUNT(V) as N"}, {}, {}, {.IgnoreFilter = true, .PlainCalculatedFields = true});
  // With the filter ignored, K = 1, 2, 3 count 2, 1, 1 rows.
  EXPECT_EQ(ColumnOf(*all, "N"), (Strings{"2", "1", "1"}));
  EXPECT_EQ(rs->RecNo(), 1);
  auto filtered = GroupOf(*rs, {"K", "COUNT(V) as N"});
  // GroupOf respects the filter: K = 3 vanishes with its only row, leaving counts 2 and 1.
  EXPECT_EQ(ColumnOf(*filtered, "N"), (Strings{"2", "1"}));
  EXPECT_EQ(ColumnOf(*rs, "V"), (Strings{"4", "3", "2"}));
  EXPECT_EQ(rs->OrderList(), (Strings{"V desc"}));
  rs->RemoveFilter();
  // The row the filter had hidden returns in its sorted place, so the grouping kept the order for
  // hidden rows as well.
  EXPECT_EQ(ColumnOf(*rs, "V"), (Strings{"4", "3", "2", "1"}));
}

TEST(RecordsetGroup, InPlaceAndBack) {
  auto rs = NewRecordset({{"K", 'N', 8}, {"V", 'N', 12, 2}}, {{2, 1.0}, {1, 2.0}, {2, 3.0}});
  rs->Order({"V desc"}, false);
  rs->Tags().SetTagValue("ORIGEM", "x");
  rs->GroupInPlace({"K", "SUM(V) as T"}, {}, {}, {});
  EXPECT_EQ(rs->FieldCount(), 2);
  // Ordered by K: key 1 sums to 2, key 2 to 1 + 3 = 4. The tags set beforehand survive the change
  // of structure.
  EXPECT_EQ(ColumnOf(*rs, "T"), (Strings{"2", "4"}));
  EXPECT_EQ(rs->Tags().TagValue("ORIGEM"), "x");
  rs->GroupBy(false, {"K"});  // grouping again keeps the first ungrouped storage
  rs->Ungroup();
  EXPECT_EQ(rs->FieldCount(), 2);
  // One Ungroup undoes both groupings and goes back to the rows as ordered before the first, not
  // to the K, T result.
  EXPECT_EQ(ColumnOf(*rs, "V"), (Strings{"3", "2", "1"}));
  EXPECT_EQ(rs->OrderList(), (Strings{"V desc"}));
}

TEST(RecordsetGroup, ClearAndAppendStartsOverOnTheUngroupedStructure) {
  auto rs = NewRecordset({{"K", 'N', 8}, {"V", 'N', 12, 2}}, {{2, 1.0}, {1, 2.0}});
  rs->GroupInPlace({"SUM(V) as T"}, {}, {}, {});
  ASSERT_EQ(rs->FieldCount(), 1);
  // The grouped structure has a single field; starting over brings back both original fields and
  // opens a new record.
  rs->ClearAndAppend();
  EXPECT_EQ(rs->FieldCount(), 2);
  EXPECT_TRUE(rs->Appending());
  rs->SetFieldVariant(0, 7);
  rs->SetFieldVariant(1, 1.5);
  rs->PostAppended();
  // The two earlier rows are gone, and the appended one is all that is left.
  EXPECT_EQ(ColumnOf(*rs, "K"), (Strings{"7"}));
}

TEST(RecordsetGroup, FailedGroupingInPlaceChangesNothing) {
  auto rs = NewRecordset({{"K", 'N', 8}, {"NAME", 'A', 8}}, {{2, "b"}, {1, "a"}});
  // One call fails on the aggregate over text, the other on a missing field. Neither may leave the
  // recordset half grouped, so state, rows and order are checked after both.
  EXPECT_THROW(rs->GroupInPlace({"K", "AVG(NAME)"}, {}, {}, {}), Exception);
  EXPECT_THROW(rs->GroupBy(false, {"NOPE"}), Exception);
  EXPECT_FALSE(rs->Grouped());
  EXPECT_EQ(ColumnOf(*rs, "NAME"), (Strings{"b", "a"}));
  rs->Ungroup();  // nothing kept: nothing to do
  EXPECT_EQ(rs->RecordCount(), 2);
}

TEST(RecordsetGroup, KeepDetailWithLevels) {
  auto rs = NewRecordset({{"K", 'A', 2}, {"V", 'N', 8}}, {{"b", 1}, {"a", 2}, {"b", 3}});
  auto g = rs->Group({"K"}, {}, {},
                     {.KeepStructure = true, .WithLevel = true, .KeepDetail = true, .PlainCalculatedFields = true});
  // Detail rows, then per key a level row, ordered by key and level (nulls last).
  EXPECT_EQ(ColumnOf(*g, "K"), (Strings{"a", "b", "b", "null", "null"}));
  EXPECT_EQ(ColumnOf(*g, "_LEVEL"), (Strings{"null", "null", "null", "0", "0"}));
  EXPECT_EQ(ColumnOf(*g, "V"), (Strings{"2", "1", "3", "null", "null"}));
}

// Level rows with their keys: each group row comes before its subgroups and
// rows, null key values included (a null first key still sorts last).
TEST(RecordsetGroup, KeepDetailWithLevelRowsPutsEachGroupRowFirst) {
  auto rs = NewRecordset({{"K1", 'A', 2}, {"K2", 'A', 2}, {"V", 'N', 8}},
                         {{"b", "x", 1}, {Variant(), "z", 5}, {"a", "y", 2}, {"b", Variant(), 3}, {"a", "y", 4}});
  auto g = rs->Group({"K1", "K2"}, {}, {},
                     {.KeepStructure = true,
                      .WithLevelRows = true,
                      .WithLevel = true,
                      .KeepDetail = true,
                      .PlainCalculatedFields = true});
  // Key b reads: level 0, level 1 for its null K2, the detail 3, level 1 for x, the detail 1.
  // Within a key a null K2 comes first and a null level last, which puts each heading above its
  // rows.
  EXPECT_EQ(ColumnOf(*g, "K1"), (Strings{"a", "a", "a", "a", "b", "b", "b", "b", "b", "null", "null", "null"}));
  EXPECT_EQ(ColumnOf(*g, "K2"), (Strings{"null", "y", "y", "y", "null", "null", "null", "x", "x", "null", "z", "z"}));
  EXPECT_EQ(ColumnOf(*g, "_LEVEL"),
            (Strings{"0", "1", "null", "null", "0", "1", "null", "1", "null", "0", "1", "null"}));
  EXPECT_EQ(ColumnOf(*g, "V"),
            (Strings{"null", "null", "2", "4", "null", "null", "3", "null", "1", "null", "null", "5"}));
}

// The grid's level grouping against a model of it: the rows ordered by the
// keys (nulls first, texts without regard to case, equal keys in stored
// order), a level row for each level that a change of the keys' bytes closes,
// then everything stably ordered by the first key (nulls last), the second
// (nulls first) and the level (nulls last). The detail rows keep their bytes
// where they lie in the source, as the grid reads them there.
TEST(RecordsetGroup, KeepDetailWithLevelRowsMatchesAModel) {
  // An empty optional stands for null. Detail rows have V and no Level, level rows the reverse.
  struct TRow {
    std::optional<std::string> K1;
    std::optional<int> K2;
    std::optional<int> V, Level;
  };
  auto text = [](const std::optional<std::string>& A, const std::optional<std::string>& B, bool NullsFirst) {
    // Two nulls are equal. With one null, !A is compared with NullsFirst: a null A gives -1 when
    // nulls go first and 1 when they go last, and a null B the opposite.
    if (!A || !B) return A == B ? 0 : (!A == NullsFirst ? -1 : 1);
    std::string a = *A, b = *B;
    // Both copies are folded to upper case, so "ab" and "AB" compare as equal here although their
    // bytes differ. The cast is needed because toupper is undefined for negative char values.
    for (auto* t : {&a, &b})
      for (char& c : *t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  };
  auto number = [](const std::optional<int>& A, const std::optional<int>& B, bool NullsFirst) {
    if (!A || !B) return A == B ? 0 : (!A == NullsFirst ? -1 : 1);
    return *A < *B ? -1 : *A > *B ? 1 : 0;
  };
  const char* texts[] = {"ab", "AB", "aB", "c", "C", "d"};
  // The seeds vary more than the data: seed 2 adds a filter, and seed 3 draws from "ab" and "AB"
  // alone, so that non-null keys sort alike while their bytes keep changing.
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    std::vector<TRow> rows;
    auto rs = NewRecordset({{"K1", 'A', 3}, {"K2", 'N', 8}, {"V", 'N', 8}});
    for (int i = 0; i < 300; ++i) {
      TRow r;
      if (rng() % 8) r.K1 = texts[rng() % (seed == 3 ? 2 : 6)];
      if (rng() % 5) r.K2 = static_cast<int>(rng() % 4) - 1;
      // V numbers the rows in stored order, which makes each detail row recognisable in the result
      // and lets the filter below cut off a known part.
      r.V = i;
      rows.push_back(r);
      rs->AppendRecord({r.K1 ? Variant(*r.K1) : Variant(), r.K2 ? Variant(*r.K2) : Variant(), i});
    }
    if (seed == 2) rs->Filter("V > 40", true);  // the grid groups what its filter shows
    // The model drops the same rows as the filter: V from 0 to 40, so 41 of the 300.
    std::erase_if(rows, [&](const TRow& r) { return seed == 2 && *r.V <= 40; });
    // The first sort sets where groups begin and end. It must be stable, because rows with equal
    // keys have to stay in stored order.
    std::stable_sort(rows.begin(), rows.end(), [&](const TRow& a, const TRow& b) {
      const int c = text(a.K1, b.K1, true);
      return c ? c < 0 : number(a.K2, b.K2, true) < 0;
    });
    // The detail rows go in first and the level rows are appended, so the stable sort further down
    // has a defined order to keep among equals.
    std::vector<TRow> all = rows;
    for (size_t i = 0; i < rows.size(); ++i) {
      // A group's level rows carry the keys of its first row.
      size_t first = i;
      while (first > 0 && rows[first - 1].K1 == rows[i].K1 && rows[first - 1].K2 == rows[i].K2) --first;
      // The last row closes both levels, and testing last first keeps rows[i + 1] from being read
      // past the end.
      const bool last = i + 1 == rows.size();
      // This compares the exact text, without folding case: going from "ab" to "AB" closes the
      // group although the two sort as equal.
      const bool k1Changes = last || rows[i + 1].K1 != rows[i].K1;
      // A change of K1 closes the K2 group as well, even if K2 stays the same. The level 1 row is
      // added before the level 0 row.
      if (last || k1Changes || rows[i + 1].K2 != rows[i].K2) all.push_back({rows[first].K1, rows[first].K2, {}, 1});
      if (k1Changes) all.push_back({rows[first].K1, {}, {}, 0});
    }
    // Places the level rows among the details: nulls of K1 now go last, those of K2 stay first,
    // and level 0 comes before 1 before the details. Texts differing just in case tie here, so
    // their groups mix and stability decides.
    std::stable_sort(all.begin(), all.end(), [&](const TRow& a, const TRow& b) {
      if (int c = text(a.K1, b.K1, false)) return c < 0;
      if (int c = number(a.K2, b.K2, true)) return c < 0;
      return number(a.Level, b.Level, false) < 0;
    });
    Strings k1, k2, v, level;
    for (const TRow& r : all) {
      k1.push_back(r.K1 ? *r.K1 : "null");
      k2.push_back(r.K2 ? std::to_string(*r.K2) : "null");
      v.push_back(r.V ? std::to_string(*r.V) : "null");
      level.push_back(r.Level ? std::to_string(*r.Level) : "null");
    }

    auto g = rs->Group({"K1", "K2"}, {}, {},
                       {.KeepStructure = true, .WithLevelRows = true, .WithLevel = true, .KeepDetail = true});
    EXPECT_EQ(ColumnOf(*g, "K1"), k1) << seed;
    EXPECT_EQ(ColumnOf(*g, "K2"), k2) << seed;
    EXPECT_EQ(ColumnOf(*g, "V"), v) << seed;
    EXPECT_EQ(ColumnOf(*g, "_LEVEL"), level) << seed;
    // The result names K1 as its only order field, although the rows are also arranged by K2 and
    // level.
    EXPECT_EQ(g->OrderList(), (Strings{"K1"}));
    std::string source(static_cast<size_t>(rs->DataStream()->Size()), '\0');
    // Sized like the source, so just the start of the grouped stream is read; that part must equal
    // the source's bytes, including the rows that seed 2 filters out.
    std::string grouped(source.size(), '\0');
    rs->DataStream()->SetPosition(0);
    rs->DataStream()->ReadBuffer(source.data(), static_cast<int32_t>(source.size()));
    g->DataStream()->SetPosition(0);
    g->DataStream()->ReadBuffer(grouped.data(), static_cast<int32_t>(grouped.size()));
    EXPECT_EQ(grouped, source) << seed;
  }
}

TEST(RecordsetGroup, PivotContainers) {
  // Pivot entries have two columns: a text in ascending order and a 32-bit integer in descending
  // order.
  std::vector<TSlotCompare> cmp{TSlotCompare::Text, TSlotCompare::Int32};
  std::vector<int32_t> dir{1, -1};
  // Values are kept as raw slot bytes, so an integer is passed as its four bytes in the machine's
  // own order.
  auto i32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  TPivotMap map(cmp, dir);
  map.Add("r1", {"b", i32(1)});
  map.Add("r1", {"a", i32(1)});
  map.Add("r1", {"a", i32(5)});
  map.Add("r1", {"", i32(9)});
  map.Add("r1", {"a", i32(5)});
  map.Add("R1", {"z", ""});
  TPivotList* list = map.Find("r1");
  ASSERT_TRUE(list);
  // Five entries were added under r1, but ("a", 5) twice, so four remain, sorted as they were
  // added.
  ASSERT_EQ(list->Count(), 4);
  EXPECT_EQ(list->Item(0).Values[0], "");
  EXPECT_EQ(list->Item(1).Values[1], i32(5));  // descending second column
  EXPECT_EQ(list->Item(2).Values[1], i32(1));
  EXPECT_EQ(list->Item(3).Values[0], "b");
  ASSERT_TRUE(map.Find("R1"));  // row keys are exact bytes
  EXPECT_EQ(map.Find("R1")->Count(), 1);
  // Find gives null for an unknown row key and does not create a list for it.
  EXPECT_FALSE(map.Find("r2"));
  bool found;
  // For an absent entry Lookup returns the place where it belongs: ("a", 3) falls between ("a", 5)
  // at 1 and ("a", 1) at 2, so the answer is 2 with found false.
  EXPECT_EQ(list->Lookup({"a", i32(3)}, found), 2);
  EXPECT_FALSE(found);
  // Each item is put in quotes and followed by a space, the last one too; the array columns above
  // show the same form.
  EXPECT_EQ(FloatsText({1.5, -2}), "\"1.5\" \"-2\" ");
  EXPECT_EQ(TextsText({"a", ""}), "\"a\" \"\" ");
}

// --- against SQLite ------------------------------------------------------------------

class TSqlite {
public:
  // The database lives in memory and lasts as long as this connection, so each TSqlite starts
  // empty.
  TSqlite() { sqlite3_open(":memory:", &db_); }
  ~TSqlite() { sqlite3_close(db_); }
  // Returns nothing because the ASSERT macros need a void function; a failure ends this helper,
  // not the test that called it.
  void Exec(const std::string& Sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, Sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  }
  sqlite3* Handle() { return db_; }

private:
  sqlite3* db_ = nullptr;
};

// Integers and reals both go through FloatToStr, so that a count or a sum has the same text as the
// recordset's value whichever type SQLite chose.
std::string SqlText(sqlite3_stmt* St, int Col) {
  if (sqlite3_column_type(St, Col) == SQLITE_NULL) return "null";
  if (sqlite3_column_type(St, Col) == SQLITE_TEXT) return reinterpret_cast<const char*>(sqlite3_column_text(St, Col));
  return FloatToStr(sqlite3_column_double(St, Col));
}

TEST(RecordsetGroup, AggregatesMatchSqliteGroupBy) {
  std::mt19937 rng(11);
  auto rs = NewRecordset({{"CITY", 'A', 12}, {"K2", 'N', 8}, {"V", 'N', 14, 2}, {"Q", 'N', 8}});
  TSqlite db;
  db.Exec("CREATE TABLE t(city TEXT, k2 INTEGER, v REAL, q INTEGER)");
  sqlite3_stmt* ins;
  ASSERT_EQ(sqlite3_prepare_v2(db.Handle(), "INSERT INTO t VALUES(?,?,?,?)", -1, &ins, nullptr), SQLITE_OK);
  const char* cities[] = {"RECIFE", "NATAL", "BELEM", "SANTOS", "OLINDA", "CRATO"};
  // 5000 rows fall into at most 7 * 8 = 56 groups, so each can be expected to hold values in V and
  // Q. That matters: for a group without values SQLite's sum is null while the recordset gives 0.
  for (int k = 0; k < 5000; ++k) {
    Variant city = rng() % 12 ? Variant(cities[rng() % 6]) : Variant();
    Variant k2 = rng() % 12 ? Variant(static_cast<int>(rng() % 7) - 3) : Variant();
    // Quarters are exact in binary and fit the field's two decimals, so both sides add the same
    // numbers and the order of adding cannot change a sum.
    Variant v = rng() % 5 ? Variant((static_cast<int>(rng() % 100000) - 50000) / 4.0) : Variant();
    Variant q = rng() % 7 ? Variant(static_cast<int>(rng() % 1000)) : Variant();
    rs->AppendRecord({city, k2, v, q});
    // A statement that has been stepped must be reset before it can be bound again. The reset
    // keeps old bindings, so each parameter is bound anew, nulls included.
    sqlite3_reset(ins);
    // SQLITE_TRANSIENT makes SQLite copy the text, so the string does not have to outlive the
    // call.
    city.IsClear() ? sqlite3_bind_null(ins, 1) : sqlite3_bind_text(ins, 1, city.AsString().c_str(), -1, SQLITE_TRANSIENT);
    k2.IsClear() ? sqlite3_bind_null(ins, 2) : sqlite3_bind_int(ins, 2, k2.AsInteger());
    v.IsClear() ? sqlite3_bind_null(ins, 3) : sqlite3_bind_double(ins, 3, v.AsFloat());
    q.IsClear() ? sqlite3_bind_null(ins, 4) : sqlite3_bind_int(ins, 4, q.AsInteger());
    ASSERT_EQ(sqlite3_step(ins), SQLITE_DONE);
  }
  sqlite3_finalize(ins);

  // The SELECT must list its columns in the order of the recordset's, because the rows are
  // compared position by position.
  struct Case {
    Strings columns;
    const char* sql;
  } cases[] = {
      {{"CITY", "K2", "SUM(V) as S", "AVG(V) as A", "MIN(V) as LO", "MAX(V) as HI", "COUNT(V) as N", "MIN(Q) as QL",
        "SUM(Q) as QS"},
       "SELECT city, k2, sum(v), avg(v), min(v), max(v), count(v), min(q), sum(q) FROM t GROUP BY city, k2"},
      // The result columns take the source fields' definitions: a count over a
      // text field is written as text.
      {{"K2", "SUM(V) as S", "MAX(Q) as QH", "COUNT(CITY) as N", "AVG(V) as VA"},
       "SELECT k2, sum(v), max(q), count(city), avg(v) FROM t GROUP BY k2"},
  };
  for (const auto& c : cases) {
    auto g = rs->Group(c.columns, {}, {}, {.PlainCalculatedFields = true});
    // Keyed by group, because SQLite's GROUP BY promises no order; the order of the groups is not
    // checked here.
    std::map<std::string, Strings> ours, theirs;
    for (g->First(); !g->Eof(); g->Next()) {
      Strings row;
      for (int32_t f = 0; f < g->FieldCount(); ++f) {
        Variant v = g->FieldValueByIndex(f);
        // Numbers are formatted as in SqlText. A count over CITY arrives as a string and is taken
        // as it is, which matches as long as it reads like the formatted number.
        row.push_back(v.IsClear() ? "null" : v.IsString() ? v.AsString() : FloatToStr(v.AsFloat()));
      }
      // A second column without a parenthesis is a key as well: the first case gives keys like
      // "RECIFE|2", the second just the K2 value. The same rule builds SQLite's keys below.
      std::string key = row[0] + (c.columns[1].find('(') == std::string::npos ? "|" + row[1] : "");
      // emplace refuses a key that is already there, so a group split in two is reported here.
      EXPECT_TRUE(ours.emplace(key, row).second) << "group twice: " << key;
    }
    sqlite3_stmt* st;
    ASSERT_EQ(sqlite3_prepare_v2(db.Handle(), c.sql, -1, &st, nullptr), SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW) {
      Strings row;
      for (int col = 0; col < sqlite3_column_count(st); ++col) row.push_back(SqlText(st, col));
      std::string key = row[0] + (c.columns[1].find('(') == std::string::npos ? "|" + row[1] : "");
      theirs.emplace(key, row);
    }
    sqlite3_finalize(st);
    // Equal counts, together with the lookup of each SQLite group below, also rule out extra
    // groups in the recordset's result.
    EXPECT_EQ(ours.size(), theirs.size()) << c.sql;
    for (const auto& [key, row] : theirs) {
      auto it = ours.find(key);
      ASSERT_NE(it, ours.end()) << key;
      EXPECT_EQ(it->second, row) << c.sql << " group " << key;
    }
  }
}

}  // namespace
