// Column filters and sorting of the extended grid over a method view.
#include <gtest/gtest.h>

#include "client/common/gridex/GridValueKeys.h"
#include "client/common/gridex/PalDBGridFilters.h"
#include "client/common/gridex/PalDBGridGroups.h"
#include "client/common/gridex/tests/grid_view_fixture.h"

namespace {

using Lines = std::vector<std::string>;
using Values = std::vector<Variant>;

class GridFilters : public GridViewTest {
protected:
  // F1 text, F2 Boolean (one null), Q numbers the rows.
  void OpenLetters() {
    Open({{"F1", 'A', 10}, {"F2", 'B'}, {"Q", 'N', 10}},
         {{"A", true, 1}, {"B", false, 2}, {"C", true, 3}, {"B", true, 4}, {"A", Variant::Null(), 5},
          {"C", false, 6}});
  }
  Lines Qs() { return Shown({"Q"}); }
};

TEST_F(GridFilters, TwoColumnFiltersKeepTheRowsOfBoth) {
  OpenLetters();
  grid->SetColumnFilter("F1", {"A", "B"});
  EXPECT_EQ(Qs(), (Lines{"1", "2", "4", "5"}));
  grid->SetColumnFilter("F2", {true});
  EXPECT_EQ(Qs(), (Lines{"1", "4"}));
  TFilterItem* f1 = grid->Filters().FilterOf("F1");
  ASSERT_NE(f1, nullptr);
  EXPECT_EQ(f1->ValuesText(), "\"A\",\"B\"");
  EXPECT_EQ(grid->Filters().FilterOf("F2")->ValuesText(), "TRUE");
  // Both values of a Boolean keep both, not the nulls.
  grid->SetColumnFilter("F2", {true, false});
  EXPECT_EQ(Qs(), (Lines{"1", "2", "4"}));
  // Filters keep the order in which they were last set.
  EXPECT_EQ(grid->Filters().Items().back()->FieldName, "F2");
  grid->SetColumnFilter("F1", {"C"});
  EXPECT_EQ(grid->Filters().Items().back()->FieldName, "F1");
  EXPECT_EQ(Qs(), (Lines{"3", "6"}));
  grid->ClearColumnFilter("F1");
  EXPECT_EQ(Qs(), (Lines{"1", "2", "3", "4", "6"}));
  EXPECT_FALSE(grid->Filters().HasActiveFilter("F1"));
  EXPECT_TRUE(grid->Filters().HasActiveFilter("f2"));
  grid->SetColumnFilter("F2", {});
  EXPECT_EQ(Qs().size(), 6u);
}

// A value is a value: quotes and the word NULL are texts, null is null.
TEST_F(GridFilters, EachValueKeepsExactlyItsRows) {
  Open({{"T", 'A', 10}, {"Q", 'N', 10}},
       {{"x\"y", 1}, {"x", 2}, {"NULL", 3}, {Variant::Null(), 4}, {"\"", 5}, {"x\"y", 6}, {"null", 7},
        {"a\"] or [\"b", 8}, {"a", 9}});
  const struct {
    Values Chosen;
    Lines Kept;
  } cases[] = {
      {{"x\"y"}, {"1", "6"}},
      {{"NULL"}, {"3"}},
      {{Variant::Null()}, {"4"}},
      {{"\""}, {"5"}},
      {{"a\"] or [\"b"}, {"8"}},
      {{"NULL", Variant::Null()}, {"3", "4"}},
      {{"x\"y", "x"}, {"1", "2", "6"}},
  };
  for (const auto& c : cases) {
    grid->SetColumnFilter("T", c.Chosen);
    EXPECT_EQ(Qs(), c.Kept) << grid->Filters().FilterOf("T")->ValuesText();
  }
}

TEST_F(GridFilters, TheValueListOfTheColumnFilteredLastOffersEveryValue) {
  OpenLetters();
  grid->SetColumnFilter("F1", {"A"});
  auto values = [&](const char* field) {
    TFilterItem* item = grid->Filters().GetColumnValueList(field);
    Lines out;
    TorvRecordset* list = item->ValueList.get();
    for (list->First(); !list->Eof(); list->Next())
      out.push_back(list->IsFieldNull(0) ? "~" : VarToStr(list->FieldValueByIndex(0)));
    return out;
  };
  EXPECT_EQ(values("F1"), (Lines{"A", "B", "C"}));
  // F2 (no filter yet) offers the values of the rows shown.
  EXPECT_EQ(values("F2"), (Lines{"~", "True"}));
  ASSERT_NE(grid->Filters().FilterOf("F2"), nullptr);
  EXPECT_FALSE(grid->Filters().FilterOf("F2")->Active());
  EXPECT_EQ(Qs(), (Lines{"1", "5"}));
}

TEST_F(GridFilters, ThreeTitleClicksUnsortAndTwoColumnsSortInClickOrder) {
  Open({{"K", 'N', 10}, {"S", 'A', 5}, {"Q", 'N', 10}}, {{2, "b", 1}, {1, "a", 2}, {3, "a", 3}, {2, "a", 4}});
  TGridFilters& f = grid->Filters();
  grid->ToggleTitleSort("K");
  EXPECT_EQ(f.SortList(), (std::vector<std::string>{"K"}));
  EXPECT_EQ(f.SortState("K"), 1);
  EXPECT_EQ(Qs(), (Lines{"2", "1", "4", "3"}));
  grid->ToggleTitleSort("K");
  EXPECT_EQ(f.SortList(), (std::vector<std::string>{"K desc"}));
  EXPECT_EQ(f.SortState("K"), 2);
  EXPECT_EQ(Qs(), (Lines{"3", "1", "4", "2"}));
  grid->ToggleTitleSort("K");
  EXPECT_TRUE(f.SortList().empty());
  EXPECT_EQ(f.SortState("K"), 0);
  EXPECT_EQ(Qs(), (Lines{"1", "2", "3", "4"}));  // the rows as they came

  grid->ToggleTitleSort("S");
  grid->ToggleTitleSort("K");
  EXPECT_EQ(f.SortList(), (std::vector<std::string>{"S", "K"}));
  EXPECT_EQ(Qs(), (Lines{"2", "4", "3", "1"}));
  // Moving S's column after K's (and Q's) gives K the first priority; the
  // columns stay so through the next layout.
  grid->Columns()[grid->Columns().IndexOfFieldName("S")]->SetIndex(2);
  grid->BeginLayout();
  grid->EndLayout();
  std::vector<std::string> names;
  for (int i = 0; i < grid->Columns().Count(); ++i) names.push_back(grid->Columns()[i]->FieldName());
  EXPECT_EQ(names, (std::vector<std::string>{"K", "Q", "S"}));
  grid->SyncSortWithColumns();
  EXPECT_EQ(f.SortList(), (std::vector<std::string>{"K", "S"}));
  EXPECT_EQ(Qs(), (Lines{"2", "4", "1", "3"}));
  // A sort survives a filter change; a filter does not keep a sort that went.
  grid->SetColumnFilter("S", {"a"});
  EXPECT_EQ(Qs(), (Lines{"2", "4", "3"}));
  f.ApplySort({});
  EXPECT_EQ(Qs(), (Lines{"2", "3", "4"}));
  grid->SetColumnFilter("S", {"a", "b"});
  EXPECT_EQ(Qs(), (Lines{"1", "2", "3", "4"}));
}

// Each group row stays before its subgroups and rows, in a sort as after grouping.
TEST_F(GridFilters, SortingATwoLevelGroupingKeepsEachGroupRowFirst) {
  Open({{"UF", 'A', 2}, {"CITY", 'A', 10}, {"Q", 'N', 10}},
       {{"SP", "X", 1}, {"RJ", "Y", 2}, {"SP", "Y", 3}, {"SP", "X", 4}});
  grid->ApplyGrouping({"UF", "CITY"});
  grid->SetColumnSort("Q", true);
  EXPECT_EQ(Shown({"UF", "CITY", "Q"}), (Lines{"[0]RJ|~|~", "[1]RJ|Y|~", "RJ|Y|2", "[0]SP|~|~", "[1]SP|X|~",
                                                "SP|X|4", "SP|X|1", "[1]SP|Y|~", "SP|Y|3"}));
}

TEST_F(GridFilters, SortingAGroupedViewKeepsTheRowsInTheirGroups) {
  Open({{"UF", 'A', 2}, {"Q", 'N', 10}}, {{"SP", 1}, {"RJ", 2}, {"SP", 3}, {"RJ", 4}, {"SP", 5}});
  grid->ApplyGrouping({"UF"});
  auto rows = [&] { return Shown({"UF", "Q"}); };
  grid->SetColumnSort("Q", true);
  EXPECT_EQ(rows(), (Lines{"[0]RJ|~", "RJ|4", "RJ|2", "[0]SP|~", "SP|5", "SP|3", "SP|1"}));
  // A collapsed group stays collapsed; expanding it shows its rows in order.
  ASSERT_TRUE(GoToRow({"UF", "Q"}, "[0]SP|~"));
  grid->ToggleGroupCollapse();
  grid->SetColumnSort("Q", false);
  EXPECT_EQ(rows(), (Lines{"[0]RJ|~", "RJ|2", "RJ|4", "[0]SP|~"}));
  ASSERT_TRUE(GoToRow({"UF", "Q"}, "[0]SP|~"));
  grid->ToggleGroupCollapse();
  EXPECT_EQ(rows(), (Lines{"[0]RJ|~", "RJ|2", "RJ|4", "[0]SP|~", "SP|1", "SP|3", "SP|5"}));
  // A filter on a grouped view groups the rows it keeps, in the sort order.
  grid->SetColumnSort("Q", true);
  grid->SetColumnFilter("Q", {1, 4, 5});
  EXPECT_EQ(rows(), (Lines{"[0]RJ|~", "RJ|4", "[0]SP|~", "SP|5", "SP|1"}));
  // Unsorted, the groups hold their rows as they came.
  grid->ToggleTitleSort("Q");
  EXPECT_EQ(rows(), (Lines{"[0]RJ|~", "RJ|4", "[0]SP|~", "SP|1", "SP|5"}));
  // A filter that keeps nothing leaves no groups; the next one groups again.
  grid->SetColumnFilter("Q", {99});
  EXPECT_TRUE(rows().empty());
  grid->SetColumnFilter("Q", {2, 3});
  EXPECT_EQ(rows(), (Lines{"[0]RJ|~", "RJ|2", "[0]SP|~", "SP|3"}));
}

// The key of a field read from a row's bytes is the key of its value, so a
// value picked from a value list finds its rows whatever the field's type.
TEST_F(GridFilters, RowKeysAgreeWithValueKeysForEveryType) {
  OpenRows(LocalRecordset({{"I", 'N', 10}, {"F", 'N', 15, 4}, {"S", 'A', 5}, {"B", 'B'}, {"M", 'M', 0, 2},
                           {"D", 'D'}, {"H", 'H'}, {"L", 'A', 0}},
                          {{-42, 2.5, "abcde", true, 10.25, TDateTime(45000), TDateTime(45000.5), "long text"},
                           {0, -0.0, "", false, 0.0, TDateTime(1), TDateTime(2.25), ""},
                           {Variant(), Variant(), Variant(), Variant(), Variant(), Variant(), Variant(), Variant()}}));
  TorvRecordset* rs = view.GetRecordset();
  for (int32_t row = 0; row < rs->RecordCount(); ++row) {
    rs->SetRecNo(row);
    for (int32_t i = 0; i < rs->FieldCount(); ++i) {
      SCOPED_TRACE(rs->FieldInfo(i).Name + " of row " + std::to_string(row));
      TFieldKeyReader reader;
      ASSERT_TRUE(reader.Bind(rs, rs->FieldInfo(i).Name));
      std::string from_row;
      reader.Append(from_row, rs);
      std::string from_value;
      AppendValueKey(from_value, rs->FieldValueByIndex(i));
      EXPECT_EQ(from_row, from_value);
      EXPECT_TRUE(TFieldValueSet({rs->FieldValueByIndex(i)}).Contains(rs->FieldValueByIndex(i)));
    }
  }
  // Kinds never meet: a number, its text and null differ.
  EXPECT_NE(ValuesKey({1}), ValuesKey({"1"}));
  EXPECT_NE(ValuesKey({""}), ValuesKey({Variant::Null()}));
  EXPECT_EQ(ValuesKey({1}), ValuesKey({1.0}));
  EXPECT_EQ(ValuesKey({Currency::FromDouble(2.5)}), ValuesKey({2.5}));
}

}  // namespace
