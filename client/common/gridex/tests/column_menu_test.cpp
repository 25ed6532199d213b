// The column menu and the memo editor of the extended grid, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "client/common/gridex/ColumnMenu.h"
#include "client/common/gridex/PalDBGridFilters.h"
#include "client/common/gridex/PalDBGridGroups.h"
#include "client/common/gridex/tests/cfg_test_support.h"
#include "platform/vcl/memo.h"

namespace {

using cfg_testing::Rows;

// Fixture with one grid over four in-memory rows. OpenMenu asks the grid for a column's menu and
// Menu then looks it up among the grid's components, while Ticked, Filter and Shown read back the
// ticks, the stored filter and the visible rows. Filter and Ticked read CIDADE by name, so they
// serve only that column's tests.
class ColumnMenu : public ::testing::Test {
protected:
  ColumnMenu() {
    form.SetBounds(0, 0, 640, 400);
    // Natal appears twice and Duda has a null city, so CIDADE has three distinct values over four
    // rows; the counts of 3 and 4 expected below depend on this.
    view.AssignRecordset(Rows("", {{"NOME", 'A', 20}, {"CIDADE", 'A', 20}, {"OBS", 'A', 0}},
                              {{"Ana", "Natal", "a"}, {"Bia", "Recife", "b"}, {"Caio", "Natal", "c"},
                               {"Duda", Variant::Null(), "d"}}));
    view.Open();
    grid = new TDBGridEx(&form);
    grid->SetParent(&form);
    grid->SetBounds(0, 0, 600, 300);
    grid->SetDataSource(&source);
    form.Show();
    orv_testing::ProcessEvents();
  }
  // Turns a field into a grid column number: its place among the columns plus the indicator
  // column, when one is shown.
  int Col(const char* field) { return grid->Columns().IndexOfFieldName(field) + grid->IndicatorOffset(); }
  TColumnMenu* OpenMenu(const char* field) {
    grid->ShowColumnMenu(Col(field));
    return Menu();
  }
  TColumnMenu* Menu() {
    // A closed menu can still be among the grid's components, so it is passed over; null means
    // that no menu is open.
    for (int i = 0; i < grid->ComponentCount(); ++i)
      if (auto* m = dynamic_cast<TColumnMenu*>(grid->Component(i)); m && !m->Closed()) return m;
    return nullptr;
  }
  // The values of the menu's ticked rows, as text ("<null>" for null).
  static std::vector<std::string> Ticked(TColumnMenu* menu) {
    std::vector<std::string> out;
    TorvMethodView* values = menu->Values();
    TBookmarkList& rows = menu->List()->SelectedRows();
    for (int i = 0; i < rows.Count(); ++i) {
      // Moves the cursor of the menu's own value view, not that of the grid's view.
      values->GotoBookmark(rows.Items(i));
      TField* f = values->FindField("CIDADE");
      out.push_back(f->IsNull() ? "<null>" : f->AsString());
    }
    // Sorting makes the result independent of the order of ticking; "<null>" comes before the city
    // names because '<' sorts below the letters.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> Filter() {
    TFilterItem* item = grid->Filters().FilterOf("CIDADE");
    std::vector<std::string> out;
    // With no filter item for CIDADE the result is an empty list.
    if (item)
      for (const Variant& v : item->Values) out.push_back(v.IsNull() ? "<null>" : VarToStr(v));
    std::sort(out.begin(), out.end());
    return out;
  }
  int Shown() { return view.RecordCount(); }

  TForm form{nullptr};
  TorvMethodView view;
  TDataSource source{&view};
  TDBGridEx* grid = nullptr;
};

TEST_F(ColumnMenu, OpensWithTheFilteredValuesTickedAndAllValuesClearTheFilter) {
  // Natal matches Ana and Caio and the null matches Duda, which gives the three rows.
  grid->SetColumnFilter("CIDADE", {Variant("Natal"), Variant::Null()});
  EXPECT_EQ(Shown(), 3);
  TColumnMenu* menu = OpenMenu("CIDADE");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(grid->MenuColumn(), Col("CIDADE"));
  EXPECT_EQ(menu->Values()->RecordCount(), 3);  // the column filtered last offers every value
  EXPECT_EQ(Ticked(menu), (std::vector<std::string>{"<null>", "Natal"}));
  // Confirming without a change keeps the same filter.
  menu->OkClick();
  EXPECT_EQ(Filter(), (std::vector<std::string>{"<null>", "Natal"}));
  EXPECT_EQ(grid->MenuColumn(), -1);

  // Every value ticked: the filter goes, and its mark with it.
  menu = OpenMenu("CIDADE");
  ASSERT_NE(menu, nullptr);
  // These are all three distinct values, null included; leaving the null out would make this a
  // real filter that hides Duda.
  menu->SelectRows({Variant("Natal"), Variant("Recife"), Variant::Null()});
  menu->OkClick();
  EXPECT_FALSE(grid->Filters().HasActiveFilter("CIDADE"));
  EXPECT_EQ(Shown(), 4);
  // One value ticked filters on it.
  menu = OpenMenu("CIDADE");
  menu->SelectRows({Variant("Recife")});
  menu->OkClick();
  EXPECT_EQ(Filter(), std::vector<std::string>{"Recife"});
  EXPECT_EQ(Shown(), 1);
}

TEST_F(ColumnMenu, ButtonsSortAndGroupAndTheSearchFindsAValue) {
  TColumnMenu* menu = OpenMenu("NOME");
  ASSERT_NE(menu, nullptr);
  // The search ignores case, since "ca" finds "Caio", and leaves the value view standing on the
  // match.
  menu->Search("ca");
  EXPECT_EQ(menu->Values()->FieldByName("NOME")->AsString(), "Caio");
  menu->ButtonClick(menu->DescButton());
  EXPECT_TRUE(menu->Closed());
  // State 2 is the descending sort that the button has just applied.
  EXPECT_EQ(grid->Filters().SortState("NOME"), 2);
  menu = OpenMenu("CIDADE");
  menu->ButtonClick(menu->GroupButton());
  EXPECT_EQ(grid->Grouping().GroupFields(), std::vector<std::string>{"CIDADE"});
}

TEST_F(ColumnMenu, NoMenuWhileEditingNorForAMemoColumn) {
  EXPECT_EQ(OpenMenu("OBS"), nullptr);
  grid->SetOptions(grid->Options() | TDBGridEx::dgeEditing);
  EXPECT_EQ(OpenMenu("NOME"), nullptr);
  EXPECT_EQ(grid->MenuColumn(), -1);
  grid->SetOptions(grid->Options() & ~TDBGridEx::dgeEditing);
  EXPECT_NE(OpenMenu("NOME"), nullptr);
  // A second menu frees the first.
  TColumnMenu* first = Menu();
  // QPointer turns null when its object is destroyed, so it can be tested after the second menu
  // opens; the plain pointer would dangle.
  QPointer<TColumnMenu> watch(first);
  OpenMenu("CIDADE");
  EXPECT_TRUE(watch.isNull());
  EXPECT_EQ(Menu()->Field()->FieldName(), "CIDADE");
}

TEST(MemoEditorPlace, BelowTheCellUnlessThatPassesTheScreen) {
  const TRect screen{0, 0, 800, 600};
  struct Case {
    const char* What;
    TRect Cell;
    TPoint At;
  };
  const Case cases[] = {
      {"room below", {100, 100, 200, 120}, {100, 120}},
      {"near the bottom: above the cell", {100, 500, 200, 520}, {100, 350}},
      {"near the right edge: right edges aligned", {700, 100, 780, 120}, {480, 120}},
      {"both", {700, 500, 780, 520}, {480, 350}},
  };
  for (const Case& c : cases) {
    // For a 300 by 150 editor on an 800 by 600 screen, a cell bottom of 520 would need 670, so the
    // top becomes 500 - 150 = 350. A left edge of 700 would need 1000, so the left becomes 780 -
    // 300 = 480.
    const TPoint p = TMemoEdit::Place(c.Cell, 300, 150, screen);
    EXPECT_EQ(p.X, c.At.X) << c.What;
    EXPECT_EQ(p.Y, c.At.Y) << c.What;
  }
}

TEST_F(ColumnMenu, MemoEditorNearTheScreenBottomOpensAboveTheCellAndWritesTheField) {
  QScreen* s = QGuiApplication::primaryScreen();
  const QRect g = s->geometry();
  // Puts the form against the bottom of the screen, so a cell has little room below it and the
  // editor has to open upwards.
  form.SetBounds(0, g.bottom() - 120, 640, 110);
  grid->SetBounds(0, 0, 600, 100);
  orv_testing::ProcessEvents();
  view.First();
  grid->SetSelectedField(view.FieldByName("OBS"));
  const TRect cell = grid->CellRect(grid->Col(), grid->Row());
  grid->ShowMemoEditor(cell);
  TMemoEdit* editor = nullptr;
  for (int i = 0; i < grid->ComponentCount() && !editor; ++i) editor = dynamic_cast<TMemoEdit*>(grid->Component(i));
  ASSERT_NE(editor, nullptr);
  const TPoint top = grid->ClientToScreen({cell.Left, cell.Top});
  EXPECT_LT(editor->geometry().top(), top.Y);  // above the cell, not below it
  EXPECT_EQ(editor->Memo()->Text(), "a");
  editor->Memo()->SetText("nova nota");
  // The text reaches the field as soon as it is set, before the editor is closed.
  EXPECT_EQ(view.FieldByName("OBS")->AsString(), "nova nota");
  editor->CloseUp();
}

}  // namespace
