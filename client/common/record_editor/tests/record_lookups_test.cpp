// The record editor's lookup columns over a rowset view: "list:" lookups,
// filtered lookups whose texts are cached by their parameter rows, typing a
// code, method lookups and the fields a single-row lookup fills (against the
// application-server stand-in on loopback).
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "client/common/calls/tests/client_fixture.h"
#include "client/common/frame/field_info.h"
#include "client/common/frame/method_frame.h"
#include "client/common/frame/tests/lookup_server.h"
#include "client/common/gridex/orvGridFrame.h"
#include "client/common/lookups/compound_lookup.h"
#include "client/common/lookups/method_filter.h"
#include "client/common/paint/link_list.h"
#include "client/common/record_editor/record_editor.h"
#include "client/common/record_editor/record_lookups.h"
#include "client/common/views/orvMethodView.h"
#include "client/common/views/orvRecordView.h"
#include "platform/rtl/text.h"
#include "platform/vcl/db/db.h"
#include "testing/qt_app.h"
#include "testing/recordset_builder.h"

namespace {

using namespace lookup_server;

// The rowset the editor shows, with its fields made before it opens (the
// editor adds its lookup fields to them).
class TRowsView : public TorvMethodView {
public:
  void Load(std::unique_ptr<TorvRecordset> rs) {
    AssignRecordset(std::move(rs));
    BuildFieldDefs();
    for (int32_t i = 0; i < FieldDefs().Count(); ++i) CreateFieldOf(FieldDefs()[i]);
  }
};

TFieldInfo Info(const std::string& name, const std::string& spec = {}, const std::string& key = {},
                const std::string& list = {}, const std::string& code = {}, uint8_t kind = 0) {
  TFieldInfo info;
  info.Name = name;
  info.Visible = true;
  info.LookupSpec = spec;
  info.LookupKeyField = key;
  info.LookupListField = list;
  info.LookupCodeField = code;
  info.EditorKind = kind;
  info.HasLookup = !spec.empty();
  return info;
}

// An editor whose rows and field list are set by the test, its lookup
// columns built as its Build builds them.
struct TLookupEditor {
  explicit TLookupEditor(std::unique_ptr<TorvRecordset> rs, std::vector<TFieldInfo> infos) {
    rows.Load(std::move(rs));
    editor.ShownView = &rows;
    editor.FieldInfos = std::move(infos);
    rows.OnCalcFields = [this](TDataSet* ds) { Lookups().CalcLookupValues(ds); };
    defaults = Lookups().Dialogs;
    Lookups().Dialogs.Filter = [this](TorvMethodView*, const std::string& clear, int, int, int) {
      filters.push_back(clear);
      return false;
    };
    Lookups().Dialogs.Choose = [this](TorvMethodView*) {
      ++chooses;
      return false;
    };
    Lookups().BuildLookupFields();
    rows.Open();
    Lookups().RefreshLookups();
  }
  ~TLookupEditor() { rows.Close(); }
  TRecordLookups& Lookups() { return editor.Lookups(); }
  std::string Text(const char* field) { return rows.FieldByName(field)->AsString(); }
  // The row shown again: its display values are calculated anew.
  void Recalc() { rows.Resync(0); }

  TRowsView rows;
  TRecordEditor editor{nullptr};
  std::vector<std::string> filters;
  int chooses = 0;
  TLookupDialogs defaults;  // the method filter
};

TEST(RecordLookupLists, ListShowsTheTextsStoresTheKeysAndIgnoresAnOddLastEntry) {
  auto rs = LocalRecordset({{"SERVICO", 'A', 2}}, {{std::string("2")}, {std::string("3")}});
  TLookupEditor e(std::move(rs), {Info("SERVICO", "list:'1','Sedex';'2','PAC';'3'")});
  TField* shown = e.rows.FindField("LookupSERVICO");
  ASSERT_NE(shown, nullptr);
  EXPECT_FALSE(e.rows.FieldByName("SERVICO")->Visible) << "the key column gives way to its text";
  ASSERT_EQ(e.editor.ColumnFields, std::vector<TField*>{shown});
  EXPECT_EQ(shown->DisplayWidth(), 5) << "as wide as the longest text";
  ASSERT_EQ(e.Lookups().OwnedViews.size(), 1u);
  EXPECT_EQ(e.Lookups().OwnedViews[0]->RecordCount(), 2) << "the odd last entry makes no row";
  e.rows.First();
  EXPECT_EQ(e.Text("LookupSERVICO"), "PAC");
  EXPECT_EQ(e.Text("SERVICO"), "2");
  e.rows.Next();
  EXPECT_EQ(e.Text("LookupSERVICO"), "") << "key 3 has no text";
}

TEST(RecordLookupCache, RowsSharingAChecksumKeepTheirOwnValues) {
  TLookupValueCache cache;
  cache.Checksum = [](std::string_view) { return 7u; };
  auto params = LocalRecordset({{"A", 'A', 10}, {"B", 'A', 10}}, {{std::string("ab"), std::string("c")}});
  auto other = LocalRecordset({{"A", 'A', 10}, {"B", 'A', 10}}, {{std::string("a"), std::string("bc")}});
  const std::string k1 = TLookupValueCache::KeyOf(params.get()), k2 = TLookupValueCache::KeyOf(other.get());
  EXPECT_NE(k1, k2) << "the values' boundaries are part of the key";
  cache.Add(k1, Variant(std::string("um")));
  cache.Add(k2, Variant(std::string("dois")));
  ASSERT_NE(cache.Find(k1), nullptr);
  ASSERT_NE(cache.Find(k2), nullptr);
  EXPECT_EQ(VarToStr(cache.Find(k1)->Value), "um");
  EXPECT_EQ(VarToStr(cache.Find(k2)->Value), "dois");
  EXPECT_EQ(cache.Size(), 2u);
}

// --- against the server -------------------------------------------------------------

inline const char kCapital[] = "QUINTARIS!TESTES.UFS.CAPITAL";

std::mutex g_capitalLock;
std::vector<std::string> g_capitalRuns;

std::vector<std::string> CapitalRuns() {
  std::lock_guard<std::mutex> g(g_capitalLock);
  return g_capitalRuns;
}

// The capital of the state asked, or of every state; each run recorded by its state.
void Capital(IorvInput* in, IorvOutput* out, IorvContext*) {
  const std::string uf = in->GetParamText("UF");
  {
    std::lock_guard<std::mutex> g(g_capitalLock);
    g_capitalRuns.push_back(uf);
  }
  const std::pair<const char*, const char*> states[] = {{"RJ", "Rio de Janeiro"}, {"SP", "Sao Paulo"}};
  for (auto& [state, capital] : states) {
    if (!uf.empty() && uf != state) continue;
    out->NewRow();
    out->SetValue("UF", std::string(state));
    out->SetValue("CAPITAL", std::string(capital));
  }
}

// A method frame filling a form of 800x600 (the form owns it).
TorvMethodFrame* FrameFilling(TForm& form) {
  form.SetBounds(0, 0, 800, 600);
  auto* frame = new TorvMethodFrame(&form);
  frame->SetParent(&form);
  frame->SetBounds(0, 0, 800, 600);
  return frame;
}

// A field's description made a lookup on the method Spec, keyed by Key and showing List.
void SetLookup(TFieldInfo& info, const char* spec, const char* key, const char* list) {
  info.LookupSpec = spec;
  info.LookupKeyField = key;
  info.LookupListField = list;
  info.HasLookup = true;
}

class RecordLookups : public ClientTest {
protected:
  void SetUp() override {
    ClientTest::SetUp();
    StartServer();
    ClearSearched();
    {
      std::lock_guard<std::mutex> g(g_capitalLock);
      g_capitalRuns.clear();
    }
    server_->RegisterHostMethod(kDaUf, ClientesDaUf);
    server_->RegisterHostMethod(kBusca, BuscaClientes);
    server_->RegisterHostMethod(kCapital, Capital);
  }
  // Rows with a client (a filtered lookup on the clients of a state) and its state.
  static std::unique_ptr<TorvRecordset> ClientRows(const std::vector<int>& clients) {
    std::vector<std::vector<Variant>> rows;
    for (int c : clients) rows.push_back({Variant(c), Variant::Null()});
    return LocalRecordset({{"CLIENTE", 'N', 10}, {"UF", 'A', 2, 0, 0x03}}, rows);
  }
  static std::vector<TFieldInfo> ClientInfos() {
    return {Info("CLIENTE", kDaUf, "CODIGO", "NOME", "CODIGO", 5), Info("UF")};
  }
};

TEST_F(RecordLookups, FilteredLookupAsksOncePerParameterRowAndNotForAnEmptyAnswer) {
  TLookupEditor e(ClientRows({433, 12, 433, 9999}), ClientInfos());
  TField* shown = e.rows.FieldByName("LookupCLIENTE");
  EXPECT_EQ(shown->FieldKind(), TFieldKind::fkCalculated) << "the key is a parameter of the method";
  e.rows.First();
  EXPECT_EQ(e.Text("LookupCLIENTE"), "Cliente 433");
  e.rows.Next();
  EXPECT_EQ(e.Text("LookupCLIENTE"), "Cliente 012");
  e.rows.Next();
  EXPECT_EQ(e.Text("LookupCLIENTE"), "Cliente 433");
  e.rows.Next();
  EXPECT_EQ(e.Text("LookupCLIENTE"), "") << "no client 9999";
  const std::vector<std::string> first = Searched();
  EXPECT_EQ(std::count(first.begin(), first.end(), "/433"), 1) << "the second row of 433 is answered by the cache";
  EXPECT_EQ(std::count(first.begin(), first.end(), "/12"), 1);

  // Calculated again with the same parameters: no call, except for the empty answer.
  ClearSearched();
  e.rows.First();
  e.Recalc();
  EXPECT_EQ(e.Text("LookupCLIENTE"), "Cliente 433");
  e.rows.Last();
  e.Recalc();
  EXPECT_EQ(e.Text("LookupCLIENTE"), "");
  const std::vector<std::string> again = Searched();
  EXPECT_EQ(std::count(again.begin(), again.end(), "/433"), 0);
  EXPECT_EQ(std::count(again.begin(), again.end(), "/12"), 0);
  EXPECT_GE(std::count(again.begin(), again.end(), "/9999"), 1) << "an empty answer is asked again";
  EXPECT_EQ(e.Lookups().LookupValueCache.Size(), 2u);
}

TEST_F(RecordLookups, ParameterRowsWithOneChecksumShowTheirOwnTexts) {
  TLookupEditor e(ClientRows({433, 12}), ClientInfos());
  // Every parameter row falls into one bucket.
  e.Lookups().LookupValueCache.Checksum = [](std::string_view) { return 1145672233u; };
  e.Lookups().LookupValueCache.Clear();
  auto bothRows = [&] {
    e.rows.First();
    e.Recalc();
    EXPECT_EQ(e.Text("LookupCLIENTE"), "Cliente 433");
    e.rows.Next();
    e.Recalc();
    EXPECT_EQ(e.Text("LookupCLIENTE"), "Cliente 012");
  };
  bothRows();
  ClearSearched();
  bothRows();
  EXPECT_TRUE(Searched().empty()) << "both answered by the cache";
  EXPECT_EQ(e.Lookups().LookupValueCache.Size(), 2u);
}

TEST_F(RecordLookups, TypedCodeOfOneRowFillsKeyAndLinkedFieldsWithoutADialog) {
  TLookupEditor e(ClientRows({12}), ClientInfos());
  e.rows.First();
  TField* shown = e.rows.FieldByName("LookupCLIENTE");
  // Typed as the grid writes a cell: the field's text goes through the lookup.
  shown->SetText("433");
  EXPECT_EQ(e.rows.FieldByName("CLIENTE")->AsInteger(), 433);
  EXPECT_EQ(e.Text("UF"), "RJ") << "the lookup's linked result field";
  EXPECT_EQ(e.Text("LookupCLIENTE"), "Cliente 433");
  EXPECT_TRUE(e.filters.empty());
  EXPECT_EQ(e.chooses, 0);

  // A code no row has: the filter opens, clearing the key parameter; nothing is taken.
  EXPECT_TRUE(e.Lookups().SetLookupText(shown, "9999"));
  EXPECT_EQ(e.filters, std::vector<std::string>{"CODIGO"});
  EXPECT_EQ(e.rows.FieldByName("CLIENTE")->AsInteger(), 433);
}

TEST_F(RecordLookups, TypingIntoAMethodLookupColumnChangesNothing) {
  auto rs = LocalRecordset({{"VENDEDOR", 'N', 10}}, {{Variant(5)}});
  TLookupEditor e(std::move(rs), {Info("VENDEDOR", kBusca, "CODIGO", "NOME")});
  e.rows.First();
  TField* shown = e.rows.FieldByName("LookupVENDEDOR");
  EXPECT_EQ(e.Lookups().MethodLookupFields, std::vector<TField*>{shown});
  EXPECT_EQ(e.Text("LookupVENDEDOR"), "Cliente 005");
  ClearSearched();
  shown->SetText("7");  // dropped: a method lookup column finds no typed code
  EXPECT_EQ(e.rows.FieldByName("VENDEDOR")->AsInteger(), 5);
  EXPECT_EQ(e.rows.State(), TDataSetState::dsBrowse);
  EXPECT_TRUE(Searched().empty());
  EXPECT_TRUE(e.filters.empty());
}

TEST_F(RecordLookups, MethodLookupShowsCodeAndTextWhenTheKeyNamesACodeField) {
  auto rs = LocalRecordset({{"VENDEDOR", 'N', 10}, {"OUTRO", 'N', 10}}, {{Variant(5), Variant(7)}});
  frame_defs::SetLookupParts(rs->Definitions()->Find("VENDEDOR"), "CODIGO", "NOME", "CODIGO", "");
  TLookupEditor e(std::move(rs), {Info("VENDEDOR", kBusca, "CODIGO", "NOME", "CODIGO"),
                                  Info("OUTRO", kBusca, "CODIGO", "NOME")});
  e.rows.First();
  EXPECT_EQ(e.Text("LookupVENDEDOR"), "5 - Cliente 005");
  EXPECT_EQ(e.Text("LookupOUTRO"), "Cliente 007") << "no code field named: the text alone";
}

TEST_F(RecordLookups, LookupOfAnUnknownMethodLeavesTheKeyColumn) {
  auto rs = LocalRecordset({{"VENDEDOR", 'N', 10}}, {{Variant(5)}});
  TLookupEditor e(std::move(rs), {Info("VENDEDOR", "QUINTARIS!TESTES.NADA.NENHUM", "CODIGO", "NOME")});
  TField* key = e.rows.FieldByName("VENDEDOR");
  EXPECT_EQ(e.editor.ColumnFields, std::vector<TField*>{key});
  EXPECT_TRUE(key->Visible);
  EXPECT_TRUE(e.Lookups().LookupViews.empty());
  e.rows.First();
  EXPECT_EQ(e.Text("VENDEDOR"), "5");
}

TEST_F(RecordLookups, MasterChangeRerunsTheLookupOnceAndFillsTheFlaggedFields) {
  // The master's state; two columns look up the same capital method.
  TorvMethodView master;
  master.AssignRecordset(LocalRecordset({{"UF", 'A', 2}}, {{std::string("SP")}}));
  master.Open();
  auto rs = LocalRecordset({{"ESTADO", 'A', 2}, {"OUTRO", 'A', 2}, {"CAPITAL", 'A', 30, 0, 0x03}},
                           {{std::string("SP"), std::string("SP"), Variant::Null()}});
  TLookupEditor e(std::move(rs), {Info("ESTADO", kCapital, "UF", "CAPITAL"), Info("OUTRO", kCapital, "UF", "CAPITAL"),
                                  Info("CAPITAL")});
  e.rows.First();
  EXPECT_EQ(e.Text("LookupESTADO"), "Sao Paulo");
  {
    std::lock_guard<std::mutex> g(g_capitalLock);
    g_capitalRuns.clear();
  }
  master.Edit();
  master.FieldByName("UF")->SetValue(std::string("RJ"));
  e.Lookups().UpdateLookupDependencies(master.FieldByName("UF"));
  EXPECT_EQ(CapitalRuns(), std::vector<std::string>{"RJ"}) << "one run for the method of both columns";
  EXPECT_EQ(e.Text("CAPITAL"), "Rio de Janeiro") << "the single row's flagged field";
  EXPECT_EQ(e.rows.State(), TDataSetState::dsEdit);
}

TEST_F(RecordLookups, TypedCodeOfSeveralRowsIsChosenAndTheButtonFilterOpensOnTheKey) {
  TLookupEditor e(ClientRows({12}), ClientInfos());
  e.rows.First();
  TField* shown = e.rows.FieldByName("LookupCLIENTE");
  // Several rows: the user chooses the seventh.
  e.Lookups().Dialogs.Choose = [&](TorvMethodView* view) {
    ++e.chooses;
    EXPECT_GT(view->RecordCount(), 1);
    return view->Locate("CODIGO", Variant(7), 0);
  };
  EXPECT_TRUE(e.Lookups().SetLookupText(shown, ""));
  EXPECT_EQ(e.chooses, 1);
  EXPECT_EQ(e.rows.FieldByName("CLIENTE")->AsInteger(), 7);
  EXPECT_EQ(e.Text("UF"), "RJ");
  e.rows.Post();

  // The button: the filter opens over the lookup on the current key, at least
  // 300 pixels wide; the row it chooses is taken.
  Variant keyAtOpen;
  int widthAtOpen = 0;
  e.Lookups().Dialogs.Filter = [&](TorvMethodView* view, const std::string&, int, int, int width) {
    view->GetParamValueByName("CODIGO", keyAtOpen);
    widthAtOpen = width;
    // The user asks for client 22 of any state.
    view->SetParamValueByName("CODIGO", Variant(22));
    view->SetParamValueByName("UF", Variant::Null());
    view->Execute();
    return view->RecordCount() == 1;
  };
  e.Lookups().LookupButton(shown);
  EXPECT_EQ(VarToStr(keyAtOpen), "7");
  EXPECT_GE(widthAtOpen, 300);
  EXPECT_EQ(e.rows.FieldByName("CLIENTE")->AsInteger(), 22);
  EXPECT_EQ(e.Text("UF"), "SP");
  EXPECT_EQ(e.Text("LookupCLIENTE"), "Cliente 022");
}

TEST_F(RecordLookups, RefreshTakesTheMastersValueAndRunsOnlyWhenAParameterChanged) {
  TorvMethodView master;
  master.AssignRecordset(LocalRecordset({{"UF", 'A', 2}}, {{std::string("SP")}}));
  master.Open();
  TDataSource masterSource(&master);
  auto rs = LocalRecordset({{"ESTADO", 'A', 2}, {"UF", 'A', 2}}, {{std::string("SP"), std::string("RJ")}});
  std::vector<TFieldInfo> infos{Info("ESTADO", kCapital, "UF", "CAPITAL"), Info("UF")};
  TLookupEditor e(std::move(rs), infos);
  e.editor.RecordView->SetDataSource(&masterSource);
  auto resetRuns = [] {
    std::lock_guard<std::mutex> g(g_capitalLock);
    g_capitalRuns.clear();
  };
  resetRuns();
  e.Lookups().RefreshLookups();
  EXPECT_EQ(CapitalRuns(), std::vector<std::string>{"SP"}) << "the master's state wins over the row's";
  e.rows.First();
  EXPECT_EQ(e.Text("LookupESTADO"), "Sao Paulo");
  resetRuns();
  e.Lookups().RefreshLookups();
  EXPECT_TRUE(CapitalRuns().empty()) << "nothing changed and the view holds rows";

  // The lookup-data callback that refreshes the view itself.
  std::vector<std::string> asked;
  e.editor.OnGetLookupData = [&](TComponent*, const std::string& field, TorvCustomMethodView*) {
    asked.push_back(field);
    return true;
  };
  master.Edit();
  master.FieldByName("UF")->SetValue(std::string("RJ"));
  e.Lookups().RefreshLookups();
  EXPECT_EQ(asked, std::vector<std::string>{"LookupESTADO"});
  EXPECT_TRUE(CapitalRuns().empty());
  e.editor.RecordView->SetDataSource(nullptr);
}

// A frame's refresh of its lookups reaches its embedded record editors, also
// on a page not shown: the lookup column shows what the changed master asks.
TEST_F(RecordLookups, AFramesRefreshReloadsTheLookupColumnsOfItsEmbeddedEditors) {
  TEditorFactoriesScope keep({"GridView"});
  RegisterRecordEditor();
  auto defs = std::make_unique<TORVSymbolDefs>();
  defs->AddGroup("Estados")->Option = 1;  // a tab of its own
  AddTestField(*defs, {"UF", 'A', 2, 0, 0x01})->Order = 0;
  TORVSymbolDef* grid = AddTestField(*defs, {"ESTADOS", 'R', 0, 0, 0x01});
  grid->RecordType = "QUINTARIS!TESTES.EDITOR.ESTADOS";
  grid->EditorKind = 3;
  grid->Order = 1;
  grid->SetGroupName("Estados");
  TorvMethodView master;
  master.AssignRecordset(LocalRecordset(std::move(defs)));
  master.Open();
  master.Append();
  master.FieldByName("UF")->SetAsString("RJ");
  master.Post();
  TDataSource source(&master);
  {
    TorvRecordView seed;
    seed.SetDataSource(&source);
    seed.SetFieldName("ESTADOS");
    seed.Open();
    seed.Append();
    seed.FieldByName("ESTADO")->SetAsString("SP");
    seed.Post();
    if (IsWriteState(master.State())) master.Post();
  }
  TForm form(nullptr);
  TorvMethodFrame* frame = FrameFilling(form);
  // The state's capital: the lookup's state follows the master's.
  frame->OnGetRecordFieldInfo = [](TCustomMethodFrame*, std::string&, TFieldInfo& info) {
    if (info.Name == "ESTADO") SetLookup(info, kCapital, "UF", "CAPITAL");
  };
  form.Show();
  frame->SetMethodView(&master);
  auto* editor = dynamic_cast<TRecordEditor*>(frame->EditorOf("ESTADOS"));
  ASSERT_NE(editor, nullptr);
  ASSERT_NE(frame->CurrentPage(), editor->Parent()) << "the grid is on the second tab";
  auto capital = [&] {
    TorvCustomMethodView* rows = editor->ShownView;
    if (IsWriteState(rows->State()) && !rows->Modified()) rows->Cancel();
    rows->First();
    TField* shown = rows->FindField("LookupESTADO");
    return shown ? shown->AsString() : std::string("<no lookup column>");
  };
  EXPECT_EQ(capital(), "") << "Rio de Janeiro asked, Sao Paulo shown";
  master.FieldByName("UF")->SetAsString("SP");
  frame->RefreshLookups(true);
  EXPECT_EQ(capital(), "Sao Paulo");
  frame->SetMethodView(nullptr);
}

TEST_F(RecordLookups, RebuildKeepsTheCache) {
  TLookupEditor e(ClientRows({433}), ClientInfos());
  e.rows.First();
  EXPECT_EQ(e.Text("LookupCLIENTE"), "Cliente 433");
  e.Lookups().Clear();
  EXPECT_EQ(e.rows.FindField("LookupCLIENTE"), nullptr) << "the lookup fields go with the build";
  EXPECT_TRUE(e.Lookups().OwnedViews.empty());
  e.Lookups().BuildLookupFields();
  e.rows.Open();
  ClearSearched();
  e.rows.First();
  EXPECT_EQ(e.Text("LookupCLIENTE"), "Cliente 433");
  EXPECT_TRUE(Searched().empty()) << "the cache outlives the build";
}

// The method filter open over the editor, once it shows.
TMethodFilter* OpenFilter() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = dynamic_cast<TMethodFilter*>(w); f && f->Dropped()) return f;
  return nullptr;
}

TEST_F(RecordLookups, SeveralTypedRowsAreChosenOnTheFiltersResultPage) {
  TLookupEditor e(ClientRows({12}), ClientInfos());
  e.Lookups().Dialogs = e.defaults;
  e.editor.SetBounds(0, 0, 500, 300);
  e.editor.Show();
  e.rows.First();
  TorvMethodView* view = e.Lookups().OwnedViews[0].get();
  bool resultPage = false;
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [&, timer] {
    TMethodFilter* filter = OpenFilter();
    if (!filter) return;
    timer->stop();
    timer->deleteLater();
    resultPage = filter->ResultPage()->Visible() && filter->FilterLink()->Caption() == "Selecionar";
    view->Locate("CODIGO", Variant(9), 0);
    filter->FilterClick();  // Selecionar
  });
  timer->start();
  EXPECT_TRUE(e.Lookups().SetLookupText(e.rows.FieldByName("LookupCLIENTE"), ""));
  EXPECT_TRUE(resultPage) << "the rows of the run, to choose one";
  EXPECT_EQ(e.rows.FieldByName("CLIENTE")->AsInteger(), 9);
  EXPECT_EQ(e.Text("UF"), "RJ");
  EXPECT_EQ(OpenFilter(), nullptr);
}

// The cities the application-server stand-in serves: BEL, SAO and FLN (1 to 3).
const char kCidades[] = "QUINTARIS!TESTES.EDITOR.CIDADES";

// A filtered lookup whose key is no parameter of its method (the code is):
// the answer's rows are searched for each row's own key, so rows of one
// parameter row keep their own texts; a typed code takes its one row.
TEST_F(RecordLookups, AFilteredLookupByCodeShowsEachRowsOwnKeyAndTakesATypedCode) {
  auto rs = LocalRecordset({{"CIDADE", 'N', 10}, {"UF", 'A', 2, 0, 0x03}},
                           {{Variant(1), Variant::Null()}, {Variant(3), Variant::Null()}});
  TLookupEditor e(std::move(rs), {Info("CIDADE", kCidades, "CODIGO", "NOME", "SIGLA", 5), Info("UF")});
  TField* shown = e.rows.FieldByName("LookupCIDADE");
  EXPECT_EQ(shown->FieldKind(), TFieldKind::fkLookup) << "the key is no parameter of the method";
  e.rows.First();
  EXPECT_EQ(e.Text("LookupCIDADE"), "Bel\xE9m");
  e.rows.Next();
  EXPECT_EQ(e.Text("LookupCIDADE"), "Florian\xF3polis");
  e.rows.First();
  e.Recalc();
  EXPECT_EQ(e.Text("LookupCIDADE"), "Bel\xE9m") << "answered again for its own key";

  shown->SetText("SAO");
  EXPECT_EQ(e.rows.FieldByName("CIDADE")->AsInteger(), 2);
  EXPECT_EQ(e.Text("UF"), "SP");
  EXPECT_EQ(e.Text("LookupCIDADE"), "S\xE3o Paulo");
  EXPECT_TRUE(e.filters.empty());
}

}  // namespace

namespace {
std::vector<std::string>& Boxes() {
  static std::vector<std::string> boxes;
  return boxes;
}
int KeepBox(intptr_t, const char* text, const char*, uint32_t) {
  Boxes().push_back(text ? text : "");
  return IDOK;
}
}  // namespace

// A frame closing saves its lookups' filters: under a settings hive others
// may change, the save is not dropped in silence nor raised out of the
// closing; it is told in one box once the events run again.
TEST_F(RecordLookups, AFilterAClosingFrameCannotSaveIsToldInABox) {
  TEditorFactoriesScope keep({"LookupComboBox", "LookupListBox"});
  RegisterLookupEditors();
  auto defs = std::make_unique<TORVSymbolDefs>();
  TORVSymbolDef* client = AddTestField(*defs, {"CLIENTE", 'N', 10, 0, 0x01});
  client->Order = 0;
  client->EditorKind = 5;  // a lookup searched by code, whose filter is saved
  TorvMethodView master;
  master.AssignRecordset(LocalRecordset(std::move(defs)));
  master.Open();
  master.Append();
  master.Post();
  TForm form(nullptr);
  TorvMethodFrame* frame = FrameFilling(form);
  frame->OnGetFieldInfo = [](TCustomMethodFrame*, TFieldInfo& info) {
    if (info.Name == "CLIENTE") SetLookup(info, kBusca, "CODIGO", "NOME");
  };
  form.Show();
  frame->SetMethodView(&master);
  auto* lookup = dynamic_cast<TCompoundLookup*>(frame->EditorOf("CLIENTE"));
  ASSERT_NE(lookup, nullptr);
  ASSERT_TRUE(lookup->HasParameters());

  const std::string hive = Path("refused");
  ASSERT_EQ(::mkdir(hive.c_str(), 0700), 0);
  std::ofstream(hive + "/HKEY_CURRENT_USER") << "";
  ASSERT_EQ(::chmod((hive + "/HKEY_CURRENT_USER").c_str(), 0666), 0);
  setenv("ORV_REGISTRY_DIR", hive.c_str(), 1);  // the fixture's end unsets it
  Boxes().clear();
  SetMessageBoxRedirect(&KeepBox);
  testing::internal::CaptureStderr();  // the refusal is said there too
  delete frame;
  QApplication::processEvents();
  testing::internal::GetCapturedStderr();
  SetMessageBoxRedirect(nullptr);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_NE(Boxes()[0].find(hive + "/HKEY_CURRENT_USER"), std::string::npos) << Boxes()[0];
}
