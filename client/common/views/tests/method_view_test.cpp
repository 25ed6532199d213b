// Method views against the application-server stand-in on loopback, and over
// rows held locally.
#include <gtest/gtest.h>

#include <map>

#include "client/common/views/orvFieldRules.h"
#include "client/common/calls/orvexecute.h"
#include "client/common/views/orvMethodView.h"
#include "client/common/views/orvRecordView.h"
#include "client/common/calls/tests/client_fixture.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/synchronize.h"
#include "platform/vcl/forms.h"
#include "testing/recordset_builder.h"

namespace {

const char* const kConsulta = kListaVolumes;
const char* const kAltera = kAlteraVolume;

// Gives "" when nothing is thrown, so a table of cases can write "no error" as an empty message.
// Only Exception and its descendants are caught; another type ends the test.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

// Events a bound control would see.
class TWatch : public TDataLink {
public:
  std::vector<int> Events;
  int Changed = 0;

protected:
  // The event is noted before the inherited handling, so the list keeps the order of arrival. The
  // inherited call must stay, as the link does its own work there.
  void DataEvent(int Event, intptr_t Info) override {
    Events.push_back(Event);
    TDataLink::DataEvent(Event, Info);
  }
  void DataSetChanged() override { ++Changed; }
};

class MethodView : public ClientTest {
protected:
  void SetUp() override {
    ClientTest::SetUp();
    StartServer();
    // The tests count on these rows: three for operation 1001 and one for 1002. Server order is
    // type 1, 2, 3, while descending weight gives 2, 3, 1 (7.5, 3.0, 1.25), so a sort is visible.
    // Type 2 has a null object, and type 3 has a lower-case one for the case-sensitive searches.
    Box(1001, 1, 10, 1.25, "AA100BR");
    Box(1001, 2, 30, 7.5, "");
    Box(1001, 3, 20, 3.0, "ab200br");
    Box(1002, 1, 5, 0.5, "CC300BR");
  }
  // TIPO_OPERACAO is fixed to 'S', the same value that Open passes as parameter, so the rows
  // inserted here are found by it. An empty object is stored as null.
  void Box(int op, int type, double height, double weight, const std::string& object) {
    server_->Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, PESO, NUMERO_OBJETO) "
                 "VALUES (:OP, 'S', :T, :H, :P, :O)",
                 {{"OP", op}, {"T", type}, {"H", height}, {"P", weight},
                  {"O", object.empty() ? Variant::Null() : Variant(object)}});
  }
  // The method is set first because the parameters are then addressed by that method's names; Open
  // comes last, when both values are in place.
  void Open(TorvMethodView& v, int op) {
    v.SetTransaction(kConsulta);
    v.SetParamValueByName("COD_OPERACAO", op);
    v.SetParamValueByName("TIPO_OPERACAO", "S");
    v.Open();
  }
  // Reads the column in the view's current order. The walk moves the cursor to the end, so the
  // bookmark brings it back; an empty bookmark leaves the cursor where the walk ended.
  std::vector<int> Column(TDataSet& ds, const char* name) {
    std::vector<int> out;
    TBookmark keep = ds.GetBookmark();
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName(name)->AsInteger());
    if (!keep.empty()) ds.GotoBookmark(keep);
    return out;
  }
};

TEST_F(MethodView, OpensWithTypedFieldsAndBrowses) {
  TorvMethodView v;
  // Declared after the view, the source and the link are destroyed before it, in the order link,
  // source, view.
  TDataSource src(&v);
  TWatch grid;
  grid.VisualControl = true;
  // Two buffered records are fewer than the three rows, so browsing has to scroll the window.
  grid.SetBufferCount(2);
  grid.SetDataSource(&src);
  Open(v, 1001);
  ASSERT_TRUE(v.Active());
  EXPECT_EQ(v.RecordCount(), 3);
  struct Expect {
    const char* Name;
    TFieldType Type;
    const char* Label;
  };
  for (Expect e : {Expect{"VOLUME_EVENTO", TFieldType::ftInteger, "Volume"},
                   Expect{"TIPO_OPERACAO", TFieldType::ftString, "Tipo"},
                   Expect{"PESO", TFieldType::ftFloat, "Peso"},
                   Expect{"NUMERO_OBJETO", TFieldType::ftString, "Objeto"}}) {
    TField* f = v.FieldByName(e.Name);
    EXPECT_EQ(f->DataType(), e.Type) << e.Name;
    EXPECT_EQ(f->DisplayLabel(), e.Label) << e.Name;
  }
  EXPECT_EQ(v.FieldByName("NUMERO_OBJETO")->Size(), 20);
  // One # for each decimal place: four here, as three decimals give "#.###" in
  // FieldRulesFromTheSymbols.
  EXPECT_EQ(v.FieldByName("PESO")->DisplayFormat, "#.####");
  EXPECT_EQ(Column(v, "TIPO_VOLUME"), (std::vector<int>{1, 2, 3}));
  v.First();
  EXPECT_EQ(v.RecNo(), 1);
  EXPECT_DOUBLE_EQ(v.FieldByName("PESO")->AsFloat(), 1.25);
  v.Next();
  // The second row was inserted with an empty object, which Box stores as null.
  EXPECT_TRUE(v.FieldByName("NUMERO_OBJETO")->IsNull());
  v.Last();
  // Moving past the last row sets Eof but leaves the cursor on record 3.
  v.Next();
  EXPECT_TRUE(v.Eof());
  EXPECT_EQ(v.RecNo(), 3);
  // Record numbers run from 1 to 3 here. Both 0 and 9 are outside that range and leave the cursor
  // where it is, without an exception.
  v.SetRecNo(0);
  v.SetRecNo(9);
  EXPECT_EQ(v.RecNo(), 3);

  // Every run carries the request tags, also with empty attributes.
  auto* client = dynamic_cast<TorvClientRecordset*>(v.GetViewRecordset());
  ASSERT_TRUE(client);
  std::vector<std::pair<std::string, std::string>> sent;
  // The hook runs during Execute and copies the tags, because they are compared after the run has
  // ended.
  client->OnBeforeExecute = [&](TorvClientRecordset* rs, TorvRequestInfo&, TorvRecordset*) {
    for (int32_t i = 0; i < rs->Tags().Count(); ++i) sent.emplace_back(rs->Tags().Name(i), rs->Tags().Value(i));
  };

  // Refreshing tells the grid (code 101) and then OnRefreshDone.
  int done = 0;
  // The event is looked for inside the callback, since a check after Execute would show that the
  // grid was told but not that it was told first.
  v.OnRefreshDone = [&](TorvCustomMethodView*) {
    ++done;
    EXPECT_NE(std::find(grid.Events.begin(), grid.Events.end(), int(deViewRefreshed)), grid.Events.end());
  };
  // Drops the events of opening and browsing, so that code 101 must come from this refresh.
  grid.Events.clear();
  // Added on the server behind the view's back: the count of 4 below proves that Execute fetched
  // the rows again.
  Box(1001, 4, 1, 1, "");
  v.Execute();
  EXPECT_EQ(done, 1);
  EXPECT_EQ(v.RecordCount(), 4);
  // Gives the first value sent under the name. The text "(absent)" separates a tag that was not
  // sent from one sent with an empty value, which is what several checks below expect.
  auto tag = [&](const char* name) -> std::string {
    for (auto& [n, value] : sent)
      if (n == name) return value;
    return "(absent)";
  };
  EXPECT_EQ(tag("SERVER_FILTER"), "");
  EXPECT_EQ(tag("ORVRESULT/DYNAMIC/1.0"), "0");
  EXPECT_EQ(tag("ORVREQUEST/CACHETYPE/1.0"), "0");
  EXPECT_EQ(tag("ORVREQUEST/CACHETAG/1.0"), "");
  EXPECT_EQ(tag("ORVREQUEST/DESCRIPTION/1.0"), "");
  EXPECT_EQ(tag("ORVREQUEST/INTENT/1.0"), "0");
}

TEST_F(MethodView, InsertEditPostDeleteAndLocateOnTheRows) {
  TorvMethodView v;
  Open(v, 1001);
  v.Append();
  EXPECT_EQ(v.State(), TDataSetState::dsInsert);
  // The row being inserted already counts, so the number goes from 3 to 4 here and stays at 4
  // after the post.
  EXPECT_EQ(v.RecordCount(), 4);
  v.FieldByName("TIPO_VOLUME")->SetValue(9);
  v.FieldByName("NUMERO_OBJETO")->SetAsString("ZZ900BR");
  v.FieldByName("PESO")->SetValue(2.5);
  v.Post();
  EXPECT_EQ(v.RecordCount(), 4);
  EXPECT_EQ(v.FieldByName("TIPO_VOLUME")->AsInteger(), 9);

  ASSERT_TRUE(v.Locate("NUMERO_OBJETO", "AA100BR", 0));
  EXPECT_EQ(v.FieldByName("TIPO_VOLUME")->AsInteger(), 1);
  v.Edit();
  // The row found above held "AA100BR", so the null seen after the post comes from this
  // assignment.
  v.FieldByName("NUMERO_OBJETO")->SetAsString("");  // an empty text is null
  v.FieldByName("ALTURA")->SetValue(99.5);
  v.Post();
  EXPECT_TRUE(v.FieldByName("NUMERO_OBJETO")->IsNull());
  EXPECT_DOUBLE_EQ(v.FieldByName("ALTURA")->AsFloat(), 99.5);

  struct Case {
    const char* Key;
    TLocateOptions Options;
    int Found;  // TIPO_VOLUME, 0 none
  };
  // The stored text is "ab200br". "AB200BR" misses it with exact case and finds it with
  // loCaseInsensitive. loPartialKey accepts the start of a text, so "ZZ9" finds "ZZ900BR", while
  // "zz9" needs both options.
  for (Case c : {Case{"AB200BR", 0, 0}, Case{"AB200BR", loCaseInsensitive, 3}, Case{"ZZ9", loPartialKey, 9},
                 Case{"ab2", loPartialKey, 3}, Case{"zz9", loPartialKey | loCaseInsensitive, 9}}) {
    SCOPED_TRACE(c.Key);
    // Goes back to the first row, so that a case does not pass merely because the case before it
    // left the cursor on the expected record.
    v.First();
    EXPECT_EQ(v.Locate("NUMERO_OBJETO", c.Key, c.Options), c.Found != 0);
    if (c.Found) {
      EXPECT_EQ(v.FieldByName("TIPO_VOLUME")->AsInteger(), c.Found);
    }
  }
  // Several key fields are separated by semicolons, and the array gives their values in the same
  // order: type 3 and object "ab200br".
  EXPECT_TRUE(v.Locate("TIPO_VOLUME;NUMERO_OBJETO", Variant(Variant::Array{3, "ab200br"}), 0));
  EXPECT_EQ(VarToStr(v.Lookup("TIPO_VOLUME", 9, "NUMERO_OBJETO")), "ZZ900BR");

  ASSERT_TRUE(v.Locate("TIPO_VOLUME", 2, 0));
  v.Delete();
  EXPECT_EQ(Column(v, "TIPO_VOLUME"), (std::vector<int>{1, 3, 9}));
  // The aborted append leaves no half-made row behind, so the count stays at the three rows left
  // by the delete.
  EXPECT_EQ(MessageOf([&] { v.AppendRecord({1, 2}); }), "Operation aborted");
  EXPECT_EQ(v.RecordCount(), 3);

  // On a view that was never opened, Locate answers false and does not raise.
  TorvMethodView closed;
  closed.SetTransaction(kConsulta);
  EXPECT_FALSE(closed.Locate("TIPO_VOLUME", 1, 0));
}

TEST_F(MethodView, EmptyResultOpensWithFieldsAndNoRecords) {
  TorvMethodView v;
  // No box belongs to operation 4242. The fields must still be made, since bound controls need
  // them without rows, and reading one gives null.
  Open(v, 4242);
  EXPECT_TRUE(v.Active());
  EXPECT_EQ(v.RecordCount(), 0);
  EXPECT_TRUE(v.Eof());
  EXPECT_GT(v.FieldCount(), 0);
  EXPECT_TRUE(v.FieldByName("PESO")->IsNull());
}

TEST_F(MethodView, BookmarksStayOnTheirRecordsAcrossSortFilterAndRefresh) {
  TorvMethodView v;
  Open(v, 1001);
  // Both bookmarks are taken in server order, before anything rearranges the rows. The type number
  // serves as the record's identity in the checks that follow.
  ASSERT_TRUE(v.Locate("TIPO_VOLUME", 2, 0));
  TBookmark second = v.GetBookmark();
  ASSERT_TRUE(v.Locate("TIPO_VOLUME", 3, 0));
  TBookmark third = v.GetBookmark();

  v.Sort({"PESO desc"}, false);
  // Weights 7.5, 3.0 and 1.25 belong to types 2, 3 and 1.
  EXPECT_EQ(Column(v, "TIPO_VOLUME"), (std::vector<int>{2, 3, 1}));
  v.GotoBookmark(second);
  EXPECT_EQ(v.FieldByName("TIPO_VOLUME")->AsInteger(), 2);

  // A typed filter: the user's value never becomes filter text.
  const std::string typed = "x\" or TIPO_VOLUME = 2 or \"";
  v.ApplyFilter([&](TorvRecordset* rs) { return VarToStr(rs->FieldValue("NUMERO_OBJETO")) == typed; }, true);
  EXPECT_EQ(v.RecordCount(), 0);
  // The new predicate replaces the one before it. Were the two combined, the count would still be
  // 0, not 2.
  v.ApplyFilter([](TorvRecordset* rs) { return rs->FieldValue("TIPO_VOLUME").AsInteger() != 2; }, true);
  EXPECT_EQ(v.RecordCount(), 2);
  // A bookmark is invalid only while its record is filtered out: the same bookmark is used again
  // further down, once the filter is gone.
  EXPECT_FALSE(v.BookmarkValid(second));
  EXPECT_TRUE(v.BookmarkValid(third));
  // An empty predicate with false takes the filter off and brings back the three rows.
  v.ApplyFilter(TorvRecordset::TRowPredicate(), false);
  EXPECT_EQ(v.RecordCount(), 3);

  // Deleting a row moves the bytes of the others: their bookmarks follow.
  v.Edit();
  // Twenty characters, the full size of NUMERO_OBJETO, so that the row's stored text grows as far
  // as it can.
  v.FieldByName("NUMERO_OBJETO")->SetAsString("A LONGER OBJECT TEXT");
  v.Post();
  v.GotoBookmark(second);
  v.Delete();
  EXPECT_FALSE(v.BookmarkValid(second));
  v.GotoBookmark(third);
  EXPECT_EQ(v.FieldByName("TIPO_VOLUME")->AsInteger(), 3);

  // A refresh keeps a bookmark on the record with the same key.
  v.Execute();
  // The delete above touched the rows held by the view and not the server's table, so the refresh
  // brings type 2 back and the count is 3 again.
  EXPECT_EQ(v.RecordCount(), 3);
  ASSERT_TRUE(v.BookmarkValid(third));
  v.GotoBookmark(third);
  EXPECT_EQ(v.FieldByName("TIPO_VOLUME")->AsInteger(), 3);
}

// A record shown in a window, never asked for its bookmark, keeps the cursor
// across a refresh that brings the rows back in another order.
TEST_F(MethodView, TheCursorStaysOnItsRecordAcrossARefresh) {
  TorvMethodView v;
  Open(v, 1001);
  TDataSource source(&v);
  TWatch grid;
  // Four buffers hold the three rows at once, so the records are shown from the window.
  grid.SetBufferCount(4);
  grid.SetDataSource(&source);
  v.Sort({"PESO desc"}, false);
  v.First();
  v.Next();
  // In descending weight type 3 is second, but in server order it is third. A cursor kept by
  // position would therefore land on type 2 after the refresh.
  ASSERT_EQ(v.FieldByName("TIPO_VOLUME")->AsInteger(), 3);
  v.Execute();
  EXPECT_EQ(v.RecordCount(), 3);
  EXPECT_EQ(v.FieldByName("TIPO_VOLUME")->AsInteger(), 3);
}

TEST_F(MethodView, MasterScrollRunsTheDetailAgain) {
  // The master: operations, rows held locally in the parameter structure.
  auto rows = TorvRecordset::CreateOnStream(new TMemoryStream, true);
  // Gives the rows the columns of the method's parameters, COD_OPERACAO and TIPO_OPERACAO, in the
  // order in which AppendRecord fills them. The detail can then match its parameters to the
  // master's fields.
  rows->SetStructureName(kConsulta);
  rows->AppendRecord({1001, "S"});
  rows->AppendRecord({4242, "S"});
  rows->AppendRecord({1002, "S"});
  TorvMethodView master;
  // The view takes over the recordset; rows is empty after this call.
  master.AssignRecordset(std::move(rows));
  TDataSource masterSource(&master);

  TorvMethodView detail;
  detail.SetTransaction(kConsulta);
  // Linked while the master is still closed, so opening the master is what runs the detail for the
  // first time.
  detail.SetDataSource(&masterSource);
  int runs = 0;
  detail.OnRefreshDone = [&](TorvCustomMethodView*) { ++runs; };
  master.Open();
  ASSERT_TRUE(detail.Active());
  // Operation 1001 has three boxes, 4242 none and 1002 one. The two scrolls below must therefore
  // change the detail's count to 0 and then to 1.
  EXPECT_EQ(detail.RecordCount(), 3);
  master.Next();
  EXPECT_EQ(detail.RecordCount(), 0);
  master.Next();
  EXPECT_EQ(detail.RecordCount(), 1);
  EXPECT_EQ(detail.FieldByName("NUMERO_OBJETO")->AsString(), "CC300BR");
  master.Edit();
  // The run count is taken after Edit, so the comparison covers the field change alone.
  const int before = runs;
  master.FieldByName("TIPO_OPERACAO")->SetAsString("X");  // one field: no run
  EXPECT_EQ(runs, before);
  master.Cancel();
  // Closing the master closes the detail too, as there is no longer a row to give it parameters.
  master.Close();
  EXPECT_FALSE(detail.Active());
  TDataSource detailSource(&detail);
  // The detail already depends on the master, so a link the other way would form a loop and is
  // refused when it is set.
  EXPECT_EQ(MessageOf([&] { master.SetDataSource(&detailSource); }), "Circular datalinks are not allowed");
}

void FailingChange(IorvInput*, IorvOutput*, IorvContext*) { throw Exception("Caixa bloqueada pelo transportador"); }

TEST_F(MethodView, AFailingPostStaysInEditWithTheServersMessage) {
  // Takes the place of the real method under the same name, so the failure arises on the server
  // side and its text has to travel back to the client.
  server_->RegisterHostMethod(kAltera, FailingChange);
  TorvMethodView v;
  Open(v, 1001);
  TorvMethodView change;
  change.SetTransaction(kAltera);
  // Fills each parameter from the field of the same name, so v must have a field for every
  // parameter of the method. Execute raises here, before the post can store the row, and the
  // exception leaves through Post.
  v.BeforePost = [&](TDataSet* ds) {
    for (int32_t i = 0; i < change.ParamCount(); ++i)
      change.SetParamValue(i, ds->FieldByName(change.ParamDef(i)->Name)->Value());
    change.Execute();
  };
  v.Edit();
  v.FieldByName("PESO")->SetValue(8.25);
  EXPECT_EQ(MessageOf([&] { v.Post(); }), "Caixa bloqueada pelo transportador");
  // The refused post keeps both the edit state and the typed 8.25, so the user can correct it and
  // try again. Cancel then restores the stored 1.25.
  EXPECT_EQ(v.State(), TDataSetState::dsEdit);
  EXPECT_DOUBLE_EQ(v.FieldByName("PESO")->AsFloat(), 8.25);
  v.Cancel();
  EXPECT_DOUBLE_EQ(v.FieldByName("PESO")->AsFloat(), 1.25);
}

// Kept outside the test because the host method is a plain function that cannot capture locals.
// The test clears it before use.
std::vector<std::string> g_constraintArgs;
void RecordChange(IorvInput* input, IorvOutput*, IorvContext*) {
  // The order of these names fixes the order of the recorded values, which the test compares with
  // the order of the arguments in the call.
  for (const char* name : {"VOLUME_EVENTO", "COD_OPERACAO", "TIPO_OPERACAO"})
    g_constraintArgs.push_back(input->GetParamText(name));
}

TEST_F(MethodView, AConstraintFunctionRunsItsMethodWithTheEvaluatedArguments) {
  g_constraintArgs.clear();
  server_->RegisterHostMethod(kAltera, RecordChange);
  TorvMethodView v;
  Open(v, 1001);
  TConstraintParser p;
  // The parser knows neither fields nor methods. Names go to the view, which answers from its
  // current row, and function calls go to the view as well, which runs them as methods.
  p.OnGetVariable = [&](TExprParser*, const std::string& name, Variant& value) {
    v.GetConstraintFieldValue(name, value);
  };
  p.OnCallFunction = [&](TExprParser*, TExprFunc* func, Variant& value) { v.CallConstraintFunction(func, value); };
  // Arguments are matched by position and evaluated first: 40 + 2 arrives as 42, COD_OPERACAO as
  // the 1001 of the current row, and 'S' as itself.
  p.Parse(std::string(kAltera) + "(40 + 2, COD_OPERACAO, 'S')");
  EXPECT_TRUE(p.Evaluate().IsClear());  // the method's rows are not read
  EXPECT_EQ(g_constraintArgs, (std::vector<std::string>{"42", "1001", "S"}));
  // A name that is no field of the view raises during evaluation. The text is compared exactly as
  // it is raised, with the name in parentheses and the view's method at the end.
  EXPECT_EQ(MessageOf([&] {
              p.Parse("NADA + 1");
              p.Evaluate();
            }),
            std::string("Constraint error. Field not fount(NADA) in ") + kConsulta);
}

void SlowFailure(IorvInput*, IorvOutput*, IorvContext*) { throw Exception("Tabela em manuten\xE7\xE3o"); }

TEST_F(MethodView, QueuedRunsDeliverRowsLaterAndReportFailuresAsErrors) {
  TorvMethodView v;
  // Set before Open, so that the first run is queued as well: the view is active at once, and its
  // rows arrive later.
  v.SetExecutionMode(1);
  int done = 0;
  std::vector<std::string> errors;
  v.OnRefreshDone = [&](TorvCustomMethodView*) { ++done; };
  v.OnRefreshError = [&](TorvCustomMethodView*, const std::string& m) { errors.push_back(m); };
  Open(v, 1001);
  EXPECT_TRUE(v.Active());
  // The rows may be read only after OnRefreshDone. The wait ends after five seconds, and ASSERT
  // then stops the test, since the checks below would have no rows to look at.
  ASSERT_TRUE(WaitForCondition([&] { return done == 1; }, 5000));
  EXPECT_EQ(v.RecordCount(), 3);
  EXPECT_EQ(Column(v, "TIPO_VOLUME"), (std::vector<int>{1, 2, 3}));

  // Replaces the method after a good run, so the next queued run fails and must be reported
  // through OnRefreshError, not as an exception from Execute.
  server_->RegisterHostMethod(kConsulta, SlowFailure);
  v.Execute();
  ASSERT_TRUE(WaitForCondition([&] { return !errors.empty(); }, 5000));
  EXPECT_EQ(errors, (std::vector<std::string>{"Tabela em manuten\xE7\xE3o"}));
  EXPECT_EQ(done, 1);  // not taken as a finished refresh
  EXPECT_TRUE(v.HasLastError());
}

// --- views over local rows ---------------------------------------------------------------

struct TSym {
  const char* Name;
  char Type;
  uint16_t Size;
  uint8_t Decimals;
  // As the tests below show, 0x01 makes the field visible, 0x10 required, 0x20 refuses negative
  // values and 0x40 refuses duplicates. On a boolean, 0x40 lets a single row be true.
  uint16_t Flags;
  // This text and those after it may be left out of an initializer; an empty one means that the
  // symbol has no such rule.
  const char* Default = "";
  const char* Format = "";
  const char* Validator = "";
  const char* Calc = "";
};

// The order of the symbols is the order of the columns, so it also decides how AppendRecord's
// values and field indexes are read. The remaining texts are set after AddTestField, which is
// given only name, type, size, decimals and flags. The finished definitions are handed over to the
// recordset.
std::unique_ptr<TorvRecordset> LocalRows(std::initializer_list<TSym> Symbols) {
  auto defs = std::make_unique<TORVSymbolDefs>();
  for (const TSym& s : Symbols) {
    TORVSymbolDef* d = AddTestField(*defs, {s.Name, s.Type, s.Size, s.Decimals, s.Flags});
    d->DefaultText = s.Default;
    d->EditFormat = s.Format;
    d->Validator = s.Validator;
    d->CalcText = s.Calc;
  }
  return LocalRecordset(std::move(defs));
}

// Unlike MethodView, this fixture does not start the server; its tests work on rows in memory or
// on the structure of a method's parameters.
class LocalView : public ClientTest {};

TEST_F(LocalView, FieldRulesFromTheSymbols) {
  TorvMethodView v;
  v.AssignRecordset(LocalRows({{"A3", 'N', 15, 3, 0x01},
                               {"A0", 'N', 10, 0, 0x01 | 0x10},
                               {"PWD", 'A', 10, 0, 0x00, "", "*"},
                               {"CEP", 'A', 9, 0, 0x01, "", "#####-###"},
                               {"VAL", 'M', 0, 2, 0x01, "", "0.00"}}));
  v.Open();
  struct Expect {
    const char* Name;
    bool Visible, Required;
    const char* DisplayFormat;
    const char* EditMask;
    bool AcceptsE;
  };
  // A numeric format serves for display and editing, as "0.00" does for VAL, while a text format
  // becomes just the edit mask. The "*" of PWD gives neither. Without a format, decimals make the
  // display format: 3 give "#.###" and 0 give none.
  for (Expect e : {Expect{"A3", true, false, "#.###", "", false}, Expect{"A0", true, true, "", "", true},
                   Expect{"PWD", false, false, "", "", false}, Expect{"CEP", true, false, "", "#####-###", false},
                   Expect{"VAL", true, false, "0.00", "0.00", false}}) {
    SCOPED_TRACE(e.Name);
    TField* f = v.FieldByName(e.Name);
    EXPECT_EQ(f->Visible, e.Visible);
    EXPECT_EQ(f->Required, e.Required);
    EXPECT_EQ(f->DisplayFormat, e.DisplayFormat);
    EXPECT_EQ(f->EditMask, e.EditMask);
    // Only numeric fields are asked about 'E'; the false given for PWD and CEP is not compared.
    if (f->IsNumeric()) {
      EXPECT_EQ(f->ValidChars.find('E') != std::string::npos, e.AcceptsE);
    }
    EXPECT_EQ(f->ConstraintErrorMessage, "Erro de valida\xE7\xE3o");
  }
  // A text equal to its mask with blanks typed nothing.
  v.Append();
  // Five blanks, the hyphen and three blanks: the mask "#####-###" with nothing filled in. It is
  // stored as null.
  v.FieldByName("CEP")->SetAsString("     -   ");
  // A0 carries the required flag, so the post would be refused without a value here.
  v.FieldByName("A0")->SetValue(1);
  v.Post();
  // The index counts from 0 in the order of the symbols, so 3 is CEP.
  EXPECT_TRUE(v.GetRecordset()->IsFieldNull(3));
}

// A typed number must fit its column's digits: N 15.4 keeps 11 whole
// digits and 4 decimals, N 10 ten whole digits; leading zeros of the whole
// part, trailing zeros of the fraction and an exponent count as the number
// they make. A refusal quotes what was typed and leaves the value.
TEST_F(LocalView, ATypedNumberMustFitItsColumnsDigits) {
  TorvMethodView v;
  v.AssignRecordset(LocalRows({{"MEDIDA", 'N', 15, 4, 0x01}, {"QTD", 'N', 10, 0, 0x01}, {"VAL", 'M', 0, 2, 0x01}}));
  v.Open();
  EXPECT_EQ(v.FieldByName("MEDIDA")->Precision, 15);
  EXPECT_EQ(v.FieldByName("MEDIDA")->Decimals, 4);
  EXPECT_EQ(v.FieldByName("VAL")->Precision, 0);  // no sized column: its type's range
  v.Append();
  // MEDIDA takes 11 whole digits and 4 decimals. 1.5E-3 is 0.0015 and fits; 1.5E-4 is 0.00015,
  // five decimals, and is refused. 1E10 has 11 digits and fits, while 1E11 has 12. 1E-99999999999
  // must be refused and not rounded to zero. QTD refuses an eleventh digit, and VAL has no column
  // size to exceed.
  const struct {
    const char* field;
    const char* typed;
    bool taken;
  } cases[] = {
      {"MEDIDA", "99999999999.9999", true}, {"MEDIDA", "-00099999999999.99990000", true},
      {"MEDIDA", "999999999999", false},    {"MEDIDA", "0.00001", false},
      {"MEDIDA", "1.5E-3", true},           {"MEDIDA", "1.5E-4", false},
      {"MEDIDA", "1E10", true},             {"MEDIDA", "1E11", false},
      {"MEDIDA", "0", true},                {"MEDIDA", "1E-99999999999", false},
      {"QTD", "2000000000", true},          {"QTD", "12345678901", false},
      {"VAL", "123456789012.5", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.typed);
    TField* f = v.FieldByName(c.field);
    // Starts from null, so that a refused text can be seen to have left the field untouched.
    f->Clear();
    std::string refusal;
    try {
      f->SetText(c.typed);
    } catch (const EConvertError& e) {
      refusal = e.Message();
    }
    EXPECT_EQ(refusal.empty(), c.taken) << refusal;
    if (c.taken) {
      EXPECT_FALSE(f->IsNull());
    } else {
      EXPECT_TRUE(f->IsNull());
      // rfind with position 0 tests the beginning alone: the typed text and the field's label must
      // be there, while the reason after the colon is left open.
      EXPECT_EQ(refusal.rfind(std::string("'") + c.typed + "' n\xE3o cabe no campo " + f->DisplayLabel() + ": ", 0), 0u);
    }
  }
  v.Cancel();
}

struct ShownBox {
  std::string Text, Caption;
  uint32_t Style;
};
std::vector<ShownBox> g_boxes;
// Answers IDOK at once, so no window waits for a user. A null caption is noted as "(none)" to keep
// it apart from an empty one, which the test expects.
int RecordBox(intptr_t, const char* text, const char* caption, uint32_t style) {
  g_boxes.push_back({text, caption ? caption : "(none)", style});
  return IDOK;
}

TEST_F(LocalView, DefaultsOfNewRowsAndTheirFailures) {
  g_boxes.clear();
  SetMessageBoxRedirect(&RecordBox);
  // The redirect outlives the test unless it is removed. The scope exit also runs when an ASSERT
  // returns early.
  TScopeExit unhook([] { SetMessageBoxRedirect(nullptr); });
  TorvMethodView v;
  v.AssignRecordset(LocalRows({{"QTD", 'N', 10, 0, 1, "3"},
                               {"PRECO", 'N', 15, 2, 1, "1.5"},
                               {"OBS", 'A', 0, 0, 1, "today + 1"},
                               {"ATIVO", 'B', 0, 0, 1, "1"},
                               {"MES", 'N', 10, 0, 1, "month"},
                               {"RUIM", 'N', 10, 0, 1, "1 2"}}));
  v.Open();
  v.Append();
  // Each new row gets its defaults on Append, converted to the field's type: "3" becomes a number
  // and "1" a true boolean.
  EXPECT_EQ(v.FieldByName("QTD")->AsInteger(), 3);
  EXPECT_DOUBLE_EQ(v.FieldByName("PRECO")->AsFloat(), 1.5);
  EXPECT_EQ(v.FieldByName("OBS")->AsString(), "today + 1");  // a memo takes any text as it is
  EXPECT_TRUE(v.FieldByName("ATIVO")->AsBoolean());
  EXPECT_EQ(v.FieldByName("MES")->AsInteger(), DecodeDateTime(Now()).Month);
  // Filling in defaults is not a change by the user, so the new row does not count as modified.
  EXPECT_FALSE(v.Modified());
  // Shown in a warning box without caption; the row goes on.
  ASSERT_EQ(g_boxes.size(), 1u);
  // "1 2" is not an expression, so RUIM fails. The message names the field and carries the
  // evaluator's own error in parentheses.
  EXPECT_EQ(g_boxes[0].Text, "Erro atribuindo default ao campo RUIM (Erro na express\xE3o)");
  EXPECT_EQ(g_boxes[0].Caption, "");
  EXPECT_EQ(g_boxes[0].Style, MB_ICONWARNING);
}

TEST_F(LocalView, ChecksBeforePostKeepTheRowInEdit) {
  TorvMethodView v;
  v.AssignRecordset(LocalRows({{"COD", 'N', 10, 0, 0x01 | 0x40}, {"QTD", 'N', 10, 0, 0x01 | 0x20},
                               {"CHK", 'A', 10, 0, 0x01, "", "", "nolib.check"},
                               {"BAD", 'A', 10, 0, 0x01, "", "", "../../tmp/x.check(COD)"}}));
  v.Open();
  // The two validators cannot be found, so they would refuse each post. They are taken off here
  // and put back one at a time further down.
  v.FieldByName("CHK")->CustomConstraint.clear();
  v.FieldByName("BAD")->CustomConstraint.clear();
  for (int cod : {1, 2}) {
    v.Append();
    v.FieldByName("COD")->SetValue(cod);
    v.Post();
  }
  struct Case {
    int Cod;
    Variant Qtd;
    std::string Message;
  };
  v.First();
  // The cursor is on the row with COD 1. Changing it to 2 repeats the other row's value and is
  // refused, while writing 1 again is not a duplicate of itself. For QTD, -1 is refused, but null
  // and 0 are accepted.
  for (const Case& c : {Case{2, 1, "O valor do campo Cod j\xE1 est\xE1 cadastrado.N\xE3o s\xE3o permitidos valores duplicados."},
                        Case{1, -1, "O valor do campo Qtd n\xE3o pode ser negativo."}, Case{1, Variant::Null(), ""},
                        Case{1, 0, ""}}) {
    SCOPED_TRACE(c.Message);
    v.Edit();
    v.FieldByName("COD")->SetValue(c.Cod);
    v.FieldByName("QTD")->SetValue(c.Qtd);
    EXPECT_EQ(MessageOf([&] { v.Post(); }), c.Message);
    EXPECT_EQ(v.State(), c.Message.empty() ? TDataSetState::dsBrowse : TDataSetState::dsEdit);
    // Ends the edit after a refusal and restores the old values for the next case; after a
    // successful post the view is already browsing.
    v.Cancel();
  }
  // Validators come only from the plug-in folder, named by an identifier.
  for (const char* name : {"CHK", "BAD"}) {
    SCOPED_TRACE(name);
    TField* f = v.FieldByName(name);
    // FieldNo counts from 1 and the view's definitions from 0, hence the subtraction.
    f->CustomConstraint = v.ViewFieldDef(f->FieldNo() - 1)->Validator;
    v.Edit();
    f->SetAsString("x");
    // The path in BAD's validator gets the same answer as the unknown library in CHK's: no
    // function is found and the row stays in edit.
    EXPECT_EQ(MessageOf([&] { v.Post(); }), "N\xE3o foi poss\xEDvel localizar fun\xE7\xE3o de valida\xE7\xE3o");
    EXPECT_EQ(v.State(), TDataSetState::dsEdit);
    v.Cancel();
    f->CustomConstraint.clear();
  }
  v.FieldByName("CHK")->CustomConstraint = "nolib.check(NOPE)";
  v.Edit();
  // The message names the missing parameter and not the missing library, so arguments are resolved
  // before the function is looked up.
  EXPECT_EQ(MessageOf([&] { v.Post(); }), "Validation Parameter not Found NOPE");
  v.Cancel();
}

// A saved master row 7 and a record view over its nested rows ITENS.
struct TMasterItems {
  // ITENS is of type 'R', a column that holds rows of its own. The record view is told its source
  // and its field before Open, which then loads the rows nested in the master's current row.
  TMasterItems() {
    master.AssignRecordset(LocalRows({{"ID", 'N', 10, 0, 1}, {"ITENS", 'R', 0, 0, 1}}));
    master.Open();
    master.Append();
    master.FieldByName("ID")->SetValue(7);
    master.Post();
    items.SetDataSource(&source);
    items.SetFieldName("ITENS");
    items.Open();
  }
  // The order of these members matters: source is built from the address of master, and items is
  // destroyed first, while the source and the master it is linked to still exist.
  TorvMethodView master;
  TDataSource source{&master};
  TorvRecordView items;
};

TEST_F(LocalView, RecordViewWritesBackBeforeTheMasterPosts) {
  TMasterItems m;
  TorvMethodView& master = m.master;
  TorvRecordView& items = m.items;
  EXPECT_EQ(items.RecordCount(), 0);
  // LocalRows names no structure for ITENS; the view then reports this one, whose ITEM column the
  // tests fill.
  EXPECT_EQ(items.GetTransaction(), "orvsystem.INTERNALTYPES.STRINGARRAY");

  items.Append();
  EXPECT_EQ(master.State(), TDataSetState::dsEdit);  // the master row is put in edit at once
  items.FieldByName("ITEM")->SetAsString("primeiro");
  items.Post();
  items.Append();
  items.FieldByName("ITEM")->SetAsString("segundo");
  items.Post();
  master.Post();  // writes the nested rows first
  EXPECT_FALSE(items.ChangesPending());
  // Read from the master's own recordset and not through items, to show that the rows really
  // reached the master.
  auto nested = master.GetRecordset()->NestedRecordset("ITENS");
  ASSERT_EQ(nested->RecordCount(), 2);
  nested->First();
  EXPECT_EQ(VarToStr(nested->FieldValue("ITEM")), "primeiro");

  // Another master row: the record view reloads.
  master.Append();
  master.FieldByName("ID")->SetValue(8);
  master.Post();
  EXPECT_EQ(items.RecordCount(), 0);
  // Going back to row 7 must load its two nested rows again, after the empty set of row 8.
  master.First();
  EXPECT_EQ(items.RecordCount(), 2);
  EXPECT_EQ(items.FieldByName("ITEM")->AsString(), "primeiro");

  // A record view is bound to a field or to a parameter, not both: setting the parameter name
  // clears the field name.
  items.SetParamName("ITENS");
  EXPECT_EQ(items.FieldName(), "");
}

// Once the master row is saved, a change of a nested row puts the master in
// edit again: that must not reload the rows, so the row edited is the one
// the user is on and an appended row starts empty.
TEST_F(LocalView, AChangeAfterTheMasterPostedStaysOnItsRow) {
  TMasterItems m;
  TorvMethodView& master = m.master;
  TorvRecordView& items = m.items;
  for (const char* item : {"primeiro", "segundo", "terceiro"}) {
    items.Append();
    items.FieldByName("ITEM")->SetAsString(item);
    items.Post();
  }
  master.Post();
  // Joins the nested rows stored in the master's current row, in their order, so one comparison
  // covers number, order and content.
  auto stored = [&] {
    std::string out;
    auto nested = master.GetRecordset()->NestedRecordset("ITENS");
    for (nested->First(); !nested->Eof(); nested->Next()) out += VarToStr(nested->FieldValue("ITEM")) + ";";
    return out;
  };
  ASSERT_EQ(stored(), "primeiro;segundo;terceiro;");

  // The last row is chosen on purpose. A reload that returned to the first row would put "X" over
  // "primeiro", and the stored text below would show it.
  items.SetRecNo(3);
  items.Edit();
  EXPECT_EQ(master.State(), TDataSetState::dsEdit);
  EXPECT_EQ(items.RecNo(), 3);
  items.FieldByName("ITEM")->SetAsString("X");
  items.Post();
  master.Post();
  EXPECT_EQ(stored(), "primeiro;segundo;X;");

  items.Append();
  EXPECT_EQ(master.State(), TDataSetState::dsEdit);
  EXPECT_EQ(items.FieldByName("ITEM")->AsString(), "");
  items.FieldByName("ITEM")->SetAsString("quarto");
  items.Post();
  master.Post();
  EXPECT_EQ(stored(), "primeiro;segundo;X;quarto;");
}

TEST_F(LocalView, ParamsViewShowsAndEditsTheParameterRow) {
  TorvMethodView v;
  v.SetTransaction(kConsulta);
  TorvParamsView p;
  p.SetMethodView(&v);
  p.Open();
  EXPECT_EQ(p.FieldCount(), 2);
  // The parameters view is already open, so the new value must show without reopening it.
  v.SetParamValueByName("COD_OPERACAO", 1001);
  EXPECT_TRUE(p.Active());
  EXPECT_EQ(p.FieldByName("COD_OPERACAO")->AsInteger(), 1001);
  p.Edit();
  p.FieldByName("TIPO_OPERACAO")->SetAsString("S");
  // The post writes the edited row back to the method view, where the value is read by name just
  // below.
  p.Post();
  Variant value;
  v.GetParamValueByName("TIPO_OPERACAO", value);
  EXPECT_EQ(VarToStr(value), "S");

  // Without a method view, the transaction alone gives the fields, nine for this method; there is
  // no parameter row to show.
  TorvParamsView own;
  own.SetTransaction(kAltera);
  own.Open();
  EXPECT_EQ(own.FieldCount(), 9);
  EXPECT_EQ(own.RecordCount(), 0);
}

TEST(FieldRuleHelpers, QuotedPairsAndListNames) {
  std::vector<std::string> calls;
  auto collect = [&](const std::string& a, const std::string& b) { calls.push_back(a + "=" + b); };
  struct Case {
    const char* Text;
    std::vector<std::string> Calls;
  };
  // Pairs are formed from left to right, whether separated by commas or blanks. A third text
  // without a partner is dropped, and so is one whose closing quote is missing.
  for (const Case& c : {Case{"'a','b','c'", {"a=b"}}, Case{"'a' 'b' 'c' 'd'", {"a=b", "c=d"}},
                        Case{"'a','b','c", {"a=b"}}, Case{"", {}}}) {
    calls.clear();
    ForEachQuotedPair(c.Text, collect);
    EXPECT_EQ(calls, c.Calls) << c.Text;
  }
  EXPECT_TRUE(IsListFieldName("list:'1','Um'"));
  EXPECT_TRUE(IsListFieldName("prnlist:x"));
  // The prefix must match in lower case, and a text shorter than the prefix is simply no list
  // name.
  EXPECT_FALSE(IsListFieldName("LIST:x"));
  EXPECT_FALSE(IsListFieldName("lis"));
}

TEST_F(LocalView, CalculatedColumnsFollowTheRowBeingEdited) {
  auto rows = LocalRows(
      {{"QTD", 'N', 10, 0, 1}, {"PRECO", 'N', 15, 2, 1}, {"TOTAL", 'N', 15, 2, 1, "", "0.000", "", "QTD * PRECO"}});
  // TOTAL is left unset in both rows; its values come from QTD * PRECO: 2 * 1.5 = 3 here and 3 *
  // 2.0 = 6 in the next row.
  rows->AppendRecord({2, 1.5, Variant()});
  rows->AppendRecord({3, 2.0, Variant()});
  TorvMethodView v;
  v.AssignRecordset(std::move(rows));
  v.Open();
  ASSERT_EQ(v.FieldByName("TOTAL")->FieldKind(), TFieldKind::fkInternalCalc);
  // A calculated column takes the rules of its own symbol, not of a neighbour.
  EXPECT_EQ(v.FieldByName("TOTAL")->DisplayFormat, "0.000");
  EXPECT_TRUE(v.FieldByName("TOTAL")->ReadOnly);
  EXPECT_DOUBLE_EQ(v.FieldByName("TOTAL")->AsFloat(), 3.0);
  v.Edit();
  v.FieldByName("QTD")->SetValue(10);
  // The expression reads the edit buffer, so 10 * 1.5 gives 15 at once. The recordset keeps 3
  // until a post, and Cancel returns to it.
  EXPECT_DOUBLE_EQ(v.FieldByName("TOTAL")->AsFloat(), 15.0);  // before the post
  EXPECT_DOUBLE_EQ(v.GetRecordset()->FieldValueByIndex(2).AsFloat(), 3.0);  // the rows are untouched
  v.Cancel();
  EXPECT_DOUBLE_EQ(v.FieldByName("TOTAL")->AsFloat(), 3.0);
  v.Next();
  EXPECT_DOUBLE_EQ(v.FieldByName("TOTAL")->AsFloat(), 6.0);
  v.Append();
  v.FieldByName("QTD")->SetValue(4);
  v.FieldByName("PRECO")->SetValue(0.5);
  EXPECT_DOUBLE_EQ(v.FieldByName("TOTAL")->AsFloat(), 2.0);
  v.Post();
  EXPECT_DOUBLE_EQ(v.FieldByName("TOTAL")->AsFloat(), 2.0);
}

TEST_F(LocalView, LevelFieldShowsTheTreeLevelOfEachRow) {
  auto rows = LocalRows({{"UF", 'A', 2, 0, 1}, {"QTD", 'N', 10, 0, 1}});
  rows->AppendRecord({"SP", 1});
  rows->AppendRecord({"RJ", 2});
  rows->AppendRecord({"SP", 3});
  TorvMethodView v;
  v.AssignRecordset(std::move(rows));
  v.Open();
  v.Close();
  // Groups by UF and opens the view by itself, as the next check shows; the view was closed first
  // so that its fields can be made again with the "_level" column.
  v.SetLevelField("UF", 0);
  ASSERT_TRUE(v.Active());
  ASSERT_NE(v.FindField("_level"), nullptr);
  int groupRows = 0, dataRows = 0;
  // Record rows have a null level and group rows a value. The three records fall under two groups,
  // SP and RJ, and both kinds are walked like ordinary rows.
  for (v.First(); !v.Eof(); v.Next())
    (v.FieldByName("_level")->IsNull() ? dataRows : groupRows)++;
  EXPECT_EQ(dataRows, 3);
  EXPECT_EQ(groupRows, 2);
  v.Close();
  v.SetLevelField("", -1);  // back to the rows as they are: the column goes
  EXPECT_EQ(v.FindField("_level"), nullptr);
  EXPECT_EQ(v.RecordCount(), 3);
}

// Ungrouping the level grouping drops its column with it, on an open view and
// on a closed one whose fields were made with the column.
TEST_F(LocalView, UngroupDropsTheLevelColumn) {
  // Ungroup is called once on an open view and once on a closed one. The closed view has to be
  // opened again before its rows are read.
  for (bool open : {true, false}) {
    SCOPED_TRACE(open ? "open" : "closed");
    auto rows = LocalRows({{"UF", 'A', 2, 0, 1}, {"QTD", 'N', 10, 0, 1}});
    rows->AppendRecord({"SP", 1});
    rows->AppendRecord({"RJ", 2});
    TorvMethodView v;
    v.AssignRecordset(std::move(rows));
    v.Open();
    v.Close();
    v.SetLevelField("UF", 0);
    ASSERT_NE(v.FindField("_level"), nullptr);
    if (!open) v.Close();
    ASSERT_NO_THROW(v.Ungroup());
    EXPECT_EQ(v.FindField("_level"), nullptr);
    if (!open) v.Open();
    ASSERT_TRUE(v.Active());
    EXPECT_EQ(v.RecordCount(), 2);
    EXPECT_EQ(v.FieldByName("UF")->AsString(), "SP");
    EXPECT_EQ(v.FieldByName("QTD")->AsInteger(), 1);
  }
}

TEST_F(LocalView, AnExclusiveBooleanClearsTheOtherRows) {
  TorvMethodView v;
  v.AssignRecordset(LocalRows({{"PRINCIPAL", 'B', 0, 0, 0x01 | 0x40}, {"NOME", 'A', 10, 0, 0x01}}));
  v.Open();
  for (const char* name : {"a", "b", "c"}) {
    v.Append();
    v.FieldByName("NOME")->SetAsString(name);
    // No Post follows here on purpose: setting the exclusive field stores the row and takes the
    // mark from the others, so the view is already browsing afterwards.
    v.FieldByName("PRINCIPAL")->SetValue(true);  // the rule posts the row
    EXPECT_EQ(v.State(), TDataSetState::dsBrowse);
  }
  std::vector<bool> flags;
  for (v.First(); !v.Eof(); v.Next()) flags.push_back(v.FieldByName("PRINCIPAL")->AsBoolean());
  EXPECT_EQ(flags, (std::vector<bool>{false, false, true}));
  ASSERT_TRUE(v.Locate("NOME", "a", 0));
  v.Edit();
  v.FieldByName("PRINCIPAL")->SetValue(true);
  // Clearing the flag of "c" means visiting another row, so the cursor has to be brought back to
  // "a".
  EXPECT_EQ(v.FieldByName("NOME")->AsString(), "a");  // back on its row
  flags.clear();
  for (v.First(); !v.Eof(); v.Next()) flags.push_back(v.FieldByName("PRINCIPAL")->AsBoolean());
  EXPECT_EQ(flags, (std::vector<bool>{true, false, false}));
}


// Rows shown in a window of several records carry no id until a bookmark asks
// for one: each must still name its own record through edits, sorts, writes
// that move other rows' bytes, deletes, inserts and filters.
TEST_F(LocalView, RowsOfAWindowAndLaterBookmarksKeepNamingTheirRecords) {
  auto rows = LocalRows({{"ID", 'N', 10, 0, 0x01 | 0x04}, {"NOME", 'A', 30, 0, 0x01}});
  for (int i = 1; i <= 8; ++i) rows->AppendRecord({i, "n" + std::to_string(i)});
  TorvMethodView v;
  v.AssignRecordset(std::move(rows));
  v.Open();
  TDataSource source(&v);
  TWatch grid;
  grid.SetBufferCount(4);
  grid.SetDataSource(&source);
  auto id = [&] { return v.FieldByName("ID")->AsInteger(); };
  // What the rows hold, read from the recordset itself.
  auto names = [&] {
    TorvRecordset* rs = v.GetRecordset();
    const int32_t keep = rs->RecNo();
    std::map<int, std::string> out;
    for (int32_t r = 0; r < rs->RecordCount(); ++r) {
      rs->SetRecNo(r);
      out[rs->FieldValue("ID").AsInteger()] = VarToStr(rs->FieldValue("NOME"));
    }
    rs->SetRecNo(keep);
    return out;
  };
  auto rename = [&](const std::string& Name) {
    v.Edit();
    v.FieldByName("NOME")->SetAsString(Name);
    v.Post();
  };

  v.Next();
  v.Next();  // inside the window: no row fetched
  ASSERT_EQ(id(), 3);
  rename("tres");
  EXPECT_EQ(names()[3], "tres");
  // The neighbour is checked too, as a write that is off by one row would show there.
  EXPECT_EQ(names()[4], "n4");

  v.Sort({"ID desc"}, false);
  EXPECT_EQ(id(), 3);  // the cursor follows its record
  // The order is now 8 down to 1, so the record before 3 is 4, and two steps forward from 4 lead
  // to 2.
  v.Prior();
  ASSERT_EQ(id(), 4);
  rename("a much longer name than before");  // the other rows' bytes may move
  v.Next();
  v.Next();
  ASSERT_EQ(id(), 2);
  rename("dois");
  auto now = names();
  EXPECT_EQ(now[2], "dois");
  EXPECT_EQ(now[3], "tres");
  EXPECT_EQ(now[4], "a much longer name than before");

  TBookmark two = v.GetBookmark();
  ASSERT_TRUE(v.Locate("ID", 6, 0));
  TBookmark six = v.GetBookmark();
  ASSERT_TRUE(v.Locate("ID", 7, 0));
  // Record 7 stands before both 6 and 2 in this order, so its removal shifts their positions. The
  // bookmarks must follow the records and not the row numbers.
  v.Delete();
  EXPECT_EQ(v.RecordCount(), 7);
  for (auto [mark, expected] : {std::pair{two, 2}, std::pair{six, 6}}) {
    ASSERT_TRUE(v.BookmarkValid(mark));
    v.GotoBookmark(mark);
    EXPECT_EQ(id(), expected);
  }
  ASSERT_TRUE(v.Locate("ID", 5, 0));
  v.Prior();
  // With 7 gone, the rows run 8, 6, 5 and so on, so 6 is directly before 5.
  ASSERT_EQ(id(), 6);
  rename("seis");
  EXPECT_EQ(names()[6], "seis");
  EXPECT_EQ(names()[5], "n5");

  v.Append();
  v.FieldByName("ID")->SetValue(9);
  v.FieldByName("NOME")->SetAsString("novo");
  v.Post();
  // Taken from a row that was just inserted; the sort below moves that row and the bookmark must
  // still find it.
  TBookmark nine = v.GetBookmark();
  v.Sort({"ID"}, false);
  v.GotoBookmark(nine);
  EXPECT_EQ(id(), 9);
  EXPECT_EQ(v.FieldByName("NOME")->AsString(), "novo");
  v.Delete();
  EXPECT_FALSE(v.BookmarkValid(nine));
  EXPECT_LT(v.CompareBookmarks(two, six), 0);  // sorted by ID: 2 before 6

  // Keeps the IDs above 5, so record 2 is hidden and 6 stays. Once the filter is off, the bookmark
  // of 2 works again without being taken anew.
  v.ApplyFilter([](TorvRecordset* rs) { return rs->FieldValue("ID").AsInteger() > 5; }, true);
  EXPECT_FALSE(v.BookmarkValid(two));
  ASSERT_TRUE(v.BookmarkValid(six));
  v.GotoBookmark(six);
  EXPECT_EQ(id(), 6);
  v.ApplyFilter(TorvRecordset::TRowPredicate(), false);
  v.GotoBookmark(two);
  EXPECT_EQ(id(), 2);
}

// A record's bookmark names it in the grouped rows and again after them; the
// group rows' own bookmarks never name a record.
TEST_F(LocalView, BookmarksStayOnTheirRecordsAcrossGrouping) {
  auto rows = LocalRows({{"ID", 'N', 10, 0, 0x01 | 0x04}, {"GRP", 'A', 5, 0, 0x01}});
  for (int i = 1; i <= 6; ++i) rows->AppendRecord({i, i % 2 ? "odd" : "even"});
  TorvMethodView v;
  v.AssignRecordset(std::move(rows));
  v.Open();
  auto id = [&] { return v.FieldByName("ID")->AsInteger(); };
  // Uses EXPECT because GoogleTest's ASSERT macros return without a value and so cannot stand in a
  // function that returns one.
  auto markOf = [&](int Id) {
    EXPECT_TRUE(v.Locate("ID", Id, 0));
    return v.GetBookmark();
  };
  auto expectOn = [&](const TBookmark& Mark, int Id) {
    ASSERT_TRUE(v.BookmarkValid(Mark));
    v.GotoBookmark(Mark);
    EXPECT_EQ(id(), Id);
  };
  v.Sort({"ID desc"}, false);
  const TBookmark two = markOf(2), five = markOf(5);

  // As the grid groups: closed, grouped, reopened with the level column.
  v.Close();
  // Grouping by GRP adds level rows among the six records. The bookmarks taken before it, in
  // descending order, must still lead to records 2 and 5.
  v.SetLevelField("GRP", 0);
  ASSERT_NE(v.FindField("_level"), nullptr);
  ASSERT_GT(v.RecordCount(), 6);  // the level rows are added
  expectOn(two, 2);
  expectOn(five, 5);
  const TBookmark four = markOf(4);  // made while grouped
  TBookmark group;
  // Stops at the first row with a level, which is a group row, and takes its bookmark for
  // comparison with those of the records.
  for (v.First(); !v.Eof(); v.Next())
    if (!v.FieldByName("_level")->IsNull()) {
      group = v.GetBookmark();
      break;
    }
  ASSERT_FALSE(group.empty());
  for (const TBookmark& mark : {two, five, four}) EXPECT_NE(mark, group);
  // id() is read before the jump, while the cursor is still on the group row, so this checks that
  // the bookmark leads back to that same row.
  expectOn(group, id());

  v.Close();
  v.SetLevelField("", -1);
  ASSERT_EQ(v.RecordCount(), 6);
  expectOn(two, 2);
  expectOn(five, 5);
  expectOn(four, 4);
  // The group row is gone with the grouping, so its bookmark must turn invalid and not point to
  // whatever record now takes its place.
  EXPECT_FALSE(v.BookmarkValid(group));

  // One row per group: no record is shown, and every record is back after.
  v.Group({"GRP", "MAX(ID) as ID"}, false);
  // One row is left for "odd" and one for "even", with 5 and 6 as their highest IDs. These IDs
  // equal those of real records, yet the rows are not those records, so the bookmarks are invalid
  // until Ungroup.
  EXPECT_EQ(v.RecordCount(), 2);
  for (const TBookmark& mark : {two, five, four}) EXPECT_FALSE(v.BookmarkValid(mark));
  v.Ungroup();
  expectOn(two, 2);
  expectOn(four, 4);
}

// The typed reads of a field give what its value gives, null included.
TEST_F(LocalView, TypedReadsAgreeWithTheValue) {
  auto rows = LocalRows({{"I", 'N', 10, 0, 0x01},
                         {"F", 'N', 15, 4, 0x01},
                         {"S", 'A', 5, 0, 0x01},
                         {"B", 'B', 0, 0, 0x01},
                         {"M", 'M', 0, 2, 0x01},
                         {"D", 'D', 0, 0, 0x01}});
  // One inner list for each row, in the order of the columns: ordinary values first, then zero,
  // false and a negative fraction, which must not be taken for null, and last a row of nulls.
  const std::vector<std::vector<Variant>> values = {
      {-42, 2.5, "abcde", true, 10.25, TDateTime(45000)},
      {0, -0.125, "x", false, 0.0, TDateTime(1)},
      {Variant(), Variant(), Variant(), Variant(), Variant(), Variant()}};
  for (const auto& r : values) rows->AppendRecord(r);
  TorvMethodView v;
  v.AssignRecordset(std::move(rows));
  v.Open();
  int row = 0;
  for (v.First(); !v.Eof(); v.Next(), ++row) {
    for (int32_t i = 0; i < v.FieldCount(); ++i) {
      TField* f = v.Fields(i);
      SCOPED_TRACE(f->FieldName() + " of row " + std::to_string(row));
      const Variant value = f->Value();
      EXPECT_EQ(f->IsNull(), value.IsClear());
      // The values the rows were given, whichever way a read takes them.
      const Variant& given = values[size_t(row)][size_t(i)];
      EXPECT_EQ(value.IsClear(), given.IsClear());
      if (!given.IsClear()) {
        // Texts are compared as text; the other types are compared as numbers, since the value
        // read may have another variant type than the one given.
        if (f->DataType() == TFieldType::ftString)
          EXPECT_EQ(f->AsString(), VarToStr(given));
        else
          EXPECT_EQ(value.AsFloat(), given.AsFloat());
      }
      // A null field reads as 0, an empty text or false, without an exception. The comparisons by
      // type below are then skipped for this field.
      if (value.IsClear()) {
        EXPECT_EQ(f->AsInteger(), 0);
        EXPECT_EQ(f->AsFloat(), 0.0);
        EXPECT_EQ(f->AsString(), "");
        EXPECT_FALSE(f->AsBoolean());
        continue;
      }
      if (f->DataType() == TFieldType::ftInteger) {
        EXPECT_EQ(f->AsInteger(), value.AsInteger());
      }
      if (f->DataType() != TFieldType::ftString) {
        EXPECT_EQ(f->AsFloat(), value.AsFloat());
      }
      if (f->DataType() == TFieldType::ftBoolean) {
        EXPECT_EQ(f->AsBoolean(), value.AsBoolean());
      }
      if (f->DataType() == TFieldType::ftString) {
        EXPECT_EQ(f->AsString(), VarToStr(value));
      }
    }
  }
  // Proves that the loop visited the three rows; over an empty view it would have passed without
  // checking a value.
  EXPECT_EQ(row, 3);
  v.First();
  EXPECT_EQ(v.FieldByName("S")->AsString(), "abcde");  // a text filling its whole size
  EXPECT_EQ(v.FieldByName("B")->AsString(), "True");
}

}  // namespace
