// Grouping the extended grid's rows: group rows, collapsing and expanding,
// automatic grouping after a refresh.
#include <gtest/gtest.h>

#include "client/common/gridex/GridValueKeys.h"
#include "client/common/gridex/PalDBGridGroups.h"
#include "client/common/gridex/tests/grid_view_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class GridGroups : public GridViewTest {
protected:
  // Two levels: UF, then CITY; Q numbers the rows.
  void OpenCities() {
    Open({{"UF", 'A', 2}, {"CITY", 'A', 10}, {"Q", 'N', 10}},
         {{"SP", "X", 1}, {"RJ", "Y", 2}, {"SP", "Y", 3}, {"SP", "X", 4}});
  }
  Lines Rows() { return Shown({"UF", "CITY", "Q"}); }
  void Toggle(const std::string& group_row) {
    ASSERT_TRUE(GoToRow({"UF", "CITY", "Q"}, group_row)) << group_row;
    grid->ToggleGroupCollapse();
  }
  int Column(const char* name) { return grid->Columns().IndexOfFieldName(name); }
};

TEST_F(GridGroups, GroupingHidesTheGroupedColumnsAndUngroupingBringsThePlainRowsBack) {
  OpenCities();
  grid->ApplyGrouping({"UF"});
  ASSERT_TRUE(grid->IsGrouped());
  EXPECT_EQ(Rows(), (Lines{"[0]RJ|~|~", "RJ|Y|2", "[0]SP|~|~", "SP|X|1", "SP|Y|3", "SP|X|4"}));
  ASSERT_GE(Column("UF"), 0);
  EXPECT_FALSE(grid->Columns()[Column("UF")]->Visible());
  EXPECT_TRUE(grid->Columns()[Column("CITY")]->Visible());
  // The level column is never shown: hidden, or not made at all.
  const int level = Column("_level");
  EXPECT_TRUE(level < 0 || !grid->Columns()[level]->Visible());

  grid->ApplyGrouping({});
  EXPECT_FALSE(grid->IsGrouped());
  EXPECT_EQ(Rows(), (Lines{"SP|X|1", "RJ|Y|2", "SP|Y|3", "SP|X|4"}));
}

TEST_F(GridGroups, CollapsingALevel0GroupKeepsItsLevel1GroupRowsAndTwiceExpandsIt) {
  OpenCities();
  grid->ApplyGrouping({"UF", "CITY"});
  const Lines all = Rows();
  // Each group row comes before its subgroups and rows.
  EXPECT_EQ(all, (Lines{"[0]RJ|~|~", "[1]RJ|Y|~", "RJ|Y|2", "[0]SP|~|~", "[1]SP|X|~", "SP|X|1", "SP|X|4", "[1]SP|Y|~",
                        "SP|Y|3"}));
  Toggle("[0]SP|~|~");
  EXPECT_EQ(Rows(), (Lines{"[0]RJ|~|~", "[1]RJ|Y|~", "RJ|Y|2", "[0]SP|~|~", "[1]SP|X|~", "[1]SP|Y|~"}));
  EXPECT_EQ(grid->Grouping().Item(0)->Collapsed.size(), 1u);
  EXPECT_EQ(grid->Grouping().Item(0)->FieldNames, (std::vector<std::string>{"UF"}));
  Toggle("[0]SP|~|~");
  EXPECT_EQ(Rows(), all);
  EXPECT_TRUE(grid->Grouping().Item(0)->Collapsed.empty());
}

TEST_F(GridGroups, GroupsThatDifferInALaterLevelCollapseApart) {
  OpenCities();
  grid->ApplyGrouping({"UF", "CITY"});
  Toggle("[1]SP|X|~");
  EXPECT_EQ(Rows(), (Lines{"[0]RJ|~|~", "[1]RJ|Y|~", "RJ|Y|2", "[0]SP|~|~", "[1]SP|X|~", "[1]SP|Y|~", "SP|Y|3"}));
  EXPECT_EQ(grid->Grouping().Item(1)->FieldNames, (std::vector<std::string>{"UF", "CITY"}));
  const auto& info = *grid->Grouping().Item(1)->Collapsed.begin()->second;
  EXPECT_EQ(VarToStr(info.Values.at(0)), "SP");
  EXPECT_EQ(VarToStr(info.Values.at(1)), "X");
}

// Values joined with a separator would give both groups one key; each
// toggles alone.
TEST_F(GridGroups, GroupsWhoseTextsJoinAlikeToggleApart) {
  Open({{"F1", 'A', 10}, {"F2", 'A', 10}, {"Q", 'N', 10}},
       {{"A|B", "C", 1}, {"A", "B|C", 2}, {"A|B", "C", 3}, {"A", "B|C", 4}});
  EXPECT_NE(ValuesKey({"A|B", "C"}), ValuesKey({"A", "B|C"}));
  grid->ApplyGrouping({"F1", "F2"});
  auto rows = [&] { return Shown({"F1", "F2", "Q"}); };
  const Lines all = rows();
  ASSERT_EQ(all, (Lines{"[0]A|~|~", "[1]A|B|C|~", "A|B|C|2", "A|B|C|4", "[0]A|B|~|~", "[1]A|B|C|~", "A|B|C|1",
                        "A|B|C|3"}));
  // Row texts alone do not tell the groups apart here: go by position.
  auto toggle = [&](int row) {
    view.First();
    view.MoveBy(row);
    grid->ToggleGroupCollapse();
  };
  toggle(5);  // ("A|B", "C")
  EXPECT_EQ(rows(), (Lines{"[0]A|~|~", "[1]A|B|C|~", "A|B|C|2", "A|B|C|4", "[0]A|B|~|~", "[1]A|B|C|~"}));
  toggle(1);  // ("A", "B|C")
  EXPECT_EQ(rows(), (Lines{"[0]A|~|~", "[1]A|B|C|~", "[0]A|B|~|~", "[1]A|B|C|~"}));
  toggle(3);  // ("A|B", "C") again: only it expands
  EXPECT_EQ(rows(), (Lines{"[0]A|~|~", "[1]A|B|C|~", "[0]A|B|~|~", "[1]A|B|C|~", "A|B|C|1", "A|B|C|3"}));
}

// A group of null values collapses its own rows, not the rows of an empty text.
TEST_F(GridGroups, ANullGroupCollapsesItsRows) {
  Open({{"UF", 'A', 2}, {"Q", 'N', 10}}, {{Variant::Null(), 1}, {"SP", 2}, {Variant::Null(), 3}});
  grid->ApplyGrouping({"UF"});
  auto rows = [&] { return Shown({"UF", "Q"}); };
  ASSERT_EQ(rows(), (Lines{"[0]SP|~", "SP|2", "[0]~|~", "~|1", "~|3"}));
  ASSERT_TRUE(GoToRow({"UF", "Q"}, "[0]~|~"));
  grid->ToggleGroupCollapse();
  EXPECT_EQ(rows(), (Lines{"[0]SP|~", "SP|2", "[0]~|~"}));
}

TEST_F(GridGroups, ARefreshKeepsTheGroupingAndTheCollapsedGroups) {
  OpenCities();
  grid->ApplyGrouping({"UF"});
  Toggle("[0]SP|~|~");
  ASSERT_EQ(Rows(), (Lines{"[0]RJ|~|~", "RJ|Y|2", "[0]SP|~|~"}));
  view.ResyncAfterFetch();  // the rows were read again
  EXPECT_TRUE(grid->IsGrouped());
  EXPECT_EQ(grid->Grouping().GroupFields(), (std::vector<std::string>{"UF"}));
  // Every group shows expanded; the collapsed entry is kept, so the next toggle removes it.
  EXPECT_EQ(Rows(), (Lines{"[0]RJ|~|~", "RJ|Y|2", "[0]SP|~|~", "SP|X|1", "SP|Y|3", "SP|X|4"}));
  EXPECT_EQ(grid->Grouping().Item(0)->Collapsed.size(), 1u);
  Toggle("[0]SP|~|~");
  EXPECT_TRUE(grid->Grouping().Item(0)->Collapsed.empty());
  EXPECT_EQ(Rows().size(), 6u);
  Toggle("[0]SP|~|~");
  EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(GridGroups, GroupingByAColumnTwiceAddsItOnce) {
  OpenCities();
  grid->GroupByColumn("UF");
  grid->GroupByColumn("CITY");
  grid->GroupByColumn("uf");
  EXPECT_EQ(grid->Grouping().GroupFields(), (std::vector<std::string>{"UF", "CITY"}));
  EXPECT_EQ(Rows().size(), 9u);
}

// Fields whose crosstab role is 4 group the rows after each refresh.
TEST_F(GridGroups, FieldsMarkedForGroupingGroupAfterEachRefresh) {
  auto defs = std::make_unique<TORVSymbolDefs>();
  AddTestField(*defs, {"UF", 'A', 2})->CrosstabRole = 4;
  AddTestField(*defs, {"Q", 'N', 10});
  OpenRows(LocalRecordset(std::move(defs), {{"SP", 1}, {"RJ", 2}, {"SP", 3}}));
  view.ResyncAfterFetch();
  EXPECT_EQ(grid->Grouping().GroupFields(), (std::vector<std::string>{"UF"}));
  EXPECT_EQ(Shown({"UF", "Q"}), (Lines{"[0]RJ|~", "RJ|2", "[0]SP|~", "SP|1", "SP|3"}));
  view.ResyncAfterFetch();
  EXPECT_EQ(grid->Grouping().GroupFields(), (std::vector<std::string>{"UF"}));
  EXPECT_EQ(Shown({"UF", "Q"}).size(), 5u);
}

}  // namespace
