// The grouping and selection panels beside a grid, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "client/common/controls/DragManager.h"
#include "client/common/gridex/GridPanels.h"
#include "client/common/gridex/PalDBGridGroups.h"
#include "client/common/gridex/tests/cfg_test_support.h"

namespace {

using cfg_testing::Rows;

// Builds a form holding a three-row grid and lets each test put grouping or selection panels above
// it, driven by real mouse events and read back through item rectangles, captions and counts. Grid
// and panels share their state, so the tests change one side and check the other. Ana and Caio
// share city and state and Bia differs, which gives groups of unequal size and captions that can
// coincide. The view must hold its rows and be open before the grid is bound, and the form shown
// before cell rectangles are read.
class GridPanels : public ::testing::Test {
protected:
  GridPanels() {
    form.SetBounds(0, 0, 640, 480);
    view.AssignRecordset(Rows("", {{"NOME", 'A', 20}, {"CIDADE", 'A', 20}, {"UF", 'A', 2}},
                              {{"Ana", "Natal", "RN"}, {"Bia", "Recife", "PE"}, {"Caio", "Natal", "RN"}}));
    view.Open();
    grid = new TDBGridEx(&form);
    grid->SetParent(&form);
    // The grid starts 100 pixels down, so panels placed at the top with heights up to 60 do not
    // cover it.
    grid->SetBounds(0, 100, 600, 300);
    grid->SetOptions(grid->Options() | TDBGridEx::dgeMultiSelect);
    grid->SetDataSource(&source);
    form.Show();
    orv_testing::ProcessEvents();
  }
  // The cursor override belongs to the whole application, so one left behind by a drag would last
  // into later tests. With none set, the call does nothing.
  ~GridPanels() override { QApplication::restoreOverrideCursor(); }
  template <class T>
  T* Panel(int width, int height = 60) {
    auto* p = new T(&form);
    p->SetParent(&form);
    p->SetBounds(0, 0, width, height);
    return p;
  }
  static QPoint Middle(const TRect& r) { return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2); }
  // Moves the data set to the row with that name and ticks it in the grid.
  void Tick(const char* name) {
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_TRUE(view.Locate("NOME", name, {}));
    grid->SelectedRows().SetCurrentRowSelected(true);
  }
  // Asking moves the data set to the named row, so a check on the current row has to come before
  // this call.
  bool Ticked(const char* name) {
    EXPECT_TRUE(view.Locate("NOME", name, {}));
    return grid->SelectedRows().CurrentRowSelected();
  }

  TForm form{nullptr};
  // The data source takes the address of the view, so the view has to be declared before it.
  TorvMethodView view;
  TDataSource source{&view};
  TDBGridEx* grid = nullptr;
};

TEST_F(GridPanels, ItemsWrapIntoLinesWithinTheWidthAndAutoSizeTakesTheirHeight) {
  const std::vector<std::string> captions = {"Cidade", "Unidade federativa", "Nome", "Data de entrega", "UF"};
  struct Case {
    int Width;
    bool OneLine;
  };
  for (Case c : {Case{1000, true}, Case{160, false}, Case{90, false}}) {
    SCOPED_TRACE(c.Width);
    auto* panel = Panel<TDBGridGrouppingPanel>(c.Width, 10);
    panel->SetAutoSize(true);
    for (const std::string& caption : captions) panel->AddItem(caption, caption);
    ASSERT_EQ(panel->Count(), 5);
    // The height of the first item stands for the height of each line when the tops are compared
    // below.
    const int line = panel->Item(0).ItemRect.Height();
    int lines = 1;
    for (int i = 0; i < panel->Count(); ++i) {
      const TRect& r = panel->Item(i).ItemRect;
      EXPECT_GE(r.Left, panel->ItemSpacing());
      EXPECT_LE(r.Right, c.Width);
      EXPECT_EQ(panel->Item(i).TextRect.Left, r.Left + panel->ItemIndent());
      if (i == 0) continue;
      const TRect& prev = panel->Item(i - 1).ItemRect;
      // An equal top means the same line: the item begins one spacing after its neighbour.
      // Otherwise it opens a new line at the left margin, one item height plus the line spacing
      // further down.
      if (r.Top == prev.Top) {
        EXPECT_EQ(r.Left, prev.Right + panel->ItemSpacing());
      } else {
        ++lines;
        EXPECT_EQ(r.Top, prev.Top + line + panel->LineSpacing());
        EXPECT_EQ(r.Left, panel->ItemSpacing());
      }
    }
    EXPECT_EQ(lines == 1, c.OneLine);
    // Below the last item comes an item spacing, not a line spacing. The panel was made 10 pixels
    // high, so its height matches only if auto size has resized it.
    const int needed = panel->Item(panel->Count() - 1).ItemRect.Bottom + panel->ItemSpacing();
    EXPECT_EQ(panel->NeededHeight(), needed);
    EXPECT_EQ(panel->Height(), needed);
    // An item wider than the panel is cut to its width.
    if (c.Width == 90) {
      // Item 1 is "Unidade federativa", the longest caption; its right edge stops exactly at the
      // panel's.
      EXPECT_EQ(panel->Item(1).ItemRect.Right, 90);
    }
    delete panel;
  }
  // Empty, the panel takes its minimum height; the selection panel's items are 10 pixels wider.
  auto* empty = Panel<TDBGridGrouppingPanel>(200, 50);
  empty->SetMinHeight(30);
  empty->SetAutoSize(true);
  EXPECT_EQ(empty->Height(), 30);
  auto* selection = Panel<TDBGridSelectionPanel>(400);
  empty->AddItem("Nome", "a");
  selection->AddItem("Nome", "a");
  // Both items carry the same caption, so the text width cancels out and only the extra room of
  // the selection item remains.
  EXPECT_EQ(selection->Item(0).ItemRect.Width(), empty->Item(0).ItemRect.Width() + 10);
}

TEST_F(GridPanels, LinksAreTwoSidedAndDroppedWhenEitherSideGoes) {
  auto* grouping = Panel<TDBGridGrouppingPanel>(300);
  auto* selection = Panel<TDBGridSelectionPanel>(300);
  grouping->SetGrid(grid);
  grid->SetSelectionPanel(selection);
  EXPECT_EQ(grid->GrouppingPanel(), grouping);
  EXPECT_EQ(selection->Grid(), grid);
  // The link is cut from the panel's side and made again from the grid's, so both setters have to
  // update the other end.
  grouping->SetGrid(nullptr);
  EXPECT_EQ(grid->GrouppingPanel(), nullptr);
  grid->SetGrouppingPanel(grouping);
  EXPECT_EQ(grouping->Grid(), grid);
  delete selection;
  EXPECT_EQ(grid->SelectionPanel(), nullptr);
  delete grid;
  // The fixture's pointer is cleared because the grid it named is gone.
  grid = nullptr;
  EXPECT_EQ(grouping->Grid(), nullptr);
}

TEST_F(GridPanels, ATitleDroppedOnTheEmptyGroupingPanelGroupsByItsColumn) {
  auto* panel = Panel<TDBGridGrouppingPanel>(600, 60);
  panel->SetGrid(grid);
  ASSERT_EQ(panel->Count(), 0);
  // Press on the title of CIDADE (left of its drop button), drag it over the panel, release.
  const int col = grid->Columns().IndexOfFieldName("CIDADE") + grid->IndicatorOffset();
  const TRect title = grid->CellRect(col, 0);
  const QPoint press(title.Left + 5, title.Top + 5);
  QTest::mousePress(grid, Qt::LeftButton, {}, press);
  // The grid took the press and receives the whole drag, so the target is given in its
  // coordinates. With the panel's top at 0 and the grid's at 100, (300, 30) on the panel becomes
  // (300, -70).
  const QPoint over = grid->mapFromGlobal(panel->mapToGlobal(QPoint(300, 30)));
  QTest::mouseMove(grid, press + QPoint(10, 0));
  QTest::mouseMove(grid, over);
  QTest::mouseRelease(grid, Qt::LeftButton, {}, over);
  EXPECT_EQ(grid->Grouping().GroupFields(), std::vector<std::string>{"CIDADE"});
  ASSERT_EQ(panel->Count(), 1);
  EXPECT_EQ(panel->Item(0).Caption, view.FieldByName("CIDADE")->DisplayName());
  EXPECT_EQ(panel->Item(0).Key, "CIDADE");
  // -1 means that no item is marked as the drop target; the release has to clear the mark.
  EXPECT_EQ(panel->DropItem(), -1);
}

TEST_F(GridPanels, DraggingOneOfTwoItemsOverTheOtherSwapsTheGroupingLevels) {
  grid->ApplyGrouping({"UF", "CIDADE"});
  auto* panel = Panel<TDBGridGrouppingPanel>(600, 60);
  // The grouping was applied before the link, so linking has to fill the panel from the grid's
  // existing levels, in their order.
  panel->SetGrid(grid);
  ASSERT_EQ(panel->Count(), 2);
  EXPECT_EQ(panel->Item(0).Key, "UF");
  // The rectangles are copied, so the points of the drag stay fixed even when the items are laid
  // out again.
  const TRect first = panel->Item(0).ItemRect, second = panel->Item(1).ItemRect;
  QTest::mousePress(panel, Qt::LeftButton, {}, Middle(first));
  EXPECT_EQ(panel->PressedItem(), 0);
  QTest::mouseMove(panel, Middle(first) + QPoint(8, 0));
  QTest::mouseMove(panel, QPoint(second.Right - 2, Middle(second).y()));  // right half: after it
  EXPECT_EQ(panel->DropItem(), 1);
  EXPECT_TRUE(panel->DropAfter());
  QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(second.Right - 2, Middle(second).y()));
  // Item 0 dropped after item 1 turns UF, CIDADE into CIDADE, UF: the order of the items is the
  // order of the levels.
  EXPECT_EQ(grid->Grouping().GroupFields(), (std::vector<std::string>{"CIDADE", "UF"}));
  EXPECT_EQ(panel->Item(0).Key, "CIDADE");
  EXPECT_EQ(panel->DropItem(), -1);
}

TEST_F(GridPanels, SelectionPanelListsTheTickedRowsAndItsXUnticksOne) {
  auto* panel = Panel<TDBGridSelectionPanel>(600, 40);
  int changes = 0;
  panel->OnChange = [&](TDBGridSelectionPanel*) { ++changes; };
  Tick("Ana");
  Tick("Caio");
  panel->SetDisplayFieldName("NOME");
  // The rows were ticked before the panel knew the grid, so linking has to pick up ticks that
  // already exist.
  panel->SetGrid(grid);
  ASSERT_EQ(panel->Count(), 2);
  std::vector<std::string> captions = {panel->Item(0).Caption, panel->Item(1).Caption};
  // Sorted because the test does not rely on the order in which the panel lists the ticked rows.
  std::sort(captions.begin(), captions.end());
  EXPECT_EQ(captions, (std::vector<std::string>{"Ana", "Caio"}));
  // Another caption field rebuilds the captions.
  panel->SetDisplayFieldName("CIDADE");
  // Both ticked rows have Natal as their city, so item 0 shows it whichever row comes first.
  EXPECT_EQ(panel->Item(0).Caption, "Natal");
  panel->SetDisplayFieldName("NOME");

  // A click on the caption goes to the row; a click on the "x" unticks it.
  const int caio = panel->Item(0).Caption == "Caio" ? 0 : 1;
  // Bia is made current first, so that finding Caio afterwards proves the click moved the data
  // set.
  ASSERT_TRUE(view.Locate("NOME", "Bia", {}));
  const TRect r = panel->Item(caio).ItemRect;
  QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(r.Left + 4, Middle(r).y()));
  EXPECT_EQ(view.FieldByName("NOME")->AsString(), "Caio");
  EXPECT_TRUE(Ticked("Caio"));
  // Changes counted while filling the panel and switching captions are dropped, so the check at
  // the end covers only the untick.
  changes = 0;
  QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(r.Right - 6, Middle(r).y()));
  EXPECT_FALSE(Ticked("Caio"));
  EXPECT_TRUE(Ticked("Ana"));
  ASSERT_EQ(panel->Count(), 1);
  EXPECT_EQ(panel->Item(0).Caption, "Ana");
  // At least one notice is required; the exact number is left open.
  EXPECT_GE(changes, 1);
}

// Ticking every row through the indicator's title (and unticking them all)
// reaches the linked selection panel at once, as ticking one row does.
TEST_F(GridPanels, SelectingAllThroughTheIndicatorTitleFillsTheSelectionPanel) {
  auto* panel = Panel<TDBGridSelectionPanel>(600, 40);
  panel->SetDisplayFieldName("NOME");
  grid->SetSelectionPanel(panel);
  ASSERT_EQ(panel->Count(), 0);
  // Cell (0, 0) is where the indicator column meets the title row.
  const TRect title = grid->CellRect(0, 0);
  QTest::mouseClick(grid, Qt::LeftButton, {}, Middle(title));
  EXPECT_EQ(grid->SelectedRows().Count(), 3);
  std::vector<std::string> captions;
  for (int i = 0; i < panel->Count(); ++i) captions.push_back(panel->Item(i).Caption);
  std::sort(captions.begin(), captions.end());
  EXPECT_EQ(captions, (std::vector<std::string>{"Ana", "Bia", "Caio"}));
  // With all three rows ticked, the same click takes the other direction and empties both the
  // selection and the panel.
  QTest::mouseClick(grid, Qt::LeftButton, {}, Middle(title));
  EXPECT_EQ(grid->SelectedRows().Count(), 0);
  EXPECT_EQ(panel->Count(), 0);
}

}  // namespace
