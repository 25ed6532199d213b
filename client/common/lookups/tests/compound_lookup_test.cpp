// The compound lookup of a frame field: list lookups, the search typed into a
// server lookup (against the application-server stand-in on loopback) and
// the filters kept in the user's registry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTest>

#include <fstream>
#include <set>

#include "client/common/calls/orvexecute.h"
#include "client/common/calls/tests/client_fixture.h"
#include "client/common/controls/flat_editors.h"
#include "client/common/controls/hint_controls.h"
#include "client/common/frame/lookup_lists.h"
#include "client/common/frame/method_frame.h"
#include "client/common/frame/tests/lookup_server.h"
#include "client/common/lookups/compound_lookup.h"
#include "client/common/lookups/method_filter.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "platform/vcl/db/db.h"
#include "platform/vcl/forms.h"
#include "platform/win/registry.h"
#include "testing/qt_app.h"
#include "testing/recordset_builder.h"

namespace {

using namespace lookup_server;

// The frame's record: one row with the lookup's data field, in Edit.
struct TFrameRecord {
  TFrameRecord() {
    view.AssignRecordset(LocalRecordset({{"CLIENTE", 'N', 10}}));
    view.Open();
    view.Append();
    view.Post();
    view.Edit();
  }
  TField* Field() { return view.FieldByName("CLIENTE"); }
  TorvMethodView view;
  TDataSource source{&view};
};

// A lookup of a list lookup text on the record's field, loaded as the frame does.
TCompoundLookup* ListLookup(TForm& form, TFrameRecord& rec, const std::string& spec) {
  auto* lookup = new TCompoundLookup(&form);
  lookup->SetParent(&form);
  lookup->SetDataSource(&rec.source);
  lookup->SetDataField("CLIENTE");
  lookup->SetLookupSpec(spec);
  lookup->Perform(FM_LOADLIST);
  return lookup;
}

TEST(CompoundLookupLists, PrinterListWithoutPrintersOffersTheDefaultPrinter) {
  SetPrinterNamesSource([] { return std::vector<std::string>{}; });
  TForm form(nullptr);
  TFrameRecord rec;
  TCompoundLookup* lookup = ListLookup(form, rec, "prnlist:");
  SetPrinterNamesSource({});
  ASSERT_NE(lookup->Combo(), nullptr);
  EXPECT_EQ(lookup->Combo()->Items().size(), 1u);
  EXPECT_EQ(ToQString(lookup->Combo()->Items()[0]), QString::fromUtf8("(Impressora Padr\xC3\xA3o)"));
  EXPECT_EQ(lookup->LookupButton(), nullptr) << "a list lookup has no filter button";
  EXPECT_FALSE(lookup->IsMethodLookup());

  // Taking the item writes its value into the data field.
  lookup->ChooseKey(lookup->Combo()->Rows().Keys[0]);
  EXPECT_EQ(rec.Field()->AsString(), "-1");
}

TEST(CompoundLookupLists, ListItemFollowsTheDataField) {
  TForm form(nullptr);
  TFrameRecord rec;
  TCompoundLookup* lookup = ListLookup(form, rec, "list:'1','Um';'2','Dois'");
  rec.Field()->SetValue(2);
  lookup->Perform(FM_RECORDCHANGED);
  EXPECT_EQ(lookup->Combo()->Text(), "Dois");
  rec.Field()->SetValue(Variant::Null());
  lookup->Perform(FM_RECORDCHANGED);
  EXPECT_EQ(lookup->Combo()->ItemIndex(), -1);
}

TEST(CompoundLookupLists, FrameFieldWithAListGetsTheLookup) {
  // A numeric field whose list keys are the numbers' texts.
  auto rs = LocalRecordset({{"SERVICO", 'N', 5}});
  rs->Definitions()->Find("SERVICO")->Lookup = "list:'1','Sedex';'2','PAC'";
  TorvMethodView v;
  v.AssignRecordset(std::move(rs));
  v.Open();
  v.Append();
  v.FieldByName("SERVICO")->SetValue(2);
  v.Post();
  TForm form(nullptr);
  form.SetBounds(0, 0, 600, 300);
  auto* frame = new TorvMethodFrame(&form);
  frame->SetParent(&form);
  frame->SetBounds(0, 0, 600, 300);
  form.Show();
  frame->SetViewType(vtFields);
  frame->SetMethodView(&v);
  orv_testing::ProcessEvents();
  auto* lookup = dynamic_cast<TCompoundLookup*>(frame->EditorOf("SERVICO"));
  ASSERT_NE(lookup, nullptr);
  ASSERT_NE(lookup->Combo(), nullptr);
  EXPECT_TRUE(lookup->Loaded()) << "the frame loads its lists";
  EXPECT_EQ(lookup->Combo()->Items(), (std::vector<std::string>{"Sedex", "PAC"}));
  EXPECT_EQ(lookup->Combo()->Text(), "PAC");
  lookup->ChooseKey(Variant(std::string("1")));
  EXPECT_EQ(v.FieldByName("SERVICO")->AsInteger(), 1);
  // A value the program writes into the field shows at once.
  v.FieldByName("SERVICO")->SetValue(2);
  EXPECT_EQ(lookup->Combo()->Text(), "PAC");
}

// Sets up a lookup of the clients (key "CODIGO", list "NOME") on a field of
// the record behind `source`; placed on `form` when one is given.
void SetUpClientsLookup(TCompoundLookup& l, TForm* form, TDataSource* source, const std::string& data_field,
                        int width = 300, int height = 21) {
  if (form) {
    l.SetParent(form);
    l.SetBounds(0, 0, width, height);
  }
  l.SetDataSource(source);
  l.SetDataField(data_field);
  l.SetKeyField("CODIGO");
  l.SetListField("NOME");
}

// A server lookup whose list field is a parameter typed into the list.
class CompoundLookup : public ClientTest {
protected:
  void SetUp() override {
    ClientTest::SetUp();
    StartServer();
    ClearSearched();
    server_->RegisterHostMethod(kBusca, BuscaClientes);
    lookup = new TCompoundLookup(&form);
    SetUpClientsLookup(*lookup, &form, &rec.source, "CLIENTE");
    lookup->SetCodeSearchable(true);
  }
  void TearDown() override {
    delete lookup;
    ClientTest::TearDown();
  }
  void Spec() {
    lookup->SetLookupSpec(kBusca);
    ASSERT_TRUE(lookup->HasParameters());
    ASSERT_FALSE(lookup->AutoFilter());
  }
  // Waits for the runs started so far to end.
  void Settle() {
    ASSERT_TRUE(WaitForCondition([&] { return !lookup->LookupView()->IsExecuting() && !lookup->Searching(); }, 5000));
    orv_testing::ProcessEvents();
  }

  TForm form{nullptr};
  TFrameRecord rec;
  TCompoundLookup* lookup = nullptr;
};

TEST_F(CompoundLookup, TypingSearchesFromTheThirdCharacterAndAgainForWhatWasTypedMeanwhile) {
  Spec();
  THeldRuns held;  // the first search stays in flight until let go
  lookup->IncrementalSearch("c");
  lookup->IncrementalSearch("cl");
  EXPECT_EQ(lookup->RunCount(), 0);
  lookup->IncrementalSearch("cli");
  EXPECT_EQ(lookup->RunCount(), 1);
  EXPECT_TRUE(lookup->Searching());
  lookup->IncrementalSearch("clie");  // while the search still runs
  EXPECT_EQ(lookup->RunCount(), 1);
  held.Release();
  Settle();
  EXPECT_EQ(Searched(), (std::vector<std::string>{"%cli%", "%clie%"}));
  EXPECT_EQ(lookup->SearchedText(), "clie");
  EXPECT_EQ(lookup->LookupView()->RowLimit, TCompoundLookup::kSearchRowLimit);
  EXPECT_EQ(lookup->LookupView()->RecordCount(), TCompoundLookup::kSearchRowLimit);
  EXPECT_EQ(lookup->Combo()->Rows().Texts.size(), size_t(TCompoundLookup::kSearchRowLimit));
}

TEST_F(CompoundLookup, KeyOutsideTheRowsOfACappedRunIsKept) {
  Spec();
  rec.Field()->SetValue(500);
  lookup->Perform(FM_LOADLIST);
  lookup->IncrementalSearch("cli");
  Settle();
  ASSERT_EQ(lookup->LookupView()->RecordCount(), TCompoundLookup::kSearchRowLimit);
  // Clearing the text ends the search: the first 50 rows stay, row 500 is not among them.
  lookup->IncrementalSearch("");
  EXPECT_EQ(rec.Field()->AsInteger(), 500) << "50 rows of 600 say nothing of row 500";
}

TEST_F(CompoundLookup, KeyNoCompleteLoadHoldsIsCleared) {
  // Without parameters to enter the list loads by itself, every row.
  lookup->SetCodeSearchable(false);
  lookup->SetLookupSpec(kBusca);
  ASSERT_TRUE(lookup->AutoFilter());
  rec.Field()->SetValue(kClients + 1);
  lookup->Perform(FM_LOADLIST);
  Settle();
  EXPECT_EQ(lookup->LookupView()->RecordCount(), kClients);
  EXPECT_TRUE(rec.Field()->IsNull()) << "no row of the whole list holds the key";
  EXPECT_EQ(lookup->Combo()->Rows().Texts.size(), size_t(kClients));
}

TEST_F(CompoundLookup, FailedRunKeepsTheKey) {
  Spec();
  rec.Field()->SetValue(7);
  lookup->Perform(FM_LOADLIST);
  server_->RegisterHostMethod(kBusca, [](IorvInput*, IorvOutput*, IorvContext*) {
    throw Exception("Tabela em manuten\xE7\xE3o");
  });
  lookup->IncrementalSearch("cli");
  ASSERT_TRUE(WaitForCondition([&] { return !lookup->Searching(); }, 5000));
  lookup->IncrementalSearch("");
  EXPECT_EQ(rec.Field()->AsInteger(), 7);
}

TEST_F(CompoundLookup, TypedCodeTakesItsRowAndAnUnknownOneIsUndone) {
  form.SetBounds(0, 0, 500, 300);
  form.Show();
  lookup->SetCodeField("CODIGO");
  lookup->SetCodeSearchable(false);
  lookup->SetLookupSpec(kBusca);
  lookup->Perform(FM_LOADLIST);
  Settle();
  TFlatEdit* code = lookup->CodeEdit();
  ASSERT_TRUE(code->Visible());
  auto type = [&](const char* text) {
    code->SetText(text);
    code->SetModified(true);
    code->OnValidade(code);
  };
  type("433");
  EXPECT_EQ(rec.Field()->AsInteger(), 433);
  EXPECT_FALSE(code->Modified());
  type("9999");
  EXPECT_EQ(rec.Field()->AsInteger(), 433) << "an unknown code changes nothing";
  EXPECT_EQ(code->Text(), "433");
  type("");
  EXPECT_TRUE(rec.Field()->IsNull()) << "an emptied code clears the field";
}

TEST_F(CompoundLookup, DeleteClearsAndDownOpensTheFilterOfAnEmptyList) {
  form.SetBounds(0, 0, 500, 300);
  form.Show();
  Spec();
  lookup->Perform(FM_LOADLIST);
  rec.Field()->SetValue(12);
  lookup->Combo()->SetFocus();
  QTest::keyClick(lookup->Combo(), Qt::Key_Delete);
  EXPECT_TRUE(rec.Field()->IsNull());
  EXPECT_EQ(lookup->Filter(), nullptr);
  QTest::keyClick(lookup->Combo(), Qt::Key_Down);
  ASSERT_NE(lookup->Filter(), nullptr) << "no rows yet: the filter opens";
  lookup->Filter()->CancelClick();
  orv_testing::ProcessEvents();
  EXPECT_EQ(lookup->Filter(), nullptr);
  EXPECT_FALSE(TCompoundLookup::FilterOpen());
}

TEST_F(CompoundLookup, FilterDialogWithOneRowTakesIt) {
  form.SetBounds(0, 0, 500, 300);
  form.Show();
  Spec();
  lookup->Perform(FM_LOADLIST);
  ASSERT_NE(lookup->LookupButton(), nullptr);
  lookup->LookupView()->SetParamValueByName("NOME", Variant(std::string("%Cliente 433%")));
  lookup->LookupButton()->OnClick(lookup->LookupButton());
  ASSERT_NE(lookup->Filter(), nullptr);
  EXPECT_TRUE(TCompoundLookup::FilterOpen());
  lookup->Filter()->FilterClick();
  ASSERT_TRUE(WaitForCondition([&] { return lookup->Filter() == nullptr; }, 5000));
  EXPECT_FALSE(TCompoundLookup::FilterOpen());
  EXPECT_EQ(rec.Field()->AsInteger(), 433);
  EXPECT_EQ(lookup->Combo()->Text(), "Cliente 433") << "the row taken shows";
  EXPECT_EQ(lookup->LookupView()->RowLimit, 500) << "the dialog's own limit replaces the search's";
  orv_testing::ProcessEvents();
}

TEST_F(CompoundLookup, WaitsForTheServerUnderTheBusyLook) {
  form.SetBounds(0, 0, 500, 300);
  form.Show();
  lookup->SetCodeField("CODIGO");
  Spec();
  lookup->Perform(FM_LOADLIST);
  EXPECT_FALSE(lookup->Busy());
  THeldRuns held;
  lookup->IncrementalSearch("cli");
  ASSERT_TRUE(Application().ProcessMessagesUntil([&] { return Searched().size() == 1; }, 5000));
  ASSERT_TRUE(lookup->LookupView()->IsExecuting());
  EXPECT_TRUE(lookup->Busy());
  EXPECT_TRUE(lookup->CodeEdit()->ReadOnly);
  EXPECT_FALSE(lookup->LookupButton()->Enabled());
  EXPECT_EQ(lookup->Combo()->cursor().shape(), Qt::BusyCursor);
  held.Release();
  Settle();
  EXPECT_FALSE(lookup->Busy());
  EXPECT_FALSE(lookup->CodeEdit()->ReadOnly);
  EXPECT_TRUE(lookup->LookupButton()->Enabled());
  EXPECT_EQ(lookup->Combo()->cursor().shape(), Qt::ArrowCursor);

  // A read-only lookup stays locked after its load.
  TCompoundLookup locked(&form);
  SetUpClientsLookup(locked, &form, &rec.source, "CLIENTE");
  locked.SetCodeField("CODIGO");
  locked.SetCodeSearchable(true);
  locked.SetReadOnly(true);
  locked.SetLookupSpec(kBusca);
  locked.IncrementalSearch("cli");
  ASSERT_TRUE(WaitForCondition([&] { return !locked.LookupView()->IsExecuting() && !locked.Searching(); }, 5000));
  orv_testing::ProcessEvents();
  EXPECT_FALSE(locked.Busy());
  EXPECT_TRUE(locked.CodeEdit()->ReadOnly);
  EXPECT_FALSE(locked.LookupButton()->Enabled());
}

TEST_F(CompoundLookup, DropDownIsAsWideAsTheFieldsListLessTheCodeBesideIt) {
  form.SetBounds(0, 0, 500, 300);
  form.Show();
  lookup->SetCodeField("CODIGO");  // 70 px of code
  lookup->SetDropDownWidth((60 + 15) * 7);
  Spec();
  EXPECT_EQ(lookup->DropDownWidth(), 75 * 7 - (70 + 3)) << "reduced once, at the first layout";
  lookup->SetBounds(0, 0, 320, 21);
  EXPECT_EQ(lookup->DropDownWidth(), 75 * 7 - 73);
  lookup->Perform(FM_LOADLIST);
  lookup->Combo()->SetDroppedDown(true);
  ASSERT_NE(lookup->Combo()->ListWindow(), nullptr);
  EXPECT_EQ(lookup->Combo()->ListWindow()->width(), 75 * 7 - 73);
  EXPECT_EQ(lookup->Combo()->ListWindow()->x(), lookup->Combo()->mapToGlobal(QPoint(0, 0)).x())
      << "a wider list keeps the list part's left edge";
  lookup->Combo()->SetDroppedDown(false);
  // Never narrower than the list part itself.
  lookup->SetDropDownWidth(50);
  lookup->Combo()->SetDroppedDown(true);
  EXPECT_EQ(lookup->Combo()->ListWindow()->width(), lookup->Combo()->Width());
  lookup->Combo()->SetDroppedDown(false);
}

TEST_F(CompoundLookup, LoadingTheListAppliesTheViewsFieldRulesAgain) {
  Spec();
  TorvMethodView* v = lookup->LookupView();
  v->SetExecutionMode(0);
  v->SetParamValueByName("NOME", Variant(std::string("%Cliente 43%")));
  v->Execute();
  TField* nome = v->FieldByName("NOME");
  ASSERT_EQ(nome->DisplayLabel(), "Nome");
  nome->SetDisplayLabel("Outro");
  nome->Visible = false;
  lookup->Perform(FM_LOADLIST);  // not loaded yet: a list with parameters waits for them
  EXPECT_EQ(nome->DisplayLabel(), "Nome");
  EXPECT_TRUE(nome->Visible);
}

// A filter saved while the settings hive is refused (others may change it)
// is not dropped in silence: the save raises telling why.
TEST_F(CompoundLookup, SavingAFilterUnderARefusedHiveRaises) {
  Spec();
  const std::string hive = Path("refused");
  ASSERT_EQ(::mkdir(hive.c_str(), 0700), 0);
  std::ofstream(hive + "/HKEY_CURRENT_USER") << "";
  ASSERT_EQ(::chmod((hive + "/HKEY_CURRENT_USER").c_str(), 0666), 0);
  setenv("ORV_REGISTRY_DIR", hive.c_str(), 1);  // the fixture's end unsets it
  const std::string key = "SOFTWARE\\KESTRAN\\METHODFRAME";
  lookup->LookupView()->SetParamValueByName("NOME", Variant(std::string("%Cliente 01%")));
  testing::internal::CaptureStderr();  // the refusal is said there too
  EXPECT_THROW(lookup->Perform(FM_SAVEREGISTRY, reinterpret_cast<intptr_t>(key.c_str())), Exception);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Slurp(hive + "/HKEY_CURRENT_USER"), "");
}

TEST_F(CompoundLookup, SavedFilterOfOlderParametersIsDropped) {
  Spec();
  const std::string key = "SOFTWARE\\KESTRAN\\METHODFRAME";
  lookup->LookupView()->SetParamValueByName("NOME", Variant(std::string("%Cliente 01%")));
  lookup->Perform(FM_SAVEREGISTRY, reinterpret_cast<intptr_t>(key.c_str()));
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(key + "\\FILTERS\\CLIENTE", false));
  EXPECT_EQ(reg.ReadString("AutoFilter"), "0");
  ASSERT_FALSE(reg.ReadString("FilterData").empty());
  const int version = StrToIntDef(reg.ReadString("FilterDataVersion"), -1);
  reg.WriteString("AutoFilter", "1");  // as after the user chose to filter by itself

  auto reload = [&] {
    auto l = std::make_unique<TCompoundLookup>(nullptr);
    SetUpClientsLookup(*l, nullptr, &rec.source, "CLIENTE");
    l->SetCodeSearchable(true);
    l->SetLookupSpec(kBusca);
    l->Perform(FM_LOADREGISTRY, reinterpret_cast<intptr_t>(key.c_str()));
    Variant name;
    l->LookupView()->GetParamValueByName("NOME", name);
    return std::make_pair(l->AutoFilter(), VarToStr(name));
  };
  EXPECT_EQ(reload(), std::make_pair(true, std::string("%Cliente 01%")));
  reg.WriteString("FilterDataVersion", std::to_string(version - 1));
  EXPECT_EQ(reload(), std::make_pair(false, std::string())) << "saved for older parameters: neither applied";
}

// A lookup of the clients of the state held by the frame's record: its state
// parameter and result field are linked to the record's field "UF".
class CompoundLookupLinked : public ClientTest {
protected:
  void SetUp() override {
    ClientTest::SetUp();
    StartServer();
    ClearSearched();
    server_->RegisterHostMethod(kDaUf, ClientesDaUf);
    view.AssignRecordset(LocalRecordset({{"CLIENTE", 'N', 10}, {"UF", 'A', 2}}));
    view.Open();
    view.Append();
    view.Post();
    view.Edit();
    lookup = new TCompoundLookup(&form);
    SetUpClientsLookup(*lookup, &form, &source, "CLIENTE");
  }
  void TearDown() override {
    delete lookup;
    ClientTest::TearDown();
  }
  // A field of the record changes, and the frame says so.
  void Change(const std::string& field, const Variant& value) {
    view.FieldByName(field)->SetValue(value);
    lookup->Perform(FM_FIELDCHANGED, reinterpret_cast<intptr_t>(view.FieldByName(field)));
  }
  // Waits for the runs started so far, and for those their ends start.
  void Settle() {
    do {
      ASSERT_TRUE(WaitForCondition([&] { return !lookup->LookupView()->IsExecuting(); }, 5000));
      orv_testing::ProcessEvents();
    } while (lookup->LookupView()->IsExecuting());
  }
  // The states of the rows loaded.
  std::set<std::string> States() {
    std::set<std::string> states;
    for (lookup->LookupView()->First(); !lookup->LookupView()->Eof(); lookup->LookupView()->Next())
      states.insert(lookup->LookupView()->FieldByName("UF")->AsString());
    return states;
  }
  TField* Cliente() { return view.FieldByName("CLIENTE"); }

  TForm form{nullptr};
  TorvMethodView view;
  TDataSource source{&view};
  TCompoundLookup* lookup = nullptr;
};

TEST_F(CompoundLookupLinked, ListFollowsTheStateOfTheRecord) {
  lookup->SetLookupSpec(kDaUf);
  ASSERT_TRUE(lookup->AutoFilter());
  view.FieldByName("UF")->SetValue(std::string("SP"));
  Cliente()->SetValue(2);
  lookup->Perform(FM_LOADLIST);
  Settle();
  EXPECT_TRUE(lookup->HasLinkedParameters());
  EXPECT_EQ(Searched(), (std::vector<std::string>{"SP/"}));
  EXPECT_EQ(States(), (std::set<std::string>{"SP"}));
  EXPECT_EQ(Cliente()->AsInteger(), 2);

  // Neither the data field nor a record whose state stayed asks again.
  Change("CLIENTE", Variant(4));
  Change("UF", Variant(std::string("SP")));
  lookup->Perform(FM_RECORDCHANGED2);
  EXPECT_EQ(lookup->RunCount(), 1);

  Change("UF", Variant(std::string("RJ")));
  Settle();
  EXPECT_EQ(Searched(), (std::vector<std::string>{"SP/", "RJ/"}));
  EXPECT_EQ(States(), (std::set<std::string>{"RJ"}));
  EXPECT_TRUE(Cliente()->IsNull()) << "client 4 is not among the clients of RJ";

  // Another record while the list loads: its state is asked when that load ends.
  Cliente()->SetValue(6);
  THeldRuns held;  // the load of SP stays in flight until let go
  Change("UF", Variant(std::string("SP")));
  ASSERT_TRUE(Application().ProcessMessagesUntil([&] { return Searched().size() == 3; }, 5000));
  ASSERT_TRUE(lookup->LookupView()->IsExecuting());
  view.FieldByName("UF")->SetValue(std::string("RJ"));
  lookup->Perform(FM_RECORDCHANGED2);
  held.Release();
  Settle();
  EXPECT_EQ(Searched(), (std::vector<std::string>{"SP/", "RJ/", "SP/", "RJ/"}));
  EXPECT_EQ(States(), (std::set<std::string>{"RJ"}));
}

// A run asked for while another loads starts from a zero timer once that
// load ends: what it raises there is shown, and the lookup goes on.
TEST_F(CompoundLookupLinked, WhatTheRunStartedFromTheTimerRaisesIsShownAndTheLookupGoesOn) {
  orv_testing::TShownMessages shown;
  lookup->SetLookupSpec(kDaUf);
  view.FieldByName("UF")->SetValue(std::string("SP"));
  Cliente()->SetValue(2);
  lookup->Perform(FM_LOADLIST);
  Settle();
  int closes = 0;
  {
    THeldRuns held;  // the load of RJ stays in flight until let go
    Change("UF", Variant(std::string("RJ")));
    ASSERT_TRUE(Application().ProcessMessagesUntil([&] { return Searched().size() == 2; }, 5000));
    ASSERT_TRUE(lookup->LookupView()->IsExecuting());
    // Another record, without a client: its run empties the list, and that raises once.
    Cliente()->SetValue(Variant::Null());
    view.FieldByName("UF")->SetValue(std::string("SP"));
    lookup->Perform(FM_RECORDCHANGED2);
    lookup->LookupView()->BeforeClose = [&](TDataSet*) {
      if (closes++ == 0) throw Exception("lista presa");
    };
  }
  Settle();
  EXPECT_EQ(shown.Texts(), std::vector<std::string>{"lista presa"});
  Cliente()->SetValue(3);
  Change("UF", Variant(std::string("RJ")));
  Settle();
  EXPECT_EQ(States(), (std::set<std::string>{"RJ"}));
  EXPECT_EQ(Cliente()->AsInteger(), 3);
  EXPECT_EQ(shown.Texts().size(), 1u);
}

TEST_F(CompoundLookupLinked, KeyOfTheRecordBringsTheLinkedFieldsOfItsRow) {
  lookup->SetLookupSpec(kDaUf);
  Cliente()->SetValue(1);
  lookup->Perform(FM_LOADLIST);  // no state: every client
  Settle();
  ASSERT_EQ(lookup->LookupView()->RecordCount(), kClients);
  Change("CLIENTE", Variant(4));
  EXPECT_EQ(view.FieldByName("UF")->AsString(), "SP");
  lookup->ChooseKey(Variant(3));
  EXPECT_EQ(view.FieldByName("UF")->AsString(), "RJ");
  EXPECT_EQ(Cliente()->AsInteger(), 3);
}

TEST_F(CompoundLookupLinked, ListWithParametersIsEmptiedNotRunWhenTheStateChanges) {
  lookup->SetCodeSearchable(true);
  lookup->SetLookupSpec(kDaUf);
  ASSERT_TRUE(lookup->HasParameters());
  ASSERT_FALSE(lookup->AutoFilter());
  view.FieldByName("UF")->SetValue(std::string("SP"));
  Cliente()->SetValue(2);
  lookup->Perform(FM_LOADLIST);  // the code seeds the run of the record's client
  Settle();
  EXPECT_EQ(Searched(), (std::vector<std::string>{"SP/2"}));
  Variant code;
  lookup->LookupView()->GetParamValueByName("CODIGO", code);
  EXPECT_TRUE(code.IsNull()) << "the seeding code does not narrow later runs";

  Change("UF", Variant(std::string("RJ")));
  EXPECT_EQ(lookup->RunCount(), 1);
  EXPECT_TRUE(lookup->LookupView()->Active());
  EXPECT_TRUE(lookup->LookupView()->IsEmpty()) << "rows of another state are not offered";
  EXPECT_EQ(Cliente()->AsInteger(), 2) << "an emptied list says nothing of the key";
}

TEST_F(CompoundLookupLinked, CodeEditTakesSevenPixelsACharacterOfTheCodeUpTo100) {
  const struct {
    const char* code;
    bool list_box;
    int width;  // 0: no edit
  } cases[] = {
      {"CODIGO", false, 70},  // a parameter N 10
      {"UF", false, 14},      // a parameter A 2
      {"NOME", true, 100},    // A 40 is cut to 100
      {"", false, 0},         // no code field
      {"OUTRO", false, 0},    // a field the lookup does not have
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    TCompoundLookup l(&form);
    SetUpClientsLookup(l, &form, &source, "CLIENTE", 400, 100);
    l.SetCodeField(c.code);
    l.SetListBoxForm(c.list_box);
    l.SetLookupSpec(kDaUf);
    EXPECT_EQ(l.CodeWidth(), c.width);
    EXPECT_EQ(l.CodeEdit()->Visible(), c.width > 0);
    if (c.width > 0 && !c.list_box) {
      EXPECT_EQ(l.CodeEdit()->Width(), c.width);
      EXPECT_EQ(l.Combo()->Left(), c.width + 3);
    }
    if (c.width > 0 && c.list_box) {
      // A line of its own above the list, less the filter button.
      EXPECT_EQ(l.CodeEdit()->Top(), 0);
      EXPECT_EQ(l.CodeEdit()->Width(), 400 - (l.LookupButton() ? 18 : 0));
      EXPECT_EQ(l.ListBox()->Top(), l.CodeEdit()->Height());
      EXPECT_EQ(l.ListBox()->Height(), 100 - l.CodeEdit()->Height());
    }
  }
}

TEST_F(CompoundLookupLinked, KeyFieldChangedToAKeyTheRowsLackRunsTheLookupForIt) {
  TorvMethodView record;
  record.AssignRecordset(LocalRecordset({{"CODIGO", 'N', 10}, {"UF", 'A', 2}}));
  record.Open();
  record.Append();
  record.Post();
  record.Edit();
  TDataSource record_source{&record};
  TCompoundLookup l(&form);
  SetUpClientsLookup(l, &form, &record_source, "CODIGO");
  l.SetCodeSearchable(true);
  l.SetLookupSpec(kDaUf);
  ASSERT_TRUE(l.HasParameters());
  TField* code = record.FieldByName("CODIGO");
  record.FieldByName("UF")->SetValue(std::string("SP"));
  code->SetValue(2);
  l.Perform(FM_LOADLIST);
  auto settle = [&] {
    ASSERT_TRUE(WaitForCondition([&] { return !l.LookupView()->IsExecuting(); }, 5000));
    orv_testing::ProcessEvents();
  };
  settle();
  ASSERT_EQ(Searched(), (std::vector<std::string>{"SP/2"}));
  auto change = [&](const Variant& value) {
    code->SetValue(value);
    l.Perform(FM_FIELDCHANGED, reinterpret_cast<intptr_t>(code));
  };
  change(Variant(2));  // a key the rows hold
  change(Variant::Null());
  EXPECT_EQ(l.RunCount(), 1);
  change(Variant(4));  // a key they lack: asked for
  EXPECT_EQ(l.RunCount(), 2);
  // The run starts from a zero timer: wait for its answer, not only for no run in flight.
  ASSERT_TRUE(Application().ProcessMessagesUntil(
      [&] { return Searched().size() == 2 && !l.LookupView()->IsExecuting(); }, 5000));
  settle();
  EXPECT_EQ(Searched(), (std::vector<std::string>{"SP/2", "SP/4"}));
  EXPECT_TRUE(l.LookupView()->Locate("CODIGO", Variant(4), 0));
  EXPECT_EQ(code->AsInteger(), 4);
  EXPECT_EQ(VarToStr(l.Combo()->KeyValue()), "4") << "the display follows the key";
}

}  // namespace
