// The record editor offscreen over a master row whose nested rowset it edits:
// the row it starts with, numbering, writing back on Enter and never on
// Escape, the small screen, ticking every row, the extensions' refusals, two
// editors in frame layout, and the kinds a method frame makes with it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QFileDialog>
#include <QTimer>
#include <QToolTip>
#include <QtTest/QTest>

#include <array>
#include <cstring>
#include <fstream>

#include "client/common/calls/tests/client_fixture.h"
#include "client/common/core/DOM.h"
#include "client/common/documents/DocumentFactory.h"
#include "client/common/documents/dmbase.h"
#include "client/common/frame/field_info.h"
#include "client/common/frame/frame_editors.h"
#include "client/common/frame/frame_links.h"
#include "client/common/frame/method_frame.h"
#include "client/common/frame/rowset_frame.h"
#include "client/common/gridex/PalDBGrid.h"
#include "client/common/gridex/tests/cfg_test_support.h"
#include "client/common/grids/kxDBGrids.h"
#include "client/common/pictures/kxDBImage.h"
#include "client/common/record_editor/record_editor.h"
#include "client/common/record_editor/record_fill.h"
#include "client/common/record_editor/record_lookups.h"
#include "client/common/views/orvMethodView.h"
#include "client/common/views/orvRecordView.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/scope_exit.h"
#include "platform/vcl/forms.h"
#include "platform/win/registry.h"
#include "server/common/recordset/orvRecordset.h"
#include "testing/client_fakes.h"
#include "testing/qt_app.h"
#include "testing/recordset_builder.h"

namespace {

const char kItem[] = "QUINTARIS!TESTES.EDITOR.ITEM";
const char kPlainItem[] = "orvsystem.INTERNALTYPES.STRINGARRAY";
const char kDetail[] = "QUINTARIS!TESTES.EDITOR.DETALHE";
const char kPhotos[] = "QUINTARIS!TESTES.EDITOR.FOTOS";

// A handler of the method-frame extensions answering the editor's two questions.
class TPermissions : public IMethodFrameExtensionHandler, public TInterfacedObject {
public:
  TPermissions(bool edit, bool del) : edit_(edit), delete_(del) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IMethodFrameExtensionHandler)
  ORV_IMPLEMENT_IUNKNOWN_END(IMethodFrameExtensionHandler)
  void LookupButtonClick(IFieldAdapter*) override {}
  void DescribeField(IFieldAdapter*) override {}
  void FieldChanged(IFieldAdapter*) override {}
  void Apply(IFieldsAdapter*) override {}
  bool MayDeleteRecord() override { return delete_; }
  bool MayEditRecord() override { return edit_; }
  void FrameReady(IFieldsAdapter*) override {}
  void RecordEditorHook(IInterface*) override {}

private:
  bool edit_, delete_;
};

class RecordEditor : public ClientTest {
protected:
  void SetUp() override {
    ClientTest::SetUp();
    ApplyLocaleFormatSettings("pt_BR.UTF-8");
  }
  void TearDown() override {
    TRecordEditor::ModalDriver() = nullptr;
    SetRecordEditorScreenWidth(0);
    ClientTest::TearDown();
  }
  // A master with one row (ID 7) whose ITENS holds rows of `type`.
  void OpenMaster(const char* type = kItem) {
    auto defs = std::make_unique<TORVSymbolDefs>();
    AddTestField(*defs, {"ID", 'N', 10, 0, 0x01});
    TORVSymbolDef* items = AddTestField(*defs, {"ITENS", 'R', 0, 0, 0x01});
    items->RecordType = type;
    items->Caption = "Itens do pedido";
    master_.AssignRecordset(LocalRecordset(std::move(defs)));
    master_.Open();
    master_.Append();
    master_.FieldByName("ID")->SetValue(Variant(7));
    master_.Post();
  }
  // An editor on the master's ITENS; `prepare` runs before it is bound.
  std::unique_ptr<TRecordEditor> Editor(const std::function<void(TRecordEditor&)>& prepare = {}) {
    auto e = std::make_unique<TRecordEditor>(nullptr);
    if (prepare) prepare(*e);
    e->SetFieldName("ITENS");
    e->SetDataSource(&source_);
    return e;
  }
  // Products typed into the editor as the user would: a row each.
  void AddRows(TRecordEditor& e, std::initializer_list<const char*> products) {
    TDataSet* v = e.ShownView;
    if (v->State() == TDataSetState::dsInsert && !v->Modified()) v->Cancel();
    for (const char* p : products) {
      e.InsertClick();
      v->FieldByName("PRODUTO")->SetAsString(p);
      v->Post();
    }
  }
  std::vector<int> Numbers(TRecordEditor& e) {
    std::vector<int> out;
    TDataSet* v = e.ShownView;
    for (v->First(); !v->Eof(); v->Next()) out.push_back(v->FieldByName("NUM")->AsInteger());
    return out;
  }
  // The rows the master holds in ITENS.
  int MasterRows(const char* field = "ITENS") {
    if (master_.State() == TDataSetState::dsEdit) master_.Post();
    if (master_.FieldByName(field)->IsNull()) return 0;
    return master_.GetRecordset()->NestedRecordset(field)->RecordCount();
  }
  // The deliveries' editor filling `form` (500 x 300), against the server
  // (QUINTARIS!TESTES.EDITOR.CIDADES: BEL, SAO and FLN, 1 to 3): the city is
  // typed by its code and shown by its name.
  std::unique_ptr<TRecordEditor> DeliveriesEditor(TForm& form) {
    StartServer();
    OpenMaster("QUINTARIS!TESTES.EDITOR.ENTREGA");
    form.SetBounds(0, 0, 500, 300);
    auto e = Editor([&](TRecordEditor& ed) {
      ed.SetParent(&form);
      ed.OnGetRecordFieldInfo = [](TComponent*, std::string&, TFieldInfo& info) {
        if (info.Name != "CIDADE") return;
        info.LookupKeyField = "CODIGO";
        info.LookupListField = "NOME";
        info.LookupCodeField = "SIGLA";
      };
    });
    e->SetBounds(0, 0, 500, 300);
    return e;
  }
  // An editor of pictures filling `form` (500 x 300), its first row holding `png`.
  std::unique_ptr<TRecordEditor> PictureEditor(TForm& form, const std::string& png);

  TorvMethodView master_;
  TDataSource source_{&master_};
};

TEST_F(RecordEditor, AnEmptyRowsetOpensWithOneNewRowUnlessItCannotTakeOne) {
  struct TCase {
    const char* name;
    bool edit_only, read_only;
    int rows;
    TDataSetState state;
  } cases[] = {
      {"editable", false, false, 1, TDataSetState::dsInsert},
      {"edit only", true, false, 0, TDataSetState::dsBrowse},
      {"read only", false, true, 0, TDataSetState::dsBrowse},
  };
  OpenMaster();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = Editor([&](TRecordEditor& ed) {
      ed.SetReadOnly(c.read_only);
      ed.SetEditOnly(c.edit_only);
    });
    ASSERT_TRUE(e->ShownView->Active());
    EXPECT_EQ(e->ShownView->State(), c.state);
    EXPECT_EQ(e->ShownView->RecordCount(), c.rows);
    // In edit-only mode the user cannot add a row either.
    if (c.edit_only) {
      e->InsertClick();
      EXPECT_EQ(e->ShownView->State(), TDataSetState::dsBrowse);
    }
  }
}

// The toolbar's buttons show only their images: resting the mouse on one
// shows its hint ("Inserir", "Apagar", ...) as the other toolbars do.
TEST_F(RecordEditor, HoveringAToolbarButtonShowsItsHint) {
  OpenMaster();
  auto e = Editor([](TRecordEditor& r) { r.FillMethods.push_back("QUINTARIS!TESTES.EDITOR.BUSCAR"); });
  e->resize(412, 329);
  e->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(e.get()));
  const std::pair<const char*, const char*> buttons[] = {
      {"SpeedButton1", "Inserir"},         {"SpeedButton2", "Apagar"},        {"SpeedButton3", "Anterior"},
      {"SpeedButton4", "Pr\xC3\xB3ximo"},  {"SpeedButton5", "Buscar Dados"},  {"SpeedButton6", "Preenche Coluna"},
      {"SpeedButton7", "Preenche Linha"}, {"SpeedButton8", "Preenche Tudo"}};
  for (const auto& [name, hint] : buttons) {
    SCOPED_TRACE(name);
    auto* button = e->findChild<QWidget*>(name);
    ASSERT_TRUE(button);
    const QPoint middle(button->width() / 2, button->height() / 2);
    QHelpEvent hover(QEvent::ToolTip, middle, button->mapToGlobal(middle));
    QApplication::sendEvent(button, &hover);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text().toStdString(), hint);
    QToolTip::hideText();
  }
}

TEST_F(RecordEditor, DeletingTheThirdOfFiveNumberedRowsNumbersTheRestOneToFour) {
  OpenMaster();
  auto e = Editor();
  AddRows(*e, {"a", "b", "c", "d", "e"});
  EXPECT_EQ(Numbers(*e), (std::vector<int>{1, 2, 3, 4, 5}));
  e->ShownView->SetRecNo(3);
  ASSERT_EQ(e->ShownView->FieldByName("PRODUTO")->AsString(), "c");
  int deletes = 0;
  e->OnRecordDataDelete = [&](TComponent*, const std::string& record, TField* f) {
    EXPECT_EQ(record, "ITENS");
    EXPECT_EQ(f, nullptr);
    ++deletes;
  };
  e->DeleteClick();
  EXPECT_GE(deletes, 1);
  EXPECT_EQ(Numbers(*e), (std::vector<int>{1, 2, 3, 4}));
  std::vector<std::string> products;
  for (e->ShownView->First(); !e->ShownView->Eof(); e->ShownView->Next())
    products.push_back(e->ShownView->FieldByName("PRODUTO")->AsString());
  EXPECT_EQ(products, (std::vector<std::string>{"a", "b", "d", "e"}));
}

TEST_F(RecordEditor, EnterClosesWithOkAndWritesBackEscapeLeavesTheMasterAlone) {
  struct TCase {
    Qt::Key key;
    bool ok;
    int master_rows;
  } cases[] = {{Qt::Key_Escape, false, 0}, {Qt::Key_Return, true, 2}};
  OpenMaster();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ok ? "Enter" : "Escape");
    TRecordEditor::ModalDriver() = [&](TRecordEditor* e) {
      EXPECT_TRUE(e->LinkList1->Visible());
      EXPECT_EQ(e->Panel1->Caption(), "Tabela de Itens do pedido");
      AddRows(*e, {"x", "y"});
      QTest::keyClick(e->Grid, c.key);
    };
    TRecordEditor editor(nullptr);
    EXPECT_EQ(editor.Execute(&source_, "ITENS"), c.ok);
    EXPECT_EQ(MasterRows(), c.master_rows);
  }
}

TEST_F(RecordEditor, OnAScreenNarrowerThan640PixelsItOpensMaximisedWithoutBorder) {
  OpenMaster();
  for (int width : {1024, 600}) {
    SCOPED_TRACE(width);
    SetRecordEditorScreenWidth(width);
    bool maximised = false, frameless = false;
    TRecordEditor::ModalDriver() = [&](TRecordEditor* e) {
      maximised = e->windowState() & Qt::WindowMaximized;
      frameless = e->windowFlags() & Qt::FramelessWindowHint;
    };
    TRecordEditor editor(nullptr);
    editor.Execute(&source_, "ITENS");
    EXPECT_EQ(editor.SmallScreen(), width < 640);
    EXPECT_EQ(maximised, width < 640);
    EXPECT_EQ(frameless, width < 640);
  }
}

TEST_F(RecordEditor, CheckAllTicksEveryRowAlsoThoseTheGridDoesNotShow) {
  OpenMaster();
  auto e = Editor();
  e->SetBounds(0, 0, 300, 120);  // a few rows visible at most
  std::vector<const char*> many(40, "p");
  for (const char* p : many) AddRows(*e, {p});
  ASSERT_TRUE(e->btnCheckAll->Visible());
  e->btnCheckAll->OnClick(e->btnCheckAll);
  int ticked = 0;
  for (e->ShownView->First(); !e->ShownView->Eof(); e->ShownView->Next())
    ticked += e->ShownView->FieldByName("sys_checked")->AsBoolean() ? 1 : 0;
  EXPECT_EQ(ticked, 40);
  e->btnUnCheckAll->OnClick(e->btnUnCheckAll);
  ticked = 0;
  for (e->ShownView->First(); !e->ShownView->Eof(); e->ShownView->Next())
    ticked += e->ShownView->FieldByName("sys_checked")->AsBoolean() ? 1 : 0;
  EXPECT_EQ(ticked, 0);
}

TEST_F(RecordEditor, WithoutATickFieldBothCheckButtonsAreHidden) {
  OpenMaster(kPlainItem);
  auto e = Editor();
  EXPECT_FALSE(e->btnCheckAll->Visible());
  EXPECT_FALSE(e->btnUnCheckAll->Visible());
}

TEST_F(RecordEditor, ExtensionsRefuseEditingAndDeletingWithTheirMessages) {
  OpenMaster();
  auto e = Editor();
  AddRows(*e, {"a"});
  e->ShownView->First();
  e->ExtensionHandlers = {ComPtr<IMethodFrameExtensionHandler>(new TPermissions(false, false))};
  try {
    e->ShownView->Edit();
    ADD_FAILURE() << "edit allowed";
  } catch (const Exception& x) {
    EXPECT_EQ(x.Message(), "N\xE3o \xE9 permitido edi\xE7\xE3o do registro");
  }
  try {
    e->DeleteClick();
    ADD_FAILURE() << "delete allowed";
  } catch (const Exception& x) {
    EXPECT_EQ(x.Message(), "N\xE3o \xE9 permitido exclus\xE3o do registro");
  }
  EXPECT_EQ(e->ShownView->RecordCount(), 1);
  EXPECT_EQ(e->ShownView->FieldByName("PRODUTO")->AsString(), "a");
  // Allowed, the row changes.
  e->ExtensionHandlers = {ComPtr<IMethodFrameExtensionHandler>(new TPermissions(true, true))};
  e->DeleteClick();
  EXPECT_EQ(e->ShownView->RecordCount(), 0);
}

TEST_F(RecordEditor, LeavingTheGridOfAnEmbeddedEditorWritesTheRowsBack) {
  OpenMaster();
  TForm form(nullptr);
  form.SetBounds(0, 0, 500, 300);
  auto e = Editor([&](TRecordEditor& ed) { ed.SetParent(&form); });
  AddRows(*e, {"a", "b"});
  // The master hears of its field while the rows are written back.
  int writes = 0;
  source_.OnDataChange = [&](TDataSource*, TField* f) {
    if (f && f->FieldName() == "ITENS" && e->InWriteBack) ++writes;
  };
  e->GridExit();
  EXPECT_GT(writes, 0);
  EXPECT_FALSE(e->InWriteBack);
  source_.OnDataChange = nullptr;
  EXPECT_EQ(MasterRows(), 2);
}

// The screen saved the master (the rows written back), then "Inserir": the
// new row is the grid's current row, drawn under the others, and what the
// user types goes into it.
TEST_F(RecordEditor, InsertAfterTheMasterWasSavedShowsTheNewRowAndTakesTheTyping) {
  OpenMaster();
  TForm form(nullptr);
  form.SetBounds(0, 0, 500, 300);
  auto e = Editor([&](TRecordEditor& ed) {
    ed.SetParent(&form);
    ed.SetBounds(0, 0, 500, 300);
  });
  e->Show();
  form.Show();
  orv_testing::ActivateShown(&form);
  AddRows(*e, {"a", "b", "c", "d"});
  for (bool saved : {false, true}) {
    SCOPED_TRACE(saved ? "after the master was saved" : "before");
    if (saved) {
      if (master_.State() == TDataSetState::dsBrowse) master_.Edit();
      master_.Post();
      orv_testing::ProcessEvents();
    }
    QTest::mouseClick(e->SpeedButton1, Qt::LeftButton, {}, QPoint(5, 5));
    orv_testing::ProcessEvents();
    TDataSet* rows = e->ShownView;
    ASSERT_EQ(rows->State(), TDataSetState::dsInsert);
    EXPECT_EQ(e->Grid->Row() - e->Grid->FixedRows(), 4) << "the new row is the fifth, current";
    EXPECT_EQ(e->Grid->RowCount() - e->Grid->FixedRows(), 5) << "and the grid draws it";
    QWidget* focus = QApplication::focusWidget();
    EXPECT_TRUE(focus && (focus == e->Grid || e->Grid->isAncestorOf(focus))) << "the grid has the focus";
    rows->Cancel();
  }
}

TEST_F(RecordEditor, TwoEditorsInFrameLayoutOnOneScreenEachKeepTheirOwnFrame) {
  auto defs = std::make_unique<TORVSymbolDefs>();
  for (const char* name : {"ITENS", "OUTROS"}) AddTestField(*defs, {name, 'R', 0, 0, 0x01})->RecordType = kDetail;
  master_.AssignRecordset(LocalRecordset(std::move(defs)));
  master_.Open();
  master_.Append();
  master_.Post();
  TForm form(nullptr);
  form.SetBounds(0, 0, 800, 600);
  std::vector<std::unique_ptr<TRecordEditor>> editors;
  for (const char* name : {"ITENS", "OUTROS"}) {
    auto e = std::make_unique<TRecordEditor>(nullptr);
    e->SetParent(&form);
    e->SetBounds(0, editors.empty() ? 0 : 300, 800, 300);
    e->SetFieldName(name);
    e->SetDataSource(&source_);
    editors.push_back(std::move(e));
  }
  for (auto& e : editors) {
    SCOPED_TRACE(e->RecordName());
    EXPECT_EQ(e->FrameFieldLimit, 3);
    ASSERT_NE(e->Frame, nullptr);
    EXPECT_EQ(e->Frame->Parent(), e->Panel2);
    EXPECT_EQ(e->Frame->GetMethodView(), e->ShownView);
    std::vector<std::string> columns;
    for (int i = 0; i < e->Grid->Columns().Count(); ++i) columns.push_back(e->Grid->Columns()[i]->FieldName());
    EXPECT_EQ(columns, (std::vector<std::string>{"CODIGO", "PRODUTO", "QTD"}));
  }
  EXPECT_NE(editors[0]->Frame, editors[1]->Frame);
  // The frame's filter keys stay with the field that asks for them (flag 0x0800).
  TRecordEditor& e = *editors[0];
  for (const char* field : {"CODIGO", "PRODUTO"}) {
    TMessage m{WM_ORV_FILTERKEYS(), 0, 0, 0};
    e.Grid->SetSelectedField(e.ShownView->FindField(field));
    e.WndProc(m);
    EXPECT_EQ(m.Result, std::string(field) == "CODIGO" ? 1 : 0) << field;
  }
}

// A rowset frame's list notification runs its fill method (no input needed)
// against the server and takes its rows in place of what it held.
TEST_F(RecordEditor, TheRowsetFramesListNotificationReplacesItsRowsByTheFillMethods) {
  StartServer();
  auto defs = std::make_unique<TORVSymbolDefs>();
  AddTestField(*defs, {"GRADE", 'R', 0, 0, 0x01})->RecordType = "QUINTARIS!TESTES.EDITOR.GRADE";
  master_.AssignRecordset(LocalRecordset(std::move(defs)));
  master_.Open();
  master_.Append();
  master_.Post();
  TForm form(nullptr);
  auto* frame = new TRowsetFrame(&form);
  frame->SetParent(&form);
  frame->SetDataSource(&source_);
  frame->SetFieldName("GRADE");
  TorvRecordView* rows = frame->RecordView();
  ASSERT_TRUE(rows->Active());
  rows->Append();
  rows->FieldByName("LOJA")->SetAsString("Velha");
  rows->Post();
  frame->Perform(FM_LOADLIST);  // no fill method: nothing happens
  EXPECT_EQ(rows->RecordCount(), 1);
  frame->FillMethod = "QUINTARIS!TESTES.EDITOR.BUSCAR";
  frame->Perform(FM_LOADLIST);
  std::vector<std::string> stores;
  for (rows->First(); !rows->Eof(); rows->Next()) stores.push_back(rows->FieldByName("LOJA")->AsString());
  EXPECT_EQ(stores, (std::vector<std::string>{"Centro", "Centro", "Norte", "Norte"}));
  frame->SetMethodView(nullptr);
}

// The kinds of a method frame: "GridView" embeds the editor, "Image" the
// picture control; the rowset button runs the editor modally.
TEST_F(RecordEditor, TheFrameMakesTheEditorAndThePictureKinds) {
  TEditorFactoriesScope keep({"GridView", "Image", "Rowset"});
  RegisterRowsetEditors();
  RegisterRecordEditor();
  auto defs = std::make_unique<TORVSymbolDefs>();
  TORVSymbolDef* grid = AddTestField(*defs, {"ITENS", 'R', 0, 0, 0x01});
  grid->RecordType = kItem;
  grid->EditorKind = 3;
  grid->OptionLines = "EDITONLY";
  grid->Order = 0;
  AddTestField(*defs, {"FOTO", 'I', 0, 0, 0x01})->Order = 1;
  TORVSymbolDef* button = AddTestField(*defs, {"OUTROS", 'R', 0, 0, 0x01});
  button->RecordType = kItem;
  button->Order = 2;
  master_.AssignRecordset(LocalRecordset(std::move(defs)));
  master_.Open();
  master_.Append();
  master_.Post();
  TForm form(nullptr);
  form.SetBounds(0, 0, 800, 600);
  auto* frame = new TorvMethodFrame(&form);
  frame->SetParent(&form);
  frame->SetBounds(0, 0, 800, 600);
  frame->SetMethodView(&master_);
  auto* editor = dynamic_cast<TRecordEditor*>(frame->EditorOf("ITENS"));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->Color(), RGB(127, 157, 185));
  EXPECT_TRUE(editor->EditOnly);
  EXPECT_EQ(editor->RecordName(), "ITENS");
  EXPECT_NE(dynamic_cast<TkxDBImage*>(frame->EditorOf("FOTO")), nullptr);
  auto* rowset = dynamic_cast<TCompoundRowset*>(frame->EditorOf("OUTROS"));
  ASSERT_NE(rowset, nullptr);
  int runs = 0;
  TRecordEditor::ModalDriver() = [&](TRecordEditor* e) {
    ++runs;
    AddRows(*e, {"z"});
    e->OKClick();
  };
  QTest::mouseClick(rowset, Qt::LeftButton);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(rowset->Modified());
  EXPECT_EQ(MasterRows("OUTROS"), 1);
  frame->SetMethodView(nullptr);
}

// The screen customisation stored for the rowset's structure (the user's
// level of the settings store) hides, renames and reorders the columns.
TEST_F(RecordEditor, TheStoredCustomisationHidesRenamesAndReordersTheColumns) {
  OpenMaster();
  cfg_testing::TScreenForm form;
  form.SetBounds(0, 0, 600, 300);
  auto columns = [&] {
    auto e = Editor([&](TRecordEditor& ed) { ed.SetParent(&form); });
    std::vector<std::string> out;
    for (int i = 0; i < e->Grid->Columns().Count(); ++i) {
      TColumn* c = e->Grid->Columns()[i];
      out.push_back(c->FieldName() + "=" + c->Title()->Caption());
    }
    return out;
  };
  EXPECT_EQ(columns(), (std::vector<std::string>{"NUM=Item", "sys_checked=Marcado", "PRODUTO=Produto",
                                                 "QTD=Quantidade"}));
  {
    TRegistry r;
    ASSERT_TRUE(r.OpenKey(std::string("SOFTWARE\\KESTRAN\\BRAQ\\SETTINGS\\L2\\") + kItem, true));
    r.WriteString("PRODUTO.VISIBLE", "0");
    r.WriteString("QTD.FIELDLABEL", "Qtde. pedida");
    r.WriteString("NUM.ORDER", "9");
  }
  EXPECT_EQ(columns(), (std::vector<std::string>{"sys_checked=Marcado", "QTD=Qtde. pedida", "NUM=Item"}));
}

// A column of display width N shows N characters of the grid's font beside
// the painter's margins, also when the width comes from the stored
// customisation (at most 30); a caption wider than that widens the column.
TEST_F(RecordEditor, AColumnShowsAsManyCharactersOfTheGridsFontAsItsDisplayWidth) {
  OpenMaster();
  cfg_testing::TScreenForm form;
  form.SetBounds(0, 0, 600, 300);
  struct Case {
    int stored, chars;
    const char* label;
  };
  for (const Case& c : {Case{1, 1, "P"}, Case{2, 2, "P"}, Case{5, 5, "P"}, Case{12, 12, "P"}, Case{40, 30, "P"},
                        Case{2, 2, "Unidade federativa"}}) {
    SCOPED_TRACE(std::to_string(c.stored) + " " + c.label);
    {
      TRegistry r;
      ASSERT_TRUE(r.OpenKey(std::string("SOFTWARE\\KESTRAN\\BRAQ\\SETTINGS\\L2\\") + kItem, true));
      r.WriteString("PRODUTO.DISPLAYWIDTH", std::to_string(c.stored));
      r.WriteString("PRODUTO.FIELDLABEL", c.label);
    }
    auto e = Editor([&](TRecordEditor& ed) { ed.SetParent(&form); });
    TColumn* column = nullptr;
    for (int i = 0; i < e->Grid->Columns().Count(); ++i)
      if (e->Grid->Columns()[i]->FieldName() == "PRODUTO") column = e->Grid->Columns()[i];
    ASSERT_TRUE(column);
    const int room = column->Width() - kCellTextMargin;
    // Codes of capitals and digits of that many characters fit.
    for (const char* letters : {"SP", "0123456789", "RJPBMG"}) {
      std::string text;
      for (int i = 0; i < c.chars; ++i) text += letters[i % std::strlen(letters)];
      EXPECT_LE(TextWidthIn(column->Font(), text), room) << text;
    }
    // Not wider than the characters need, unless for the caption.
    if (std::strlen(c.label) == 1) {
      EXPECT_LT(room, TextWidthIn(column->Font(), std::string(size_t(c.chars + 1), 'W')));
    }
    EXPECT_GE(room, TextWidthIn(column->Title()->Font(), c.label));
  }
}

// A PNG of one colour.
std::string Png(const QColor& colour) {
  QImage picture(40, 40, QImage::Format_RGB32);
  picture.fill(colour);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return png.toStdString();
}

// The bytes a blob field of the view's current row holds.
std::string BlobOf(TDataSet* v, const char* field) {
  auto stream = v->CreateBlobStream(v->FieldByName(field), TBlobStreamMode::bmRead);
  if (!stream) return {};
  std::string bytes(size_t(stream->Size()), '\0');
  if (!bytes.empty()) stream->ReadBuffer(bytes.data(), int32_t(bytes.size()));
  return bytes;
}

// The editor's first row: the name "a" and a picture of `png`.
void AddPictureRow(TRecordEditor& e, const std::string& png) {
  TDataSet* v = e.ShownView;
  ASSERT_EQ(v->State(), TDataSetState::dsInsert);
  v->FieldByName("NOME")->SetAsString("a");
  {
    auto stream = v->CreateBlobStream(v->FieldByName("FOTO"), TBlobStreamMode::bmWrite);
    ASSERT_TRUE(stream);
    stream->WriteBuffer(png.data(), int32_t(png.size()));
  }
  v->Post();
}

std::unique_ptr<TRecordEditor> RecordEditor::PictureEditor(TForm& form, const std::string& png) {
  OpenMaster(kPhotos);
  form.SetBounds(0, 0, 500, 300);
  auto e = Editor([&](TRecordEditor& ed) { ed.SetParent(&form); });
  e->SetBounds(0, 0, 500, 300);
  AddPictureRow(*e, png);
  return e;
}

// The first row's cell of the picture column FOTO (empty without the column).
TRect PictureCell(TRecordEditor& e) {
  for (int i = 0; i < e.Grid->Columns().Count(); ++i)
    if (e.Grid->Columns()[i]->FieldName() == "FOTO")
      return e.Grid->CellRect(i + e.Grid->IndicatorOffset(), e.Grid->TitleOffset());
  return {};
}

// A picture column: its cells show the row's picture fitted inside them; the
// focused one shows the column's text "(Imagem)" instead.
TEST_F(RecordEditor, APictureCellShowsTheRowsPictureAndItsColumnSaysImagem) {
  TForm form(nullptr);
  const QColor blue(20, 90, 200);
  auto e = PictureEditor(form, Png(blue));
  TDataSet* v = e->ShownView;
  form.Show();
  e->Grid->SetSelectedField(v->FieldByName("NOME"));
  orv_testing::ProcessEvents();

  const TRect cell = PictureCell(*e);
  ASSERT_GT(cell.Width(), 0);
  const QPoint centre((cell.Left + cell.Right) / 2, (cell.Top + cell.Bottom) / 2);
  const QColor shown = e->Grid->grab().toImage().pixelColor(centre);
  EXPECT_EQ(shown.rgb(), blue.rgb()) << "the picture cell shows " << shown.name().toStdString();

  // Focused, the cell holds the column's text: no picture, and dark letters.
  e->Grid->SetOptions(e->Grid->Options() | TDBGridEx::dgeShowFocus);
  QApplication::setActiveWindow(&form);
  e->Grid->setFocus();
  e->Grid->SetSelectedField(v->FieldByName("FOTO"));
  orv_testing::ProcessEvents();
  const QImage focused = e->Grid->grab().toImage().copy(cell.Left, cell.Top, cell.Width(), cell.Height());
  int blue_pixels = 0, dark_pixels = 0;
  for (int y = 0; y < focused.height(); ++y)
    for (int x = 0; x < focused.width(); ++x) {
      const QColor c = focused.pixelColor(x, y);
      blue_pixels += c.rgb() == blue.rgb();
      dark_pixels += c.lightness() < 100;
    }
  EXPECT_EQ(blue_pixels, 0);
  EXPECT_GT(dark_pixels, 20);
}

// A picture cell takes its row's highlight around the picture like the row's
// other cells: the selected row's, and no highlight once another row is current.
TEST_F(RecordEditor, APictureCellKeepsItsRowsHighlight) {
  TForm form(nullptr);
  const QColor blue(20, 90, 200);
  auto e = PictureEditor(form, Png(blue));
  TDataSet* v = e->ShownView;
  form.Show();
  e->Show();
  orv_testing::ProcessEvents();
  v->Append();
  v->FieldByName("NOME")->SetAsString("b");
  v->Post();
  QApplication::setActiveWindow(&form);
  e->Grid->setFocus();
  v->First();
  e->Grid->SetSelectedField(v->FieldByName("NOME"));
  orv_testing::ProcessEvents();
  const TRect picture = PictureCell(*e);
  ASSERT_GT(picture.Width(), 0);
  int name_col = -1;
  for (int i = 0; i < e->Grid->Columns().Count(); ++i)
    if (e->Grid->Columns()[i]->FieldName() == "NOME") name_col = i + e->Grid->IndicatorOffset();
  ASSERT_GE(name_col, 0);
  const TRect name = e->Grid->CellRect(name_col, e->Grid->TitleOffset());
  // The margin left of the picture, halfway down, against the name cell's right end.
  auto margin = [&] {
    const QImage shot = e->Grid->grab().toImage();
    return std::pair{shot.pixelColor(picture.Left + 2, (picture.Top + picture.Bottom) / 2).rgb(),
                     shot.pixelColor(name.Right - 3, (name.Top + name.Bottom) / 2).rgb()};
  };
  const auto [selected, selected_name] = margin();
  EXPECT_EQ(selected, selected_name);
  const QPoint centre((picture.Left + picture.Right) / 2, (picture.Top + picture.Bottom) / 2);
  EXPECT_EQ(e->Grid->grab().toImage().pixelColor(centre).rgb(), blue.rgb()) << "the picture is still drawn";
  QTest::keyClick(e->Grid, Qt::Key_Down);
  orv_testing::ProcessEvents();
  const auto [plain, plain_name] = margin();
  EXPECT_EQ(plain, plain_name);
  EXPECT_NE(plain, selected) << "the current row is highlighted";
}

// Typing into a focused picture cell opens no text over the picture's bytes:
// its editor says "(Imagem)", takes no key and leaves the picture as it was;
// its button opens "Abrir Imagem", and the picture chosen replaces the field's.
TEST_F(RecordEditor, APictureCellTakesNoTypingAndItsButtonLoadsAChosenPicture) {
  TForm form(nullptr);
  const std::string blue = Png(QColor(20, 90, 200));
  auto e = PictureEditor(form, blue);
  TDataSet* v = e->ShownView;
  form.Show();
  QApplication::setActiveWindow(&form);
  e->Grid->setFocus();
  e->Grid->SetSelectedField(v->FieldByName("FOTO"));
  orv_testing::ProcessEvents();
  for (Qt::Key key : {Qt::Key_X, Qt::Key_Return, Qt::Key_F2}) {
    QTest::keyClick(QApplication::focusWidget(), key);
    if (TInplaceEdit* editor = e->Grid->EditorMode() ? e->Grid->InplaceEditor() : nullptr) {
      EXPECT_EQ(editor->Text(), "(Imagem)") << key;
      QTest::keyClicks(editor, "zz");
      QTest::keyClick(editor, Qt::Key_Backspace);
      EXPECT_EQ(editor->Text(), "(Imagem)") << key;
      QTest::keyClick(editor, Qt::Key_Return);
    }
    if (IsWriteState(v->State())) v->Post();
    EXPECT_EQ(BlobOf(v, "FOTO"), blue) << key;
  }

  const std::string red_file = Path("vermelha.png");
  std::ofstream(red_file, std::ios::binary) << Png(QColor(200, 20, 20));
  std::vector<std::string> asked;
  TkxDBImage::OpenDialog() = [&](const std::string& title, const std::string& filter) {
    asked = {title, filter};
    return red_file;
  };
  TScopeExit forget([] { TkxDBImage::OpenDialog() = nullptr; });
  e->Grid->ShowEditor();
  ASSERT_TRUE(e->Grid->EditorMode());
  QTest::keyClick(e->Grid->InplaceEditor(), Qt::Key_Return, Qt::ControlModifier);  // the cell's button
  EXPECT_EQ(asked, (std::vector<std::string>{"Abrir Imagem", "Imagens |*.BMP;*.JPG;*.GIF;*.IMG;*.WMF;*.ICO"}));
  ASSERT_TRUE(Application().ProcessMessagesUntil([&] { return BlobOf(v, "FOTO") != blue; }, 60000));
  EXPECT_TRUE(IsWriteState(v->State()));
  v->Post();
  // The cell, no longer focused, paints the picture now stored.
  e->Grid->HideEditor();
  e->Grid->SetSelectedField(v->FieldByName("NOME"));
  orv_testing::ProcessEvents();
  const TRect cell = PictureCell(*e);
  const QPoint centre((cell.Left + cell.Right) / 2, (cell.Top + cell.Bottom) / 2);
  EXPECT_EQ(e->Grid->grab().toImage().pixelColor(centre).rgb(), QColor(200, 20, 20).rgb());
}

// Bytes no decoder reads are never a picture cell shown empty: stored ones
// show the error sign and the reason in their cell (as the picture control
// does); a cut file chosen through the button is told in a box, stores
// nothing (the row keeps its picture), and its cell shows the sign and why
// until the row is left.
TEST_F(RecordEditor, APictureNoDecoderReadsShowsTheErrorSignInItsCell) {
  static std::vector<std::string> boxes;
  boxes.clear();
  SetMessageBoxRedirect([](intptr_t, const char* text, const char*, uint32_t) {
    boxes.push_back(text);
    return IDOK;
  });
  TScopeExit unredirect([] { SetMessageBoxRedirect(nullptr); });
  const QColor blue(20, 90, 200);
  const std::string picture = Png(blue), cut = picture.substr(0, picture.size() / 2);
  TForm form(nullptr);
  auto e = PictureEditor(form, picture);
  TDataSet* v = e->ShownView;
  v->Append();
  v->FieldByName("NOME")->SetAsString("b");
  {
    auto stream = v->CreateBlobStream(v->FieldByName("FOTO"), TBlobStreamMode::bmWrite);
    stream->WriteBuffer(cut.data(), int32_t(cut.size()));
  }
  v->Post();
  v->First();
  form.Show();
  QApplication::setActiveWindow(&form);
  e->Grid->setFocus();
  e->Grid->SetSelectedField(v->FieldByName("NOME"));
  orv_testing::ProcessEvents();
  const TRect first = PictureCell(*e);
  ASSERT_GT(first.Width(), 0);
  const TRect second{first.Left, first.Bottom, first.Right, first.Bottom + first.Height()};
  // The error sign's red, dark letters and the picture's blue within a cell.
  struct TInk {
    int red = 0, dark = 0, picture = 0;
  };
  auto ink = [&](const TRect& r) {
    const QImage shot = e->Grid->grab().toImage().copy(r.Left, r.Top, r.Width(), r.Height());
    TInk n;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        n.red += c.red() > 150 && c.green() < 100 && c.blue() < 100;
        n.dark += c.lightness() < 100;
        n.picture += c.rgb() == blue.rgb();
      }
    return n;
  };
  const TInk stored = ink(second);
  EXPECT_GT(stored.red, 20) << "stored bytes that are no picture show no sign";
  EXPECT_GT(stored.dark, 20) << "and no reason";
  EXPECT_EQ(ink(first).red, 0);

  const std::string cut_file = Path("cortada.png");
  std::ofstream(cut_file, std::ios::binary) << cut;
  TkxDBImage::OpenDialog() = [&](const std::string&, const std::string&) { return cut_file; };
  TScopeExit forget([] { TkxDBImage::OpenDialog() = nullptr; });
  e->Grid->SetSelectedField(v->FieldByName("FOTO"));
  e->Grid->ShowEditor();
  ASSERT_TRUE(e->Grid->EditorMode());
  QTest::keyClick(e->Grid->InplaceEditor(), Qt::Key_Return, Qt::ControlModifier);  // the cell's button
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Cp1252ToUtf8(boxes[0]), "A imagem " + cut_file +
                                        " n\xC3\xA3o p\xC3\xB4" "de ser carregada: Arquivo de imagem danificado ou incompleto");
  EXPECT_EQ(BlobOf(v, "FOTO"), picture) << "the row's picture was replaced";
  EXPECT_FALSE(e->Grid->EditorMode()) << "the cell's editor hides the sign";
  orv_testing::ProcessEvents();
  const TInk failed = ink(first);
  EXPECT_GT(failed.red, 20) << "the chosen file's failure shows no sign";
  EXPECT_GT(failed.dark, 20) << "and no reason";
  // The row left, its cell shows what it stores again.
  QTest::keyClick(e->Grid, Qt::Key_Down);
  e->Grid->SetSelectedField(v->FieldByName("NOME"));
  orv_testing::ProcessEvents();
  const TInk left = ink(first);
  EXPECT_EQ(left.red, 0);
  EXPECT_GT(left.picture, 100);
}

// Outside tests no one answers for the dialog: the cell's button opens the
// picture control's own file dialog, and the file the user picks there is stored.
TEST_F(RecordEditor, APictureCellsButtonOpensTheFileDialogOfThePictureControl) {
  TForm form(nullptr);
  const std::string blue = Png(QColor(20, 90, 200));
  auto e = PictureEditor(form, blue);
  TDataSet* v = e->ShownView;
  form.Show();
  QApplication::setActiveWindow(&form);
  e->Grid->setFocus();
  e->Grid->SetSelectedField(v->FieldByName("FOTO"));
  orv_testing::ProcessEvents();
  const std::string green_file = Path("verde.png");
  std::ofstream(green_file, std::ios::binary) << Png(QColor(20, 200, 20));
  ASSERT_FALSE(TkxDBImage::OpenDialog());
  // The user, when the file dialog shows: picks the file and opens it.
  std::string title;
  QTimer user;
  user.setInterval(5);
  QObject::connect(&user, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) {
        title = dialog->windowTitle().toStdString();
        dialog->selectFile(QString::fromStdString(green_file));
        QMetaObject::invokeMethod(dialog, "accept");  // as the dialog's open button does
        return;
      }
  });
  user.start();
  e->Grid->ShowEditor();
  ASSERT_TRUE(e->Grid->EditorMode());
  QTest::keyClick(e->Grid->InplaceEditor(), Qt::Key_Return, Qt::ControlModifier);  // the cell's button
  user.stop();
  EXPECT_EQ(title, "Abrir Imagem");
  ASSERT_TRUE(Application().ProcessMessagesUntil([&] { return BlobOf(v, "FOTO") != blue; }, 60000));
  v->Post();
  e->Grid->HideEditor();
  e->Grid->SetSelectedField(v->FieldByName("NOME"));
  orv_testing::ProcessEvents();
  const TRect cell = PictureCell(*e);
  const QPoint centre((cell.Left + cell.Right) / 2, (cell.Top + cell.Bottom) / 2);
  EXPECT_EQ(e->Grid->grab().toImage().pixelColor(centre).rgb(), QColor(20, 200, 20).rgb());
}

// A code typed into the grid's cell of a filtered lookup column (the key no
// parameter of the lookup, the code one) takes the one city of that code:
// the key and the city's state reach the row, the column shows its name.
TEST_F(RecordEditor, ACodeTypedIntoALookupCellOfTheGridTakesItsRow) {
  TForm form(nullptr);
  auto e = DeliveriesEditor(form);
  int dialogs = 0;  // a code of no row or of several would open the method filter
  e->Lookups().Dialogs.Filter = [&](TorvMethodView*, const std::string&, int, int, int) { return ++dialogs < 0; };
  e->Lookups().Dialogs.Choose = [&](TorvMethodView*) { return ++dialogs < 0; };
  TDataSet* v = e->ShownView;
  TField* city = v->FindField("LookupCIDADE");
  ASSERT_NE(city, nullptr) << "the lookup column's field";
  EXPECT_EQ(e->Grid->Columns()[0]->FieldName(), "LookupCIDADE");
  form.Show();
  QApplication::setActiveWindow(&form);
  e->Grid->setFocus();
  e->Grid->SetSelectedField(city);
  orv_testing::ProcessEvents();
  for (const char* c : {"S", "A", "O"}) {  // to the grid, then to the cell's editor it opened
    QWidget* target = e->Grid->EditorMode() ? static_cast<QWidget*>(e->Grid->InplaceEditor()) : e->Grid;
    QTest::keyClicks(target, c);
  }
  ASSERT_TRUE(e->Grid->EditorMode());
  EXPECT_EQ(e->Grid->InplaceEditor()->Text(), "SAO");
  QTest::keyClick(e->Grid->InplaceEditor(), Qt::Key_Return);
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(v->FieldByName("CIDADE")->AsInteger(), 2);
  EXPECT_EQ(v->FieldByName("UF")->AsString(), "SP");
  EXPECT_EQ(city->Text(), "S\xE3o Paulo");
}

// A code no city has, typed into the lookup cell: the method filter over the
// cities drops under that cell (its screen position, at least 300 pixels
// wide), as the cell's button drops it; it was placed as a dialog of its own
// would be, far below the row with its pointer at nothing.
TEST_F(RecordEditor, TheFilterOfACodeOfNoRowDropsUnderTheCellItWasTypedIn) {
  TForm form(nullptr);
  auto e = DeliveriesEditor(form);
  std::vector<std::array<int, 3>> drops;
  e->Lookups().Dialogs.Filter = [&](TorvMethodView*, const std::string&, int left, int top, int width) {
    drops.push_back({left, top, width});
    return false;
  };
  TField* city = e->ShownView->FindField("LookupCIDADE");
  ASSERT_NE(city, nullptr);
  form.Show();
  QApplication::setActiveWindow(&form);
  e->Grid->setFocus();
  e->Grid->SetSelectedField(city);
  orv_testing::ProcessEvents();
  QTest::keyClicks(e->Grid, "B");
  ASSERT_TRUE(e->Grid->EditorMode());
  const TRect cell = e->Grid->CellRect(e->Grid->Col(), e->Grid->Row());
  QTest::keyClick(e->Grid->InplaceEditor(), Qt::Key_Return);
  ASSERT_EQ(drops.size(), 1u);
  const TPoint under = e->Grid->ClientToScreen({cell.Left, cell.Bottom});
  EXPECT_EQ(drops[0][0], under.X);
  EXPECT_EQ(drops[0][1], under.Y);
  EXPECT_GE(drops[0][2], std::max(300, cell.Width()));
}

// The screen a record editor lives on, made by the document factory on a site
// with a host window.
struct TEditorScreen : TDMBase {
  std::string ClassName() const override { return "TEditorScreen"; }
};

// An editor answers for the document it lives in: the one of its owner or of
// the owner's parents (a modal editor owned by a control of a screen, a
// nested page owned by its editor); the frames' host interface gives that
// document's host window. An editor owned by nothing has neither.
TEST_F(RecordEditor, TheDocumentIsFoundThroughTheOwnerAndItsParents) {
  OpenMaster();
  InitModuleName();
  RegisterDMClass<TEditorScreen>("TEditorScreen");
  ComPtr<orv_testing::TFakeWindow> window(new orv_testing::TFakeWindow);
  ComPtr<orv_testing::TFakeSite> site(new orv_testing::TFakeSite);
  site->Window = window;
  ComPtr<IDocument> doc;
  ComPtr<IorvObject> factory = CreateDocumentFactory(nullptr);
  Supports<IDocumentFactory>(factory)->CreateDocument(site.get(), "TEditorScreen", doc);
  ASSERT_TRUE(doc);
  doc->EndCreation();
  TScopeExit close([&] { orv_testing::CloseFactoryDocument(doc); });
  auto* screen = static_cast<TEditorScreen*>(doc.get());
  auto* panel = new TWinControl(screen);
  panel->SetParent(screen);
  auto* button = new TWinControl(nullptr);  // owned by nothing, on the screen's panel
  button->SetParent(panel);
  TScopeExit drop([button] { delete button; });

  auto host_window = [](TRecordEditor& e) {
    ComPtr<IWindow> out;
    e.HostInterface()->GetHostWindow(out);
    return out;
  };
  auto document = [](TRecordEditor& e) { return ComponentInterface<IDocument>(&e); };
  TRecordEditor modal(button);  // not parented: the modal editor of a rowset button
  EXPECT_EQ(document(modal).get(), doc.get());
  EXPECT_EQ(host_window(modal).get(), static_cast<IWindow*>(window.get()));
  auto* page = new TRecordEditor(&modal);  // a nested page: owned by its editor
  EXPECT_EQ(document(*page).get(), doc.get());
  TRecordEditor alone(nullptr);
  EXPECT_FALSE(document(alone));
  EXPECT_FALSE(host_window(alone));
}

}  // namespace
