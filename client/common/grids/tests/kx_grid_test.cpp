// The data-aware grid over method views served by the application-server
// stand-in on loopback, shown offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <set>

#include "client/common/calls/tests/client_fixture.h"
#include "client/common/core/uHookProc.h"
#include "client/common/grids/kxDBGrids.h"
#include "client/common/grids/kxGridInplaceEdit.h"
#include "client/common/views/orvMethodView.h"
#include "platform/vcl/forms.h"
#include "testing/qt_app.h"

namespace {

class TestGrid : public TCustomKXGrid {
public:
  using TCustomKXGrid::TCustomKXGrid;
  using TCustomKXGrid::FooterRecordCount;
  int selection_changes = 0;
  int refreshes = 0;
  void SelectionChanged() override { ++selection_changes; }
  void RefreshDone() override { ++refreshes; }
};

struct Box {
  int type;
  double height;
  const char* object;
};
// Six boxes of operation 1001 whose types are 1 to 6; their heights order them otherwise.
const Box kBoxes[] = {{1, 30, "AA100BR"}, {2, 10, "AB200BR"}, {3, 50, "AC300BR"},
                      {4, 20, "BA400BR"}, {5, 60, "BB500BR"}, {6, 40, "CA600BR"}};

class KXGrid : public ClientTest {
protected:
  void SetUp() override {
    ClientTest::SetUp();
    StartServer();
    for (const Box& b : kBoxes) AddBox(1001, b.type, b.height, b.object);
    form = new TForm(nullptr);
    form->SetBounds(0, 0, 700, 500);
    grid = new TestGrid(form);
    grid->SetParent(form);
    grid->SetBounds(10, 10, 600, 300);
    next = new TWinControl(form);
    next->SetParent(form);
    next->SetBounds(10, 400, 50, 20);
    form->Show();
    EXPECT_TRUE(orv_testing::ActivateShown(form));
    messages().clear();
    InstallMessageHandler(&Answer);
  }
  void TearDown() override {
    DoneHookProc();
    delete form;
    view.reset();
    ClientTest::TearDown();
  }
  void AddBox(int op, int type, double height, const char* object) {
    server_->Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, PESO, NUMERO_OBJETO) "
                 "VALUES (:OP, 'S', :T, :H, 1, :O)",
                 {{"OP", op}, {"T", type}, {"H", height}, {"O", object}});
  }
  // The listing's fields are hidden by their definitions: the grid shows them all.
  static void ShowFields(TDataSet& ds) {
    for (int i = 0; i < ds.FieldCount(); ++i) ds.Fields(i)->Visible = true;
  }
  std::unique_ptr<TorvMethodView> Open(int op) {
    auto v = std::make_unique<TorvMethodView>();
    v->SetTransaction(kListaVolumes);
    v->SetParamValueByName("COD_OPERACAO", op);
    v->SetParamValueByName("TIPO_OPERACAO", "S");
    v->Open();
    ShowFields(*v);
    return v;
  }
  void Bind() {
    view = Open(1001);
    source.SetDataSet(view.get());
    grid->SetDataSource(&source);
    grid->SetFocus();
    orv_testing::ProcessEvents();
  }
  std::multiset<int> Types() {
    std::multiset<int> out;
    const TBookmark keep = view->GetBookmark();
    for (view->First(); !view->Eof(); view->Next()) out.insert(view->FieldByName("TIPO_VOLUME")->AsInteger());
    if (!keep.empty() && view->BookmarkValid(keep)) view->GotoBookmark(keep);
    return out;
  }
  void Key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(QApplication::focusWidget(), k, m); }
  // Each character to whatever has the focus then (the editor once it opened).
  void Type(const char* text) {
    for (const char* c = text; *c; ++c) QTest::keyClicks(QApplication::focusWidget(), QString(QChar(*c)));
  }
  QImage Shot() { return grid->grab().toImage(); }

  // The host's message handler: records the text and answers as told.
  static std::vector<std::string>& messages() {
    static std::vector<std::string> m;
    return m;
  }
  static int& answer() {
    static int a = IDOK;
    return a;
  }
  static int32_t Answer(intptr_t, const char* text, const char*, uint32_t) {
    messages().push_back(text);
    return answer();
  }

  TForm* form = nullptr;
  TestGrid* grid = nullptr;
  TWinControl* next = nullptr;
  std::unique_ptr<TorvMethodView> view;
  TDataSource source;
};

// ---------------------------------------------------------------- options

TEST_F(KXGrid, TheOptionWordMapsToTheBaseOptionsAndTheFooter) {
  constexpr TGridOptions lines = goFixedVertLine | goVertLine | goFixedHorzLine | goHorzLine;
  struct Case {
    TKXGridOptions set, stored;
    TGridOptions base;
    int footer;
  } cases[] = {
      {kgColLines, kgColLines, goFixedVertLine | goVertLine, 0},
      {kgRowLines | kgFooter, kgRowLines | kgFooter, goFixedHorzLine | goHorzLine, 1},
      {kgColLines | kgRowLines, kgColLines | kgRowLines, lines, 0},
      {kgColumnResize | kgTabs, kgColumnResize | kgTabs, goColSizing | goColMoving | goTabs, 0},
      {kgEditing | kgAlwaysShowEditor, kgEditing | kgAlwaysShowEditor, goEditing | goAlwaysShowEditor, 0},
      // Row select drops both editing bits from the stored word.
      {kgRowSelect | kgEditing | kgAlwaysShowEditor | kgFooter, kgRowSelect | kgFooter, goRowSelect, 1},
      {kgMultiSelect | kgConfirmDelete | kgCancelOnExit, kgMultiSelect | kgConfirmDelete | kgCancelOnExit, 0, 0},
  };
  // Never set: one footer row.
  EXPECT_EQ(grid->FooterRowCount(), 1);
  EXPECT_EQ(grid->GridOptions(), kgEditing | kgTitles | kgIndicator | kgColumnResize | kgColLines | kgRowLines |
                                     kgTabs | kgConfirmDelete | kgCancelOnExit);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    grid->SetGridOptions(c.set);
    EXPECT_EQ(grid->GridOptions(), c.stored);
    EXPECT_EQ(grid->Options(), c.base);
    EXPECT_EQ(grid->FooterRowCount(), c.footer);
  }
}

TEST_F(KXGrid, ClearingMultiSelectEmptiesTheTicksAndTicksCallSelectionChangedOnce) {
  Bind();
  grid->SetGridOptions(grid->GridOptions() | kgMultiSelect);
  grid->SelectedRows().SetCurrentRowSelected(true);
  grid->SelectedRows().SetCurrentRowSelected(true);
  EXPECT_EQ(grid->selection_changes, 1);
  EXPECT_TRUE(grid->SelectedRows().CurrentRowSelected());
  grid->SelectedRows().SetCurrentRowSelected(false);
  EXPECT_EQ(grid->selection_changes, 2);
  grid->SelectedRows().SetCurrentRowSelected(true);
  grid->SetGridOptions(grid->GridOptions() & ~kgMultiSelect);
  EXPECT_EQ(grid->SelectedRows().Count(), 0);
  // A closed data set has no current row to ask about.
  view->Close();
  EXPECT_THROW(grid->SelectedRows().CurrentRowSelected(), EInvalidGridOperation);
}

// ---------------------------------------------------------------- rows and footer

TEST_F(KXGrid, RowsLeaveRoomForTheFooter) {
  Bind();
  const int d = grid->DefaultRowHeight();
  // Narrow columns, so no horizontal bar takes room.
  grid->Columns().SetState(TKXGridColumnsState::csCustomized);
  while (grid->Columns().Count() > 2) grid->Columns().Delete(2);
  grid->SetGridOptions(kgTitles | kgIndicator | kgColLines | kgFooter);
  for (int k : {4, 5, 6}) {
    SCOPED_TRACE(k);
    grid->SetBounds(10, 10, 400, k * d);
    orv_testing::ProcessEvents();
    // k rows of height: the title and k - 2 data rows, the last ending where the footer starts.
    EXPECT_EQ(grid->RowCount(), k - 1);
    EXPECT_EQ(grid->DataLink()->BufferCount(), k - 2);
    EXPECT_LE(grid->CellRect(1, grid->RowCount() - 1).Bottom, grid->ClientRect().Bottom - d);
  }
  // With row lines every row is a pixel taller; the footer is never overlapped.
  grid->SetGridOptions(kgTitles | kgIndicator | kgColLines | kgRowLines | kgFooter);
  grid->SetBounds(10, 10, 400, 6 * d);
  orv_testing::ProcessEvents();
  EXPECT_LE(grid->CellRect(1, grid->RowCount() - 1).Bottom, grid->ClientRect().Bottom - d);
  EXPECT_GE(grid->RowCount(), 4);
  // Room for one row: a buffer of one record.
  grid->SetBounds(10, 10, 400, 2 * d);
  orv_testing::ProcessEvents();
  EXPECT_EQ(grid->DataLink()->BufferCount(), 1);
}

TEST_F(KXGrid, TheFooterBandCountAndAlignment) {
  grid->SetGridOptions(grid->GridOptions() | kgFooter);
  source.SetDataSet(nullptr);
  view = Open(1001);
  view->Close();
  source.SetDataSet(view.get());
  grid->SetDataSource(&source);
  EXPECT_EQ(grid->FooterRecordCount(), 0);
  view->Open();
  ShowFields(*view);
  grid->LayoutChanged();
  orv_testing::ProcessEvents();
  EXPECT_EQ(grid->FooterRecordCount(), 6);

  // A numeric column's footer is right-aligned even when the column is left-aligned.
  const int height_col = grid->Columns().IndexOfFieldName("altura");
  const int object_col = grid->Columns().IndexOfFieldName("NUMERO_OBJETO");
  ASSERT_GE(height_col, 0);
  ASSERT_GE(object_col, 0);
  grid->Columns()[height_col]->SetAlignment(taLeftJustify);
  grid->Columns()[height_col]->SetFooterText("210");
  grid->Columns()[object_col]->SetFooterText("ab");
  // Both in view.
  grid->SetLeftCol(std::min(height_col, object_col) + grid->IndicatorOffset());
  const QImage shot = Shot();
  const int band = grid->ClientRect().Bottom - grid->DefaultRowHeight();
  EXPECT_EQ(shot.pixel(grid->ClientRect().Right - 2, band), qRgb(0xF7, 0xF7, 0xF7));
  auto ink = [&](int col) {
    const TRect cell = grid->CellRect(col + grid->IndicatorOffset(), 0);
    int lo = cell.Right, hi = cell.Left;
    for (int y = band + 3; y < grid->ClientRect().Bottom - 3; ++y)
      for (int x = cell.Left + 2; x < cell.Right - 2; ++x)
        if (qGray(shot.pixel(x, y)) < 100) lo = std::min(lo, x), hi = std::max(hi, x);
    return std::make_tuple(cell.Left, cell.Right, lo, hi);
  };
  auto [hl, hr, hlo, hhi] = ink(height_col);
  EXPECT_GT(hlo, (hl + hr) / 2);
  EXPECT_GE(hhi, hr - 8);
  auto [ol, orr, olo, ohi] = ink(object_col);
  EXPECT_LE(olo, ol + 8);
  EXPECT_LT(ohi, (ol + orr) / 2);
}

// The footer counts what the data set counts, also a row being inserted.
TEST_F(KXGrid, TheFooterCountsTheDataSetsRecordsAlsoARowBeingInserted) {
  grid->SetGridOptions(grid->GridOptions() | kgFooter);
  view = Open(9999);  // an operation without boxes
  ShowFields(*view);
  source.SetDataSet(view.get());
  grid->SetDataSource(&source);
  orv_testing::ProcessEvents();
  ASSERT_EQ(grid->FooterRecordCount(), 0);
  view->Insert();
  EXPECT_EQ(view->RecordCount(), 1);
  EXPECT_EQ(grid->FooterRecordCount(), 1);
  view->Cancel();
  EXPECT_EQ(grid->FooterRecordCount(), 0);
}

TEST_F(KXGrid, TheRefreshDoneEventReachesItsHookAlone) {
  Bind();
  const int before = grid->refreshes;
  view->DataEvent(deDataSetChange, 0);
  view->DataEvent(100, 0);
  EXPECT_EQ(grid->refreshes, before);
  view->DataEvent(deViewRefreshed, 0);
  EXPECT_EQ(grid->refreshes, before + 1);
}

// ---------------------------------------------------------------- keys

TEST_F(KXGrid, DownOnAnUntouchedInsertLeavesNoRecordAndDownAtTheEndAppends) {
  Bind();
  view->Insert();
  ASSERT_EQ(view->State(), TDataSetState::dsInsert);
  Key(Qt::Key_Down);
  EXPECT_EQ(view->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(view->RecordCount(), 6);
  EXPECT_TRUE(next->Focused());

  grid->SetFocus();
  view->Last();
  Key(Qt::Key_Down);
  EXPECT_EQ(view->State(), TDataSetState::dsInsert);
  // Up on that untouched record at the end cancels it.
  Key(Qt::Key_Up);
  EXPECT_EQ(view->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(view->RecordCount(), 6);
  // Without editing Down stops at the last record.
  grid->SetGridOptions(grid->GridOptions() & ~kgEditing);
  Key(Qt::Key_Down);
  EXPECT_EQ(view->State(), TDataSetState::dsBrowse);
}

// A click while the untouched new record at the end is current: that record
// goes, and the record the click was on, in the clicked column, becomes
// current, also when the rows shift as it goes (more records than rows).
TEST_F(KXGrid, AClickPastAnUntouchedNewRecordTakesTheRecordAndColumnClicked) {
  for (int type = 7; type <= 20; ++type) AddBox(1001, type, type, "ZZ000BR");
  Bind();
  view->Sort({"TIPO_VOLUME"}, false);
  orv_testing::ProcessEvents();
  const struct {
    const char* name;
    bool at_end;  // the new record appended after the last one (the rows scroll), else Inserir at the first
  } cases[] = {{"appended after the last of more records than rows", true}, {"inserted at the top", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    grid->SetFocus();
    grid->SetSelectedIndex(0);
    if (c.at_end) {
      view->Last();
      Key(Qt::Key_Down);
    } else {
      view->First();
      view->Insert();
    }
    ASSERT_EQ(view->State(), TDataSetState::dsInsert);
    orv_testing::ProcessEvents();
    // The record shown two rows below the new one's (or above it at the end).
    const int row = grid->Row() + (c.at_end ? -2 : 2);
    const int old = view->SetActiveRecord(row - 1);
    const int shown = view->FieldByName("TIPO_VOLUME")->AsInteger();
    view->SetActiveRecord(old);
    const TRect cell = grid->CellRect(3, row);
    QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint((cell.Left + cell.Right) / 2, (cell.Top + cell.Bottom) / 2));
    EXPECT_EQ(view->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(view->RecordCount(), 20);
    EXPECT_EQ(view->FieldByName("TIPO_VOLUME")->AsInteger(), shown);
    EXPECT_EQ(grid->Col(), 3);
    EXPECT_EQ(grid->Row(), view->ActiveRecord() + 1);
  }
}

// A character the column's field cannot take (a letter in a number, a
// character past a text's size) is refused aloud, whether it opens the
// editor or is typed into it.
TEST_F(KXGrid, AKeyTheFieldCannotTakeIsRefusedWithABeep) {
  Bind();
  int beeps = 0;
  grid->OnBeep = [&](TCustomKXGrid*) { ++beeps; };
  ASSERT_TRUE(view->Locate("TIPO_VOLUME", 3, 0));
  for (int i = 0; i < grid->Columns().Count(); ++i)
    if (grid->Columns()[i]->FieldName() == "TIPO_VOLUME") grid->SetSelectedIndex(i);
  ASSERT_TRUE(grid->SelectedField() && grid->SelectedField()->FieldName() == "TIPO_VOLUME");
  Type("x");
  EXPECT_EQ(beeps, 1);
  EXPECT_FALSE(grid->EditorMode());
  Type("5y6");
  EXPECT_EQ(beeps, 2);
  ASSERT_TRUE(grid->EditorMode());
  EXPECT_EQ(grid->InplaceEditor()->Text(), "56");
  Key(Qt::Key_Escape);

  // The operation's type holds two characters: the third is heard, not kept.
  for (int i = 0; i < grid->Columns().Count(); ++i)
    if (grid->Columns()[i]->FieldName() == "TIPO_OPERACAO") grid->SetSelectedIndex(i);
  ASSERT_TRUE(grid->SelectedField() && grid->SelectedField()->FieldName() == "TIPO_OPERACAO");
  beeps = 0;
  Type("SEX");
  ASSERT_TRUE(grid->EditorMode());
  EXPECT_EQ(grid->InplaceEditor()->Text(), "SE");
  EXPECT_EQ(beeps, 1);
}

// A number its field cannot hold is refused when Enter takes it and stays
// refused: the cell's editor keeps it (also when the focus leaves the grid),
// a post refuses it again and stores nothing, the field keeps its value.
// Escape gives the field's value back; a number it holds is taken.
TEST_F(KXGrid, ARefusedNumberStaysInItsCellAndEveryPostRefusesIt) {
  Bind();
  ASSERT_TRUE(view->Locate("TIPO_VOLUME", 3, 0));
  for (int i = 0; i < grid->Columns().Count(); ++i)
    if (grid->Columns()[i]->FieldName() == "TIPO_VOLUME") grid->SetSelectedIndex(i);
  TField* type = grid->SelectedField();
  ASSERT_TRUE(type && type->FieldName() == "TIPO_VOLUME");
  Type("99999999999");
  Key(Qt::Key_Return);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_NE(messages()[0].find("'99999999999'"), std::string::npos) << messages()[0];
  ASSERT_TRUE(grid->EditorMode());
  EXPECT_EQ(grid->InplaceEditor()->Text(), "99999999999");
  EXPECT_TRUE(grid->DataLink()->HoldsRefusedText());
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THROW(view->Post(), std::exception) << attempt;
    EXPECT_EQ(view->State(), TDataSetState::dsEdit);
    EXPECT_EQ(type->AsInteger(), 3);
  }
  next->SetFocus();
  orv_testing::ProcessEvents();
  ASSERT_TRUE(grid->EditorMode()) << "the refused text left the cell";
  EXPECT_EQ(grid->InplaceEditor()->Text(), "99999999999");

  grid->SetFocus();
  orv_testing::ProcessEvents();
  Key(Qt::Key_Escape);
  EXPECT_FALSE(grid->DataLink()->HoldsRefusedText());
  EXPECT_NO_THROW(view->Post());
  EXPECT_EQ(type->AsInteger(), 3);
  Type("7");
  Key(Qt::Key_Return);
  EXPECT_NO_THROW(view->Post());
  EXPECT_EQ(type->AsInteger(), 7);
  EXPECT_EQ(messages().size(), 1u);
}

TEST_F(KXGrid, CtrlDeleteAsksThroughTheHostHandler) {
  Bind();
  ASSERT_TRUE(view->Locate("TIPO_VOLUME", 3, 0));
  answer() = IDCANCEL;
  Key(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(messages(), std::vector<std::string>{"Delete record?"});
  EXPECT_EQ(view->RecordCount(), 6);
  answer() = IDOK;
  Key(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(Types(), (std::multiset<int>{1, 2, 4, 5, 6}));
  // A read-only grid deletes nothing and asks nothing.
  grid->SetReadOnly(true);
  Key(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(messages().size(), 2u);
  EXPECT_EQ(view->RecordCount(), 5);
}

// The ticks are row ids: sorting, filtering and refreshing the rows never
// moves them to other records.
TEST_F(KXGrid, TicksStayOnTheirRecordsAcrossSortFilterAndRefresh) {
  Bind();
  grid->SetGridOptions(grid->GridOptions() | kgMultiSelect);
  for (int type : {2, 5}) {
    ASSERT_TRUE(view->Locate("TIPO_VOLUME", type, 0));
    grid->SelectedRows().SetCurrentRowSelected(true);
  }
  // The first box goes on the server: after the refresh every row sits one
  // place up, and the ticks stay on their records.
  server_->Sql("DELETE FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 1001 AND TIPO_VOLUME = 1", {});
  view->Execute();
  orv_testing::ProcessEvents();
  ASSERT_EQ(Types(), (std::multiset<int>{2, 3, 4, 5, 6}));
  view->Sort({"ALTURA desc"}, false);
  for (int type : {2, 3, 4, 5, 6}) {
    ASSERT_TRUE(view->Locate("TIPO_VOLUME", type, 0));
    EXPECT_EQ(grid->SelectedRows().CurrentRowSelected(), type == 2 || type == 5) << type;
  }
  Key(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(messages(), std::vector<std::string>{"Delete all selected records?"});
  EXPECT_EQ(Types(), (std::multiset<int>{3, 4, 6}));
  EXPECT_EQ(grid->SelectedRows().Count(), 0);

  // A tick on a record the filter hides is kept but never acted on.
  for (int type : {3, 4}) {
    ASSERT_TRUE(view->Locate("TIPO_VOLUME", type, 0));
    grid->SelectedRows().SetCurrentRowSelected(true);
  }
  view->ApplyFilter([](TorvRecordset* rs) { return rs->FieldValue("TIPO_VOLUME").AsInteger() != 4; }, true);
  ASSERT_EQ(view->RecordCount(), 2);
  Key(Qt::Key_Delete, Qt::ControlModifier);
  view->ApplyFilter(TorvRecordset::TRowPredicate(), false);
  EXPECT_EQ(Types(), (std::multiset<int>{4, 6}));
}

// The keyboard as a user works it: Tab stops only at columns that take input
// (read-only columns and fields are passed over, both ways), and with
// multi-selection a Shift range from its anchor grows and shrinks with the
// moves while a plain move clears it. Records are the six boxes in type order.
TEST_F(KXGrid, KeySequencesMoveTheCellAndTheTickedRange) {
  Bind();
  view->Sort({"TIPO_VOLUME"}, false);
  grid->SetGridOptions(grid->GridOptions() | kgMultiSelect | kgEditing | kgTabs);
  // Four columns: a writable one, a read-only field, a read-only column, a writable one.
  grid->Columns().SetState(TKXGridColumnsState::csCustomized);
  const int generated = grid->Columns().Count();
  for (const char* name : {"TIPO_VOLUME", "ALTURA", "PESO", "NUMERO_OBJETO"}) grid->Columns().Add()->SetFieldName(name);
  for (int i = 0; i < generated; ++i) grid->Columns().Delete(0);
  view->FieldByName("ALTURA")->ReadOnly = true;
  grid->Columns()[2]->SetReadOnly(true);
  grid->LayoutChanged();
  orv_testing::ProcessEvents();
  const auto S = Qt::ShiftModifier;
  const Qt::KeyboardModifiers N = Qt::NoModifier;
  const struct {
    const char* name;
    int start;  // record (type) and column where the keys begin
    int start_col;
    std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
    const char* column;       // the field of the current column after them
    int record;               // the current record's type
    std::multiset<int> ticked;  // the types of the ticked records
  } cases[] = {
      {"Tab passes over both read-only columns", 2, 0, {{Qt::Key_Tab, N}}, "NUMERO_OBJETO", 2, {}},
      {"Tab at the row's end goes to the next row's first stop", 2, 3, {{Qt::Key_Tab, N}}, "TIPO_VOLUME", 3, {}},
      {"Shift+Tab back over them", 2, 3, {{Qt::Key_Backtab, S}}, "TIPO_VOLUME", 2, {}},
      {"Shift+Down grows the range", 2, 0, {{Qt::Key_Down, S}, {Qt::Key_Down, S}}, "TIPO_VOLUME", 4, {2, 3, 4}},
      {"Shift+Up back shrinks it",
       2,
       0,
       {{Qt::Key_Down, S}, {Qt::Key_Down, S}, {Qt::Key_Down, S}, {Qt::Key_Up, S}, {Qt::Key_Up, S}},
       "TIPO_VOLUME",
       3,
       {2, 3}},
      {"Back past the anchor the range turns",
       3,
       0,
       {{Qt::Key_Down, S}, {Qt::Key_Up, S}, {Qt::Key_Up, S}, {Qt::Key_Up, S}},
       "TIPO_VOLUME",
       1,
       {1, 2, 3}},
      {"A plain move clears the range", 2, 0, {{Qt::Key_Down, S}, {Qt::Key_Down, N}}, "TIPO_VOLUME", 4, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    grid->SetFocus();
    Key(Qt::Key_Home, Qt::ControlModifier);  // a plain move: no range carried over
    ASSERT_TRUE(view->Locate("TIPO_VOLUME", c.start, 0));
    grid->SetSelectedIndex(c.start_col);
    orv_testing::ProcessEvents();
    for (auto [key, mods] : c.keys) Key(key, mods);
    EXPECT_EQ(grid->SelectedField() ? grid->SelectedField()->FieldName() : "", c.column);
    EXPECT_EQ(view->FieldByName("TIPO_VOLUME")->AsInteger(), c.record);
    std::multiset<int> ticked;
    const TBookmark keep = view->GetBookmark();
    for (view->First(); !view->Eof(); view->Next())
      if (grid->SelectedRows().CurrentRowSelected()) ticked.insert(view->FieldByName("TIPO_VOLUME")->AsInteger());
    view->GotoBookmark(keep);
    EXPECT_EQ(ticked, c.ticked);
  }
}

// ---------------------------------------------------------------- columns

// A column the program set editable over a read-only field with a set-text
// handler: the cell takes the Tab stop and then takes what is typed, which
// reaches the handler (it decides what the text means); the field itself is
// never written. It once took the Tab stop and refused every key.
TEST_F(KXGrid, AReadOnlyFieldWithATextHandlerTakesWhatIsTyped) {
  view = Open(1001);
  TField* object = view->FieldByName("NUMERO_OBJETO");
  object->ReadOnly = true;
  std::vector<std::string> typed;
  object->OnSetText = [&](TField*, const std::string& text) { typed.push_back(text); };
  source.SetDataSet(view.get());
  grid->SetDataSource(&source);
  grid->Columns().BeginUpdate();
  grid->Columns().Clear();
  grid->Columns().Add()->SetFieldName("TIPO_VOLUME");
  TColumn* column = grid->Columns().Add();
  column->SetFieldName("NUMERO_OBJETO");
  column->SetReadOnly(false);
  grid->Columns().EndUpdate();
  grid->SetFocus();
  orv_testing::ProcessEvents();
  EXPECT_TRUE(grid->TabStops(1 + grid->IndicatorOffset()));
  view->First();
  const std::string before = object->AsString();
  grid->SetSelectedIndex(1);
  Type("ZZ9");
  Key(Qt::Key_Return);
  EXPECT_EQ(typed, std::vector<std::string>{"ZZ9"});
  EXPECT_EQ(object->AsString(), before);
}

TEST_F(KXGrid, ColumnDefaultsAndWidths) {
  TKXGridColumns alone(nullptr);
  TColumn* c = alone.Add();
  EXPECT_EQ(c->Width(), 64);
  EXPECT_EQ(c->DropDownRows(), 20u);
  EXPECT_EQ(c->ButtonStyle(), cbsAuto);
  EXPECT_TRUE(c->Visible());
  EXPECT_TRUE(c->Expanded());
  EXPECT_EQ(c->AssignedValues(), 0);
  c->SetWidth(-1);
  EXPECT_EQ(c->AssignedValues(), 0);
  c->SetFieldName("CODIGO");
  EXPECT_EQ(alone.IndexOfFieldName("codigo"), 0);
  EXPECT_EQ(TKXGridColumns(nullptr).IndexOfFieldName("codigo"), -1);

  // Assigning copies what was set, never the footer and lookup texts.
  TColumn* d = alone.Add();
  d->SetFooterText("keep");
  d->ColumnCode = "CODE";
  c->SetFooterText("other");
  c->SetColor(clRed);
  d->Assign(*c);
  EXPECT_EQ(d->Color(), clRed);
  EXPECT_EQ(d->FieldName(), "CODIGO");
  EXPECT_EQ(d->FooterText(), "keep");
  EXPECT_EQ(d->ColumnCode, "CODE");

  // Customising a grid without a data set leaves no column.
  grid->Columns().SetState(TKXGridColumnsState::csCustomized);
  EXPECT_EQ(grid->Columns().Count(), 0);

  // A short field under a long caption: the caption's width plus 22.
  Bind();
  const int type_col = grid->Columns().IndexOfFieldName("TIPO_VOLUME");
  ASSERT_GE(type_col, 0);
  TColumn* t = grid->Columns()[type_col];
  view->FieldByName("TIPO_VOLUME")->SetDisplayWidth(1);
  const std::string caption = "Tipo de volume da caixa";
  t->Title()->SetCaption(caption);
  QImage scratch(1, 1, QImage::Format_RGB32);
  TCanvas canvas(&scratch);
  canvas.SetFont(grid->TitleFont());
  EXPECT_EQ(t->Width(), canvas.TextWidth(caption) + 22);
  EXPECT_EQ(grid->ColWidths(type_col + grid->IndicatorOffset()), t->Width());
}

// ---------------------------------------------------------------- lookups

class KXGridLookup : public KXGrid {
protected:
  void SetUp() override {
    KXGrid::SetUp();
    // The lookup rows: boxes of another operation, two of whose objects share a prefix.
    AddBox(1002, 7, 1, "XA100BR");
    AddBox(1002, 8, 1, "XA200BR");
    AddBox(1002, 9, 1, "YB300BR");
    lookup = Open(1002);
    lookup->FieldByName("NUMERO_OBJETO")->SetDisplayLabel("Objeto");
    view = std::make_unique<TorvMethodView>();
    view->SetTransaction(kListaVolumes);
    view->SetParamValueByName("COD_OPERACAO", 1001);
    view->SetParamValueByName("TIPO_OPERACAO", "S");
    // Persistent fields: the key field beside the lookup field.
    view->AddField(std::make_unique<TField>(view.get(), TFieldType::ftInteger, "TIPO_VOLUME"));
    auto field = std::make_unique<TField>(view.get(), TFieldType::ftString, "OBJ", 20);
    field->SetFieldKind(TFieldKind::fkLookup);
    field->KeyFields = "TIPO_VOLUME";
    field->LookupDataSet = lookup.get();
    field->LookupKeyFields = "TIPO_VOLUME";
    field->LookupResultField = "NUMERO_OBJETO";
    view->AddField(std::move(field));
    view->Open();
    source.SetDataSet(view.get());
    grid->SetDataSource(&source);
    grid->Columns().BeginUpdate();
    grid->Columns().Clear();
    grid->Columns().Add()->SetFieldName("TIPO_VOLUME");
    column = grid->Columns().Add();
    column->SetFieldName("OBJ");
    grid->Columns().EndUpdate();
    grid->SetSelectedIndex(1);
    ASSERT_TRUE(view->Locate("TIPO_VOLUME", 1, 0));
    mark = view->GetBookmark();
    grid->SetFocus();
    orv_testing::ProcessEvents();
  }
  void TearDown() override {
    source.SetDataSet(nullptr);
    view.reset();
    lookup.reset();
    KXGrid::TearDown();
  }
  TKXGridInplaceEdit* Editor() { return dynamic_cast<TKXGridInplaceEdit*>(grid->InplaceEditor()); }
  // The key of the record the test began on (Tab moves on to the next one).
  int KeyNow() {
    if (view->GetBookmark() != mark) view->GotoBookmark(mark);
    return view->FieldByName("TIPO_VOLUME")->AsInteger();
  }

  TBookmark mark;
  std::unique_ptr<TorvMethodView> lookup;
  TColumn* column = nullptr;
};

// A prefix several records share completes to the first of them in the
// lookup rows' order (not the first by text), and Tab takes its key. Rows
// loaded again are searched as they are now.
TEST_F(KXGridLookup, APrefixOfSeveralRecordsCompletesTheFirstAndTabCommitsIt) {
  column->SearchColumn = "NUMERO_OBJETO";
  AddBox(1002, 10, 1, "XA050BR");  // third of the prefix, last of the rows, first by text
  lookup->Close();
  lookup->Open();
  Type("XA");
  ASSERT_NE(Editor(), nullptr);
  EXPECT_EQ(Editor()->EditStyle(), kesDataList);
  EXPECT_EQ(Editor()->Text(), "XA100BR");
  EXPECT_EQ(Editor()->SelText(), "100BR");
  EXPECT_TRUE(Editor()->LookupMatched());
  EXPECT_EQ(lookup->FieldByName("TIPO_VOLUME")->AsInteger(), 7);  // the located record stays current
  Key(Qt::Key_Tab);
  EXPECT_EQ(KeyNow(), 7);

  // The lookup rows loaded again without the first: the next one answers.
  server_->Sql("DELETE FROM VOLUMES_EVENTO WHERE NUMERO_OBJETO = 'XA100BR'", {});
  lookup->Close();
  lookup->Open();
  view->Cancel();
  grid->SetSelectedIndex(1);
  grid->HideEditor();
  Type("XA");
  EXPECT_EQ(Editor()->Text(), "XA200BR");
  Key(Qt::Key_Tab);
  EXPECT_EQ(KeyNow(), 8);
}

TEST_F(KXGridLookup, AUniquePrefixCompletesAndCommitsOnTabAndAWholeValueAtOnce) {
  column->SearchColumn = "NUMERO_OBJETO";
  Type("XA2");
  EXPECT_EQ(Editor()->Text(), "XA200BR");
  EXPECT_EQ(Editor()->SelText(), "00BR");
  EXPECT_TRUE(Editor()->LookupMatched());
  EXPECT_EQ(KeyNow(), 1);
  Key(Qt::Key_Tab);
  EXPECT_EQ(KeyNow(), 8);

  grid->SetSelectedIndex(1);
  grid->HideEditor();
  view->Cancel();
  Type("YB300BR");
  EXPECT_EQ(KeyNow(), 9);
}

TEST_F(KXGridLookup, TheLookupColumnShowsTheValueItsKeyFinds) {
  EXPECT_TRUE(view->FieldByName("OBJ")->IsNull());  // type 1: no lookup row holds it
  column->SearchColumn = "NUMERO_OBJETO";
  Type("XA2");
  Key(Qt::Key_Tab);
  ASSERT_EQ(KeyNow(), 8);
  EXPECT_EQ(view->FieldByName("OBJ")->AsString(), "XA200BR");
  // Changing the key looks again: another record, then none.
  view->Edit();
  view->FieldByName("TIPO_VOLUME")->SetValue(9);
  EXPECT_EQ(view->FieldByName("OBJ")->AsString(), "YB300BR");
  view->FieldByName("TIPO_VOLUME")->SetValue(5);
  EXPECT_TRUE(view->FieldByName("OBJ")->IsNull());
  view->Cancel();
}

TEST_F(KXGridLookup, NoSearchFieldNoCompletion) {
  Type("XA2");
  EXPECT_EQ(Editor()->Text(), "XA2");
  EXPECT_EQ(KeyNow(), 1);
}

TEST_F(KXGridLookup, F3SwitchesTheSearchFieldAndSaysSo) {
  column->ColumnCode = "TIPO_VOLUME";
  column->Title()->SetCaption("Caixa");
  // The code field is searched while SearchColumn is blank.
  Type("9");
  EXPECT_EQ(Editor()->Text(), "9");
  EXPECT_TRUE(Editor()->LookupMatched());
  Key(Qt::Key_Escape);
  view->Cancel();
  Key(Qt::Key_F3);
  EXPECT_EQ(messages(), std::vector<std::string>{"Procurando por campo Objeto na coluna Caixa"});
  EXPECT_EQ(column->SearchColumn, "NUMERO_OBJETO");
  EXPECT_EQ(Editor()->LookupList()->ListFieldIndex, 1);
  // The lookup rows are sorted by the field searched.
  lookup->First();
  EXPECT_EQ(lookup->FieldByName("NUMERO_OBJETO")->AsString(), "XA100BR");
  grid->SetFocus();
  Key(Qt::Key_F3);
  EXPECT_EQ(column->SearchColumn, "TIPO_VOLUME");
  EXPECT_EQ(messages().size(), 2u);
}

// Text typed into a lookup column reaches the field's text handler, which
// takes it (here: the box whose object starts so); the lookup field itself is
// never written. A lookup column without a handler drops what was typed.
TEST_F(KXGridLookup, TypedTextOfALookupColumnGoesToItsHandlerAndPlainOnesDropIt) {
  TField* obj = view->FieldByName("OBJ");
  std::vector<std::string> typed;
  obj->OnSetText = [&](TField* f, const std::string& text) {
    typed.push_back(text);
    if (lookup->Locate("NUMERO_OBJETO", Variant(text), loPartialKey))
      f->DataSet()->FieldByName("TIPO_VOLUME")->SetValue(lookup->FieldByName("TIPO_VOLUME")->Value());
  };
  Type("YB");
  ASSERT_NE(Editor(), nullptr);
  Key(Qt::Key_Return);
  EXPECT_EQ(typed, std::vector<std::string>{"YB"});
  EXPECT_EQ(KeyNow(), 9);
  EXPECT_EQ(obj->AsString(), "YB300BR") << "the text the new key finds";

  obj->OnSetText = nullptr;
  view->Cancel();
  grid->SetSelectedIndex(1);
  Type("XA");
  Key(Qt::Key_Return);
  EXPECT_EQ(KeyNow(), 1);
  EXPECT_TRUE(obj->IsNull());
}

}  // namespace
