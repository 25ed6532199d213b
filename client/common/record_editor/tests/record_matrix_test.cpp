// The record editor's matrix offscreen (pt_BR) over rowsets whose definitions
// give their fields matrix roles: cells bound to rowset rows by typed keys,
// Boolean cells, rows appended only when a cell gets a value, totals, the
// fill buttons and the group mode's propagation.
#include <gtest/gtest.h>

#include <QImage>

#include <functional>

#include "client/common/calls/tests/client_fixture.h"
#include "client/common/frame/field_info.h"
#include "client/common/frame/flat_db_editors.h"
#include "client/common/frame/frame_editors.h"
#include "client/common/frame/method_frame.h"
#include "client/common/record_editor/record_editor.h"
#include "client/common/record_editor/record_matrix.h"
#include "client/common/record_editor/tests/rowset_master.h"
#include "client/common/views/orvRecordView.h"
#include "platform/rtl/format_settings.h"
#include "platform/vcl/combo_box.h"
#include "testing/qt_app.h"
#include "testing/recordset_builder.h"

namespace {

using TRow = std::vector<Variant>;

class RecordMatrix : public ClientTest {
protected:
  void SetUp() override {
    ClientTest::SetUp();
    ApplyLocaleFormatSettings("pt_BR.UTF-8");
  }
  void TearDown() override {
    editor_.reset();
    master_.Reset();
    ClientTest::TearDown();
  }
  // A master row whose rowset field ITENS holds rows of the record type, and
  // an editor over it.
  // `prepare` runs on the editor before it is bound.
  void Open(const std::string& type, const std::vector<std::string>& fields, const std::vector<TRow>& rows,
            const std::function<void(TRecordEditor&)>& prepare = {}) {
    master_.Open(type);
    master_.Seed(fields, rows);
    editor_ = std::make_unique<TRecordEditor>(nullptr);
    editor_->resize(800, 500);
    if (prepare) prepare(*editor_);
    editor_->SetFieldName("ITENS");
    editor_->SetDataSource(master_.Source.get());
  }
  TRecordMatrix& M() { return editor_->Matrix(); }
  TMatrixGrid* Grid() { return M().MatrixGrid; }
  TorvRecordView* Rows() { return editor_->RecordView.get(); }
  // The grid as texts, heading row first.
  std::vector<std::vector<std::string>> Cells() {
    std::vector<std::vector<std::string>> out;
    for (int r = 0; r < Grid()->RowCount(); ++r) {
      out.emplace_back();
      for (int c = 0; c < Grid()->ColCount(); ++c) out.back().push_back(Grid()->Cells(c, r));
    }
    return out;
  }
  // The rowset's rows as texts of the fields, in order (a pending edit posted first).
  std::vector<std::vector<std::string>> Stored(const std::vector<std::string>& fields) {
    TorvRecordset* rs = Rows()->Rows();
    std::vector<std::vector<std::string>> out;
    for (int32_t r = 0; r < rs->RecordCount(); ++r) {
      rs->SetRecNo(r);
      out.emplace_back();
      for (const std::string& f : fields) {
        const int32_t i = rs->FieldIndex(f);
        out.back().push_back(rs->IsFieldNull(i) ? "<null>" : VarToStr(rs->FieldValueByIndex(i)));
      }
    }
    return out;
  }
  // The user moves to a cell (its events run as the grid runs them).
  void Go(int col, int row) {
    Grid()->SetCol(col);
    Grid()->SetRow(row);
  }
  void Type(int col, int row, const std::string& text) {
    Go(col, row);
    Grid()->SetCellText(text);
  }

  TRowsetMaster master_;
  std::unique_ptr<TRecordEditor> editor_;
};

const std::vector<std::string> kQtdes = {"MES", "PRODUTO", "QTDE", "OBS"};

TEST_F(RecordMatrix, RolesMakeTheCellFieldTheDimensionsAndTheCompanions) {
  Open("MATRIZ.QTDES", kQtdes, {});
  EXPECT_EQ(M().CellField, "QTDE");
  EXPECT_EQ(M().Dimensions, (std::vector<std::string>{"MES", "PRODUTO"}));
  EXPECT_EQ(M().CompanionFields, (std::vector<std::string>{"OBS"}));
  EXPECT_TRUE(M().GroupFields.empty());
  ASSERT_TRUE(M().Exists());
  EXPECT_TRUE(editor_->SpeedButton6->isVisibleTo(editor_.get()));
  EXPECT_TRUE(editor_->SpeedButton8->isVisibleTo(editor_.get()));
}

TEST_F(RecordMatrix, ValuesHoldingTheOldSeparatorStayInTheirOwnRowsAndCells) {
  // Texts joined with "|" made ("a|b", "c") and ("a", "b|c") one key
  // "a|b|c|": both rows went to one cell, and an edit found the wrong row.
  Open("MATRIZ.QTDES", kQtdes, {{"a|b", "c", "1", "primeiro"}, {"a", "b|c", "2", "segundo"}});
  // Row headings are the first dimension (MES), columns the second (PRODUTO).
  EXPECT_EQ(Cells(), (std::vector<std::vector<std::string>>{{"Mes", "c", "b|c", "Obs"},
                                                            {"a|b", "1", "", "primeiro"},
                                                            {"a", "", "2", "segundo"}}));
  Type(1, 2, "5");  // month "a", product "c": a row of its own
  Type(2, 1, "7");  // month "a|b", product "b|c"
  Type(2, 2, "9");  // month "a", product "b|c": the second stored row
  Go(1, 1);
  EXPECT_EQ(Stored({"MES", "PRODUTO", "QTDE"}), (std::vector<std::vector<std::string>>{{"a|b", "c", "1"},
                                                                                    {"a", "b|c", "9"},
                                                                                    {"a", "c", "5"},
                                                                                    {"a|b", "b|c", "7"}}));
  M().Load();
  EXPECT_EQ(Cells()[1], (std::vector<std::string>{"a|b", "1", "7", "primeiro"}));
  EXPECT_EQ(Cells()[2], (std::vector<std::string>{"a", "5", "9", "segundo"}));
}

TEST_F(RecordMatrix, AnEmptyCellEnteredAndLeftLeavesNoRow) {
  Open("MATRIZ.QTDES", kQtdes, {{"jan", "P1", "1", ""}, {"fev", "P2", "2", ""}});
  Go(2, 1);  // January of P2: no row yet
  EXPECT_EQ(Rows()->State(), TDataSetState::dsInsert);
  Go(1, 2);  // February of P1: none either
  Go(1, 1);
  Grid()->DoExit();
  EXPECT_EQ(Rows()->Rows()->RecordCount(), 2);
  EXPECT_FALSE(IsWriteState(Rows()->State()));
  // A value typed then taken away leaves the row it made without a value: it goes too.
  Type(2, 1, "3");
  Go(1, 1);
  EXPECT_EQ(Rows()->Rows()->RecordCount(), 3);
}

TEST_F(RecordMatrix, AnEditOnlyEditorChangesCellsWithRowsAndLeavesTheOthersWithoutOne) {
  Open("MATRIZ.QTDES", kQtdes, {{"jan", "P1", "1", ""}, {"fev", "P2", "2", ""}});
  editor_->SetEditOnly(true);
  Type(2, 1, "3");  // January of P2: no row, and none may be added
  Type(1, 1, "4");  // January of P1: its row takes the value
  Go(2, 2);
  EXPECT_EQ(Stored({"MES", "PRODUTO", "QTDE"}),
            (std::vector<std::vector<std::string>>{{"jan", "P1", "4"}, {"fev", "P2", "2"}}));
}

TEST_F(RecordMatrix, TotalsAddTheNumbersOfEachColumnAndRowSkippingTexts) {
  Open("MATRIZ.QTDES", kQtdes,
       {{"jan", "P1", "1", ""}, {"fev", "P1", "x", ""}, {"mar", "P1", "2", ""}, {"mar", "P2", "1,5", ""}});
  // Months down, products across: P1 holds 1, a text and 2.
  EXPECT_EQ(M().ColumnTotals->Texts, (std::vector<std::string>{"3", "1,5"}));
  EXPECT_EQ(M().RowTotals->Texts, (std::vector<std::string>{"1", "0", "3,5"}));
  Type(2, 1, "4");
  Go(1, 1);
  EXPECT_EQ(M().ColumnTotals->Texts, (std::vector<std::string>{"3", "5,5"}));
  EXPECT_EQ(M().RowTotals->Texts[0], "5");
}

TEST_F(RecordMatrix, BooleanCellsShowOneAndZeroAndATypedOneStoresTrue) {
  Open("MATRIZ.MARCAS", {"PRODUTO", "MES", "ATIVO"},
       {{"P1", "jan", true}, {"P1", "fev", false}, {"P2", "jan", true}});
  EXPECT_EQ(Cells(), (std::vector<std::vector<std::string>>{
                         {"Mes", "P1", "P2"}, {"jan", "1", "1"}, {"fev", "0", ""}}));
  EXPECT_EQ(Grid()->CellEditStyle(2, 2), esCheck);
  Type(2, 2, "1");  // February of P2: a new row, true
  Type(1, 1, "0");  // January of P1: false
  Go(1, 2);
  EXPECT_EQ(Stored({"PRODUTO", "MES", "ATIVO"}),
            (std::vector<std::vector<std::string>>{
                {"P1", "jan", "False"}, {"P1", "fev", "False"}, {"P2", "jan", "True"}, {"P2", "fev", "True"}}));
}

TEST_F(RecordMatrix, CompanionColumnsTakeTheirTextIntoEveryRowOfTheGridRow) {
  Open("MATRIZ.QTDES", kQtdes, {{"jan", "P1", "1", ""}, {"jan", "P2", "2", ""}, {"fev", "P1", "3", ""}});
  Type(3, 1, "nota");  // January's note: both products' rows of January
  Go(1, 2);
  EXPECT_EQ(Stored({"MES", "PRODUTO", "OBS"}), (std::vector<std::vector<std::string>>{
                                                   {"jan", "P1", "nota"}, {"jan", "P2", "nota"}, {"fev", "P1", "<null>"}}));
}

TEST_F(RecordMatrix, FillButtonsCopyTheCurrentCellIntoItsColumnRowOrEveryCell) {
  const std::vector<TRow> rows = {{"jan", "P1", "1", ""}, {"fev", "P2", "2", ""}};
  struct {
    void (TRecordMatrix::*fill)();
    std::vector<std::vector<std::string>> cells;
  } cases[] = {
      {&TRecordMatrix::FillColumn, {{"Mes", "P1", "P2", "Obs"}, {"jan", "1", "", ""}, {"fev", "1", "2", ""}}},
      {&TRecordMatrix::FillRow, {{"Mes", "P1", "P2", "Obs"}, {"jan", "1", "1", ""}, {"fev", "", "2", ""}}},
      {&TRecordMatrix::FillAll, {{"Mes", "P1", "P2", "Obs"}, {"jan", "1", "1", ""}, {"fev", "1", "1", ""}}},
  };
  for (auto& c : cases) {
    Open("MATRIZ.QTDES", kQtdes, rows);
    Go(1, 1);
    (M().*c.fill)();
    M().Load();
    EXPECT_EQ(Cells(), c.cells);
  }
}

TEST_F(RecordMatrix, ListHeadingsAndAFurtherDimensionChosenAboveTheMatrix) {
  Open("MATRIZ.ANOS", {"MES", "PRODUTO", "ANO", "QTDE"},
       {{"1", "P1", "2024", "5"}, {"1", "P1", "2025", "6"}, {"2", "P2", "2025", "7"}});
  EXPECT_EQ(M().Dimensions, (std::vector<std::string>{"MES", "PRODUTO", "ANO"}));
  // The months are the list's keys, shown by their texts, whether rows use them or not.
  EXPECT_EQ(M().DimensionHeadings(0), (std::vector<std::string>{"Janeiro", "Fevereiro"}));
  ASSERT_EQ(M().Header->Items.size(), 1u);
  TCtItem* year = M().Header->Items[0];
  EXPECT_EQ(year->Label->Caption(), "Ano");
  EXPECT_EQ(year->Combo->Items(), (std::vector<std::string>{"2024", "2025"}));
  EXPECT_EQ(year->Combo->ItemIndex(), 0);
  EXPECT_EQ(Cells(), (std::vector<std::vector<std::string>>{
                         {"Mes", "P1", "P2"}, {"Janeiro", "5", ""}, {"Fevereiro", "", ""}}));
  year->Combo->SetItemIndex(1);
  year->Combo->OnChange(year->Combo);
  EXPECT_EQ(Cells(), (std::vector<std::vector<std::string>>{
                         {"Mes", "P1", "P2"}, {"Janeiro", "6", ""}, {"Fevereiro", "", "7"}}));
  // A new row takes the year chosen.
  Type(1, 2, "8");
  Go(1, 1);
  EXPECT_EQ(Stored({"MES", "PRODUTO", "ANO", "QTDE"}).back(), (std::vector<std::string>{"2", "P1", "2025", "8"}));
  // A rebuild keeps the year chosen.
  M().Construct();
  M().Load();
  EXPECT_EQ(M().Header->Items[0]->Combo->ItemIndex(), 1);
  EXPECT_EQ(Cells()[2], (std::vector<std::string>{"Fevereiro", "8", "7"}));
}

TEST_F(RecordMatrix, AGroupValueChangedInTheGroupedGridChangesEveryRowOfTheGroup) {
  Open("MATRIZ.ITENS", {"LOJA", "PRODUTO", "MES", "QTDE"},
       {{"L1", "P1", "jan", "1"}, {"L2", "P1", "jan", "3"}, {"L1", "P2", "jan", "2"}});
  ASSERT_EQ(M().GroupFields, (std::vector<std::string>{"LOJA"}));
  TorvCustomMethodView* shown = editor_->ShownView;
  ASSERT_NE(shown, Rows());
  if (IsWriteState(shown->State())) shown->Cancel();
  shown->First();
  ASSERT_EQ(shown->FieldByName("LOJA")->AsString(), "L1");
  // The matrix shows the current group only.
  EXPECT_EQ(Cells()[1], (std::vector<std::string>{"jan", "1", "2", ""}));
  EXPECT_EQ(M().GroupRows.size(), 2u);
  shown->Edit();
  shown->FieldByName("LOJA")->SetAsString("L9");
  EXPECT_EQ(Stored({"LOJA", "PRODUTO"}), (std::vector<std::vector<std::string>>{
                                             {"L9", "P1"}, {"L2", "P1"}, {"L9", "P2"}}));
}

// Without group fields the grid shows the rowset's own view: the user moving
// its cursor, or editing a field of no matrix role in it, keeps the row the
// user is on; the matrix neither takes the cursor back to its current cell's
// row nor appends a row for a cell that has none.
TEST_F(RecordMatrix, WithoutGroupsTheGridCursorStaysWhereTheUserPutsIt) {
  Open("MATRIZ.NOTAS", {"PRODUTO", "MES", "QTDE", "OBS", "NOTA"},
       {{"P1", "jan", "1", "", "primeira"}, {"P2", "jan", "2", "", "segunda"}, {"P1", "fev", "3", "", "terceira"}});
  ASSERT_EQ(editor_->ShownView, Rows());
  ASSERT_TRUE(M().Exists());
  // The editor opens on its new empty row: the matrix's current cell (1, 1)
  // is left and entered again.
  ASSERT_EQ(Rows()->State(), TDataSetState::dsInsert);
  Go(2, 1);  // January of P2
  Go(1, 1);  // January of P1: the first row
  EXPECT_EQ(Rows()->FieldByName("NOTA")->AsString(), "primeira");
  EXPECT_EQ(Rows()->Rows()->RecordCount(), 3) << "the new row, left empty, is dropped";
  Rows()->Next();
  EXPECT_EQ(Rows()->FieldByName("NOTA")->AsString(), "segunda");
  Rows()->Next();
  EXPECT_EQ(Rows()->FieldByName("NOTA")->AsString(), "terceira");
  // An edit in the grid reaches the matrix (the row is posted to be read) and
  // keeps its row.
  for (auto [field, text] : {std::pair{"NOTA", "nova"}, std::pair{"QTDE", "8"}}) {
    Rows()->Edit();
    Rows()->FieldByName(field)->SetAsString(text);
  }
  EXPECT_EQ(Rows()->FieldByName("NOTA")->AsString(), "nova");
  EXPECT_EQ(Rows()->FieldByName("QTDE")->AsString(), "8");
  EXPECT_EQ(Grid()->Cells(1, 2), "8");  // February of P1
  EXPECT_EQ(Rows()->Rows()->RecordCount(), 3);
  // A cell the user enters still makes its row current.
  Go(2, 1);  // January of P2
  EXPECT_EQ(Rows()->FieldByName("NOTA")->AsString(), "segunda");
  Go(2, 2);  // February of P2: no row, a new one waits for a value
  EXPECT_EQ(Rows()->State(), TDataSetState::dsInsert);
  Go(1, 2);
  EXPECT_EQ(Rows()->FieldByName("NOTA")->AsString(), "nova");
  Rows()->First();
  EXPECT_EQ(Rows()->FieldByName("NOTA")->AsString(), "primeira");
  EXPECT_EQ(Rows()->Rows()->RecordCount(), 3);
}

// The frame under the matrix shows the fields of no matrix role, of the row
// of the cell the user is on.
TEST_F(RecordMatrix, TheFrameUnderTheMatrixShowsTheOtherFieldsOfTheCellsRow) {
  TEditorFactoriesScope keep({"Edit", "Memo", "RTFMemo", "CheckBox", "ComboBox", "DateEdit"});
  RegisterFlatDBEditors();
  Open("MATRIZ.NOTAS", {"PRODUTO", "MES", "QTDE", "OBS", "NOTA"},
       {{"P1", "jan", "1", "", "primeira"}, {"P2", "jan", "2", "", "segunda"}});
  TorvMethodFrame* frame = M().MatrixFrame;
  ASSERT_NE(frame, nullptr);
  std::vector<std::string> shown;
  for (auto& page : frame->PageClients())
    for (auto& [name, editor] : page->EditorList) shown.push_back(name);
  EXPECT_EQ(shown, std::vector<std::string>{"NOTA"});
  auto* note = dynamic_cast<TFrameControl*>(frame->EditorOf("NOTA"));
  ASSERT_NE(note, nullptr);
  Go(2, 1);  // January of P2
  orv_testing::ProcessEvents();
  EXPECT_EQ(note->Text(), "segunda");
  Go(1, 1);
  orv_testing::ProcessEvents();
  EXPECT_EQ(note->Text(), "primeira");
}

// The ink (dark pixels) of an image within a rectangle: its left, right
// (exclusive), top and bottom (exclusive); all -1 without ink.
struct TInk {
  int Left = -1, Right = -1, Top = -1, Bottom = -1;
};
TInk InkIn(const QImage& img, const TRect& r) {
  TInk ink;
  for (int y = std::max(0, r.Top); y < std::min(img.height(), r.Bottom); ++y)
    for (int x = std::max(0, r.Left); x < std::min(img.width(), r.Right); ++x) {
      if (qGray(img.pixel(x, y)) >= 100) continue;
      ink.Left = ink.Left < 0 ? x : std::min(ink.Left, x);
      ink.Right = std::max(ink.Right, x + 1);
      ink.Top = ink.Top < 0 ? y : std::min(ink.Top, y);
      ink.Bottom = std::max(ink.Bottom, y + 1);
    }
  return ink;
}

// The totals are drawn right-aligned under their column and beside their
// row; the row strip is as wide as its widest drawn text plus 7 pixels.
TEST_F(RecordMatrix, TotalsAreDrawnRightAlignedUnderTheirColumnsAndBesideTheirRows) {
  Open("MATRIZ.QTDES", kQtdes, {{"jan", "P1", "1", ""}, {"fev", "P1", "2", ""}, {"jan", "P2", "123456,5", ""}});
  ASSERT_EQ(M().ColumnTotals->Texts, (std::vector<std::string>{"3", "123456,5"}));
  ASSERT_EQ(M().RowTotals->Texts, (std::vector<std::string>{"123457,5", "2"}));
  editor_->Show();
  orv_testing::ProcessEvents();
  TTotalsStrip* columns = M().ColumnTotals;
  TTotalsStrip* rows = M().RowTotals;
  const QImage under = columns->grab().toImage();
  std::vector<int> widths;
  for (int c = 1; c <= 2; ++c) {
    const TRect cell = Grid()->CellRect(c, 0);
    const int dx = Grid()->Left() - columns->Left();
    const TRect below{cell.Left + dx, 0, cell.Right + dx, columns->Height()};
    const TInk ink = InkIn(under, below);
    ASSERT_GE(ink.Left, 0) << "column " << c;
    EXPECT_NEAR(ink.Right, below.Right - 3, 2) << "column " << c;
    widths.push_back(ink.Right - ink.Left);
  }
  EXPECT_GT(widths[1], 4 * widths[0]) << "each column's own total";
  const QImage beside = rows->grab().toImage();
  std::vector<TInk> lines;
  for (int r = 1; r <= 2; ++r) {
    const TRect cell = Grid()->CellRect(0, r);
    const int dy = Grid()->Top() - rows->Top();
    lines.push_back(InkIn(beside, {0, cell.Top + dy, rows->Width(), cell.Bottom + dy}));
    ASSERT_GE(lines.back().Left, 0) << "row " << r;
    EXPECT_NEAR(lines.back().Right, rows->Width() - 3, 2) << "row " << r;
  }
  EXPECT_GT(lines[0].Right - lines[0].Left, 4 * (lines[1].Right - lines[1].Left)) << "each row's own total";
  EXPECT_NEAR(rows->Width(), lines[0].Right - lines[0].Left + 7, 2) << "as wide as the widest text drawn";
}

// A dimension whose lookup is a method: one column per row the method
// answers, headed by its code and text, whether rows use it or not; the
// cells meet the rows by the key, and a typed cell stores the key (the
// stand-in serves the cities BEL, SAO and FLN, keys 1 to 3).
TEST_F(RecordMatrix, AMethodLookupDimensionHasAColumnPerAnsweredRowAndStoresItsKey) {
  StartServer();
  Open("MATRIZ.CIDADES", {"MES", "CIDADE", "QTDE"}, {{"jan", 2, "5"}, {"fev", 3, "7"}},
       [](TRecordEditor& e) {
         e.OnGetRecordFieldInfo = [](TComponent*, std::string&, TFieldInfo& info) {
           if (info.Name != "CIDADE") return;
           info.LookupKeyField = "CODIGO";
           info.LookupListField = "NOME";
           info.LookupCodeField = "SIGLA";
         };
       });
  EXPECT_EQ(M().Dimensions, (std::vector<std::string>{"MES", "CIDADE"}));
  EXPECT_EQ(Cells(), (std::vector<std::vector<std::string>>{
                         {"Mes", "BEL - Bel\xE9m", "SAO - S\xE3o Paulo", "FLN - Florian\xF3polis"},
                         {"jan", "", "5", ""},
                         {"fev", "", "", "7"}}));
  Type(1, 2, "4");  // February in Belem: a new row with the city's key
  Type(2, 1, "6");  // January in Sao Paulo: the row there
  Go(3, 2);
  EXPECT_EQ(Stored({"MES", "CIDADE", "QTDE"}),
            (std::vector<std::vector<std::string>>{{"jan", "2", "6"}, {"fev", "3", "7"}, {"fev", "1", "4"}}));
}

}  // namespace
