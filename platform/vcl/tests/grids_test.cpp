#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform/rtl/exception.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/grids.h"
#include "testing/qt_app.h"

namespace {

using CellSet = std::set<std::pair<int, int>>;

// A string grid that records the cells each paint asked it to draw.
class ProbeGrid : public TStringGrid {
public:
  using TStringGrid::TStringGrid;
  using TStringGrid::DeleteRow;
  CellSet drawn;
  std::vector<TGridDrawState> states;
  // Paints the grid once and answers the cells drawn.
  CellSet Drawn() {
    drawn.clear();
    grab();
    return drawn;
  }
  TGridDrawState StateOf(int col, int row) {
    Drawn();
    return state_of[{col, row}];
  }

protected:
  void DrawCell(int col, int row, const TRect& rect, TGridDrawState state) override {
    drawn.insert({col, row});
    state_of[{col, row}] = state;
    TStringGrid::DrawCell(col, row, rect, state);
  }

private:
  std::map<std::pair<int, int>, TGridDrawState> state_of;
};

// Four columns of 60 and rows of 20 with one-pixel lines; the grid is five
// data rows high under its title row and the horizontal scroll bar, and
// shows the fixed column, two data columns and part of the last one.
constexpr int kStep = 21, kColStep = 61, kVisibleRows = 5;

struct GridScreen : ::testing::Test {
  GridScreen() {
    form = new TForm(nullptr);
    form->SetBounds(0, 0, 400, 300);
    grid = new ProbeGrid(form);
    grid->SetParent(form);
    grid->SetColCount(4);
    grid->SetRowCount(1000);
    grid->SetDefaultColWidth(60);
    grid->SetDefaultRowHeight(20);
    grid->SetBounds(10, 10, 3 * kColStep + 30 + 16, (1 + kVisibleRows) * kStep + 16);
    next = new TWinControl(form);
    next->SetParent(form);
    next->SetBounds(10, 250, 50, 20);
    form->Show();
    EXPECT_TRUE(orv_testing::ActivateShown(form));
    grid->SetFocus();
    orv_testing::ProcessEvents();
  }
  ~GridScreen() override { delete form; }
  void Key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(QApplication::focusWidget(), k, m); }
  void Type(const char* text) { QTest::keyClicks(QApplication::focusWidget(), text); }
  QPoint Middle(int col, int row) {
    TRect r = grid->CellRect(col, row);
    return {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2};
  }
  void Click(int col, int row, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::mouseClick(grid, Qt::LeftButton, m, Middle(col, row));
  }
  // Press, one move with the button held, release.
  void Drag(QPoint from, QPoint to) {
    auto send = [this](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
      QMouseEvent e(type, at, grid->mapToGlobal(at), button, held, Qt::NoModifier);
      QApplication::sendEvent(grid, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  }
  static CellSet Block(std::vector<int> cols, std::vector<int> rows) {
    CellSet out;
    for (int r : rows)
      for (int c : cols) out.insert({c, r});
    return out;
  }
  TForm* form;
  ProbeGrid* grid;
  TWinControl* next;
};

TEST_F(GridScreen, OnlyTheShownCellsAreDrawnAndFixedOnesNeverScroll) {
  EXPECT_EQ(grid->VisibleRowCount(), kVisibleRows);
  EXPECT_EQ(grid->VisibleColCount(), 2);
  EXPECT_EQ(grid->Drawn(), Block({0, 1, 2, 3}, {0, 1, 2, 3, 4, 5}));
  const TRect title = grid->CellRect(2, 0), side = grid->CellRect(0, 3);
  EXPECT_EQ(title, (TRect{2 * kColStep, 0, 2 * kColStep + 60, 20}));

  grid->SetTopRow(500);
  EXPECT_EQ(grid->TopRow(), 500);
  EXPECT_EQ(grid->Drawn(), Block({0, 1, 2, 3}, {0, 500, 501, 502, 503, 504}));
  // The title row and the fixed column stay where they were; scrolled-out
  // cells have no rectangle.
  EXPECT_EQ(grid->CellRect(2, 0), title);
  EXPECT_EQ(grid->CellRect(1, 1), TRect{});
  EXPECT_EQ(grid->CellRect(0, 502), side);
  EXPECT_EQ(grid->MouseCoord(5, 5), (TGridCoord{0, 0}));
  EXPECT_EQ(grid->MouseCoord(side.Left + 1, side.Top + 1), (TGridCoord{0, 502}));

  // The view stops where the last rows fill the client area.
  grid->SetTopRow(5000);
  EXPECT_EQ(grid->TopRow(), 1000 - kVisibleRows);
  grid->SetLeftCol(2);
  EXPECT_EQ(grid->LeftCol(), 2);
  EXPECT_EQ(grid->Drawn(), Block({0, 2, 3}, {0, 995, 996, 997, 998, 999}));
  EXPECT_EQ(grid->CellRect(0, 0), (TRect{0, 0, 60, 20}));
}

// Colours found inside a cell of a rendering of the grid.
std::set<TColor> ColoursIn(const QImage& image, const TRect& r) {
  std::set<TColor> out;
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x) out.insert(FromQColor(image.pixelColor(x, y)));
  return out;
}

TEST_F(GridScreen, CellsArePaintedWithTheirTextAndState) {
  grid->SetCells(2, 2, "WWW");
  grid->SetCells(1, 0, "WWW");
  grid->SetSelection({1, 1, 2, 1});
  const QImage image = grid->grab().toImage();
  const TColor window = ColorToRGB(clWindow), face = ColorToRGB(clBtnFace), high = ColorToRGB(clHighlight);
  EXPECT_EQ(ColoursIn(image, grid->CellRect(1, 3)), std::set<TColor>{window});
  EXPECT_EQ(ColoursIn(image, grid->CellRect(0, 3)), std::set<TColor>{face});
  EXPECT_EQ(ColoursIn(image, grid->CellRect(1, 1)), std::set<TColor>{high});
  EXPECT_GT(ColoursIn(image, grid->CellRect(2, 2)).size(), 1u);
  EXPECT_GT(ColoursIn(image, grid->CellRect(1, 0)).size(), 1u);
  // The lines between cells: dark in the fixed band, light between data cells.
  const TRect cell = grid->CellRect(2, 3);
  EXPECT_EQ(FromQColor(image.pixelColor(cell.Right, cell.Top + 5)), ColorToRGB(clSilver));
  EXPECT_EQ(FromQColor(image.pixelColor(cell.Left + 5, 20)), ColorToRGB(clBlack));
}

// The corner left between the two scroll bars is the bars' face, not
// whatever the window held before.
TEST_F(GridScreen, TheCornerBetweenTheScrollBarsIsPainted) {
  for (QScrollBar* bar : grid->findChildren<QScrollBar*>()) ASSERT_TRUE(bar->isVisible());
  const QImage image = grid->grab().toImage();
  const int w = grid->Width(), h = grid->Height();
  EXPECT_EQ(ColoursIn(image, {w - 16, h - 16, w, h}), std::set<TColor>{ColorToRGB(clBtnFace)});
}

TEST_F(GridScreen, AMillionRowsInAVirtualViewDrawOnePage) {
  grid->SetVirtualView(true);
  grid->SetRowCount(1000000);
  grid->SetRowHeights(7, 90);  // no per-row sizes in a virtual view
  EXPECT_EQ(grid->RowHeights(7), 20);
  grid->SetRow(999999);
  EXPECT_EQ(grid->TopRow(), 1000000 - kVisibleRows);
  EXPECT_EQ(grid->Drawn().size(), 4u * (1 + kVisibleRows));
}

TEST_F(GridScreen, KeysMoveTheCurrentCellAndScrollItIntoView) {
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int col, row, top;
  };
  const Case cases[] = {
      {Qt::Key_Down, Qt::NoModifier, 1, 2, 1},      {Qt::Key_Down, Qt::NoModifier, 1, 3, 1},
      {Qt::Key_Down, Qt::NoModifier, 1, 4, 1},      {Qt::Key_Down, Qt::NoModifier, 1, 5, 1},
      {Qt::Key_Down, Qt::NoModifier, 1, 6, 2},      {Qt::Key_Right, Qt::NoModifier, 2, 6, 2},
      {Qt::Key_PageDown, Qt::NoModifier, 2, 11, 7}, {Qt::Key_PageUp, Qt::NoModifier, 2, 6, 2},
      {Qt::Key_Up, Qt::NoModifier, 2, 5, 2},        {Qt::Key_End, Qt::ControlModifier, 3, 999, 995},
      {Qt::Key_Right, Qt::NoModifier, 3, 999, 995}, {Qt::Key_Down, Qt::NoModifier, 3, 999, 995},
      {Qt::Key_Home, Qt::NoModifier, 1, 999, 995},  {Qt::Key_Left, Qt::NoModifier, 1, 999, 995},
      {Qt::Key_Home, Qt::ControlModifier, 1, 1, 1}, {Qt::Key_Up, Qt::NoModifier, 1, 1, 1},
  };
  for (const Case& c : cases) {
    Key(c.key, c.mods);
    EXPECT_EQ(grid->Col(), c.col) << c.key;
    EXPECT_EQ(grid->Row(), c.row) << c.key;
    EXPECT_EQ(grid->TopRow(), c.top) << c.key;
  }
  // The rightmost column scrolls the view sideways; the fixed column stays.
  Key(Qt::Key_End);
  EXPECT_EQ(grid->LeftCol(), 2);
  EXPECT_EQ(grid->CellRect(0, 1).Left, 0);
  EXPECT_EQ(grid->CellRect(3, 1).Left, kColStep * 2);
  EXPECT_EQ(grid->StateOf(3, 1), gdFocused);
}

TEST_F(GridScreen, TabWalksTheRowOnlyWithTheTabsOption) {
  Key(Qt::Key_Tab);
  EXPECT_EQ(form->ActiveControl(), next);
  grid->SetFocus();
  grid->SetOptions(grid->Options() | goTabs);
  grid->SetCol(3);
  Key(Qt::Key_Tab);
  EXPECT_EQ(form->ActiveControl(), grid);
  EXPECT_EQ(std::make_pair(grid->Col(), grid->Row()), std::make_pair(1, 2));
  Key(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(std::make_pair(grid->Col(), grid->Row()), std::make_pair(3, 1));
}

TEST_F(GridScreen, WheelAndScrollBarsMoveTheViewNotTheCell) {
  QScrollBar* bar = grid->findChildren<QScrollBar*>().at(1);
  ASSERT_EQ(bar->orientation(), Qt::Vertical);
  EXPECT_TRUE(bar->isVisible());
  QWheelEvent wheel({50, 50}, grid->mapToGlobal(QPointF(50, 50)), {}, {0, -3 * 120}, Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(grid, &wheel);
  EXPECT_EQ(grid->TopRow(), 4);
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(grid->TopRow(), 4 + kVisibleRows);
  EXPECT_EQ(bar->value(), grid->TopRow());
  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(grid->TopRow(), 995);
  EXPECT_EQ(bar->value(), 995);
  bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(grid->TopRow(), 994);
  EXPECT_EQ(std::make_pair(grid->Col(), grid->Row()), std::make_pair(1, 1));
  // The horizontal bar runs over the columns that can come first.
  QScrollBar* hbar = grid->findChildren<QScrollBar*>().at(0);
  EXPECT_TRUE(hbar->isVisible());
  EXPECT_EQ(std::make_pair(hbar->minimum(), hbar->maximum()), std::make_pair(1, 2));
  hbar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(grid->LeftCol(), 2);
}

TEST_F(GridScreen, ARefusedMoveKeepsTheCell) {
  std::vector<std::pair<int, int>> asked;
  grid->OnSelectCell = [&](TCustomDrawGrid*, int col, int row, bool& can) {
    asked.push_back({col, row});
    can = row != 3;
  };
  Key(Qt::Key_Down);
  Key(Qt::Key_Down);
  EXPECT_EQ(grid->Row(), 2);
  Click(2, 3);
  EXPECT_EQ(std::make_pair(grid->Col(), grid->Row()), std::make_pair(1, 2));
  grid->SetRow(3);
  EXPECT_EQ(grid->Row(), 2);
  Click(2, 4);
  EXPECT_EQ(std::make_pair(grid->Col(), grid->Row()), std::make_pair(2, 4));
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{1, 2}, {1, 3}, {2, 3}, {1, 3}, {2, 4}}));
}

TEST_F(GridScreen, SelectionFollowsShiftAndTheMouseWithRangeSelect) {
  Key(Qt::Key_Down, Qt::ShiftModifier);
  Key(Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(grid->Selection(), (TGridRect{1, 1, 2, 2}));
  grid->Drawn();
  EXPECT_EQ(grid->StateOf(1, 1), gdSelected);
  EXPECT_EQ(grid->StateOf(2, 2), gdFocused);
  EXPECT_EQ(grid->StateOf(3, 3), 0);
  EXPECT_EQ(grid->StateOf(0, 1), gdFixed);
  Key(Qt::Key_Down);
  EXPECT_EQ(grid->Selection(), (TGridRect{2, 3, 2, 3}));
  Drag(Middle(1, 1), Middle(2, 4));
  EXPECT_EQ(grid->Selection(), (TGridRect{1, 1, 2, 4}));
  // Without range selection a shifted move only moves.
  grid->SetOptions(grid->Options() & ~goRangeSelect);
  Key(Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(grid->Selection(), (TGridRect{2, 5, 2, 5}));
  // A row-select grid selects the whole row.
  grid->SetOptions(grid->Options() | goRowSelect);
  EXPECT_EQ(grid->Selection(), (TGridRect{1, 5, 3, 5}));
  EXPECT_EQ(grid->StateOf(1, 5), gdSelected);
}

TEST_F(GridScreen, TheEditorOpensOverTheCellAndWritesBackOnEnter) {
  grid->SetOptions(grid->Options() | goEditing);
  grid->SetCells(1, 2, "Caixa");
  grid->SetCells(1, 3, "Rolo");
  Key(Qt::Key_Down);
  Key(Qt::Key_F2);
  TInplaceEdit* editor = grid->InplaceEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(grid->EditorMode());
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->BoundsRect(), grid->CellRect(1, 2));
  EXPECT_EQ(editor->Text(), "Caixa");
  EXPECT_EQ(QApplication::focusWidget(), editor);
  Type("Envelope");
  EXPECT_EQ(grid->Cells(1, 2), "Caixa");  // not before Enter
  Key(Qt::Key_Return);
  EXPECT_EQ(grid->Cells(1, 2), "Envelope");
  EXPECT_FALSE(grid->EditorMode());
  EXPECT_FALSE(editor->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), grid);

  // Esc leaves the cell as it was.
  Key(Qt::Key_Return);
  EXPECT_TRUE(grid->EditorMode());
  Type("x");
  Key(Qt::Key_Escape);
  EXPECT_EQ(grid->Cells(1, 2), "Envelope");
  EXPECT_FALSE(grid->EditorMode());

  // A typed character opens the editor with that character; moving away
  // writes it back and the editor opens again on the next cell only when asked.
  Type("P");
  EXPECT_TRUE(grid->EditorMode());
  EXPECT_EQ(editor->Text(), "P");
  Key(Qt::Key_Down);
  EXPECT_EQ(grid->Cells(1, 2), "P");
  EXPECT_EQ(grid->Row(), 3);
  EXPECT_FALSE(grid->EditorMode());

  // A click on the current cell opens it; the editor follows a scroll and is
  // hidden while its cell is out of view.
  Click(1, 3);
  EXPECT_TRUE(grid->EditorMode());
  EXPECT_EQ(editor->Text(), "Rolo");
  grid->SetTopRow(10);
  EXPECT_FALSE(editor->isVisible());
  grid->SetTopRow(2);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->BoundsRect(), grid->CellRect(1, 3));
  EXPECT_EQ(QApplication::focusWidget(), editor);
  Type("Caixa");
  Key(Qt::Key_Return);
  EXPECT_EQ(grid->Cells(1, 3), "Caixa");
}

TEST_F(GridScreen, LeavingTheGridWritesTheEditorBack) {
  grid->SetOptions(grid->Options() | goEditing);
  Key(Qt::Key_F2);
  Type("Caixa");
  Key(Qt::Key_Tab);
  EXPECT_EQ(form->ActiveControl(), next);
  EXPECT_EQ(grid->Cells(1, 1), "Caixa");
  EXPECT_FALSE(grid->EditorMode());
}

TEST_F(GridScreen, TheFirstChangeOfACellAsksWhetherItMayChange) {
  // A grid whose cells of column 2 are read-only.
  struct ReadOnlyColumn : ProbeGrid {
    using ProbeGrid::ProbeGrid;
    int asked = 0;
    bool CanEditModify() override {
      ++asked;
      return Col() != 2;
    }
  };
  delete grid;
  auto* g = new ReadOnlyColumn(form);
  grid = g;
  g->SetParent(form);
  g->SetBounds(10, 10, 300, 200);
  g->SetOptions(g->Options() | goEditing);
  g->SetCells(2, 1, "Rolo");
  g->SetFocus();
  Key(Qt::Key_Right);
  Type("x");
  EXPECT_EQ(g->Cells(2, 1), "Rolo");
  Key(Qt::Key_F2);
  ASSERT_TRUE(g->EditorMode());
  Type("xy");
  Key(Qt::Key_Backspace);
  Key(Qt::Key_Return);
  EXPECT_EQ(g->Cells(2, 1), "Rolo");
  Key(Qt::Key_Left);
  const int before = g->asked;
  Type("C");
  EXPECT_EQ(QApplication::focusWidget(), g->InplaceEditor());
  Type("aixa");
  Key(Qt::Key_Return);
  EXPECT_EQ(g->Cells(1, 1), "Caixa");
  EXPECT_EQ(g->asked, before + 1);  // once, not for every character
}

TEST_F(GridScreen, WithoutEditingNoEditorOpens) {
  grid->SetCells(1, 1, "Caixa");
  Key(Qt::Key_F2);
  Type("x");
  Key(Qt::Key_Return);
  Click(1, 1);
  EXPECT_FALSE(grid->EditorMode());
  EXPECT_EQ(grid->Cells(1, 1), "Caixa");
}

TEST_F(GridScreen, AlwaysShowEditorKeepsItOpenFromCellToCell) {
  grid->SetCells(1, 2, "Rolo");
  grid->SetOptions(grid->Options() | goEditing | goAlwaysShowEditor);
  EXPECT_TRUE(grid->EditorMode());
  Key(Qt::Key_Down);
  EXPECT_TRUE(grid->EditorMode());
  EXPECT_EQ(grid->InplaceEditor()->Text(), "Rolo");
  Type("Caixa");
  Key(Qt::Key_Return);
  EXPECT_TRUE(grid->EditorMode());
  EXPECT_EQ(grid->Cells(1, 2), "Caixa");
}

TEST_F(GridScreen, BordersSizeAndFixedCellsMoveOnlyWithTheirOptions) {
  grid->SetRowCount(6);
  for (int c = 1; c < 4; ++c) grid->SetCells(c, 1, std::string(1, static_cast<char>('A' + c - 1)));
  const QPoint border(kColStep + 60, 10), row_border(10, kStep + 20);
  Drag(border, border + QPoint(20, 0));
  EXPECT_EQ(grid->ColWidths(1), 60);
  Drag(row_border, row_border + QPoint(0, 10));
  EXPECT_EQ(grid->RowHeights(1), 20);

  grid->SetOptions(grid->Options() | goColSizing | goRowSizing);
  Drag(border, border + QPoint(20, 0));
  EXPECT_EQ(grid->ColWidths(1), 80);
  EXPECT_EQ(grid->ColWidths(2), 60);
  EXPECT_EQ(grid->CellRect(2, 1).Left, kColStep + 81);
  Drag(row_border, row_border + QPoint(0, 10));
  EXPECT_EQ(grid->RowHeights(1), 30);
  EXPECT_EQ(grid->CellRect(1, 2).Top, kStep + 31);
  // A data cell's border is no handle.
  Drag({kColStep + 80, kStep + 40}, {kColStep + 120, kStep + 40});
  EXPECT_EQ(grid->ColWidths(1), 80);

  // Moving a column by its title carries its cells and its width.
  std::vector<std::pair<int, int>> moved;
  grid->OnColumnMoved = [&](TCustomDrawGrid*, int from, int to) { moved.push_back({from, to}); };
  Drag(Middle(1, 0), Middle(2, 0));
  EXPECT_TRUE(moved.empty());
  grid->SetOptions(grid->Options() | goColMoving);
  Drag(Middle(1, 0), Middle(2, 0));
  EXPECT_EQ(moved, (std::vector<std::pair<int, int>>{{1, 2}}));
  EXPECT_EQ(grid->Cells(1, 1), "B");
  EXPECT_EQ(grid->Cells(2, 1), "A");
  EXPECT_EQ(grid->Cells(3, 1), "C");
  EXPECT_EQ(grid->ColWidths(2), 80);
  EXPECT_EQ(grid->ColWidths(1), 60);

  // Rows move by their fixed cell, with their height.
  grid->OnRowMoved = [&](TCustomDrawGrid*, int from, int to) { moved.push_back({-from, -to}); };
  grid->SetOptions(grid->Options() | goRowMoving);
  Drag(Middle(0, 1), Middle(0, 3));
  EXPECT_EQ(moved.back(), std::make_pair(-1, -3));
  EXPECT_EQ(grid->Cells(1, 3), "B");
  EXPECT_EQ(grid->Cells(1, 1), "");
  EXPECT_EQ(grid->RowHeights(3), 30);
  EXPECT_EQ(grid->RowHeights(1), 20);
}

TEST_F(GridScreen, RowsAndColsAreStringListsOfTheCells) {
  int box = 7;
  TStringList row;
  row.Add("", nullptr);
  row.Add("Caixa", &box);
  row.Add("Rolo");
  grid->SetRows(2, row);
  EXPECT_EQ(grid->Cells(1, 2), "Caixa");
  EXPECT_EQ(grid->Objects(1, 2), &box);
  TStringList col = grid->Cols(1);
  EXPECT_EQ(col.Count(), 1000);
  EXPECT_EQ(col[2], "Caixa");
  EXPECT_EQ(col.Objects(2), &box);
  EXPECT_EQ(grid->Rows(2).CommaText(), ",Caixa,Rolo,");
  // Cells outside the grid are neither kept nor read.
  grid->SetCells(9, 2, "x");
  EXPECT_EQ(grid->Cells(9, 2), "");
  grid->DeleteRow(1);
  EXPECT_EQ(grid->Cells(2, 1), "Rolo");
  EXPECT_EQ(grid->RowCount(), 999);
}

}  // namespace

namespace {
// A grid that records what reached its mouse virtuals.
class MouseGrid : public ProbeGrid {
public:
  using ProbeGrid::ProbeGrid;
  std::vector<std::string> seen;

protected:
  void MouseDown(TMouseButton b, TShiftState s, int x, int y) override {
    seen.push_back("down " + std::to_string(b) + " " + std::to_string(s) + " " + std::to_string(x) + "," +
                   std::to_string(y));
    ProbeGrid::MouseDown(b, s, x, y);
  }
  void MouseUp(TMouseButton b, TShiftState s, int x, int y) override {
    seen.push_back("up " + std::to_string(b));
    ProbeGrid::MouseUp(b, s, x, y);
  }
  void DblClick() override {
    seen.push_back("dbl");
    ProbeGrid::DblClick();
  }
};
// What the user's handler raises when a click on the scroll bar moves the
// grid is shown, and the bar goes on moving it.
TEST_F(GridScreen, AScrollHandlerThatRaisesIsShownAndTheGridGoesOn) {
  orv_testing::TShownMessages shown;
  int calls = 0;
  grid->OnTopLeftChanged = [&](TCustomGrid*) {
    if (calls++ == 0) throw Exception("rolagem");
  };
  QScrollBar* bar = grid->findChildren<QScrollBar*>().at(1);
  ASSERT_EQ(bar->orientation(), Qt::Vertical);
  const QPoint groove(bar->width() / 2, bar->height() - bar->width() - 4);  // above the lower arrow
  QTest::mouseClick(bar, Qt::LeftButton, {}, groove);
  EXPECT_EQ(shown.Texts(), std::vector<std::string>{"rolagem"});
  const int top = grid->TopRow();
  EXPECT_GT(top, 1);
  QTest::mouseClick(bar, Qt::LeftButton, {}, groove);
  EXPECT_GT(grid->TopRow(), top);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(shown.Texts().size(), 1u);
}

}  // namespace

TEST_F(GridScreen, MouseReachesTheVirtualsAndADoubleClickOpensTheEditor) {
  auto* g = new MouseGrid(form);
  g->SetParent(form);
  g->SetColCount(4);
  g->SetRowCount(10);
  g->SetBounds(10, 10, 300, 200);
  g->SetDefaultColWidth(60);
  g->SetDefaultRowHeight(20);
  g->SetOptions(g->Options() | goEditing);
  g->SetCells(2, 2, "abc");
  const TRect r = g->CellRect(2, 2);
  const QPoint at{r.Left + 5, r.Top + 5};
  QTest::mouseClick(g, Qt::RightButton, Qt::ShiftModifier, at);
  // A right press neither moves the cell nor opens the editor.
  EXPECT_EQ(g->Col(), 1);
  EXPECT_EQ(g->seen.front(), "down 1 " + std::to_string(ssShift | ssRight) + " " + std::to_string(at.x()) + "," +
                                 std::to_string(at.y()));
  g->seen.clear();
  QTest::mouseDClick(g, Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_NE(std::find(g->seen.begin(), g->seen.end(), "dbl"), g->seen.end());
  EXPECT_EQ(g->Col(), 2);
  EXPECT_EQ(g->Row(), 2);
  EXPECT_TRUE(g->EditorMode());
  EXPECT_EQ(g->InplaceEditor()->Text(), "abc");
}

TEST_F(GridScreen, RightToLeftMirrorsCellsHitsAndSizing) {
  grid->SetRowCount(6);
  const int right = grid->ClientRect().Right;
  const TRect ltr = grid->CellRect(1, 1);
  grid->SetRightToLeft(true);
  // The fixed column sits at the right edge; column 1 is left of it.
  EXPECT_EQ(grid->CellRect(0, 1), (TRect{right - 60, kStep, right, kStep + 20}));
  EXPECT_EQ(grid->CellRect(1, 1), (TRect{right - ltr.Right, ltr.Top, right - ltr.Left, ltr.Bottom}));
  EXPECT_EQ(grid->MouseCoord(right - 5, kStep + 5), (TGridCoord{0, 1}));
  EXPECT_EQ(grid->MouseCoord(right - kColStep - 5, kStep + 5), (TGridCoord{1, 1}));
  Click(2, 3);
  EXPECT_EQ(grid->Col(), 2);
  EXPECT_EQ(grid->Row(), 3);
  // Left is where the later columns are: dragging the left border of column 1
  // leftwards widens it.
  grid->SetOptions(grid->Options() | goColSizing);
  const QPoint border(right - kColStep - 60, 10);
  Drag(border, border - QPoint(20, 0));
  EXPECT_EQ(grid->ColWidths(1), 80);
  // The current cell's text is painted inside its mirrored rectangle.
  grid->SetCells(1, 1, "X");
  grid->Drawn();
  EXPECT_TRUE(grid->drawn.count({1, 1}));
}
