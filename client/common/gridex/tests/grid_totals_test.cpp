// Footer totals of the extended grid over a method view.
#include <gtest/gtest.h>

#include "client/common/gridex/PalDBGridTotals.h"
#include "client/common/gridex/tests/grid_view_fixture.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/text.h"
#include "testing/qt_app.h"

namespace {

class GridTotals : public GridViewTest {
protected:
  void SetUp() override { ApplyLocaleFormatSettings("pt_BR.UTF-8"); }
  void TearDown() override {
    GridViewTest::TearDown();
    ApplyLocaleFormatSettings();
  }
  // Rows of a number, a currency and a text field; Q is 1 in every row, V 0.5.
  void OpenRows(int count) {
    std::vector<std::vector<Variant>> rows;
    for (int i = 0; i < count; ++i) rows.push_back({1, Currency::FromDouble(0.5), "t"});
    Open({{"Q", 'N', 10}, {"V", 'M', 0, 2}, {"T", 'A', 5}}, rows);
  }
  std::string Footer(const char* field) {
    const int c = grid->Columns().IndexOfFieldName(field);
    return c < 0 ? "(no column)" : grid->Columns()[c]->FooterText();
  }
  // What the user reads, as UTF-8.
  std::string Seen(const char* field) { return Cp1252ToUtf8(Footer(field)); }
};

TEST_F(GridTotals, UpTo1500RowsTheTotalsShowByThemselves) {
  OpenRows(1500);
  EXPECT_EQ(Seen("Q"), "1500");
  EXPECT_EQ(Seen("V"), "R$ 750,00");
  EXPECT_EQ(Seen("T"), "");
  EXPECT_DOUBLE_EQ(grid->Totals().Values().at(0), 1500);
}

TEST_F(GridTotals, Over1500RowsTheyWaitForTheRequest) {
  OpenRows(1501);
  EXPECT_EQ(Seen("Q"), "");
  EXPECT_EQ(Seen("V"), "");
  grid->CalcTotals(true);  // "Calcular Totais"
  EXPECT_EQ(Seen("Q"), "1501");
  EXPECT_EQ(Seen("V"), "R$ 750,50");
}

TEST_F(GridTotals, RowsLeftOutByTheHandlerCountNothing) {
  OpenRows(3);
  int asked = 0;
  grid->OnCalcTotals = [&](TDBGridEx* sender, TorvRecordset& data, bool& include) {
    EXPECT_EQ(sender, grid);
    EXPECT_EQ(data.FieldValue("Q").AsInteger(), 1);
    ++asked;
    include = false;
  };
  grid->CalcTotals();
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(Seen("Q"), "0");
  EXPECT_EQ(Seen("V"), "R$ 0,00");
}

TEST_F(GridTotals, NumberTotalsShowUpToFourDecimals) {
  const struct {
    std::vector<double> Values;
    const char* Shown;
  } cases[] = {{{1, 1.5}, "2,5"}, {{1.5, 1.5}, "3"}, {{1.23456}, "1,2346"}, {{-2, 0.25}, "-1,75"}, {{}, "0"}};
  for (const auto& c : cases) {
    std::vector<std::vector<Variant>> rows;
    for (double v : c.Values) rows.push_back({v});
    GridViewTest::TearDown();
    view.Close();
    Open({{"N", 'N', 15, 5}}, rows);
    EXPECT_EQ(Seen("N"), c.Shown);
  }
  // The decimal separator is the user's.
  ApplyLocaleFormatSettings("en_US.UTF-8");
  EXPECT_EQ(TotalText('N', 2.5), "2.5");
  EXPECT_EQ(Cp1252ToUtf8(TotalText('M', 1234.5)), "$1,234.50");
}

TEST_F(GridTotals, OnlyTheFirstColumnOfAFieldGetsItsTotal) {
  OpenRows(2);
  grid->Columns().SetState(TKXGridColumnsState::csCustomized);
  grid->Columns().Add()->SetFieldName("Q");
  grid->CalcTotals();
  const int first = grid->Columns().IndexOfFieldName("Q");
  EXPECT_EQ(grid->Columns()[first]->FooterText(), "2");
  EXPECT_EQ(grid->Columns()[grid->Columns().Count() - 1]->FooterText(), "");
}

// A group row repeats its group's values: only the data rows are summed.
TEST_F(GridTotals, GroupRowsAreNotSummed) {
  Open({{"G", 'N', 10}, {"Q", 'N', 10}}, {{1, 10}, {2, 20}, {1, 30}});
  grid->ApplyGrouping({"G"});
  grid->CalcTotals();
  EXPECT_DOUBLE_EQ(grid->Totals().Values().at(0), 4);
  EXPECT_EQ(Seen("Q"), "60");
}

// The totals and the footer's count are over the data: collapsing a group
// hides its rows from the grid, not from the sums; group rows are not counted.
TEST_F(GridTotals, CollapsedGroupsStillCountAndGroupRowsAreNoRecords) {
  Open({{"G", 'N', 10}, {"Q", 'N', 10}, {"S", 'A', 1}},
       {{1, 10, "a"}, {2, 20, "a"}, {1, 30, "a"}, {3, 40, "b"}, {2, 50, "a"}});
  grid->SetColumnFilter("S", {Variant("a")});
  grid->ApplyGrouping({"G"});
  grid->CalcTotals();
  ASSERT_EQ(Shown({"Q"}).size(), 6u);  // two group rows over four records
  EXPECT_EQ(Seen("Q"), "110");
  EXPECT_EQ(grid->FooterRecordCount(), 4);
  ASSERT_TRUE(GoToRow({"Q"}, "[0]~"));
  grid->ToggleGroupCollapse();
  ASSERT_LT(Shown({"Q"}).size(), 6u);
  grid->CalcTotals();
  EXPECT_EQ(Seen("Q"), "110");
  EXPECT_EQ(grid->FooterRecordCount(), 4);
}

// Every footer cell is as wide as the text it shows: a total wider than its
// column widens the column, and the first column also makes room for the
// record count at the band's left (a count of 100000 once ran over the total
// beside it, and the left of "R$ ..." was cut).
TEST_F(GridTotals, FooterCellsHoldTheirTextsBesideALargeRecordCount) {
  std::vector<std::vector<Variant>> rows(100000, std::vector<Variant>{7, Currency::FromDouble(537.1), "t"});
  Open({{"Q", 'N', 1}, {"V", 'M', 0, 2}, {"T", 'A', 1}}, rows);
  grid->CalcTotals(true);
  orv_testing::ProcessEvents();
  ASSERT_EQ(Seen("Q"), "700000");
  ASSERT_EQ(Seen("V"), "R$ 53.710.000,00");
  ASSERT_EQ(grid->FooterRecordCount(), 100000);
  const int count_right = TextWidthIn(grid->Font(), "100000") + 5;
  for (const char* name : {"Q", "V"}) {
    SCOPED_TRACE(name);
    const int c = grid->Columns().IndexOfFieldName(name);
    const TRect cell = grid->CellRect(c + grid->IndicatorOffset(), 0);
    const int left = std::max(cell.Left, count_right);
    EXPECT_GE(cell.Right - left, TextWidthIn(grid->Font(), Footer(name)) + 4);
  }
  // A width the user gave that holds the text stays.
  grid->Columns()[grid->Columns().IndexOfFieldName("V")]->SetWidth(400);
  EXPECT_EQ(grid->ColWidths(grid->Columns().IndexOfFieldName("V") + grid->IndicatorOffset()), 400);
}

// Scrolled sideways, the column that then sits at the band's left under the
// record count makes room for it as the first one did: its total shows whole
// beside the count (the count once covered the left of that total).
TEST_F(GridTotals, AColumnScrolledInUnderTheRecordCountHoldsItsTotalBesideIt) {
  std::vector<std::vector<Variant>> rows(100000, std::vector<Variant>{7, 8, 9, 3});
  Open({{"A", 'N', 1}, {"B", 'N', 1}, {"C", 'N', 1}, {"D", 'N', 1}}, rows);
  grid->SetOptions(grid->Options() & ~TDBGridEx::dgeProportionalColResize);
  grid->SetBounds(0, 0, 180, 300);
  grid->CalcTotals(true);
  orv_testing::ProcessEvents();
  ASSERT_EQ(Seen("B"), "800000");
  const int count_right = TextWidthIn(grid->Font(), "100000") + 5;
  for (const char* name : {"B", "C"}) {
    SCOPED_TRACE(name);
    const int c = grid->Columns().IndexOfFieldName(name);
    grid->SetLeftCol(c + grid->IndicatorOffset());
    orv_testing::ProcessEvents();
    ASSERT_EQ(grid->LeftCol(), c + grid->IndicatorOffset());
    const TRect cell = grid->CellRect(c + grid->IndicatorOffset(), 0);
    EXPECT_GE(cell.Right - std::max(cell.Left, count_right), TextWidthIn(grid->Font(), Footer(name)) + 4);
  }
}

}  // namespace
