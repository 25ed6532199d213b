// Calculated fields: lazy evaluation, the function set, whole-recordset
// definitions and the extra definitions that outlive a change of structure.
#include <gtest/gtest.h>

#include "server/common/recordset/tests/recordset_query_support.h"

namespace {

// The rows give three values each; TOTAL comes from Calc. The second row lacks PRICE and the first
// lacks DISCOUNT, which is what the null cases below rely on.
std::unique_ptr<TorvRecordset> Sales(const char* Calc) {
  return NewRecordset({{"PRICE", 'N', 12, 2}, {"QTY", 'N', 8}, {"DISCOUNT", 'N', 12, 2}, {"TOTAL", 'N', 12, 2, Calc}},
                      {{2.5, 4, Variant()}, {Variant(), 3, 1.0}, {1.0, 20, 0.5}});
}

TEST(CalcFields, ComputedWhenReadAndAgainAfterInputsChange) {
  auto rs = Sales("PRICE * QTY");
  // 2.5 * 4 = 10 and 1 * 20 = 20; the missing PRICE makes the second product null instead of 0.
  EXPECT_EQ(ColumnOf(*rs, "TOTAL"), (std::vector<std::string>{"10", "null", "20"}));
  rs->First();
  rs->SetFieldValue("QTY", 6);
  // Read before Post: 2.5 * 6 = 15 already follows the edited, unsaved QTY.
  EXPECT_EQ(Shown(rs->FieldValue("TOTAL")), "15");
  rs->Post();
  // Leaving the row and coming back reads it anew, so the second 15 comes from the posted row.
  rs->Next();
  rs->Prior();
  EXPECT_EQ(Shown(rs->FieldValue("TOTAL")), "15");
  EXPECT_FALSE(rs->IsFieldNull(rs->FieldIndex("TOTAL")));
}

TEST(CalcFields, FunctionSetAndFailures) {
  struct Case {
    const char* calc;
    std::vector<std::string> totals;
  } cases[] = {
      {"PRICE / 0", {"null", "null", "null"}},
      {"QTY \\ 0", {"null", "null", "null"}},  // an error while computing leaves the field null
      {"if(QTY > 10, 1, 0)", {"0", "0", "1"}},
      {"null_to_z(DISCOUNT)", {"0", "1", "0.5"}},
      {"min(QTY, 5) + max(PRICE, 2)", {"6.5", "5", "7"}},  // a missing value converts to 0
      {"pos('bc', 'abcd') * 100 + poslowercase('BC', 'abcd') * 10 + pos('BC', 'abcd')", {"220", "220", "220"}},
      {"pos('', 'abc') + pos('abcd', 'abc')", {"0", "0", "0"}},
      {"unknown_fn(QTY)", {"null", "null", "null"}},
      {"TOTAL + 1", {"null", "null", "null"}},  // a field reaching its own value has none
  };
  // Each formula gets a fresh recordset. For min(QTY, 5) + max(PRICE, 2) the rows give 4 + 2.5, 3
  // + 2 and 5 + 2. In the pos case, 2 * 100 + 2 * 10 + 0 = 220: pos respects letter case and finds
  // no 'BC', while poslowercase finds it at 2.
  for (const auto& c : cases) {
    auto rs = Sales(c.calc);
    EXPECT_EQ(ColumnOf(*rs, "TOTAL"), c.totals) << c.calc;
  }
}

TEST(CalcFields, ChainsAndCyclesBetweenFields) {
  auto rs = NewRecordset({{"A", 'N', 8}, {"B", 'N', 8, 0, "A * 2"}, {"C", 'N', 8, 0, "B + 1"},
                          {"X", 'N', 8, 0, "Y + 1"}, {"Y", 'N', 8, 0, "X + 1"}},
                         {{1}, {5}});
  // C needs B, which needs A: 1 * 2 + 1 = 3 and 5 * 2 + 1 = 11. X and Y need each other, so
  // neither gets a value, and B still computes after the cycle was read.
  EXPECT_EQ(ColumnOf(*rs, "C"), (std::vector<std::string>{"3", "11"}));
  EXPECT_EQ(ColumnOf(*rs, "X"), (std::vector<std::string>{"null", "null"}));
  EXPECT_EQ(ColumnOf(*rs, "B"), (std::vector<std::string>{"2", "10"}));
}

TEST(CalcFields, SyntaxErrorStopsThePreparation) {
  auto rs = NewRecordset({{"K", 'N', 8}}, {{1}});
  TORVSymbolDef def;
  def.Name = "BAD";
  def.TypeLetter = 'N';
  def.Size = 8;
  def.CalcText = "K +";
  // The text is parsed when the field is added, so a broken formula raises here and not at the
  // first read.
  EXPECT_THROW(rs->AddCalculatedField(def), Exception);
}

TEST(CalcFields, WholeRecordsetDefinitions) {
  std::unique_ptr<TOLAPDef> def;
  // The sort fields are the group fields followed by the ranked value: descending for RANK,
  // ascending for DRANK. The function name may be in either case.
  ASSERT_TRUE(TorvRecordset::ParseOLAPDef("RANK(VALUE, [REGION, CITY])", def));
  EXPECT_EQ(def->SourceField, "VALUE");
  EXPECT_FALSE(def->Dense);
  EXPECT_EQ(def->GroupFields, (std::vector<std::string>{"REGION", "CITY"}));
  EXPECT_EQ(def->SortFields, (std::vector<std::string>{"REGION", "CITY", "VALUE desc"}));
  ASSERT_TRUE(def->AggregateClass);
  EXPECT_TRUE(dynamic_cast<TRankAggregateFunction*>(def->AggregateClass().get()));

  ASSERT_TRUE(TorvRecordset::ParseOLAPDef("drank(VALUE, [REGION])", def));
  EXPECT_TRUE(def->Dense);
  EXPECT_EQ(def->SortFields, (std::vector<std::string>{"REGION", "VALUE"}));

  // RSUM takes two lists: the first gives the running order, the second the groups, and the group
  // fields are not put into SortFields.
  ASSERT_TRUE(TorvRecordset::ParseOLAPDef("RSUM(VALUE, [DAY], [REGION])", def));
  EXPECT_EQ(def->SortFields, (std::vector<std::string>{"DAY"}));
  EXPECT_EQ(def->GroupFields, (std::vector<std::string>{"REGION"}));
  EXPECT_TRUE(dynamic_cast<TRSumAggregateFunction*>(def->AggregateClass().get()));

  // Text that is not exactly one known whole-recordset call returns false, also when something
  // follows the call. A known call with a malformed list, as below, raises instead.
  for (const char* text : {"", "VALUE + 1", "RANK(VALUE, [A]) + 1", "SUM(VALUE)"})
    EXPECT_FALSE(TorvRecordset::ParseOLAPDef(text, def)) << text;
  EXPECT_THROW(TorvRecordset::ParseOLAPDef("RANK(VALUE, REGION)", def), EInvalidCast);

  // A whole-recordset field has no evaluator: it keeps what its rows store.
  auto rs = NewRecordset({{"VALUE", 'N', 8}, {"REGION", 'A', 5}, {"R", 'N', 8, 0, "RANK(VALUE, [REGION])"}},
                         {{10, "N", 7}, {20, "S", Variant()}});
  // The stored 7 comes back although no ranking was run, and the field is listed under OLAPFields
  // and not under CalculatedFields.
  EXPECT_EQ(ColumnOf(*rs, "R"), (std::vector<std::string>{"7", "null"}));
  EXPECT_EQ(rs->OLAPFields(), (std::vector<int32_t>{2}));
  EXPECT_TRUE(rs->CalculatedFields().empty());
  ASSERT_TRUE(rs->OLAPDef(2));
  EXPECT_EQ(rs->OLAPDef(2)->GroupFields, (std::vector<std::string>{"REGION"}));
}

TEST(CalcFields, AggregateFunctionClasses) {
  TRankAggregateFunction rank;
  Variant v;
  std::vector<std::string> seen;
  // The rank rises when the value differs from the last one ranked. Equal neighbours share a rank,
  // and a null gives null without using one up, so "c" after the null gets 3.
  for (const Variant& x : {Variant("a"), Variant("a"), Variant("b"), Variant(), Variant("c")}) {
    rank.Accumulate(x);
    rank.GetResult(v);
    seen.push_back(Shown(v));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "1", "2", "null", "3"}));
  rank.Reset();
  rank.Accumulate(Variant("c"));
  rank.GetResult(v);
  EXPECT_EQ(Shown(v), "1");

  TRSumAggregateFunction sum;
  for (const Variant& x : {Variant(1.5), Variant(), Variant(2)}) sum.Accumulate(x);
  sum.GetResult(v);
  EXPECT_EQ(Shown(v), "3.5");
  TCustomAggregateFunction none;
  // v still holds 3.5 from the sum, so a null here shows that the base class overwrites the
  // result.
  none.GetResult(v);
  EXPECT_TRUE(v.IsNull());
}

TEST(CalcFields, AddedFieldOutlivesAChangeOfStructure) {
  auto rs = NewRecordset({{"PRICE", 'N', 12, 2}, {"QTY", 'N', 8}}, {{2.0, 3}});
  TORVSymbolDef def;
  def.Name = "TOTAL";
  def.TypeLetter = 'N';
  def.Size = 12;
  def.Decimals = 2;
  def.CalcText = "PRICE * QTY";
  rs->AddCalculatedField(def);
  ASSERT_EQ(rs->FieldCount(), 3);
  EXPECT_EQ(Shown(rs->FieldValue("TOTAL")), "6");
  EXPECT_TRUE(rs->FieldDef(2)->Flags & 0x200);

  // Another structure arrives with a stream; the added field follows its fields.
  TorvRecordset other;
  // The fields come in another order with NAME between them, so the formula has to find its inputs
  // by name: 0.5 * 4 = 2. TOTAL lands at index 3, behind the three loaded fields.
  other.SetDefinitions(NewDefs({{"QTY", 'N', 8}, {"NAME", 'A', 10}, {"PRICE", 'N', 12, 2}}, "TESTLIB.OBJ.OTHER"));
  other.AppendRecord({4, "x", 0.5});
  std::string text;
  other.SaveToStringWithDefinitions(text);
  rs->LoadFromString(text);
  ASSERT_EQ(rs->FieldCount(), 4);
  EXPECT_EQ(rs->FieldInfo(3).Name, "TOTAL");
  EXPECT_EQ(ColumnOf(*rs, "TOTAL"), (std::vector<std::string>{"2"}));

  // An existing field named like the added one becomes calculated.
  auto plain = NewRecordset({{"PRICE", 'N', 12, 2}, {"QTY", 'N', 8}, {"TOTAL", 'N', 12, 2}}, {{2.0, 5, 1.0}});
  // No fourth field appears: the existing TOTAL takes the calculation, and 2 * 5 = 10 replaces its
  // stored 1.
  plain->AddCalculatedField(def);
  EXPECT_EQ(plain->FieldCount(), 3);
  EXPECT_EQ(Shown(plain->FieldValue("TOTAL")), "10");
}

TEST(CalcFields, LoadRecomputesStoredValues) {
  auto rs = Sales("PRICE * QTY");
  // Rows stored with values of the calculation computed against other inputs.
  TorvRecordset plain;
  // The same four fields without the calculation, so TOTAL can hold a 99 that does not match 3 *
  // 2.
  plain.SetDefinitions(NewDefs({{"PRICE", 'N', 12, 2}, {"QTY", 'N', 8}, {"DISCOUNT", 'N', 12, 2}, {"TOTAL", 'N', 12, 2}}));
  plain.AppendRecord({3.0, 2, Variant(), 99.0});
  std::string text;
  plain.SaveToString(text);
  rs->LoadFromString(text);
  EXPECT_EQ(ColumnOf(*rs, "TOTAL"), (std::vector<std::string>{"6"}));
  // Recomputed at load and stored: the row's bytes hold the new value.
  std::string saved;
  rs->SaveToString(saved);
  // plain has no calculation, so it shows the stored bytes as they are; reading through rs could
  // not tell a stored 6 from a computed one.
  plain.LoadFromString(saved);
  EXPECT_EQ(ColumnOf(plain, "TOTAL"), (std::vector<std::string>{"6"}));
}

// A result travels with compact definitions (flags 1): its calculation
// travels with it and the reader computes the field again.
TEST(CalcFields, CompactDefinitionsCarryTheCalculation) {
  auto rs = Sales("PRICE * QTY");
  TStringStream out;
  rs->SaveToStream(&out, rsfDefinitions);
  TorvRecordset back;
  // Writing left the position at the end; without the rewind there would be nothing to load.
  out.SetPosition(0);
  back.LoadFromStream(&out, true);
  EXPECT_EQ(back.FieldDef(back.FieldIndex("TOTAL"))->CalcText, "PRICE * QTY");
  EXPECT_EQ(ColumnOf(back, "TOTAL"), (std::vector<std::string>{"10", "null", "20"}));
  back.First();
  // 2.5 * 8 = 20: the loaded field is still calculated and is not just a copy of the saved values.
  back.SetFieldValue("QTY", 8);
  EXPECT_EQ(Shown(back.FieldValue("TOTAL")), "20");
}

TEST(CalcFields, SortOnACalculatedField) {
  auto rs = Sales("PRICE * QTY");
  // The totals are 10, null and 20. In descending order the null comes first, then 20 and 10,
  // hence QTY 3, 20, 4.
  rs->Order({"TOTAL desc"}, true);
  EXPECT_EQ(ColumnOf(*rs, "QTY"), (std::vector<std::string>{"3", "20", "4"}));

  auto failing = Sales("QTY \\ (QTY - 3)");  // integer division by zero on the second row
  // A plain read turns a computing error into null, but sorting on the field raises it, and the
  // rows must then keep their old order.
  EXPECT_THROW(failing->Order({"TOTAL"}, false), Exception);
  EXPECT_EQ(ColumnOf(*failing, "QTY"), (std::vector<std::string>{"4", "3", "20"}));
}

}  // namespace
