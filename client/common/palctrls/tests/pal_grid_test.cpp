/*
 * Drives the editing grid with key and mouse events on a shown form and checks its cells, its
 * editor and the order of its notifications. The fixture builds a grid of three columns, one title
 * row and one data row, followed by a plain edit that can take the focus, and logs the cell and
 * row events. Painting is checked in two ways: a test style hands out a recorder that reads the
 * cell data back from the grid, or the default style draws and single pixels are sampled. Two
 * tests without the fixture cover number formatting and the check box text.
 */
#include <QApplication>
#include <QFontMetrics>
#include <QTest>
#include <gtest/gtest.h>

#include <map>

#include "client/common/paint/default_style.h"
#include "client/common/paint/grid_cell_info.h"
#include "client/common/paint/tests/test_style.h"
#include "client/common/palctrls/PalGrid.h"
#include "client/common/palctrls/PalInplaceEdit.h"
#include "platform/rtl/format_settings.h"
#include "platform/vcl/edits.h"
#include "platform/vcl/forms.h"
#include "testing/qt_app.h"

namespace {

// What the "cell" painter read back from the grid, per cell.
struct SeenCell {
  std::string Text;
  int32_t Kind = -1, Alignment = -1, State = 0;
  TColor Back = 0, Fore = 0;
};

// Takes the painter's place and draws nothing. Cells are keyed by column and row, so a later paint
// of a cell replaces what an earlier one stored.
class CellRecorder : public TPainterObject {
public:
  std::map<std::pair<int, int>, SeenCell> cells;
  void Paint(IControl* control, TPaintDC, const char* part, const TRect&, IInterface*) override {
    if (std::string_view(part) != "cell") return;
    auto info = Supports<IGridCellInfo>(ComPtr<IInterface>(control));
    // A failed assertion returns from Paint here, which keeps the null interface from being used
    // below.
    ASSERT_TRUE(info);
    ComPtr<IString> text;
    info->GetText(text);
    // A null text is stored as an empty string, since a std::string can't be built from a null
    // pointer.
    cells[{info->GetColumn(), info->GetRow()}] = {text->GetText() ? text->GetText() : "", info->GetCellKind(),
                                                   info->GetAlignment(), info->GetState(), info->GetBackColor(),
                                                   info->GetForeColor()};
  }
};

class RecordingGridStyle : public TTestStyle {
public:
  ComPtr<CellRecorder> painter{CreateCOMObject<CellRecorder>()};
  void GetPainter(const std::string& name, ComPtr<IPainter>& out) override {
    // The recorder is handed out under the name TCustomGrid, not TPalGrid; a request for another
    // name gets no painter.
    out = name == "TCustomGrid" ? ComPtr<IPainter>(painter) : nullptr;
  }
};

struct PalScreen : ::testing::Test {
  PalScreen() {
    // The paint manager and the format settings are shared by the whole process. Both are set up
    // here and reset in the destructor, so that a style or a decimal comma from one test doesn't
    // change the results of the next.
    DonePaintManager();
    ApplyLocaleFormatSettings("pt_BR.UTF-8");
    form = new TForm(nullptr);
    form->SetBounds(0, 0, 420, 300);
    grid = new TPalGrid(form);
    grid->SetParent(form);
    grid->SetBounds(10, 10, 330, 200);
    grid->SetColCount(3);
    grid->SetRowCount(2);
    grid->SetFixedCols(0);
    grid->SetFixedRows(1);
    grid->SetOptions(dgeEditing | dgeAutoAppendRows);
    grid->OnCellExit = [this](TPalGrid*, int c, int r) { Log("exit " + Cell(c, r)); };
    grid->OnCellEnter = [this](TPalGrid*, int c, int r) { Log("enter " + Cell(c, r)); };
    grid->OnCellChanged = [this](TPalGrid*, int c, int r) { Log("changed " + Cell(c, r)); };
    grid->OnRowExit = [this](TPalGrid*, int r) { Log("rowexit " + std::to_string(r)); };
    next = new TEdit(form);
    next->SetParent(form);
    next->SetBounds(10, 250, 100, 20);
    form->Show();
    // Keys go to the application's focus widget, so the form has to be active before the grid can
    // take the focus and receive them.
    EXPECT_TRUE(orv_testing::ActivateShown(form));
    grid->SetFocus();
    grid->SetCol(0);
    orv_testing::ProcessEvents();
    // Focusing the grid and setting the column may log events of their own; the tests compare the
    // log from empty.
    log.clear();
  }
  ~PalScreen() override {
    // The form owns the grid and the edit, so both go with it, while the paint manager is still
    // there.
    delete form;
    DonePaintManager();
    ApplyLocaleFormatSettings();
  }
  static std::string Cell(int c, int r) { return std::to_string(c) + "," + std::to_string(r); }
  void Log(std::string s) { log.push_back(std::move(s)); }
  void Key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    // The target is looked up for each key, because the focus moves between the grid and its cell
    // editor as editing starts and ends.
    QTest::keyClick(QApplication::focusWidget(), k, m);
    orv_testing::ProcessEvents();
  }
  void Type(const char* text) {
    QTest::keyClicks(QApplication::focusWidget(), text);
    orv_testing::ProcessEvents();
  }
  ComPtr<RecordingGridStyle> Record() {
    ComPtr<RecordingGridStyle> style = CreateCOMObject<RecordingGridStyle>();
    PaintManager().SetStyle(ComPtr<IPaintManager>(style), "test.stl");
    return style;
  }
  // The grab renders before it returns, so the recorder's cells can be read right after this call.
  void PaintNow() { (void)grid->grab(); }
  TForm* form;
  TPalGrid* grid;
  TEdit* next;
  std::vector<std::string> log;
};

TEST_F(PalScreen, EnterInTheLastCellAppendsARowWhichGoesAgainWhenLeftEmpty) {
  grid->SetCells(0, 1, "A");
  grid->SetCells(1, 1, "B");
  grid->SetCells(2, 1, "C");
  // Remembers the current text as the one to compare with. The "A" set from code then doesn't
  // count as an edit, and the first Enter logs an exit without a "changed".
  grid->SaveCellValue();
  Key(Qt::Key_Return);
  EXPECT_EQ(grid->Col(), 1);
  Type("x");  // typed over the selected text
  Key(Qt::Key_Return);
  EXPECT_EQ(grid->Cells(1, 1), "x");
  EXPECT_EQ(grid->Col(), 2);
  ASSERT_TRUE(grid->EditorMode());
  EXPECT_EQ(grid->InplaceEditor()->SelLength(), 1);  // the whole text selected
  // The third Enter leaves the last column of the last row: the row count goes from 2 to 3 and the
  // editor opens in cell 0,2. The row's exit is logged after the cell's exit and before the new
  // cell is entered.
  Key(Qt::Key_Return);
  EXPECT_EQ(grid->RowCount(), 3);
  EXPECT_EQ(grid->Col(), 0);
  EXPECT_EQ(grid->Row(), 2);
  EXPECT_TRUE(grid->EditorMode());
  EXPECT_EQ(log, (std::vector<std::string>{"exit 0,1", "enter 1,1", "changed 1,1", "exit 1,1", "enter 2,1",
                                           "exit 2,1", "rowexit 1", "enter 0,2"}));
  log.clear();
  // Ctrl+Up leaves the new row untouched: it is removed.
  Key(Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(grid->RowCount(), 2);
  EXPECT_EQ(grid->Row(), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"exit 0,2", "rowexit 2", "enter 0,1"}));
  // Without Ctrl the arrows do nothing while editing is on.
  Key(Qt::Key_Right);
  EXPECT_EQ(grid->Col(), 0);
}

TEST_F(PalScreen, WithKeyColumnZeroEnterOnAnEmptyKeyLeavesTheGrid) {
  grid->SetKeyCol(0);
  grid->SetCells(1, 1, "sem chave");
  grid->SaveCellValue();
  // Column 0 is the key and is empty, so the row counts as empty although column 1 has a text.
  // Enter then passes the focus to the next control, and no cell is entered.
  Key(Qt::Key_Return);
  EXPECT_EQ(log, (std::vector<std::string>{"exit 0,1", "rowexit 1"}));
  EXPECT_EQ(form->ActiveControl(), next);
  EXPECT_TRUE(grid->IsRowEmpty(1));
  grid->SetCells(0, 1, "K");
  EXPECT_FALSE(grid->IsRowEmpty(1));
}

TEST(PalGridFormat, NumbersFollowTheUsersLocaleAndOtherTextsShowAsTheyAre) {
  struct Case {
    const char* Text;
    TDrawStyle Style;
    const char* Shown;
  };
  // dsCurrency and dsFloat2 show two decimals, dsFloat and dsCurrency2 four, so 1234567,125 gains
  // a zero and 0,004 rounds to 0,00. A minus sign goes before the currency sign. Text that can't
  // be read as a number comes back unchanged, and that includes input that already has a thousands
  // separator.
  const Case cases[] = {
      {"1234,5", dsCurrency, "R$ 1.234,50"},  {"2", dsFloat, "2,0000"},
      {"2", dsFloat2, "2,00"},                {"1234567,125", dsCurrency2, "R$ 1.234.567,1250"},
      {"-3,5", dsCurrency, "-R$ 3,50"},       {"0,004", dsCurrency, "R$ 0,00"},
      {"abc", dsFloat, "abc"},                {"1.234,5", dsCurrency, "1.234,5"},  // not a number as typed
      {"12", dsInteger, "12"},                {"1234,5", dsNone, "1234,5"},
      {"x", dsTextCenter, "x"},
  };
  ApplyLocaleFormatSettings("pt_BR.UTF-8");
  for (const Case& c : cases) EXPECT_EQ(FormatByDrawStyle(c.Text, c.Style), c.Shown) << c.Text;
  ApplyLocaleFormatSettings("en_US.UTF-8");
  // The locale governs reading as well as writing, so the input has a decimal point here where the
  // cases above have a comma.
  EXPECT_EQ(FormatByDrawStyle("1234.5", dsCurrency), "$1,234.50");
  ApplyLocaleFormatSettings();
}

TEST_F(PalScreen, ThePainterReadsFormattedTextKindAlignmentAndStateFromTheGrid) {
  grid->SetRowCount(3);
  grid->SetCells(0, 0, "Valor");
  grid->SetCells(0, 1, "1234,5");
  grid->SetCells(1, 1, "abc");
  grid->SetCells(2, 1, "1");
  grid->SetCells(1, 2, "2");
  // Column 0 is money, column 1 has four decimals and cell 2,2 is clear. The handler makes no
  // exception for row 0, so the plain title checked below is the grid's own doing.
  grid->OnGetDrawStyle = [](TPalGrid*, int c, int r, TDrawStyle& s) {
    s = c == 0 ? dsCurrency : c == 1 ? dsFloat : r == 2 ? dsClear : dsNone;
  };
  grid->OnGetEditStyle = [](TPalGrid*, int c, int r, TEditStyle& s, bool&) {
    if (c == 2 && r == 1) s = esCheck;
  };
  grid->OnChangeDrawing = [](TPalGrid*, int c, int r, TColor& fore, TColor& back) {
    if (c == 1 && r == 2) fore = clRed, back = clYellow;
  };
  auto style = Record();
  PaintNow();
  // A cell that was not painted comes back as a default SeenCell with kind and alignment -1, so
  // the checks on those fields fail instead of reading something stale.
  auto seen = [&](int c, int r) { return style->painter->cells[{c, r}]; };
  EXPECT_EQ(seen(0, 0).Text, "Valor");  // titles unformatted
  EXPECT_TRUE(seen(0, 0).State & gcsFixed);
  EXPECT_EQ(seen(0, 1).Text, "R$ 1.234,50");
  EXPECT_EQ(seen(0, 1).Alignment, taRightJustify);
  EXPECT_EQ(seen(1, 1).Text, "abc");  // not a number: shown, never raised from paint
  EXPECT_EQ(seen(1, 1).Kind, gckText);
  EXPECT_EQ(seen(2, 1).Kind, gckCheck);
  EXPECT_EQ(seen(2, 2).Kind, gckClear);
  EXPECT_EQ(seen(1, 2).Text, "2,0000");
  // Colours of OnChangeDrawing belong to that cell only.
  EXPECT_EQ(seen(1, 2).Back, clYellow);
  EXPECT_EQ(seen(1, 2).Fore, clRed);
  EXPECT_EQ(seen(2, 2).Back, clNone);
  EXPECT_EQ(seen(0, 2).Fore, clNone);
  // The current row is selected; first and last columns and the top row are told.
  EXPECT_EQ(seen(0, 1).State & (gcsSelected | gcsFirstCol | gcsTopRow), gcsSelected | gcsFirstCol | gcsTopRow);
  EXPECT_TRUE(seen(2, 1).State & gcsLastCol);
  EXPECT_FALSE(seen(0, 2).State & (gcsSelected | gcsTopRow));

  // The default style draws the same grid without failing.
  PaintManager().SetStyle(CreateDefaultPaintManager(TStyleColors{}), "");
  QImage shot = grid->grab().toImage();
  EXPECT_FALSE(shot.isNull());
}

TEST(PalGridCheck, ToggleFlipsTheLowBitOfTheNumber) {
  // "3" is binary 11 and becomes 2. An empty or unreadable text counts as 0 and so gives 1. For
  // 200 the flip gives 201, and without its 128 bit that is 73.
  const std::pair<const char*, const char*> cases[] = {{"1", "0"}, {"0", "1"}, {"", "1"}, {"3", "2"}, {"abc", "1"}, {"200", "73"}};
  for (auto [from, to] : cases) EXPECT_EQ(ToggledCheckText(from), to) << from;
}

TEST_F(PalScreen, ACheckCellTogglesOnSpaceAndIgnoresLetters) {
  grid->SetOptions(dgeEditing);
  grid->OnGetEditStyle = [](TPalGrid*, int c, int, TEditStyle& s, bool&) {
    if (c == 0) s = esCheck;
  };
  grid->SetCells(0, 1, "1");
  Key(Qt::Key_F2);
  ASSERT_TRUE(grid->EditorMode());
  auto* editor = grid->PalEditor();
  EXPECT_EQ(editor->EditStyle(), esCheck);
  // The check editor swallows typed letters, so the cell must still hold "1" afterwards.
  Type("ab");
  EXPECT_EQ(grid->Cells(0, 1), "1");
  Key(Qt::Key_Space);
  EXPECT_EQ(grid->Cells(0, 1), "0");
  Key(Qt::Key_Space);
  EXPECT_EQ(grid->Cells(0, 1), "1");
  // A click on the check box toggles too.
  const TRect box = editor->ButtonRect();
  // ButtonRect is in the editor's client coordinates, so the click goes to the editor and not to
  // the grid.
  QTest::mouseClick(editor, Qt::LeftButton, {}, QPoint((box.Left + box.Right) / 2, (box.Top + box.Bottom) / 2));
  EXPECT_EQ(grid->Cells(0, 1), "0");
  // With dgeArrowKeyActive, Space on the grid opens the editor and toggles.
  grid->HideEditor();
  grid->SetOptions(dgeEditing | dgeArrowKeyActive);
  grid->SetFocus();
  // The cell holds "0" after the click, so this one key press has to open the editor and toggle as
  // well.
  Key(Qt::Key_Space);
  EXPECT_EQ(grid->Cells(0, 1), "1");
}

TEST_F(PalScreen, RowHeightFollowsTheFontButNeverBelow22) {
  // This is the lower limit: the fixture's font alone would not need more.
  EXPECT_EQ(grid->DefaultRowHeight(), 22);
  grid->SetDefaultRowHeight(40);  // automatic: ignored
  EXPECT_EQ(grid->DefaultRowHeight(), 22);
  TFont big("Tahoma", 8);
  // Font metrics differ between machines, so the loop searches for the character height at which
  // this font measures exactly 20 pixels. The assertion after it stops the test if there is none
  // below 40.
  for (int px = 10; px < 40 && QFontMetrics(big.ToQFont()).height() != 20; ++px) big.SetHeight(-px);
  ASSERT_EQ(QFontMetrics(big.ToQFont()).height(), 20);
  grid->SetFont(big);
  // The automatic height is 8 pixels more than the font's, 20 + 8 = 28, which is above the minimum
  // of 22.
  EXPECT_EQ(grid->DefaultRowHeight(), 28);
  // With the automatic height off, the setter that was ignored above takes effect.
  grid->SetAutoRowHeight(false);
  grid->SetDefaultRowHeight(40);
  EXPECT_EQ(grid->DefaultRowHeight(), 40);
}

TEST_F(PalScreen, ProportionalWidthsKeepTheSharesAndTheLastColumnTakesTheRest) {
  grid->SetColWidths(0, 50);
  grid->SetColWidths(1, 100);
  grid->SetColWidths(2, 50);
  int changed = 0;
  grid->OnColWidthsChanged = [&](TPalGrid*) { ++changed; };
  // Switching the option on turns the present widths into percentages: 50, 100 and 50 of 200 give
  // 25, 50 and 25. The columns then fill the client area, which leaves the vertical scroll bar as
  // the one in use.
  grid->SetOptions(dgeEditing | dgeProportionalColResize);
  EXPECT_EQ(grid->ScrollBars(), ssVertical);
  EXPECT_EQ(grid->ColumnShares(), (std::vector<int>{25, 50, 25}));
  EXPECT_GE(changed, 1);
  // These widths make the shares come out uneven. A client width of 203, for example, gives 50.75
  // and 101.5, rounded to 51 and 102, and the last column takes the remaining 50.
  for (int width : {203, 301, 330}) {
    grid->SetWidth(width);
    const int client = grid->ClientRect().Width();
    const int w0 = grid->ColWidths(0), w1 = grid->ColWidths(1), w2 = grid->ColWidths(2);
    EXPECT_EQ(w0, static_cast<int>(std::nearbyint(client * 0.25))) << width;
    EXPECT_EQ(w1, static_cast<int>(std::nearbyint(client * 0.50))) << width;
    EXPECT_EQ(w0 + w1 + w2, client) << width;
  }
  // The shares must be the same after three resizes, so rounded widths may not feed back into
  // them.
  EXPECT_EQ(grid->ColumnShares(), (std::vector<int>{25, 50, 25}));
}

// The number of items offered and the rows the list must then show; 12 items exceed the limit of
// eight.
struct PickCase {
  int Items;
  int Rows;
};

TEST_F(PalScreen, PickListsShowUpToEightRowsAndEscapeLeavesTheCell) {
  grid->SetOptions(dgeEditing);
  grid->SetRowCount(3);
  for (const PickCase c : {PickCase{3, 3}, PickCase{12, 8}}) {
    // On the second pass the editor may still be open from the first. It is closed so that opening
    // it again asks the handlers set below.
    grid->HideEditor();
    grid->SetFocus();
    grid->SetCells(1, 1, "Item 2");
    std::vector<std::string> clicks;
    grid->OnGetEditStyle = [](TPalGrid*, int col, int, TEditStyle& s, bool&) {
      if (col == 1) s = esPickList;
    };
    // Captures this pass's item count, so the handler is set anew in each pass.
    grid->OnGetListItems = [&](TPalGrid*, TStringList& items) {
      for (int i = 1; i <= c.Items; ++i) items.Add("Item " + std::to_string(i));
    };
    grid->OnListClick = [&](TPalGrid*, const std::string& v, void*) { clicks.push_back(v); };
    grid->SetCol(1);
    Key(Qt::Key_F2);
    auto* editor = grid->PalEditor();
    ASSERT_EQ(editor->EditStyle(), esPickList);
    // On a pick list cell, plain Down opens the list instead of moving the cell.
    Key(Qt::Key_Down);
    ASSERT_TRUE(editor->ListVisible());
    TPopupListbox* list = editor->PickList();
    // The list is 4 pixels higher than its visible rows need.
    EXPECT_EQ(list->Height(), c.Rows * list->ItemHeight() + 4) << c.Items;
    EXPECT_EQ(list->ItemIndex(), 1);  // the cell's text
    Key(Qt::Key_Down);                // moves inside the open list
    EXPECT_EQ(list->ItemIndex(), 2);
    // With the list open, Escape closes just the list: the text stays as it was and no list click
    // is reported.
    Key(Qt::Key_Escape);
    EXPECT_FALSE(editor->ListVisible());
    EXPECT_EQ(editor->Text(), "Item 2");
    EXPECT_TRUE(clicks.empty());
    // The first Down opens the list again at the cell's text, index 1, and the second moves to
    // index 2, so Enter accepts "Item 3".
    Key(Qt::Key_Down);
    Key(Qt::Key_Down);
    Key(Qt::Key_Return);  // accepts
    EXPECT_EQ(grid->Cells(1, 1), "Item 3");
    EXPECT_EQ(clicks, std::vector<std::string>{"Item 3"});
    // Ctrl+Down is the grid's: it moves the cell, no list opens.
    grid->SetFocus();
    Key(Qt::Key_F2);
    Key(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_FALSE(editor->ListVisible());
    EXPECT_EQ(grid->Row(), 2);
    // Ctrl+Down moved to row 2, and the next pass works on row 1 again.
    grid->SetRow(1);
  }
}

TEST_F(PalScreen, AReadOnlyAnswerMakesTheEditorReadOnlyWhileEditingIsOn) {
  // The answer depends on the column: read-only in column 0 and left alone elsewhere. The flag
  // must not carry over when the editor opens in column 1.
  grid->OnGetEditStyle = [](TPalGrid*, int col, int, TEditStyle&, bool& ro) { ro = col == 0; };
  grid->SetCells(0, 1, "fixo");
  Key(Qt::Key_F2);
  ASSERT_TRUE(grid->EditorMode());
  EXPECT_TRUE(grid->PalEditor()->ReadOnly);
  grid->SetCol(1);
  Key(Qt::Key_F2);
  EXPECT_FALSE(grid->PalEditor()->ReadOnly);
}

}  // namespace

namespace {

TEST_F(PalScreen, EscapeWritesTheRememberedTextBack) {
  grid->SetCells(0, 1, "antes");
  // Makes "antes" the text that Escape restores.
  grid->SaveCellValue();
  Key(Qt::Key_F2);
  // The typed word replaces the old text as a whole; the editor would otherwise hold both words.
  Type("depois");
  EXPECT_EQ(grid->InplaceEditor()->Text(), "depois");
  Key(Qt::Key_Escape);
  EXPECT_EQ(grid->Cells(0, 1), "antes");
  EXPECT_FALSE(grid->EditorMode());
}

TEST_F(PalScreen, APressOnTheTitlesTellsTheColumnAndDeletingARowTellsTheRow) {
  std::vector<std::string> titles;
  grid->OnTitleClick = [&](TPalGrid*, int c, int r) { titles.push_back(Cell(c, r)); };
  const TRect title = grid->CellRect(2, 0);
  QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(title.Left + 5, title.Top + 5));
  // A press that hits no cell is still reported, as column -1 and row -1.
  QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(grid->Width() - 30, grid->Height() - 30));  // below the rows
  EXPECT_EQ(titles, (std::vector<std::string>{"2,0", "-1,-1"}));

  grid->SetRowCount(4);
  grid->SetCells(0, 3, "terceira");
  grid->SetRow(3);
  Key(Qt::Key_F2);
  std::vector<int> deleted;
  grid->OnDeleteRow = [&](TPalGrid*, int r) { deleted.push_back(r); };
  // The later rows move up by one, so the text of row 3 is found in row 2. The event gets the
  // index that was passed in.
  grid->DeleteRow(1);
  EXPECT_EQ(deleted, std::vector<int>{1});
  EXPECT_EQ(grid->RowCount(), 3);
  EXPECT_EQ(grid->Cells(0, 2), "terceira");
  EXPECT_TRUE(grid->EditorMode());  // open before, open again
}

TEST_F(PalScreen, AClickOnTheCheckBoxOfACheckCellTogglesIt) {
  grid->SetOptions(dgeEditing);
  grid->OnGetEditStyle = [](TPalGrid*, int c, int, TEditStyle& s, bool&) {
    if (c == 1) s = esCheck;
  };
  grid->SetCells(1, 1, "0");
  grid->SetCol(1);
  const TRect cell = grid->CellRect(1, 1);
  const QPoint middle((cell.Left + cell.Right) / 2, (cell.Top + cell.Bottom) / 2);
  // The press opens the editor and goes on in it; the release toggles.
  QTest::mouseClick(grid, Qt::LeftButton, {}, middle);
  EXPECT_EQ(grid->Cells(1, 1), "1");
  ASSERT_TRUE(grid->EditorMode());
  // On the open editor: a click and a double click (handled as a press).
  auto* editor = grid->PalEditor();
  // The same point in the editor's own coordinates, since the next clicks go straight to the
  // editor.
  const QPoint box = editor->mapFrom(grid, middle);
  QTest::mouseClick(editor, Qt::LeftButton, {}, box);
  EXPECT_EQ(grid->Cells(1, 1), "0");
  // The cell goes from "0" to "1" and back to "0". A dropped second press would leave it at "1".
  QTest::mouseDClick(editor, Qt::LeftButton, {}, box);
  EXPECT_EQ(grid->Cells(1, 1), "0");  // press+release, then the double click as press+release
}

TEST_F(PalScreen, AnEllipsisCellFiresItsButtonByDownAndByClick) {
  int clicks = 0;
  grid->OnGetEditStyle = [](TPalGrid*, int c, int, TEditStyle& s, bool&) {
    if (c == 0) s = esEllipsis;
  };
  grid->OnEditButtonClick = [&](TPalGrid*) { ++clicks; };
  Key(Qt::Key_F2);
  auto* editor = grid->PalEditor();
  ASSERT_EQ(editor->EditStyle(), esEllipsis);
  // In an ellipsis cell, Down presses the button, as there is no list to open.
  Key(Qt::Key_Down);
  EXPECT_EQ(clicks, 1);
  const TRect b = editor->ButtonRect();
  EXPECT_EQ(b.Width(), editor->ButtonWidth());
  // The button lies flush with the editor's right edge, so a point near the left edge, as used
  // below, is on the text.
  EXPECT_EQ(b.Right, editor->Width());
  QTest::mouseClick(editor, Qt::LeftButton, {}, QPoint((b.Left + b.Right) / 2, (b.Top + b.Bottom) / 2));
  EXPECT_EQ(clicks, 2);
  QTest::mouseClick(editor, Qt::LeftButton, {}, QPoint(3, 3));  // on the text: no click
  EXPECT_EQ(clicks, 2);
}

TEST_F(PalScreen, AFixedCellTheApplicationDrewIsNotPaintedOver) {
  PaintManager().SetStyle(CreateDefaultPaintManager(TStyleColors{}), "");
  grid->OnDrawFixedCell = [this](TCustomDrawGrid* g, int c, int, const TRect& r, TGridDrawState) {
    if (c != 1) return;
    g->Canvas()->FillRect(r, clLime);
    // Switching default drawing off inside the handler claims the cell. The title of column 2,
    // which the handler leaves alone, is sampled too, to show that the green stays in column 1.
    grid->SetDefaultDrawing(false);  // drawn: the painter leaves it
  };
  QImage shot = grid->grab().toImage();
  const TRect mine = grid->CellRect(1, 0), other = grid->CellRect(2, 0);
  // Three pixels inside the corner keeps the sample clear of the cell's border lines.
  EXPECT_EQ(shot.pixelColor(mine.Left + 3, mine.Top + 3), QColor(0, 255, 0));
  EXPECT_NE(shot.pixelColor(other.Left + 3, other.Top + 3), QColor(0, 255, 0));
}

TEST_F(PalScreen, TheFooterBandShowsItsEntriesUnderTheirColumns) {
  PaintManager().SetStyle(CreateDefaultPaintManager(TStyleColors{}), "");
  grid->SetOptions(dgeEditing | dgeShowFooter);
  grid->SetFooterValues({{1, "Total", taRightJustify}});
  QImage shot = grid->grab().toImage();
  const TRect client = grid->ClientRect();
  // The footer is at the bottom of the client area, so half a default row above that edge runs
  // through the middle of its text.
  const int y = client.Bottom - grid->DefaultRowHeight() / 2;
  const TRect title = grid->CellRect(1, 0);
  int dark = 0;
  // Counts the dark pixels on this one line; letter strokes fall below the grey level of 110 and
  // the button face colour doesn't. Asking for more than three keeps a single dark line from
  // passing as text.
  for (int x = title.Left; x < title.Right; ++x) dark += qGray(shot.pixel(x, y)) < 110;
  EXPECT_GT(dark, 3);
  EXPECT_EQ(shot.pixelColor(3, client.Bottom - 3), ToQColor(clBtnFace));
  int dark_elsewhere = 0;
  // Two pixels are left out at each side, so that separator lines aren't counted as text.
  for (int x = grid->CellRect(2, 0).Left + 2; x < client.Right - 2; ++x) dark_elsewhere += qGray(shot.pixel(x, y)) < 110;
  EXPECT_EQ(dark_elsewhere, 0);
}

}  // namespace
