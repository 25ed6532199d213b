// The extended data grid over a method view of rows in memory, shown
// offscreen: its options, clicks, column moving, keys, title menu and what it
// tells the style's painter about every cell it paints.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QImage>
#include <QTest>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "client/common/gridex/GridPanels.h"
#include "client/common/calls/orvexecute.h"
#include "client/common/grids/orvAsyncLookupResolver.h"
#include "client/common/gridex/PalDBGrid.h"
#include "client/common/gridex/tests/cfg_test_support.h"
#include "client/common/paint/default_style.h"
#include "client/common/paint/tests/test_style.h"
#include "client/common/views/orvMethodView.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/menus.h"
#include "platform/vcl/timers.h"
#include "testing/host_folder.h"
#include "testing/qt_app.h"
#include "testing/recordset_builder.h"

namespace {

using G = TDBGridEx;

// One painter call: the part and what the grid answered about it.
struct PaintCall {
  std::string Part;
  // Recorded calls use -1 for the indicator column, so the default has to be another value that no
  // expected column matches.
  int Col = -2;
  int32_t State = 0;
  std::string Text;
  int Level = -1;
  // clNone means that no colour was chosen for the cell, which is how the tests tell an untouched
  // cell from a coloured one.
  TColor Back = clNone;
  TRect Rect;
};

// Painter that draws nothing and notes each part it is asked to paint. What the grid says about a
// cell holds only during the call, so the text, state, level and colour are copied at once.
class PartRecorder : public TPainterObject {
public:
  std::vector<PaintCall> calls;
  void Paint(IControl* control, TPaintDC, const char* part, const TRect& rect, IInterface*) override {
    // The control handed to a painter has to answer IGridCellInfo; the assertion leaves Paint
    // early if it does not, before the pointer is used.
    auto info = Supports<IGridCellInfo>(ComPtr<IInterface>(control));
    ASSERT_TRUE(info);
    ComPtr<IString> text;
    info->GetText(text);
    // A missing string object or a null text is recorded as an empty string, since a std::string
    // cannot be built from a null pointer.
    calls.push_back({part, info->GetColumn(), info->GetState(), text && text->GetText() ? text->GetText() : "",
                     info->GetGroupLevel(), info->GetBackColor(), rect});
  }
};

// Style that hands the recorder out only under the grid's painter name and answers null for other
// names. It keeps its own reference to the recorder, through which a test reads the calls.
class RecordingStyle : public TTestStyle {
public:
  ComPtr<PartRecorder> painter{CreateCOMObject<PartRecorder>()};
  void GetPainter(const std::string& name, ComPtr<IPainter>& out) override {
    out = name == "TCustomGrid" ? ComPtr<IPainter>(painter) : nullptr;
  }
};

// Fixture of a shown and activated form with one grid. A test calls Open to attach rows, Record to
// install the recording style, then Paint to get the painter calls of one full drawing. Tests that
// set up their own columns or rows do so before attaching the view.
struct GridEx : ::testing::Test {
  GridEx() {
    // The paint manager is shared by the tests of the process, so it is dropped before and after
    // each one; otherwise a style set by one test would paint the next test's grid.
    DonePaintManager();
    form = new TForm(nullptr);
    form->SetBounds(0, 0, 640, 420);
    grid = new TDBGridEx(form);
    grid->SetParent(form);
    grid->SetBounds(10, 10, 520, 300);
    form->Show();
    EXPECT_TRUE(orv_testing::ActivateShown(form));
  }
  ~GridEx() override {
    // Deleting the form also deletes the grid it owns, while the view and the source, which are
    // members, still exist.
    delete form;
    // The two handlers are static, and the lambdas tests put there capture locals by reference;
    // left in place they would refer to variables of a finished test.
    TPopupMenu::PopupHandler() = nullptr;
    TDBGridEx::SaveDialog() = nullptr;
    DonePaintManager();
  }
  // CODIGO (hidden by its definition), NOME, ATIVO; three rows unless told.
  void Open(std::vector<std::vector<Variant>> rows = {{Variant(1), Variant("Ana"), Variant(true)},
                                                      {Variant(2), Variant("Bia"), Variant(false)},
                                                      {Variant(3), Variant("Caio"), Variant(true)}}) {
    // The last 0 of CODIGO hides it, so the generated columns are NOME as 0 and ATIVO as 1. The
    // column numbers used in the tests count from there, not from the fields.
    view.AssignRecordset(LocalRecordset({{"CODIGO", 'N', 0, 0, 0}, {"NOME", 'A', 20}, {"ATIVO", 'B'}}, rows));
    view.Open();
    source.SetDataSet(&view);
    grid->SetDataSource(&source);
    // The key tests send their keys to the grid, which therefore needs the focus.
    grid->SetFocus();
    orv_testing::ProcessEvents();
  }
  ComPtr<RecordingStyle> Record() {
    ComPtr<RecordingStyle> style = CreateCOMObject<RecordingStyle>();
    // Has to run before Paint, as the grid gets its painter from the style installed here.
    PaintManager().SetStyle(ComPtr<IPaintManager>(style), "test.stl");
    return style;
  }
  // Draws the whole grid at once into a picture that is thrown away and returns a copy of the
  // calls, so a later Paint does not disturb an earlier result.
  std::vector<PaintCall> Paint(RecordingStyle& style) {
    style.painter->calls.clear();
    (void)grid->grab();
    return style.painter->calls;
  }
  // Returns the first call for the part and column that has all bits of must and none of must_not,
  // or null. The pointer goes into the given list, so a result from a temporary list is good only
  // within the same expression.
  static const PaintCall* Find(const std::vector<PaintCall>& calls, std::string_view part, int col,
                               int32_t must = 0, int32_t must_not = 0) {
    for (const PaintCall& c : calls)
      if (c.Part == part && c.Col == col && (c.State & must) == must && !(c.State & must_not)) return &c;
    return nullptr;
  }
  QPoint Center(int col, int row) {
    const TRect r = grid->CellRect(col, row);
    // The point lies ten pixels left of the middle, so a cell has to be at least 20 pixels wide
    // for it to fall inside.
    return {(r.Left + r.Right) / 2 - 10, (r.Top + r.Bottom) / 2};
  }
  // Lists the whole collection in order, including columns that are not showing; a test that cares
  // about visibility has to ask Showing itself.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (int i = 0; i < grid->Columns().Count(); ++i) out.push_back(grid->Columns().Items(i)->FieldName());
    return out;
  }

  TorvMethodView view;
  TDataSource source;
  // Owned by the fixture and deleted in its destructor; the grid belongs to the form and must not
  // be deleted separately.
  TForm* form;
  TDBGridEx* grid;
};

// ---- options

TEST_F(GridEx, AGridMadeInCodeShowsTitlesFooterProportionalColumnsAndFocus) {
  EXPECT_EQ(grid->Options(), G::dgeTitles | G::dgeProportionalColResize | G::dgeFooter | G::dgeShowFocus);
  EXPECT_EQ(grid->GridOptions(), kgTitles | kgFooter);
  // Proportional resizing is among the defaults and takes the horizontal scroll bar away, as the
  // options table in the next test also shows.
  EXPECT_EQ(grid->ScrollBars(), ssNone);
  EXPECT_EQ(grid->FooterRowCount(), 1);
  // The stored default is a different set from the one a new grid starts with: it has the titles
  // alone.
  EXPECT_EQ(G::kStoredDefaultOptions, G::dgeTitles);
  EXPECT_TRUE(dynamic_cast<TColumnEx*>(grid->Columns().Add())) << "the collection holds extended columns";
}

TEST_F(GridEx, OptionsTranslateIntoTheBaseWordFromNothing) {
  // Each row gives an options word with the exact base word, scroll bars and row sizing it must
  // produce. Options with no counterpart in the base, such as dgeColClick, expect a base word of
  // 0.
  struct Case {
    TDBGridExOptions options;
    TKXGridOptions base;
    TScrollStyle bars;
    bool row_sizing;
  } cases[] = {
      {0, 0, ssHorizontal, false},
      {G::dgeMultiSelect, kgIndicator, ssHorizontal, false},
      {G::dgeEditing, kgEditing | kgTabs, ssHorizontal, false},
      {G::dgeTitles, kgTitles, ssHorizontal, false},
      {G::dgeRowSelect, kgRowSelect, ssHorizontal, false},
      {G::dgeColSizing, kgColumnResize, ssHorizontal, false},
      {G::dgeAlwaysShowEditor, kgAlwaysShowEditor, ssHorizontal, false},
      {G::dgeFooter, kgFooter, ssHorizontal, false},
      {G::dgeProportionalColResize, 0, ssNone, false},
      {G::dgeRowSizing, 0, ssHorizontal, true},
      {G::dgeColClick | G::dgeShowFocus | G::dgeHideSelection, 0, ssHorizontal, false},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // The same grid takes every case in turn, so a bit left over from the previous options would
    // break the exact comparison below.
    grid->SetOptions(c.options);
    EXPECT_EQ(grid->GridOptions(), c.base);
    EXPECT_EQ(grid->ScrollBars(), c.bars);
    // Row sizing does not show in the kg word; it is a flag of the underlying TCustomGrid, hence
    // the qualified call.
    EXPECT_EQ((grid->TCustomGrid::Options() & goRowSizing) != 0, c.row_sizing);
    // The indicator column and the title row shift the cell numbers by one when present, so the
    // offsets must follow the options at once.
    EXPECT_EQ(grid->IndicatorOffset(), (c.options & G::dgeMultiSelect) ? 1 : 0);
    EXPECT_EQ(grid->TitleOffset(), (c.options & G::dgeTitles) ? 1 : 0);
  }
}

// ---- column clicks

TEST_F(GridEx, AColumnClickFiresTheGeneralEventThenOnlyItsButtonsHandler) {
  Open();
  std::vector<std::string> log;
  grid->OnColumnClick = [&](TDBGridEx*, int index, TMouseButton b, TShiftState, int, int) {
    log.push_back("click " + std::to_string(index) + " button " + std::to_string(int(b)));
  };
  grid->OnColumnLeftClick = [&](TDBGridEx*, int index, TShiftState, int, int) {
    log.push_back("left " + std::to_string(index));
  };
  grid->OnColumnRightClick = [&](TDBGridEx*, int index, TShiftState, int, int) {
    log.push_back("right " + std::to_string(index));
  };
  grid->OnColumnMiddleClick = [&](TDBGridEx*, int index, TShiftState, int, int) {
    log.push_back("middle " + std::to_string(index));
  };
  // At this point all four handlers are set, so the empty log shows that the missing option holds
  // back the general event too.
  QTest::mouseClick(grid, Qt::MiddleButton, {}, Center(1, 2));
  EXPECT_TRUE(log.empty()) << "no column click without dgeColClick";

  grid->SetOptions(grid->Options() | G::dgeColClick);
  QTest::mouseClick(grid, Qt::MiddleButton, {}, Center(1, 2));
  // Cell (1, 2) is ATIVO in the second row: the general event comes first with the button's
  // number, then the middle handler; the left and right ones stay silent.
  EXPECT_EQ(log, (std::vector<std::string>{"click 1 button 2", "middle 1"}));

  log.clear();
  // A column click needs press and release on the same column; here the press is on column 0 and
  // the release on column 1.
  QTest::mousePress(grid, Qt::LeftButton, {}, Center(0, 1));
  QTest::mouseRelease(grid, Qt::LeftButton, {}, Center(1, 1));
  EXPECT_TRUE(log.empty()) << "released over another column";

  // With the indicator shown the index is still the data column.
  grid->SetOptions(grid->Options() | G::dgeMultiSelect);
  // The indicator now takes grid column 0, so grid column 1 is data column 1 - 1 = 0, the number
  // both handlers receive.
  QTest::mouseClick(grid, Qt::RightButton, {}, Center(1, 1));
  EXPECT_EQ(log, (std::vector<std::string>{"click 0 button 1", "right 0"}));
}

// ---- what the painter is told

TEST_F(GridEx, TheTitleUnderTheMouseIsHotUntilTheMouseLeavesTheGrid) {
  Open();
  // Timers run on this clock, so the 50 ms steps pass without real waiting.
  TManualClock clock;
  auto style = Record();
  // Both are needed: the mouse event makes the title hot, while the hover timer later checks where
  // the cursor really is.
  QCursor::setPos(grid->mapToGlobal(Center(1, 0)));
  QTest::mouseMove(grid, Center(1, 0));
  auto calls = Paint(*style);
  EXPECT_TRUE(Find(calls, "cell", 1, gcsFixed | gcsHot));
  EXPECT_TRUE(Find(calls, "cell", 0, gcsFixed, gcsHot));
  ASSERT_TRUE(grid->HoverTimer());
  EXPECT_EQ(grid->HoverTimer()->Interval(), 50u);
  clock.Advance(50);
  EXPECT_EQ(grid->HotColumn(), 1) << "the cursor is still over the grid";
  // Only the cursor is moved, with no mouse event sent to the grid, so it is the next timer tick
  // that has to notice the mouse is gone.
  QCursor::setPos(grid->mapToGlobal(QPoint(-50, -50)));
  clock.Advance(50);
  EXPECT_EQ(grid->HotColumn(), -1);
  // With no hot title left the timer stops, and the following mouse move has to start it again.
  EXPECT_FALSE(grid->HoverTimer()->Enabled());
  EXPECT_FALSE(Find(Paint(*style), "cell", 1, gcsHot));
}

TEST_F(GridEx, TheIndicatorTicksRowsAndItsTitleTicksOrClearsThemAll) {
  Open();
  grid->SetOptions(grid->Options() | G::dgeMultiSelect);
  int checks = 0;
  grid->OnChangedRowCheck = [&](TDBGridEx*) { ++checks; };
  auto style = Record();
  // Counts the ticks as painted, not as selected: an indicator cell has column -1, and the fixed
  // one is the title, which is left out.
  auto ticked_rows = [&] {
    int n = 0;
    for (const PaintCall& c : Paint(*style))
      if (c.Part == "cell" && c.Col == -1 && (c.State & gcsIndicator) && !(c.State & gcsFixed) &&
          (c.State & gcsRowSelected))
        ++n;
    return n;
  };
  // Five pixels from the left edge is inside the indicator column; row 2 is the second data row,
  // below the title.
  QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(5, grid->CellRect(0, 2).Top + 5));
  EXPECT_EQ(grid->SelectedRows().Count(), 1);
  EXPECT_EQ(ticked_rows(), 1);
  EXPECT_EQ(checks, 1);

  const QPoint title(5, 5);
  // With one of three rows ticked, a click on the title ticks the rest instead of clearing; only
  // when all are ticked does the next click clear them.
  QTest::mouseClick(grid, Qt::LeftButton, {}, title);
  EXPECT_EQ(grid->SelectedRows().Count(), 3);
  EXPECT_TRUE(grid->AllSelected());
  EXPECT_EQ(ticked_rows(), 3);
  auto calls = Paint(*style);
  EXPECT_TRUE(Find(calls, "cell", -1, gcsIndicator | gcsFixed | gcsRowSelected)) << "the title shows all ticked";

  QTest::mouseClick(grid, Qt::LeftButton, {}, title);
  EXPECT_EQ(grid->SelectedRows().Count(), 0);
  EXPECT_FALSE(grid->AllSelected());
  EXPECT_EQ(ticked_rows(), 0);
  // One event per click: a single row, then all, then none. Ticking the two remaining rows
  // together counts once.
  EXPECT_EQ(checks, 3);
}

TEST_F(GridEx, TitlesShowTheirSortAndTheirFilter) {
  Open();
  auto style = Record();
  struct Case {
    const char* what;
    std::function<void()> act;
    int32_t nome_title, nome_button;
  } cases[] = {
      {"nothing", [] {}, 0, 0},
      {"ascending", [&] { grid->ApplySort({"NOME"}); }, gcsSortAsc, 0},
      {"descending", [&] { grid->ApplySort({"NOME desc"}); }, gcsSortDesc, 0},
      {"filtered", [&] { grid->SetColumnFilter("NOME", {Variant("Ana"), Variant("Bia")}); }, gcsSortDesc,
       gcsFiltered},
      {"unfiltered", [&] { grid->ClearColumnFilter("NOME"); }, gcsSortDesc, 0},
  };
  // Limits the comparison to the sort and filter bits, so other bits such as gcsFixed do not
  // matter.
  const int32_t marks = gcsSortAsc | gcsSortDesc | gcsFiltered;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    auto calls = Paint(*style);
    const PaintCall* title = Find(calls, "cell", 0, gcsFixed);
    const PaintCall* button = Find(calls, "dropbutton", 0);
    ASSERT_TRUE(title && button);
    // The filter shows on the drop button and not on the title: in the filtered step the title has
    // gcsSortDesc alone.
    EXPECT_EQ(title->State & marks, c.nome_title);
    EXPECT_EQ(button->State & gcsFiltered, c.nome_button);
    // ATIVO is neither sorted nor filtered, so a mark here would mean that NOME's state leaked to
    // another title.
    const PaintCall* other = Find(calls, "cell", 1, gcsFixed);
    EXPECT_EQ(other->State & marks, 0);
  }
}

TEST_F(GridEx, AGroupRowIsPaintedOnceAcrossTheRow) {
  Open({{Variant(1), Variant("Ana"), Variant(true)},
        {Variant(2), Variant("Bia"), Variant(true)},
        {Variant(3), Variant("Caio"), Variant(false)}});
  // ATIVO has two distinct values in these rows, true twice and false once, so two group rows are
  // expected.
  grid->ApplyGrouping({"ATIVO"});
  orv_testing::ProcessEvents();
  auto style = Record();
  auto calls = Paint(*style);
  int groups = 0;
  for (const PaintCall& c : calls) {
    if (c.Part != "group") continue;
    ++groups;
    EXPECT_EQ(c.Level, 0);
    // The rectangle has to reach at least from the left of the first visible column to the right
    // of the second; a call per cell would be narrower.
    EXPECT_GE(c.Rect.Width(), grid->CellRect(grid->LeftCol() + 1, 1).Right - grid->CellRect(grid->LeftCol(), 1).Left)
        << "across the visible columns";
  }
  EXPECT_EQ(groups, 2) << "one call per group row";
}

TEST_F(GridEx, ChangeDrawingColoursOnlyTheCellItWasAskedFor) {
  Open();
  auto style = Record();
  // For data cells the handler gets row -1, and the data set stands on the record being painted,
  // so the handler reads the fields instead of using a row number.
  grid->OnChangeDrawing = [](TDBGridEx* g, int col, int row, TGridDrawState, bool&, TColor&, TColor& back) {
    if (row == -1 && col == 0 && g->DataSet()->FieldByName("NOME")->Text() == "Bia") back = clRed;
  };
  int red = 0, unset = 0;
  for (const PaintCall& c : Paint(*style)) {
    if (c.Part != "cell" || (c.State & gcsFixed)) continue;
    (c.Back == clRed ? red : unset) += 1;
    if (c.Back == clRed) EXPECT_EQ(c.Text, "Bia");
    else EXPECT_EQ(c.Back, clNone);
  }
  EXPECT_EQ(red, 1);
  // Three rows of two columns make six data cells; one is red, so at least five stay clNone. A
  // colour carried over to the following cells would lower this count.
  EXPECT_GT(unset, 3);
}

TEST_F(GridEx, EveryTitleGetsADropButtonUnlessEditing) {
  Open();
  auto style = Record();
  auto calls = Paint(*style);
  for (int col = 0; col < 2; ++col) {
    const PaintCall* b = Find(calls, "dropbutton", col);
    ASSERT_TRUE(b) << col;
    EXPECT_EQ(b->Rect.Width(), kDropButtonWidth);
  }
  // The border is reported once as a part of its own, with column -1 because it belongs to no data
  // column.
  EXPECT_TRUE(Find(calls, "border", -1));
  // While the grid allows editing its titles have no drop button, in line with the column menu,
  // which does not open then either.
  grid->SetOptions(grid->Options() | G::dgeEditing);
  EXPECT_FALSE(Find(Paint(*style), "dropbutton", 0));
}

TEST_F(GridEx, TheEmptyAreaBelowTheRowsAndRightOfTheColumnsIsPaintedEmpty) {
  Open();
  auto style = Record();
  auto calls = Paint(*style);
  const int row_height = grid->DefaultRowHeight();
  int below = 0, strip = 0;
  for (const PaintCall& c : calls) {
    if (c.Part != "cell") continue;
    // Below the three rows, down to the footer: one empty cell per column.
    if (!(c.State & gcsFixed) && c.Rect.Height() > 2 * row_height) {
      ++below;
      EXPECT_EQ(c.Text, "");
      EXPECT_EQ(c.State, 0);
    }
    // Right of the last column: an empty title.
    if ((c.State & gcsFixed) && c.Col == grid->Columns().Count()) {
      ++strip;
      EXPECT_EQ(c.Text, "");
    }
  }
  EXPECT_EQ(below, 2);
  EXPECT_EQ(strip, 1);
}

// Below the rows, down to the footer, the empty cells are plain and lined
// up with the rows' cells: a multi-select grid's indicator and a Boolean
// column show no tick box there, every column line goes on where it stands in
// the rows (once drifting a pixel further per column), and a strip smaller
// than a row above the footer is painted too (it was left bare).
TEST_F(GridEx, TheEmptyCellsBelowTheRowsAreBlankAndLinedUpWithTheRows) {
  grid->SetOptions(grid->Options() | G::dgeMultiSelect);
  // Three rows leave a tall empty area; forty fill the grid and leave just the strip between the
  // last whole row and the footer.
  for (int rows : {3, 40}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    std::vector<std::vector<Variant>> values;
    for (int i = 0; i < rows; ++i) values.push_back({Variant(i), Variant("Nome"), Variant(i % 2 == 0)});
    // The grid lets go of the view before it is closed and filled again, and Open then attaches it
    // with the new rows.
    grid->SetDataSource(nullptr);
    view.Close();
    Open(values);
    const QImage img = grid->grab().toImage();
    const int shown = grid->VisibleRowCount();
    // With three rows the last data row is row 3 of the data; with forty it is the last that fits,
    // hence the smaller of the two counts.
    const int last_bottom = grid->CellRect(1, grid->TopRow() + std::min(rows, shown) - 1).Bottom;
    const int footer_top = grid->ClientRect().Bottom - grid->DefaultRowHeight();
    // Without a gap there would be nothing to sample and the loop below would pass without
    // testing.
    ASSERT_LT(last_bottom, footer_top);
    const int row_y = (grid->CellRect(1, 1).Top + grid->CellRect(1, 1).Bottom) / 2;
    for (int y : {last_bottom + 2, (last_bottom + footer_top) / 2, footer_top - 2}) {
      // In a narrow strip the samples can fall outside it. With the rows ending at 270 and the
      // footer at 273 they are 272, 271 and 271; 272 is dropped as it touches the footer's edge.
      if (y <= last_bottom || y >= footer_top - 1) continue;
      SCOPED_TRACE("y " + std::to_string(y));
      // The lines: the pixels of the rows' line columns, the same below.
      for (int c = 1; c < grid->ColCount(); ++c) {
        const int x = grid->CellRect(c, 1).Right - 1;
        // Compares with the same x in a data row, so a line shifted by even one pixel below the
        // rows is caught.
        EXPECT_EQ(img.pixel(x, y), img.pixel(x, row_y)) << "line of column " << c;
        // The line must also differ from the cell beside it, or an area filled with one colour
        // could pass as lined up.
        EXPECT_NE(img.pixel(x, y), img.pixel(x - 2, y)) << "line of column " << c;
      }
      // The indicator's and ATIVO's empty cells: one colour inside.
      for (int c : {0, grid->Columns().IndexOfFieldName("ATIVO") + grid->IndicatorOffset()}) {
        const TRect cell = grid->CellRect(c, 1);
        std::set<QRgb> colours;
        // The cell's edges and its line are left out, so a second colour could come only from
        // something drawn inside, such as a tick box.
        for (int x = cell.Left + 1; x < cell.Right - 2; ++x) colours.insert(img.pixel(x, y));
        EXPECT_EQ(colours.size(), 1u) << "column " << c;
      }
    }
  }
}

TEST_F(GridEx, BooleansAreKindTwoAndTheirTextIsZeroOrOne) {
  Open();
  auto style = Record();
  auto calls = Paint(*style);
  std::vector<std::string> texts;
  for (const PaintCall& c : calls)
    if (c.Part == "cell" && c.Col == 1 && !(c.State & gcsFixed)) texts.push_back(c.Text);
  // The calls include the empty cell below the rows, so there may be more than three; the data
  // rows come first.
  ASSERT_GE(texts.size(), 3u);
  texts.resize(3);  // then the empty area below the rows
  EXPECT_EQ(texts, (std::vector<std::string>{"1", "0", "1"}));
}

// ---- moving columns

TEST_F(GridEx, TheDropRulePlacesTheMovedColumn) {
  // The target is counted after the moved column has been taken out. From 0 to before 2 gives 1,
  // because removing column 0 shifts the target from 2 to 1; from 3 to after 1 gives 2, because
  // nothing before the target moves.
  struct Case {
    int from, drop;
    bool after;
    int expected;
  } cases[] = {
      {0, 2, false, 1}, {0, 0, false, 0}, {3, 1, false, 1}, {1, 0, false, 0},
      {3, 1, true, 2},  {0, 2, true, 2},  {2, 2, true, 2},  {4, 0, true, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TDBGridEx::DropTargetIndex(c.from, c.drop, c.after), c.expected)
        << c.from << " to " << c.drop << (c.after ? " after" : " before");
}

TEST_F(GridEx, ATitleDraggedOntoAnotherShowsTheMarkerAndMovesThere) {
  // Columns the program set (generated ones follow the fields' order).
  for (const char* name : {"CODIGO", "NOME", "ATIVO"}) grid->Columns().Add()->SetFieldName(name);
  Open();
  ASSERT_EQ(Names(), (std::vector<std::string>{"CODIGO", "NOME", "ATIVO"}));
  auto style = Record();
  QTest::mousePress(grid, Qt::LeftButton, {}, Center(0, 0));
  // The press only remembers the column; it becomes a move when DragDrop finds a title under the
  // mouse.
  EXPECT_EQ(grid->PressedColumn(), 0);
  const TRect target = grid->CellRect(2, 0);
  bool accept = false;
  // The drag methods are called directly, so no real drag session runs. Three pixels from the left
  // edge of the target means before it, three from the right edge means after it.
  grid->DragOver(grid, target.Left + 3, 5, dsDragMove, accept);
  EXPECT_TRUE(accept);
  EXPECT_EQ(grid->DropColumn(), 2);
  EXPECT_TRUE(Find(Paint(*style), "cell", 2, gcsFixed | gcsDropBefore, gcsDropAfter));
  grid->DragOver(grid, target.Right - 3, 5, dsDragMove, accept);
  EXPECT_TRUE(Find(Paint(*style), "cell", 2, gcsFixed | gcsDropAfter, gcsDropBefore));
  grid->DragDrop(grid, target.Right - 3, 5);
  // From 0 to after 2 gives index 2, so CODIGO ends up last. The drop also clears both remembered
  // columns, which keeps the next drag from starting with old ones.
  EXPECT_EQ(Names(), (std::vector<std::string>{"NOME", "ATIVO", "CODIGO"}));
  EXPECT_EQ(grid->PressedColumn(), -1);
  EXPECT_EQ(grid->DropColumn(), -1);
  QTest::mouseRelease(grid, Qt::LeftButton, {}, Center(0, 0));

  // A drop on no title changes nothing.
  QTest::mousePress(grid, Qt::LeftButton, {}, Center(0, 0));
  // The height is that of a data row, so there is no title under the mouse although the column is
  // the same.
  grid->DragOver(grid, target.Left + 3, grid->CellRect(0, 2).Top + 3, dsDragMove, accept);
  grid->DragDrop(grid, target.Left + 3, grid->CellRect(0, 2).Top + 3);
  EXPECT_EQ(Names(), (std::vector<std::string>{"NOME", "ATIVO", "CODIGO"}));
  QTest::mouseRelease(grid, Qt::LeftButton, {}, Center(0, 0));
}

// Columns made from the fields: a dragged title stays where it was dropped
// through later layouts (its field moved with it), with or without a
// grouping panel linked to the grid.
TEST_F(GridEx, AGeneratedColumnMovedByDragStaysThroughTheNextLayout) {
  // The second round starts from a fresh view with the same fields, so the order left by the first
  // round does not carry over.
  for (bool panel : {false, true}) {
    SCOPED_TRACE(panel ? "with a grouping panel" : "alone");
    grid->SetDataSource(nullptr);
    view.Close();
    view.AssignRecordset(LocalRecordset({{"A", 'N', 5}, {"B", 'A', 5}, {"C", 'A', 5}, {"D", 'A', 5}},
                                        {{Variant(1), Variant("b"), Variant("c"), Variant("d")}}));
    view.Open();
    TDBGridGrouppingPanel* side = nullptr;
    if (panel) {
      side = new TDBGridGrouppingPanel(form);
      side->SetParent(form);
      side->SetBounds(540, 10, 90, 300);
      grid->SetGrouppingPanel(side);
    }
    source.SetDataSet(&view);
    grid->SetDataSource(&source);
    orv_testing::ProcessEvents();
    // The columns have to be generated ones here: these are rebuilt from the fields' order, which
    // is what could undo the move.
    ASSERT_EQ(grid->Columns().State(), TKXGridColumnsState::csDefault);
    ASSERT_EQ(Names(), (std::vector<std::string>{"A", "B", "C", "D"}));
    QTest::mousePress(grid, Qt::LeftButton, {}, Center(0, 0));
    const TRect target = grid->CellRect(2, 0);
    bool accept = false;
    grid->DragOver(grid, target.Right - 3, 5, dsDragMove, accept);
    ASSERT_TRUE(accept);
    grid->DragDrop(grid, target.Right - 3, 5);
    QTest::mouseRelease(grid, Qt::LeftButton, {}, Center(0, 0));
    EXPECT_EQ(Names(), (std::vector<std::string>{"B", "C", "A", "D"}));
    // An empty layout pair makes the grid lay out its columns again, the step at which a move not
    // passed on to the field would be lost.
    grid->BeginLayout();
    grid->EndLayout();
    orv_testing::ProcessEvents();
    EXPECT_EQ(Names(), (std::vector<std::string>{"B", "C", "A", "D"}));
    // The cells follow their titles.
    view.First();
    EXPECT_EQ(grid->Columns().Items(2)->Field()->AsString(), "1");
    if (side) {
      // The grid is unlinked first, so it does not keep a pointer to the deleted panel.
      grid->SetGrouppingPanel(nullptr);
      delete side;
    }
  }
}

// A grid with no settings store (a dialog's, the method filter's results):
// a column the user moved stays where it was dropped when grouping reopens
// the view with its fields made again, as often as it does.
TEST_F(GridEx, AColumnMovedWithoutASettingsStoreStaysThroughTheGroupingsReopenings) {
  view.AssignRecordset(LocalRecordset({{"A", 'N', 5}, {"B", 'A', 5}, {"C", 'A', 5}, {"D", 'A', 5}},
                                      {{Variant(1), Variant("b"), Variant("c"), Variant("d")},
                                       {Variant(2), Variant("b"), Variant("c"), Variant("e")}}));
  view.Open();
  source.SetDataSet(&view);
  grid->SetDataSource(&source);
  orv_testing::ProcessEvents();
  // A column used for grouping stays in the collection but is not showing, so this list, unlike
  // Names, leaves it out.
  auto shown = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < grid->Columns().Count(); ++i)
      if (grid->Columns().Items(i)->Showing()) out.push_back(grid->Columns().Items(i)->FieldName());
    return out;
  };
  QTest::mousePress(grid, Qt::LeftButton, {}, Center(0, 0));
  const TRect target = grid->CellRect(2, 0);
  bool accept = false;
  grid->DragOver(grid, target.Right - 3, 5, dsDragMove, accept);
  grid->DragDrop(grid, target.Right - 3, 5);
  QTest::mouseRelease(grid, Qt::LeftButton, {}, Center(0, 0));
  // A moves from 0 to after 2, which is index 2. This order is the one each reopening below has to
  // keep.
  ASSERT_EQ(shown(), (std::vector<std::string>{"B", "C", "A", "D"}));
  grid->ApplyGrouping({"B"});
  orv_testing::ProcessEvents();
  EXPECT_EQ(shown(), (std::vector<std::string>{"C", "A", "D"})) << "grouped";
  // The cells follow their titles: the first data row's A under A.
  view.First();
  while (!view.Eof() && grid->IsGroupRow()) view.Next();
  TColumn* a = grid->Columns().Items(grid->Columns().IndexOfFieldName("A"));
  ASSERT_TRUE(a->Field());
  EXPECT_EQ(a->Field()->AsString(), "1");
  // Grouped by another field: the view is made again once more.
  grid->ApplyGrouping({"C"});
  orv_testing::ProcessEvents();
  // B and C are both absent from the shown columns, and A still stands before D.
  EXPECT_EQ(shown(), (std::vector<std::string>{"A", "D"})) << "grouped again";
  // Also holds for the column that is not showing: C keeps its place before A in the collection.
  EXPECT_LT(grid->Columns().IndexOfFieldName("C"), grid->Columns().IndexOfFieldName("A"));
}

// A picture whose call failed stays blank only until the grid's rows are
// read again: the refresh makes its cell ask once more.
TEST_F(GridEx, ARefreshAsksFailedPicturesAgain) {
  Open();
  TAsyncLookupResolver& resolver = GetLookupResolver();
  const std::vector<Variant> keys{Variant("k")};
  const char* method = "QUINTARIS!TESTES.SEM_SERVIDOR.FIGURA";  // no server answers here
  resolver.Request(method, keys);
  // The call fails in the background, so the test waits for the state instead of reading it
  // straight after the request.
  ASSERT_TRUE(WaitForCondition([&] { return resolver.State(method, keys) == TLookupState::Failed; }, 20000));
  // A request for a failed key leaves it failed; otherwise each repaint of the cell would repeat
  // the call.
  resolver.Request(method, keys);
  EXPECT_EQ(resolver.State(method, keys), TLookupState::Failed);  // repaints ask nothing
  // The view's refresh event makes the grid forget the failure. Unknown is the state from which a
  // request asks again.
  view.DataEvent(deViewRefreshed, 0);
  EXPECT_EQ(resolver.State(method, keys), TLookupState::Unknown);
}

TEST_F(GridEx, AColumnDraggedToTheEdgeScrollsEvery400ms) {
  Open();
  QTest::mousePress(grid, Qt::LeftButton, {}, Center(0, 0));
  bool accept = false;
  // Three pixels from the grid's left edge is close enough to start the scroll timer; moving to
  // 100 stops it.
  grid->DragOver(grid, 3, 5, dsDragMove, accept);
  ASSERT_TRUE(grid->ScrollTimer());
  EXPECT_TRUE(grid->ScrollTimer()->Enabled());
  EXPECT_EQ(grid->ScrollTimer()->Interval(), 400u);
  grid->DragOver(grid, 100, 5, dsDragMove, accept);
  EXPECT_FALSE(grid->ScrollTimer()->Enabled());
  grid->DragOver(grid, 100, 5, dsDragLeave, accept);
  QTest::mouseRelease(grid, Qt::LeftButton, {}, Center(0, 0));
}

// ---- keys

TEST_F(GridEx, CtrlCCopiesTheFieldOfTheCurrentColumnPastHiddenFields) {
  Open();
  ASSERT_EQ(Names(), (std::vector<std::string>{"NOME", "ATIVO"})) << "CODIGO is hidden";
  // Column 0 is NOME, but field 0 is the hidden CODIGO. Using the column number as a field number
  // would copy "2" instead of "Bia".
  grid->SetSelectedIndex(0);
  view.Next();
  // Known text is put there first, so a key that copies nothing is seen as a failure.
  QApplication::clipboard()->setText("nothing");
  QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "Bia");
}

TEST_F(GridEx, SpaceTogglesABooleanOnlyWhenEditing) {
  Open();
  // Column 1 is ATIVO, and the first row holds true, so a working toggle ends in false.
  grid->SetSelectedIndex(1);
  QTest::keyClick(grid, Qt::Key_Space);
  EXPECT_TRUE(view.FieldByName("ATIVO")->AsBoolean()) << "not editing";
  EXPECT_FALSE(grid->EditorMode());
  grid->SetOptions(grid->Options() | G::dgeEditing);
  QTest::keyClick(grid, Qt::Key_Space);
  EXPECT_FALSE(view.FieldByName("ATIVO")->AsBoolean());
  EXPECT_FALSE(grid->EditorMode()) << "booleans open no editor";
}

// A field whose edit condition the current row fails gets no in-place
// editor; the condition reads the row's fields, a faulty one keeps it closed.
TEST_F(GridEx, TheEditConditionDecidesTheInPlaceEditorRowByRow) {
  Open();
  grid->SetOptions(grid->Options() | G::dgeEditing);
  grid->SetSelectedIndex(0);
  ASSERT_EQ(grid->SelectedField()->FieldName(), "NOME");
  TorvRecordset* rs = view.GetRecordset();
  // A reference into the field's definition: each assignment in the loop changes the condition the
  // grid reads next, with no reopening of the view.
  std::string& condition = rs->FieldDef(rs->FieldIndex("NOME"))->EditCondition;
  struct Case {
    const char* Condition;
    int Codigo;
    bool Editor;
  };
  // An empty condition allows the editor. ATIVO is true on row 1 and false on row 2, and "CODIGO
  // <> 2" fails only on row 2. An unknown field or an unfinished expression counts as not met.
  for (const Case& c : {Case{"", 2, true}, Case{"ATIVO", 1, true}, Case{"ATIVO", 2, false},
                        Case{"CODIGO <> 2", 3, true}, Case{"CODIGO <> 2", 2, false},
                        Case{"NOSUCHFIELD = 1", 1, false}, Case{"CODIGO <>", 1, false}}) {
    SCOPED_TRACE(std::string(c.Condition) + " on row " + std::to_string(c.Codigo));
    // The editor is closed before each case, so an editor left open by the previous one cannot
    // pass for a new one.
    grid->SetEditorMode(false);
    condition = c.Condition;
    ASSERT_TRUE(view.Locate("CODIGO", c.Codigo, 0));
    grid->SetEditorMode(true);
    EXPECT_EQ(grid->EditorMode(), c.Editor);
  }
}

TEST_F(GridEx, AClickOnABooleanCellTogglesItOnlyWhenEditing) {
  Open();
  const QPoint bia = Center(1, 2);
  // The click still moves to Bia's row, although without editing it leaves the value false.
  QTest::mouseClick(grid, Qt::LeftButton, {}, bia);
  EXPECT_EQ(view.FieldByName("NOME")->Text(), "Bia");
  EXPECT_FALSE(view.FieldByName("ATIVO")->AsBoolean()) << "not editing";
  grid->SetOptions(grid->Options() | G::dgeEditing);
  QTest::mouseClick(grid, Qt::LeftButton, {}, bia);
  EXPECT_TRUE(view.FieldByName("ATIVO")->AsBoolean());
  view.FieldByName("ATIVO")->ReadOnly = true;
  // The field's own ReadOnly wins over the grid's editing option, so the value stays true from the
  // click before.
  QTest::mouseClick(grid, Qt::LeftButton, {}, bia);
  EXPECT_TRUE(view.FieldByName("ATIVO")->AsBoolean()) << "read-only";
}

TEST_F(GridEx, APressAtTheStartOfAGroupRowCollapsesItsGroup) {
  Open({{Variant(1), Variant("Ana"), Variant(true)},
        {Variant(2), Variant("Bia"), Variant(true)},
        {Variant(3), Variant("Caio"), Variant(false)}});
  grid->ApplyGrouping({"ATIVO"});
  orv_testing::ProcessEvents();
  // Collapsing takes a group's rows out of the view, so the record count shows whether the press
  // toggled the group.
  const int rows = view.RecordCount();
  // The first group row; a press past the toggle area only selects it.
  const TRect first = grid->CellRect(grid->LeftCol(), grid->TitleOffset());
  QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(first.Left + 40, first.Top + 5));
  EXPECT_EQ(view.RecordCount(), rows);
  QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(first.Left + 3, first.Top + 5));
  EXPECT_LT(view.RecordCount(), rows) << "its rows are hidden";
}

TEST_F(GridEx, RedrawIsHeldUntilTheLastEndRedraw) {
  grid->BeginRedraw();
  grid->BeginRedraw();
  EXPECT_FALSE(grid->updatesEnabled());
  grid->EndRedraw();
  EXPECT_FALSE(grid->updatesEnabled());
  grid->EndRedraw();
  EXPECT_TRUE(grid->updatesEnabled());
  // One call too many is ignored: the lock stays at 0, so the next BeginRedraw still holds the
  // drawing back.
  grid->EndRedraw();
  EXPECT_EQ(grid->RedrawLock(), 0);
}

// ---- title menu and export

TEST_F(GridEx, TheTitleMenuOffersItsEntriesInOrder) {
  Open();
  std::vector<std::string> shown;
  // The handler takes the place of the real popup, so the test does not stop in an open menu, and
  // it reads the entries as they are at that moment.
  TPopupMenu::PopupHandler() = [&](TPopupMenu* menu, int, int) {
    for (int i = 0; i < menu->Items()->Count(); ++i)
      if (menu->Items()->Items(i)->Visible) shown.push_back(menu->Items()->Items(i)->Caption());
  };
  grid->TitleMenu()->Popup(0, 0);
  // The literals are split after \xE7\xF5 and \xE7 because a hex escape takes in every hex digit
  // that follows, and the next letters, e and a, are such digits.
  EXPECT_EQ(shown, (std::vector<std::string>{"Colunas", "-", "Exportar Excel", "-",
                                             "Configura\xE7\xF5" "es Avan\xE7" "adas", "-", "Calcular Totais"}));
  shown.clear();
  // The first option brings in the entries to save and to revert, the second takes the advanced
  // entry out; hidden entries are not listed.
  grid->SetCanSaveColumnsOrder(true);
  grid->SetAdvancedConfig(false);
  grid->TitleMenu()->Popup(0, 0);
  EXPECT_EQ(shown, (std::vector<std::string>{"Colunas", "-", "Exportar Excel", "-",
                                             "Salvar Padr\xE3o de Usu\xE1rio", "Reverter ao Original", "-",
                                             "Calcular Totais"}));
}

TEST_F(GridEx, TheExportAsksForAnXlsxFileBetweenItsEvents) {
  Open();
  std::vector<std::string> log;
  grid->OnBeforeExport = [&](TDBGridEx*) { log.push_back("before"); };
  grid->OnAfterExport = [&](TDBGridEx*) { log.push_back("after"); };
  // An empty name is what the dialog answers when the user cancels; nothing is written, yet the
  // closing event still comes.
  TDBGridEx::SaveDialog() = [&](const std::string& filter, const std::string& ext) {
    log.push_back(filter + " " + ext);
    return std::string();
  };
  grid->TitleMenu()->Items()->Find("Exportar Excel")->Click();
  EXPECT_EQ(log, (std::vector<std::string>{"before", "Excel (*.xlsx)|*.xlsx xlsx", "after"}));

  // A name without the extension gets it; the file is written.
  const std::string dir = ::testing::TempDir() + "gridex-export";
  std::filesystem::create_directories(dir);
  // This handler does not log, so the two events are all that is expected.
  TDBGridEx::SaveDialog() = [&](const std::string&, const std::string&) { return dir + "/volumes"; };
  log.clear();
  grid->TitleMenu()->Items()->Find("Exportar Excel")->Click();
  EXPECT_EQ(log, (std::vector<std::string>{"before", "after"}));
  // The handler answered "volumes" without an extension, so finding volumes.xlsx shows that it was
  // added.
  EXPECT_GT(std::filesystem::file_size(dir + "/volumes.xlsx"), 0u);
  std::filesystem::remove_all(dir);

  // A file that cannot be written is reported, and the events still close.
  TDBGridEx::SaveDialog() = [&](const std::string&, const std::string&) { return dir + "/none/x.xlsx"; };
  log.clear();
  // The folder was removed above and "none" was never made, so the file cannot be opened. The
  // error reaches the caller, and the closing event fires before that.
  EXPECT_THROW(grid->ExportToSpreadsheet(), Exception);
  EXPECT_EQ(log, (std::vector<std::string>{"before", "after"}));
}

// The menu's first entry, from the view's definitions: "Configurar" for
// parameter rows (type byte 1), else "Colunas" with a check entry per field
// the configuration offers that the data set has.
struct GridExMenu : RegistryDirTest {
  // A view over rows in memory that answers the pass-through method's path.
  class TPathView : public TorvMethodView {
  public:
    // Sets the method path by hand, as a view filled from memory has none of its own.
    void SetPath(const std::string& path) { transaction_ = path; }
  };
  void SetUp() override {
    RegistryDirTest::SetUp();
    setenv("ORV_HOST_PROGRAM", SharedHostProgram(ORV_BIN_DIR, "desktop.exe").c_str(), 1);
  }
  // The type byte is the only difference between the cases: 0 gives result rows and 1 gives
  // parameter rows, which decides the menu's first entry.
  void Open(uint8_t type_byte) {
    form = std::make_unique<cfg_testing::TScreenForm>();
    form->SetBounds(0, 0, 500, 300);
    grid = new TDBGridEx(form.get());
    grid->SetName("Grade");
    grid->SetParent(form.get());
    grid->SetBounds(0, 0, 480, 280);
    view.AssignRecordset(cfg_testing::Rows("", {{"NOME", 'A', 10, 0x01, 0, "Nome"},
                                                {"UF", 'A', 2, 0x01, 1, "Estado"},
                                                {"CEP", 'A', 8, 0x01, 2, "Cep"}},
                                           {{Variant("Ana"), Variant("SP"), Variant("01000000")}}, type_byte));
    view.SetPath("orvsystem.DIRECT.PASSTHROUGH");
    view.Open();
    form->Show();
    grid->SetDataSource(&source);
    orv_testing::ProcessEvents();
  }
  // The first entry is brought up to date when the menu pops up, so a test calls this again after
  // each change. The handler does nothing and is removed afterwards, so no menu is shown.
  TMenuItem* First() {
    TPopupMenu::PopupHandler() = [](TPopupMenu*, int, int) {};
    grid->TitleMenu()->Popup(0, 0);
    TPopupMenu::PopupHandler() = nullptr;
    return grid->TitleMenu()->Items()->Items(0);
  }
  void TearDown() override {
    // The grid is detached and the form destroyed before the view and the source go. The check is
    // for a test that ends before Open has made the grid.
    if (grid) grid->SetDataSource(nullptr);
    form.reset();
    unsetenv("ORV_HOST_PROGRAM");
    RegistryDirTest::TearDown();
  }
  TPathView view;
  TDataSource source{&view};
  std::unique_ptr<cfg_testing::TScreenForm> form;
  TDBGridEx* grid = nullptr;
};

TEST_F(GridExMenu, ColumnsAreCheckEntriesThatShowAndHideTheirFields) {
  Open(0);
  TMenuItem* columns = First();
  EXPECT_EQ(columns->Caption(), "Colunas");
  ASSERT_EQ(columns->Count(), 3);
  std::vector<std::string> entries;
  for (int i = 0; i < columns->Count(); ++i)
    entries.push_back(columns->Items(i)->Name() + " " + columns->Items(i)->Caption() +
                      (columns->Items(i)->Checked ? " [x]" : " [ ]"));
  EXPECT_EQ(entries, (std::vector<std::string>{"item_0 Nome [x]", "item_1 Estado [x]", "item_2 Cep [x]"}));
  // Entry 1 is UF, captioned with its label Estado; the click reaches the field through the
  // entry's position in the list.
  columns->Items(1)->Click();
  EXPECT_FALSE(view.FieldByName("UF")->Visible);
  EXPECT_FALSE(First()->Items(1)->Checked) << "the entry follows the field";
  First()->Items(1)->Click();
  EXPECT_TRUE(view.FieldByName("UF")->Visible);
}

TEST_F(GridExMenu, ParameterRowsAreConfiguredThroughTheDialog) {
  Open(1);
  TMenuItem* first = First();
  EXPECT_EQ(first->Caption(), "Configurar");
  // The entry has no list of fields below it; choosing the fields is left to the dialog.
  EXPECT_EQ(first->Count(), 0);
}

// ---- contents and row heights

TEST_F(GridEx, ARowSizedByTheUserSetsTheDefaultHeight) {
  Open();
  grid->SetOptions(grid->Options() | G::dgeRowSizing);
  // Changing row 2 alone sets the common height, and every row below the title follows.
  grid->SetRowHeights(2, 31);
  EXPECT_EQ(grid->DefaultRowHeight(), 31);
  for (int r = grid->TitleOffset(); r < grid->RowCount(); ++r) EXPECT_EQ(grid->RowHeights(r), 31) << r;
}

TEST_F(GridEx, ACellTheApplicationDrawsIsLeftAlone) {
  Open();
  PaintManager().SetStyle(CreateDefaultPaintManager(TStyleColors{}), "test.stl");
  grid->OnCustomDrawCell = [](TDBGridEx* g, const TRect& rect, int col, TColumn*, TGridDrawState state,
                              bool& do_default) {
    // Column 0 is NOME. Titles are skipped first, as the data set's current record has no meaning
    // for them.
    if (col != 0 || (state & gdFixed) || g->DataSet()->FieldByName("NOME")->Text() != "Bia") return;
    g->CustomDrawCanvas()->FillRect(rect, clLime);
    // Keeps the grid from drawing its own cell over the green.
    do_default = false;
  };
  const QImage shot = grid->grab().toImage();
  const TRect bia = grid->CellRect(0, 2), ana = grid->CellRect(0, 1);
  // clLime and Qt::green are both full green without red or blue, so the two can be compared
  // directly.
  EXPECT_EQ(shot.pixelColor(bia.Left + 5, bia.Top + 5), QColor(Qt::green)) << "the handler's drawing";
  EXPECT_NE(shot.pixelColor(ana.Left + 5, ana.Top + 5), QColor(Qt::green));
}


TEST_F(GridEx, RowsWithoutMeasuredColumnsKeepTheDefaultHeight) {
  Open();
  grid->SetDefaultRowHeight(22);
  // No column here has automatic height or a content format, so no row is measured and the default
  // height applies to all.
  EXPECT_FALSE(grid->HasVariableRowHeights());
  for (int r = grid->TitleOffset(); r < grid->RowCount(); ++r) EXPECT_EQ(grid->RowHeights(r), 22) << r;
  EXPECT_EQ(grid->DefaultRowHeight(), 22);
}

// An auto-height cell shows its field's text as text: "a<b" is not markup.
TEST_F(GridEx, AnAutoHeightCellShowsMarkupCharactersOfItsText) {
  // The same text twice: the field in an auto-height column, and a template
  // that writes it with an entity; both must look alike.
  for (int i = 0; i < 2; ++i) {
    TColumn* c = grid->Columns().Add();
    c->SetFieldName("NOME");
    // Both columns need the same width, or their pictures could not be compared pixel by pixel.
    c->SetWidth(120);
  }
  grid->ColumnEx(0)->SetAutoHeight(true);
  grid->ColumnEx(1)->SetContentFormat("a&lt;b");
  Open({{Variant(1), Variant("x"), Variant(true)},
        {Variant(2), Variant("a<b"), Variant(false)},
        {Variant(3), Variant("um texto longo que a coluna quebra em linhas"), Variant(false)}});
  PaintManager().SetStyle(CreateDefaultPaintManager(TStyleColors{}), "test.stl");
  EXPECT_TRUE(grid->HasVariableRowHeights());
  // The second data row, the one with "a<b"; the row after it has the long text, which breaks into
  // lines at a width of 120.
  const int row = grid->TitleOffset() + 1;
  EXPECT_EQ(grid->RowHeights(row), grid->DefaultRowHeight()) << "one line fits the default";
  EXPECT_GT(grid->RowHeights(row + 1), grid->DefaultRowHeight()) << "the long text's row grows";
  QImage shot = grid->grab().toImage();
  auto crop = [&](int col) {
    TRect r = grid->CellRect(col, row);
    // Inside the grid's border and the lines between the cells.
    return shot.copy(r.Left + 1, r.Top, r.Width() - 2, r.Height() - 1);
  };
  const QImage field = crop(0), written = crop(1);
  // Pictures of different sizes are never equal, so the sizes are checked first to give a clearer
  // failure.
  ASSERT_EQ(field.size(), written.size());
  EXPECT_TRUE(field == written) << "the field's a<b is drawn as the template's a&lt;b";
  // And it is not what drawing the text as markup gives ("a" alone).
  QImage raw(field.size(), field.format());
  raw.fill(Qt::white);
  {
    TCanvas canvas(&raw);
    TRect box{3, 3, raw.width() - 3, raw.height() - 3};
    DrawHtmlText(canvas, "a<b", grid->Columns().Items(0)->Font(), false, box);
    TRect measured{0, 0, 200, 0}, full{0, 0, 200, 0};
    // With the flag set the text is measured and the rectangle receives its size. Read as markup,
    // the "<b" is lost, so the width must be less than that of the text written with the entity.
    DrawHtmlText(canvas, "a<b", grid->Columns().Items(0)->Font(), true, measured);
    DrawHtmlText(canvas, "a&lt;b", grid->Columns().Items(0)->Font(), true, full);
    EXPECT_LT(measured.Width(), full.Width()) << "markup would lose text";
  }
}

}  // namespace
