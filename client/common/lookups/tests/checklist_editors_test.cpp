// Check lists over lookup lists, offscreen: the ticked rows reach the bound
// field as a text list or an array record and read back; keys the list does
// not show yet stay in the field; the popup filters by what is typed.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTest>

#include "client/common/calls/tests/client_fixture.h"
#include "client/common/controls/DropDown.h"
#include "client/common/controls/flat_editors.h"
#include "client/common/frame/frame_editors.h"
#include "client/common/frame/method_frame.h"
#include "client/common/gridex/GridPanels.h"
#include "client/common/lookups/checklist_editors.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/timers.h"
#include "testing/qt_app.h"
#include "testing/recordset_builder.h"

namespace {

TEST(CheckListText, ItemsOfATextList) {
  const struct {
    const char* text;
    std::vector<std::string> items;
  } cases[] = {
      {"(1,3)", {"1", "3"}},
      {"('a','c')", {"a", "c"}},
      {"('O''Brien, Jr','x')", {"O'Brien, Jr", "x"}},
      {"(\"a\",\"b\")", {"a", "b"}},  // double quotes read the same way
      {"('a', 'b')", {"a", "b"}},
      {"('')", {""}},
      {"()", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCheckListText(c.text), c.items) << c.text;
  // What is written reads back, whatever the key holds.
  for (std::string key : {"O'Brien, Jr", "a,b", "''", "x\"y", "(z)"}) {
    const std::string text = "(" + CheckListKeyText(key, true) + "," + CheckListKeyText("k", true) + ")";
    EXPECT_EQ(SplitCheckListText(text), (std::vector<std::string>{key, "k"})) << text;
  }
  EXPECT_EQ(CheckListKeyText("7", false), "7");
}

TEST(CheckListText, ArrayTypeByKeyType) {
  EXPECT_EQ(CheckListArrayType('A', 0), "orvsystem.internaltypes.stringarray");
  EXPECT_EQ(CheckListArrayType('D', 0), "orvsystem.internaltypes.datearray");
  EXPECT_EQ(CheckListArrayType('N', 2), "orvsystem.internaltypes.floatarray");
  EXPECT_EQ(CheckListArrayType('+', 0), "orvsystem.internaltypes.integerarray");
  EXPECT_EQ(CheckListArrayType('B', 0), "");
}

// A master row in edit with a text-list field and an array field, and a
// check list on a shown form bound to one of them over a list of local rows.
class CheckList : public ClientTest {
protected:
  void SetUp() override {
    ClientTest::SetUp();
    master_.AssignRecordset(LocalRecordset({{"TXT", 'A', 200}, {"ITENS", 'R', 0}}));
    master_.Open();
    master_.Append();
    master_.Post();
    master_.Edit();
    form_.SetBounds(0, 0, 400, 300);
    form_.Show();
  }
  void TearDown() override {
    delete list_;
    list_ = nullptr;
    ClientTest::TearDown();
  }
  // The rows of the lookup list: key and name.
  void Rows(char key_type, const std::vector<std::vector<Variant>>& rows) {
    rows_.AssignRecordset(LocalRecordset({{"K", key_type, 30}, {"NOME", 'A', 30}}, rows));
  }
  TDBFlatCheckListBox* Bind(const std::string& field, bool open_rows = true) {
    list_ = new TDBFlatCheckListBox(&form_);
    static_cast<TWinControl*>(list_)->SetParent(&form_);
    list_->SetBounds(0, 0, 300, 200);
    list_->DelayLoad = false;
    list_->LookupTrans = "TESTES.LISTA";
    list_->KeyField = "K";
    list_->DisplayField = "NOME";
    list_->SetListView(&rows_);
    list_->SetFieldDataSource(&source_);
    list_->SetDataField(field);
    if (open_rows) rows_.Open();
    list_->LoadList();
    return list_;
  }
  void Tick(const Variant& key, bool on = true) {
    ASSERT_TRUE(rows_.Locate("K", key, 0)) << VarToStr(key);
    list_->SelectedRows().SetCurrentRowSelected(on);
  }
  // The keys of the ticked rows, in the list's row order.
  std::vector<std::string> Ticked() {
    std::vector<std::string> out;
    for (rows_.First(); !rows_.Eof(); rows_.Next())
      if (list_->SelectedRows().CurrentRowSelected()) out.push_back(rows_.FieldByName("K")->AsString());
    return out;
  }
  TField* Field(const char* name) { return master_.FieldByName(name); }
  // The keys of the text field, sorted (they are written in the selection order).
  std::vector<std::string> Keys() {
    std::vector<std::string> keys = SplitCheckListText(Field("TXT")->AsString());
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  TorvMethodView master_;
  TDataSource source_{&master_};
  TorvMethodView rows_;
  TForm form_{nullptr};
  TDBFlatCheckListBox* list_ = nullptr;
};

TEST_F(CheckList, TicksGoIntoATextListAndReadBack) {
  const struct {
    char type;
    std::vector<std::vector<Variant>> rows;
    std::vector<Variant> tick;
    const char* text;
  } cases[] = {
      {'N', {{1, "Um"}, {2, "Dois"}, {3, "Tres"}}, {1, 3}, "(1,3)"},
      {'A', {{"a", "A"}, {"b", "B"}, {"c", "C"}}, {"a", "c"}, "('a','c')"},
      {'A', {{"O'Brien, Jr", "Nome"}, {"x", "X"}}, {"O'Brien, Jr"}, "('O''Brien, Jr')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Field("TXT")->Clear();
    Rows(c.type, c.rows);
    Bind("TXT");
    for (const Variant& k : c.tick) Tick(k);
    EXPECT_EQ(Field("TXT")->AsString(), c.text);
    // Unticking every row stores null, never "()".
    for (const Variant& k : c.tick) Tick(k, false);
    EXPECT_TRUE(Field("TXT")->IsNull());
    // The text read back ticks the rows it names.
    Field("TXT")->SetAsString(c.text);
    std::vector<std::string> expected;
    for (const Variant& k : c.tick) expected.push_back(VarToStr(k));
    EXPECT_EQ(Ticked(), expected);
    EXPECT_TRUE(list_->MissingKeys().empty());
    delete list_;
    list_ = nullptr;
    rows_.Close();
  }
}

TEST_F(CheckList, StringArrayHoldsTheTicksInSelectionOrder) {
  Rows('A', {{"a", "A"}, {"b", "B"}, {"c", "C"}});
  Bind("ITENS");
  Tick("c");
  Tick("a");
  // The grid's selection order, as the bookmark list holds it.
  std::vector<std::string> order;
  for (int i = 0; i < list_->SelectedRows().Count(); ++i) {
    rows_.GotoBookmark(list_->SelectedRows().Items(i));
    order.push_back(rows_.FieldByName("K")->AsString());
  }
  ASSERT_EQ(order.size(), 2u);
  master_.Post();
  auto nested = master_.GetRecordset()->NestedRecordset("ITENS");
  ASSERT_EQ(nested->RecordCount(), 2);
  std::vector<std::string> stored;
  for (nested->First(); !nested->Eof(); nested->Next()) stored.push_back(VarToStr(nested->FieldValueByIndex(0)));
  EXPECT_EQ(stored, order);

  // Read back by another list.
  delete list_;
  list_ = nullptr;
  Bind("ITENS");
  EXPECT_EQ(Ticked(), (std::vector<std::string>{"a", "c"}));
}

TEST_F(CheckList, ArrayOfAnotherTypeIsRefused) {
  Rows('N', {{1, "Um"}});
  // The field holds string arrays; an integer-keyed list wants integer arrays.
  try {
    Bind("ITENS");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    // The name found is spelled as the process-wide catalogue holds it, which
    // the definitions a server sent may have upper-cased: type names ignore case.
    const std::string expected =
        "Tipo de registro incompat\xEDvel com DBCheckListBox. Esperado orvsystem.internaltypes.integerarray, "
        "encontrado orvsystem.internaltypes.stringarray";
    EXPECT_TRUE(SameText(e.Message(), expected)) << e.Message();
  }
}

TEST_F(CheckList, KeysReadBeforeTheListLoadsStay) {
  Rows('N', {{1, "Um"}, {2, "Dois"}, {3, "Tres"}});
  // An invisible list that loads when shown: the field is read before.
  list_ = new TDBFlatCheckListBox(&form_);
  static_cast<TWinControl*>(list_)->SetParent(&form_);
  list_->SetVisible(false);
  list_->KeyField = "K";
  list_->DisplayField = "NOME";
  list_->SetListView(&rows_);
  list_->SetFieldDataSource(&source_);
  list_->SetDataField("TXT");
  list_->Perform(FM_LOADLIST);
  EXPECT_TRUE(list_->LoadPending);
  Field("TXT")->SetAsString("(1,3,99)");
  EXPECT_EQ(Field("TXT")->AsString(), "(1,3,99)");
  EXPECT_EQ(list_->MissingKeys().size(), 3u);

  // A partial list (cut at its row limit) ticks what it holds and keeps the rest.
  rows_.RowLimit = 3;
  list_->SetVisible(true);
  ASSERT_TRUE(rows_.Active());
  EXPECT_EQ(Ticked(), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(Field("TXT")->AsString(), "(1,3,99)");
  Tick(2);  // a tick while partial keeps the key the list does not show
  EXPECT_EQ(Keys(), (std::vector<std::string>{"1", "2", "3", "99"}));

  // The complete list drops the key no row holds.
  rows_.RowLimit = 0;
  list_->Perform(FM_REFRESHLIST);
  EXPECT_EQ(Ticked(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Keys(), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(CheckList, AFilteredListKeepsTheKeysItHides) {
  Rows('N', {{1, "Um"}, {2, "Dois"}, {3, "Tres"}});
  Field("TXT")->SetAsString("(1,3)");
  Bind("TXT");
  list_->SetColumnFilter("NOME", {Variant("Um")});
  ASSERT_EQ(rows_.RecordCount(), 1);
  list_->Perform(FM_FIELDCHANGED, reinterpret_cast<intptr_t>(Field("TXT")));
  EXPECT_EQ(Ticked(), (std::vector<std::string>{"1"}));
  EXPECT_EQ(Field("TXT")->AsString(), "(1,3)");
}

TEST_F(CheckList, EveryChangeOfTheTicksReachesTheField) {
  Rows('N', {{1, "Um"}, {2, "Dois"}, {3, "Tres"}});
  Field("TXT")->SetAsString("(1,3)");
  Bind("TXT");
  ASSERT_EQ(Ticked().size(), 2u);
  // Space unticks and ticks the current row; the field follows each time.
  ASSERT_TRUE(rows_.Locate("K", Variant(1), 0));
  list_->SetFocus();
  QTest::keyClick(list_, Qt::Key_Space);
  EXPECT_EQ(Field("TXT")->AsString(), "(3)");
  QTest::keyClick(list_, Qt::Key_Space);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"1", "3"}));
}

TEST_F(CheckList, ListLiteralShowsOnlyValues) {
  list_ = new TDBFlatCheckListBox(&form_);
  static_cast<TWinControl*>(list_)->SetParent(&form_);
  list_->DelayLoad = false;
  list_->LookupTrans = "list:'1','Um';'2','Dois'";
  list_->SetFieldDataSource(&source_);
  list_->SetDataField("TXT");
  list_->LoadList();
  TorvCustomMethodView* v = list_->ListView();
  ASSERT_TRUE(v && v->Active());
  std::vector<std::string> keys;
  for (v->First(); !v->Eof(); v->Next()) keys.push_back(v->FieldByName("KEY")->AsString());
  EXPECT_EQ(keys, (std::vector<std::string>{"1", "2"}));
  int shown = 0;
  for (int i = 0; i < list_->Columns().Count(); ++i)
    if (list_->Columns()[i]->Visible()) {
      ++shown;
      EXPECT_EQ(list_->Columns()[i]->FieldName(), "VALUE");
    }
  EXPECT_EQ(shown, 1);
  v->First();
  list_->SelectedRows().SetCurrentRowSelected(true);
  EXPECT_EQ(Field("TXT")->AsString(), "('1')");
}

TEST_F(CheckList, FrameKindsMakeTheCheckLists) {
  // Built in: no registration call first.
  TEditorField f;
  f.Name = "TXT";
  f.DataSource = &source_;
  std::unique_ptr<TControl> flat(CreateFrameEditor("CheckList", &form_, f));
  EXPECT_NE(dynamic_cast<TDBFlatCheckListBox*>(flat.get()), nullptr);
  std::unique_ptr<TControl> popup(CreateFrameEditor("CheckListPopup", &form_, f));
  EXPECT_NE(dynamic_cast<TDBPopupCheckListBox*>(popup.get()), nullptr);
}

// The popup over a list of names: tags for the ticks, a filter by typed text.
class PopupCheckList : public CheckList {
protected:
  TDBPopupCheckListBox* MakePopup() {
    Rows('A', {{"1", "Abacate"}, {"2", "Cabana"}, {"3", "Uva"}, {"4", "a\"b quote"}});
    rows_.Open();
    popup_ = new TDBPopupCheckListBox(&form_);
    popup_->SetParent(&form_);
    popup_->SetBounds(0, 0, 300, 19);
    popup_->SetLookupTrans("TESTES.LISTA");
    popup_->SetKeyField("K");
    popup_->SetDisplayField("NOME");
    popup_->MainList()->SetListView(&rows_);
    popup_->SetDataSource(&source_);
    popup_->SetDataField("TXT");
    popup_->Perform(FM_LOADLIST);
    return popup_;
  }
  std::vector<std::string> FilterRows() {
    std::vector<std::string> out;
    TDataSet* ds = popup_->FilterList()->DataSource()->DataSet();
    for (ds->First(); !ds->Eof(); ds->Next()) out.push_back(ds->FieldByName("NOME")->AsString());
    return out;
  }
  void TearDown() override {
    if (popup_) popup_->CloseList();
    delete popup_;
    CheckList::TearDown();
  }
  TDBPopupCheckListBox* popup_ = nullptr;
};

TEST_F(PopupCheckList, TwoKeysShowTwoTags) {
  Field("TXT")->SetAsString("('1','3')");
  MakePopup();
  EXPECT_EQ(popup_->MainList()->SelectedRows().Count(), 2);
  EXPECT_TRUE(popup_->MainList()->MissingKeys().empty());
  EXPECT_EQ(popup_->MainList()->NamesText(), "Abacate,Uva");
  EXPECT_EQ(Field("TXT")->AsString(), "('1','3')");
  EXPECT_EQ(popup_->MainList()->SelectionPanel(), popup_->ItemPanel());
  ASSERT_EQ(popup_->ItemPanel()->Count(), 2);
  EXPECT_EQ(popup_->ItemPanel()->Item(0).Caption, "Abacate");
  EXPECT_EQ(popup_->ItemPanel()->Item(1).Caption, "Uva");
}

TEST_F(PopupCheckList, TypedTextFiltersAfterTheDelay) {
  TManualClock clock;
  MakePopup();
  const struct {
    const char* typed;
    std::vector<std::string> rows;
  } cases[] = {
      {"ab", {"Abacate", "Cabana"}},  // any case, anywhere in the text
      {"a\"b", {"a\"b quote"}},       // a quote is a character to look for
      {"\")>0) or (1", {}},          // never part of an expression
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    popup_->FilterEdit()->SetText(c.typed);
    clock.Advance(200);
    EXPECT_TRUE(popup_->FilterTimer()->Enabled());  // not yet
    clock.Advance(60);
    ASSERT_NE(popup_->FilterList(), nullptr);
    EXPECT_EQ(FilterRows(), c.rows);
  }
  // Escape closes and shows every row again.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(popup_->FilterEdit(), &escape);
  EXPECT_FALSE(popup_->DroppedDown());
  EXPECT_EQ(popup_->FilterEdit()->Text(), "");
  EXPECT_EQ(FilterRows().size(), 4u);

  // Enter takes the filter list's row into the field.
  popup_->FilterEdit()->SetText("uva");
  clock.Advance(260);
  ASSERT_EQ(FilterRows(), (std::vector<std::string>{"Uva"}));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(popup_->FilterEdit(), &enter);
  EXPECT_EQ(Field("TXT")->AsString(), "('3')");
  EXPECT_EQ(popup_->FilterEdit()->Text(), "");
  EXPECT_FALSE(popup_->DroppedDown());
  ASSERT_EQ(popup_->ItemPanel()->Count(), 1);
  EXPECT_EQ(popup_->ItemPanel()->Item(0).Caption, "Uva");

  // An emptied edit closes the list.
  popup_->FilterEdit()->SetText("");
  clock.Advance(260);
  EXPECT_FALSE(popup_->DroppedDown());
}

// A list over a server method (the boxes of an operation), through the
// application server on loopback: invisible with DelayLoad it runs nothing;
// shown, it runs with the master's linked values and ticks the field's keys.
TEST_F(CheckList, DelayLoadRunsTheMethodWhenShown) {
  StartServer();
  for (int type : {1, 2, 3})
    server_->Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, NUMERO_OBJETO) "
                 "VALUES (1001, 'S', :T, :O)",
                 {{"T", type}, {"O", "OBJ" + std::to_string(type)}});
  server_->Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME) VALUES (1002, 'S', 9)", {});
  TorvMethodView master;
  master.AssignRecordset(
      LocalRecordset({{"COD_OPERACAO", 'N', 10}, {"TIPO_OPERACAO", 'A', 2}, {"VOLS", 'A', 100}}, {{1001, "S"}}));
  master.Open();
  TDataSource source(&master);
  list_ = new TDBFlatCheckListBox(&form_);
  static_cast<TWinControl*>(list_)->SetParent(&form_);
  list_->SetVisible(false);
  EXPECT_TRUE(list_->DelayLoad);  // a new list waits until shown
  list_->LookupTrans = kListaVolumes;
  list_->KeyField = "VOLUME_EVENTO";
  list_->DisplayField = "NUMERO_OBJETO";
  list_->SetFieldDataSource(&source);
  list_->SetDataField("VOLS");
  list_->Perform(FM_LOADLIST);
  auto* view = dynamic_cast<TorvMethodView*>(list_->ListView());
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->Active());
  EXPECT_TRUE(list_->LoadPending);
  // The operation's parameters follow the master's fields of the same name.
  for (int32_t i = 0; i < view->ParamCount(); ++i) view->ParamDef(i)->Flags |= 0x0002;

  list_->SetVisible(true);
  ASSERT_TRUE(view->Active());
  EXPECT_FALSE(list_->LoadPending);
  EXPECT_TRUE(list_->ParamsBound());
  std::vector<std::string> keys, objects;
  for (view->First(); !view->Eof(); view->Next()) {
    keys.push_back(view->FieldByName("VOLUME_EVENTO")->AsString());
    objects.push_back(view->FieldByName("NUMERO_OBJETO")->AsString());
  }
  ASSERT_EQ(objects, (std::vector<std::string>{"OBJ1", "OBJ2", "OBJ3"}));

  // A field naming two of the boxes ticks them; a tick goes back as numbers.
  master.Edit();
  master.FieldByName("VOLS")->SetAsString("(" + keys[2] + "," + keys[0] + ")");
  EXPECT_EQ(list_->SelectedRows().Count(), 2);
  EXPECT_EQ(list_->NamesText(), "OBJ1,OBJ3");
  ASSERT_TRUE(view->Locate("VOLUME_EVENTO", Variant(StrToInt64(keys[1])), 0));
  list_->SelectedRows().SetCurrentRowSelected(true);
  std::vector<std::string> stored = SplitCheckListText(master.FieldByName("VOLS")->AsString());
  std::sort(stored.begin(), stored.end());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(stored, keys);
  delete list_;
  list_ = nullptr;
}

// A method frame over one row whose field of editor kind 6 holds two keys of
// a "list:" lookup: the factory makes the popup, and the frame's load
// message fills its tags.
struct TShipmentOptionsFrame {
  TShipmentOptionsFrame() {
    auto defs = std::make_unique<TORVSymbolDefs>();
    TORVSymbolDef* d = AddTestField(*defs, {"ADICIONAIS", 'A', 40});
    d->EditorKind = 6;
    d->Lookup = "list:'AR','Aviso de recebimento';'MP','M\xE3o pr\xF3pria';'VD','Valor declarado'";
    view.AssignRecordset(LocalRecordset(std::move(defs), {{"('AR','VD')"}}));
    view.Open();
    form.SetBounds(0, 0, 600, 300);
    frame = new TorvMethodFrame(&form);
    frame->SetParent(&form);
    frame->SetBounds(0, 0, 600, 300);
    form.Show();
    frame->SetViewType(vtFields);
    frame->SetMethodView(&view);
    popup = dynamic_cast<TDBPopupCheckListBox*>(frame->EditorOf("ADICIONAIS"));
    if (popup) popup->Perform(FM_LOADLIST);
  }
  ~TShipmentOptionsFrame() {
    if (popup) popup->CloseList();
    frame->SetMethodView(nullptr);
  }
  TorvMethodView view;
  TForm form{nullptr};
  TorvMethodFrame* frame;
  TDBPopupCheckListBox* popup;
};

TEST_F(CheckList, FramePopupShowsTheFieldsTags) {
  TShipmentOptionsFrame s;
  TDBPopupCheckListBox* popup = s.popup;
  ASSERT_NE(popup, nullptr);
  ASSERT_EQ(popup->ItemPanel()->Count(), 2);
  EXPECT_EQ(popup->ItemPanel()->Item(0).Caption, "Aviso de recebimento");
  EXPECT_EQ(popup->ItemPanel()->Item(1).Caption, "Valor declarado");
  EXPECT_EQ(s.view.FieldByName("ADICIONAIS")->AsString(), "('AR','VD')");
}

// The lists of a frame's pop-up over a list literal show its texts once, in
// rows only: no key column, no title row.
TEST_F(CheckList, FramePopupListsShowTheTextsOnce) {
  TManualClock clock;
  TShipmentOptionsFrame s;
  TDBPopupCheckListBox* popup = s.popup;
  ASSERT_NE(popup, nullptr);
  auto shown_columns = [](TDBFlatCheckListBox* list) {
    std::vector<std::string> names;
    for (int i = 0; i < list->Columns().Count(); ++i)
      if (list->Columns()[i]->Visible()) names.push_back(list->Columns()[i]->FieldName());
    return names;
  };
  for (bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "filtered list" : "whole list");
    if (filtered) {
      popup->FilterEdit()->SetText("m");
      clock.Advance(260);
    } else {
      popup->ShowList();
    }
    ASSERT_TRUE(popup->DroppedDown());
    TDBFlatCheckListBox* list = popup->ShownList();
    ASSERT_NE(list, nullptr);
    orv_testing::ProcessEvents();
    EXPECT_EQ(shown_columns(list), std::vector<std::string>{"VALUE"});
    EXPECT_FALSE(list->Options() & TDBGridEx::dgeTitles);
    popup->CloseList();
  }
}

TEST_F(PopupCheckList, ListComesBackWhenTheDropDownClosesElsewhere) {
  TManualClock clock;
  MakePopup();
  popup_->FilterEdit()->SetText("ab");
  clock.Advance(260);
  ASSERT_TRUE(popup_->DroppedDown());
  TDBFlatCheckListBox* shown = popup_->ShownList();
  ASSERT_EQ(shown, popup_->FilterList());
  // A click outside closes the drop-down on its own.
  ASSERT_EQ(TDropDownForm::OpenDropDowns().size(), 1u);
  TDropDownForm::OpenDropDowns().front()->CloseUp();
  orv_testing::ProcessEvents();
  EXPECT_FALSE(popup_->DroppedDown());
  EXPECT_EQ(popup_->ShownList(), nullptr);
  EXPECT_EQ(shown->Parent(), popup_);
  EXPECT_FALSE(shown->Visible());
}

// The screen closes while the drop-down shows a list (the filtered one after
// typing, or the whole list from the button): the control frees its lists
// and the drop-down, and a new control opens a new one.
TEST_F(PopupCheckList, ClosingTheScreenWithTheListOpenFreesItCleanly) {
  TManualClock clock;
  for (bool filtered : {true, false}) {
    SCOPED_TRACE(filtered ? "filtered list open" : "whole list open");
    MakePopup();
    if (filtered) {
      popup_->FilterEdit()->SetText("ab");
      clock.Advance(260);
    } else {
      popup_->ShowList();
    }
    ASSERT_TRUE(popup_->DroppedDown());
    EXPECT_EQ(popup_->ShownList(), filtered ? popup_->FilterList() : popup_->MainList());
    delete popup_;
    popup_ = nullptr;
    orv_testing::ProcessEvents();
    EXPECT_TRUE(TDropDownForm::OpenDropDowns().empty());
  }
  MakePopup();
  popup_->ShowList();
  EXPECT_TRUE(popup_->DroppedDown());
}

}  // namespace
