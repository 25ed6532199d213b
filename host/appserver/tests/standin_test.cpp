/*
 * Drives the application server over a new database, once per engine. SetUp registers plain
 * functions as host methods. A test enters through Call or Sql, the server hands the method its
 * input, output and context, and the method runs statements that may call further registered
 * methods with #CALL. Rows, outputs or an exception come back to the test, which often reads the
 * tables again to see what was kept. Host methods have no access to the fixture, so the database
 * name and the record of visited rows pass through globals.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/appserver/appserver.h"
#include "host/appserver/erp_model.h"
#include "host/appserver/statement.h"
#include "platform/rtl/url_encoding.h"
#include "server/common/recordset/mem_data.h"
#include "testing/db_fixture.h"
#include "testing/error_message.h"

namespace {
// Host methods that exercise the command interface the way handlers do.
void TesteFalha(IorvInput*, IorvOutput*, IorvContext*) { throw Exception("falhou de prop\xF3sito"); }

// The failing call comes last on purpose: both inserts have already run by then, so what remains
// in the table afterwards depends only on the AUTO mark.
void TesteGrava(IorvInput* in, IorvOutput*, IorvContext* ctx) {
  ComPtr<IorvCommand> cmd = ctx->OpenCommand("QUINTARIS");
  cmd->SetParam("MENSAGEM", in->GetParam("MENSAGEM"));
  // The quoted AUTO is merely the text stored in PROCESSO_ORIGEM. The bare AUTO after the closing
  // parenthesis is what marks the statement to outlive the rollback.
  cmd->Run("INSERT INTO GF_CORREIOS_API_LOGERRO (MENSAGEM, PROCESSO_ORIGEM, DATA_HORA_ERRO) "
           "VALUES (:MENSAGEM, \"AUTO\", #NOW()) AUTO;"
           "INSERT INTO GF_CORREIOS_API_LOGERRO (MENSAGEM, PROCESSO_ORIGEM) VALUES (:MENSAGEM, \"NORMAL\");"
           "#CALL QUINTARIS.TESTE.FALHA()");
}

// An AUTO statement inside a method that is itself called with AUTO.
void TesteAutoInterno(IorvInput*, IorvOutput*, IorvContext* ctx) {
  ctx->OpenCommand("quintaris")->Run(
      "INSERT INTO GF_CORREIOS_API_LOGERRO (MENSAGEM, PROCESSO_ORIGEM) VALUES ('interno', \"AUTO\") AUTO;");
}
// The inner row is covered by AUTO twice, by its own statement and by the call around it, and the
// failure then rolls back the outer method. Keeping both marks independently would leave two rows.
void TesteAutoExterno(IorvInput*, IorvOutput*, IorvContext* ctx) {
  ctx->OpenCommand("quintaris")->Run("#CALL QUINTARIS.TESTE.AUTOINTERNO() AUTO; #CALL QUINTARIS.TESTE.FALHA()");
}

// Writes an AUTO row, then counts it from a connection of its own while the
// call is still running.
std::string g_database;
void TesteAutoVisivel(IorvInput*, IorvOutput* out, IorvContext* ctx) {
  ctx->OpenCommand("quintaris")->Run(
      "INSERT INTO GF_CORREIOS_API_LOGERRO (MENSAGEM, PROCESSO_ORIGEM) VALUES ('cedo', 'VISIVEL') AUTO;");
  // The count needs a second connection because the call's own connection would see its
  // uncommitted row on either engine, which would prove nothing about a commit.
  auto other = OpenDatabase(g_database);
  auto n = other->Execute("SELECT COUNT(*) FROM GF_CORREIOS_API_LOGERRO WHERE PROCESSO_ORIGEM = 'VISIVEL'", {});
  out->SetResult(0, n.Rows.at(0).at(0));
}

// Calls itself without end.
void TesteRecursa(IorvInput*, IorvOutput*, IorvContext* ctx) {
  ctx->OpenCommand("quintaris")->Run("#CALL QUINTARIS.TESTE.RECURSA()");
}

// Binds a list as a data parameter and runs #EACH and #MAKELIST over it.
void TesteLista(IorvInput* in, IorvOutput* out, IorvContext* ctx) {
  ComPtr<IorvWriteData> etq = ctx->CreateData("orvsystem.internaltypes.integerarray", 0);
  ComPtr<IorvCommand> cmd = ctx->OpenCommand("quintaris");
  // AA2 is left out so that it can serve as the row that the later update must not touch.
  cmd->Run("SELECT VOLUME_EVENTO FROM VOLUMES_EVENTO WHERE NUMERO_OBJETO IN ('AA1', 'AA3')");
  for (cmd->First(); !cmd->Eof(); cmd->Next()) {
    etq->Append();
    etq->SetValueByName("ITEM", cmd->GetValueByName("VOLUME_EVENTO"));
    // Each Append is closed by its own PostNew once the fields are set, giving one posted row per
    // volume.
    etq->PostNew();
  }
  cmd->SetParamData("ETQ", etq.get());
  cmd->SetParam("LISTA", in->GetParam("LISTA"));
  // The update runs once per row of ETQ: :ETQ.ITEM changes with the row while :LISTA stays the
  // same. With AA1 and AA3 in the list, that makes two updates.
  cmd->Execute("#EACH() ETQ;UPDATE VOLUMES_EVENTO SET LISTA_POSTAGEM=:LISTA WHERE VOLUME_EVENTO=:ETQ.ITEM");
  // #MAKELIST turns the ITEM column into the list for IN, here with room for 200 values. The
  // result is read through the command that Execute returns.
  ComPtr<IorvCommand> r = cmd->Execute(
      "SELECT NUMERO_OBJETO, LISTA_POSTAGEM FROM VOLUMES_EVENTO WHERE VOLUME_EVENTO IN #MAKELIST(ETQ,ITEM,200) "
      "ORDER BY NUMERO_OBJETO");
  for (r->First(); !r->Eof(); r->Next()) {
    out->NewRow();
    out->SetValue("NUMERO_OBJETO", r->GetValueByName("NUMERO_OBJETO"));
    out->SetValue("LISTA_POSTAGEM", r->GetValueByName("LISTA_POSTAGEM"));
  }
}

// A tree of branches with their volumes as nested rowsets, then handed row by
// row (with the nested rows as a record) to a method through #EACH.
std::vector<std::string> g_seen;
// Shows what a method called through #EACH receives: the scalar N and the nested rows VOLS as a
// data parameter. Each object number is followed by a space, so branch 1 gives "1: AA1 AA2 " with
// the trailing space that the test expects.
void TesteConta(IorvInput* in, IorvOutput*, IorvContext*) {
  std::string items;
  ComPtr<IorvData> vols = in->GetParamData("VOLS");
  for (vols->First(); !vols->Eof(); vols->Next()) items += vols->GetText("NUMERO_OBJETO") + " ";
  g_seen.push_back(in->GetParamText("N") + ": " + items);
}
void TesteArvore(IorvInput*, IorvOutput* out, IorvContext* ctx) {
  ComPtr<IorvCommand> cmd = ctx->OpenCommand("quintaris");
  // SELECT:F names the outer row, so the nested select can read :F.FILIAL both in its column list
  // and in its WHERE. Both places make the same comparison, so MESMO must be S in each row; an N
  // would mean they saw different outer rows. AA2 matches no pair of #TRANSLATE and takes the last
  // argument, "outro".
  cmd->Run("SELECT:F F.FILIAL, #ROWSET(VOLS, SELECT:V V.NUMERO_OBJETO, "
           "#TRANSLATE(V.NUMERO_OBJETO, \"AA1\", \"um\", \"AA3\", \"tres\", \"outro\") AS NOME, "
           "#IF(V.COD_OPERACAO = :F.FILIAL, 'S', 'N') AS MESMO FROM VOLUMES_EVENTO V "
           "WHERE V.COD_OPERACAO = :F.FILIAL ORDER BY V.VOLUME_EVENTO) FROM FILIAIS F ORDER BY F.FILIAL");
  ComPtr<IorvWriteData> tree = cmd->GetData();
  // One output row is written per volume, not per branch, so a branch with no volumes adds nothing
  // here.
  for (tree->First(); !tree->Eof(); tree->Next()) {
    ComPtr<IorvData> vols = tree->GetDataField("VOLS");
    for (vols->First(); !vols->Eof(); vols->Next()) {
      out->NewRow();
      out->SetValue("FILIAL", tree->GetValueByName("FILIAL"));
      out->SetValue("NOME", vols->GetText("NOME"));
      out->SetValue("MESMO", vols->GetText("MESMO"));
    }
  }
  ComPtr<IorvCommand> each = ctx->OpenCommand("quintaris");
  each->SetParamData("F", tree.get());
  // The loop above left the tree at its end, yet #EACH must still visit each branch from the
  // first. :F.VOLS passes the nested rows of the current branch as a whole, not as a single value.
  each->Run("#EACH() F; #CALL QUINTARIS.TESTE.CONTA(N=:F.FILIAL, VOLS=:F.VOLS)");
}
// A list of texts is refused by #MAKELIST, and so is a list past its size.
void TesteListaRuim(IorvInput* in, IorvOutput*, IorvContext* ctx) {
  const bool texts = in->GetParamText("TEXTO") == "S";
  ComPtr<IorvWriteData> list = ctx->CreateData(
      texts ? "orvsystem.internaltypes.stringarray" : "orvsystem.internaltypes.integerarray", 0);
  // Three items always exceed the limit of 2 below. The text would close the IN list and add a
  // condition that is always true if it were pasted into the statement, which is why #MAKELIST
  // accepts integers only.
  for (int i = 0; i < 3; ++i) {
    list->Append();
    list->SetValueByName("ITEM", texts ? Variant(std::string("1) OR (1=1")) : Variant(i));
    list->PostNew();
  }
  ComPtr<IorvCommand> cmd = ctx->OpenCommand("quintaris");
  cmd->SetParamData("L", list.get());
  cmd->Run("SELECT COUNT(*) FROM VOLUMES_EVENTO WHERE VOLUME_EVENTO IN #MAKELIST(L, ITEM, 2)");
}

// Stores an object in the context, then a nested call reads it back.
void TesteGuarda(IorvInput*, IorvOutput* out, IorvContext* ctx) {
  ComPtr<TMemData> marker(new TMemData("MARCA", {}));
  // The cast goes by way of IorvWriteData to choose which base supplies the IInterface pointer
  // that the context stores.
  ctx->SetObject("k", ComPtr<IInterface>(static_cast<IInterface*>(static_cast<IorvWriteData*>(marker.get()))));
  ComPtr<IorvCommand> cmd = ctx->OpenCommand("quintaris");
  cmd->Run("#CALL QUINTARIS.TESTE.LE()");
  // After #CALL the command holds the callee's outputs, so TEM here is the answer of TESTE.LE,
  // passed on as this method's own result.
  out->SetResult(0, cmd->GetValueByName("TEM"));
}
// Reports only whether something is stored under the key, so it can be called both nested and
// directly to compare the two contexts.
void TesteLe(IorvInput*, IorvOutput* out, IorvContext* ctx) { out->SetResult(0, bool(ctx->GetObject("k"))); }

// Record types (flags 0) and method outputs (flags 1) from the definitions.
void TesteTipos(IorvInput* in, IorvOutput* out, IorvContext* ctx) {
  ComPtr<IorvWriteData> d = ctx->CreateData(in->GetParamText("NOME"), in->GetParam("FLAGS").AsInteger());
  std::string fields;
  // The names are joined in definition order with commas only between them, so a test can compare
  // order and content as one string.
  for (int i = 0; i < d->FieldCount(); ++i) fields += (i ? "," : "") + d->FieldName(i);
  out->SetResult(0, fields);
}

// The parameter is the engine name. GoogleTest builds a new fixture for each test, so each one
// starts with its own database, server and three volumes, and rows left by one test are not seen
// by another.
class StandIn : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override {
    db_ = TTestDatabase::Make(GetParam(), "standin");
    // An empty Spec means there is no database for this engine. Skipping inside SetUp also keeps
    // the test body from running, so no test meets a null server_.
    if (db_.Spec.empty()) GTEST_SKIP() << "ORV_TEST_PG not set: run scripts/test (it starts PostgreSQL)";
    server_ = std::make_unique<TAppServer>(ORV_BIN_DIR, db_.Spec);
    InstallErpModel(*server_);
    // The first call must report that it made the schema, and the second that it found it. The
    // seed rows therefore exist before the volumes below are added.
    ASSERT_TRUE(EnsureErpDatabase(*server_));
    EXPECT_FALSE(EnsureErpDatabase(*server_)) << "a second start keeps the data";
    server_->RegisterHostMethod("QUINTARIS.TESTE.FALHA", TesteFalha);
    server_->RegisterHostMethod("QUINTARIS.TESTE.GRAVA", TesteGrava);
    server_->RegisterHostMethod("QUINTARIS.TESTE.LISTA", TesteLista);
    server_->RegisterHostMethod("QUINTARIS.TESTE.AUTOINTERNO", TesteAutoInterno);
    server_->RegisterHostMethod("QUINTARIS.TESTE.AUTOEXTERNO", TesteAutoExterno);
    // The declaration lists input names first and output names second. Position 0 of SetResult is
    // then TEM, which is how callers can read it by name.
    server_->RegisterHostMethod("QUINTARIS.TESTE.GUARDA", TesteGuarda, TMethodDecl{{}, {"TEM"}});
    server_->RegisterHostMethod("QUINTARIS.TESTE.LE", TesteLe, TMethodDecl{{}, {"TEM"}});
    server_->RegisterHostMethod("QUINTARIS.TESTE.TIPOS", TesteTipos, TMethodDecl{{}, {"CAMPOS"}});
    server_->RegisterHostMethod("QUINTARIS.TESTE.RECURSA", TesteRecursa);
    server_->RegisterHostMethod("QUINTARIS.TESTE.ARVORE", TesteArvore);
    server_->RegisterHostMethod("QUINTARIS.TESTE.CONTA", TesteConta, TMethodDecl{{"N", "VOLS"}, {}});
    server_->RegisterHostMethod("QUINTARIS.TESTE.LISTARUIM", TesteListaRuim);
    server_->RegisterHostMethod("QUINTARIS.TESTE.AUTOVISIVEL", TesteAutoVisivel, TMethodDecl{{}, {"N"}});
    g_database = db_.Spec;
    // Two volumes belong to COD_OPERACAO 1 and one to 2, a split that the branch and macro tests
    // rely on. LISTA_POSTAGEM is not given, so it stays null until a test sets it.
    server_->ExecScript(
        "INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, NUMERO_OBJETO) VALUES (1, 'S', 'AA1');"
        "INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, NUMERO_OBJETO) VALUES (1, 'S', 'AA2');"
        "INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, NUMERO_OBJETO) VALUES (2, 'S', 'AA3');");
  }
  // Gives one column as texts in row order. The column index is not checked against the row, so
  // col must be below the number of columns in the result.
  std::vector<std::string> Column(const TCallResult& r, size_t col = 0) {
    std::vector<std::string> out;
    for (const auto& row : r.Rows) out.push_back(VarToStr(row[col]));
    return out;
  }
  // Members are destroyed in reverse order, so server_ goes before db_. Keep this order, or the
  // database fixture would end while the server still exists.
  TTestDatabase db_;
  std::unique_ptr<TAppServer> server_;
};
}  // namespace

// The bracketed condition is kept only when its parameter is supplied: with COD = 1 the first case
// gives AA1 and AA2, and without COD the same text gives all three. The calls also show that #CALL
// works in either case and takes arguments by name or by position.
TEST_P(StandIn, StatementsAgainstTheSeededTables) {
  struct Case {
    const char* statement;
    TParamList params;
    std::vector<std::string> want;
  } cases[] = {
      // The test's own volumes (the seed has others).
      {"SELECT NUMERO_OBJETO FROM VOLUMES_EVENTO WHERE NUMERO_OBJETO LIKE 'AA%' [AND COD_OPERACAO = :COD] ORDER BY 1",
       {{"COD", 1}}, {"AA1", "AA2"}},
      {"SELECT NUMERO_OBJETO FROM VOLUMES_EVENTO WHERE NUMERO_OBJETO LIKE 'AA%' [AND COD_OPERACAO = :COD] ORDER BY 1",
       {}, {"AA1", "AA2", "AA3"}},
      {"SELECT #NULL_TO_S(TCF.TRACK_SERVICE, TCA.CA_TRACK_SERVICE) AS S FROM TRANSP_CORREIOS_API TCA "
       "LEFT JOIN TRANSP_CORREIOS_API_FILIAL TCF ON TCF.TRANSPORTADORA = TCA.TRANSPORTADORA "
       "WHERE TCA.TRANSPORTADORA = :TRANSPORTADORA",
       {{"TRANSPORTADORA", 10}},
       {"1"}},
      {"#call QUINTARIS.FILIAIS.LISTA_POR_FILIAL(FILIAL=:FILIAL)", {{"FILIAL", 1}}, {"1"}},
      {"#CALL QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.GERADIGITOETQ(ETIQUETA=:ETIQUETA)", {{"ETIQUETA", "00000008"}}, {"0"}},
      {"#CALL QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.GERADIGITOETQ(:ETIQUETA)", {{"ETIQUETA", "10000000"}}, {"3"}},
  };
  for (const auto& c : cases) {
    // The seeded volumes without an object number are not this test's.
    auto got = Column(server_->Sql(c.statement, c.params));
    std::erase(got, std::string());
    EXPECT_EQ(got, c.want) << c.statement;
  }
}

TEST_P(StandIn, FailedCallRollsBackButAutoStatementsSurvive) {
  try {
    server_->Call("QUINTARIS.TESTE.GRAVA", {{"MENSAGEM", "m1"}});
    FAIL() << "the nested failure must reach the caller";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "falhou de prop\xF3sito");
  }
  auto r = server_->Sql("SELECT PROCESSO_ORIGEM, MENSAGEM FROM GF_CORREIOS_API_LOGERRO", {});
  // Comparing the whole column checks two things at once: the NORMAL row was rolled back, and the
  // AUTO row was kept exactly once.
  EXPECT_EQ(Column(r), std::vector<std::string>{"AUTO"});
  // A plug-in's failure arrives with the plug-in's message.
  try {
    server_->Sql("#CALL QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.NAOEXISTE()", {});
    FAIL();
  } catch (const EServerCallError& e) {
    EXPECT_EQ(e.Message(), "Implementa\xE7\xE3o do m\xE9todo GATEWAY_FRETES.NAOEXISTE n\xE3o encontrada (2)");
  }
}

TEST_P(StandIn, AutoCallSurvivesOnceWithItsOwnAutoStatements) {
  EXPECT_THROW(server_->Call("QUINTARIS.TESTE.AUTOEXTERNO", {}), Exception);
  auto r = server_->Sql("SELECT MENSAGEM FROM GF_CORREIOS_API_LOGERRO", {});
  // One row, not two: the inner AUTO insert must not be kept once for itself and once more for the
  // AUTO call that contains it.
  EXPECT_EQ(Column(r), std::vector<std::string>{"interno"});
}

TEST_P(StandIn, SelfCallingMethodStopsAtTheDepthLimit) {
  // The method has no stopping condition of its own, so only the server's limit of 64 levels ends
  // the recursion, and the error names the method that reached it.
  EXPECT_EQ(MessageOf([&] { server_->Call("QUINTARIS.TESTE.RECURSA", {}); }),
            "Chamadas aninhadas al\xE9m de 64 n\xEDveis em QUINTARIS.TESTE.RECURSA");
  // An ordinary call afterwards shows that unwinding all those levels left the server able to
  // work.
  EXPECT_EQ(Column(server_->Call("QUINTARIS.FILIAIS.LISTA_POR_FILIAL", {{"FILIAL", 1}})), std::vector<std::string>{"1"});
}

// On PostgreSQL an AUTO statement is committed as it runs (a process killed
// mid-call keeps it); SQLite has one writer, so there it is replayed after the
// rollback and only seen once the call has ended.
TEST_P(StandIn, AutoStatementCommitsWhenItRuns) {
  auto r = server_->Call("QUINTARIS.TESTE.AUTOVISIVEL", {});
  // The value was counted while the call was still open: 1 on PostgreSQL, where the row was
  // already committed, and 0 on SQLite, where it was still to be replayed.
  EXPECT_EQ(VarToStr(*r.Value("N")), GetParam() == "postgresql" ? "1" : "0");
  auto n = server_->Sql("SELECT COUNT(*) FROM GF_CORREIOS_API_LOGERRO WHERE PROCESSO_ORIGEM = 'VISIVEL'", {});
  // Once the call has ended both engines hold exactly one row, so PostgreSQL must not replay what
  // it already committed.
  EXPECT_EQ(VarToStr(n.Rows.at(0).at(0)), "1");
}

// A fresh database started by several servers at once gets its tables once,
// and every start succeeds.
TEST_P(StandIn, FirstUseByManyAtOnceMakesTheSchemaOnce) {
  // A database of its own is needed because SetUp has already made the schema in db_, and nobody
  // could be first there.
  TTestDatabase fresh = TTestDatabase::Make(GetParam(), "fresh");
  TAppServer server(ORV_BIN_DIR, fresh.Spec);
  std::atomic<int> made{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      try {
        if (EnsureErpDatabase(server)) ++made;
      } catch (const std::exception&) {
        // Failures are counted inside the thread, since an exception that leaves a thread's
        // function ends the whole process.
        ++failed;
      }
    });
  // The threads use the server and the counters by reference, so they must be joined before the
  // counters are judged and before those locals go away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(made.load(), 1);
  EXPECT_EQ(failed.load(), 0);
  // A second seeding would show up here as a count above 1, or as a failed start above.
  EXPECT_EQ(VarToStr(server.Sql("SELECT COUNT(*) FROM TRANSPORTADORAS WHERE TRANSPORTADORA = 10", {}).Rows.at(0).at(0)), "1");
}

// The database server dropped the pooled connection (a restart does that to
// all of them): the next call drops it and runs on a fresh one.
TEST_P(StandIn, BrokenPooledConnectionIsReplaced) {
  if (GetParam() != "postgresql") GTEST_SKIP() << "a SQLite file has no server to lose";
  const Variant pid = server_->Sql("SELECT pg_backend_pid()", {}).Rows.at(0).at(0);
  // The termination is sent from a separate connection, so that the pooled one is idle when it is
  // cut and is not the one running the statement.
  auto admin = OpenDatabase(db_.Spec);
  admin->Execute(std::string("SELECT pg_terminate_backend(") + kPlaceholder + ")", {pid});
  // pg_terminate_backend only signals the process, so the test polls until the pid has left
  // pg_stat_activity. It tries at most 50 times, 20 ms apart, which is about one second.
  for (int i = 0; i < 50 && !admin->Execute(std::string("SELECT 1 FROM pg_stat_activity WHERE pid = ") + kPlaceholder,
                                            {pid}).Rows.empty();
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto r = server_->Sql("SELECT pg_backend_pid()", {});
  // A different backend pid proves that the statement ran on a new connection, and the caller saw
  // no error from the old one.
  EXPECT_NE(VarToStr(r.Rows.at(0).at(0)), VarToStr(pid));
}

TEST_P(StandIn, DataParametersDriveEachAndMakeList) {
  auto r = server_->Call("QUINTARIS.TESTE.LISTA", {{"LISTA", "PLP9"}});
  EXPECT_EQ(Column(r), (std::vector<std::string>{"AA1", "AA3"}));
  EXPECT_EQ(Column(r, 1), (std::vector<std::string>{"PLP9", "PLP9"}));
  // AA2 was not in the list, so its null shows that #EACH updated only the listed volumes and not
  // the whole table.
  auto all = server_->Sql("SELECT LISTA_POSTAGEM FROM VOLUMES_EVENTO WHERE NUMERO_OBJETO = 'AA2'", {});
  EXPECT_TRUE(all.Rows[0][0].IsNull());
}

TEST_P(StandIn, NestedRowsetsReadTheirOuterRowAndTravelAsRecords) {
  // The global outlives a single test, and both engines may run in one process, so rows from an
  // earlier run must be cleared first.
  g_seen.clear();
  auto r = server_->Call("QUINTARIS.TESTE.ARVORE", {});
  EXPECT_EQ(Column(r), (std::vector<std::string>{"1", "1", "2"}));
  EXPECT_EQ(Column(r, 1), (std::vector<std::string>{"um", "outro", "tres"}));
  EXPECT_EQ(Column(r, 2), (std::vector<std::string>{"S", "S", "S"}));
  EXPECT_EQ(g_seen, (std::vector<std::string>{"1: AA1 AA2 ", "2: AA3 "}));
}

TEST_P(StandIn, MakeListTakesIntegersOnlyUpToItsSize) {
  // This list is also too long, but the expected message is about the value, so a text item is
  // reported ahead of the size.
  EXPECT_EQ(MessageOf([&] { server_->Call("QUINTARIS.TESTE.LISTARUIM", {{"TEXTO", "S"}}); }),
            "#MAKELIST(L): valor n\xE3o inteiro em ITEM");
  EXPECT_EQ(MessageOf([&] { server_->Call("QUINTARIS.TESTE.LISTARUIM", {{"TEXTO", "N"}}); }),
            "#MAKELIST(L): mais de 2 itens");
}

TEST_P(StandIn, ContextObjectsAreSharedByNestedCallsOnly) {
  auto r = server_->Call("QUINTARIS.TESTE.GUARDA", {});
  EXPECT_TRUE(r.Value("TEM")->AsBoolean());
  // A direct call gets a context of its own, so the object stored during the previous call is no
  // longer found.
  auto r2 = server_->Call("QUINTARIS.TESTE.LE", {});
  EXPECT_FALSE(r2.Value("TEM")->AsBoolean());
}

TEST_P(StandIn, CreateDataFromTheDefinitions) {
  struct Case {
    const char* name;
    int flags;
    const char* fields;
  } cases[] = {
      {"orvsystem.internaltypes.stringarray", 0, "ITEM"},
      {"ORVSYSTEM.INTERNALTYPES.INTEGERARRAY", 0, "ITEM"},
      {"quintaris.confs_usuario.params", 0,
       "PARAM_NAME,PARAM_VALUE,PARAM_VALUE_DATA,PARAM_VTYPE,PARAM_LEVEL,CONFIGURACAO"},
      {"QUINTARIS.FILIAIS.LISTA_POR_FILIAL", 1, "FILIAL,COD_FILIAL,NOME,CNPJ"},
  };
  // The names are given in both upper and lower case, so the lookup must ignore case. With flags 1
  // the fields are the outputs of a method instead of those of a record type.
  for (const auto& c : cases) {
    auto r = server_->Call("QUINTARIS.TESTE.TIPOS", {{"NOME", c.name}, {"FLAGS", c.flags}});
    EXPECT_EQ(VarToStr(*r.Value("CAMPOS")), c.fields) << c.name;
  }
  // An unknown name must raise an error and not yield a record without fields.
  EXPECT_THROW(server_->Call("QUINTARIS.TESTE.TIPOS", {{"NOME", "quintaris.nao.existe"}, {"FLAGS", 0}}), Exception);
}

TEST_P(StandIn, ConcurrentTopLevelCalls) {
  std::atomic<int> errors{0};
  std::vector<std::thread> threads;
  // t is captured by value because the loop changes it while earlier threads are running;
  // everything else is shared by reference.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        try {
          // The type X sets these rows apart from the S volumes added in SetUp, so the final count
          // covers only what the threads wrote.
          server_->Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO) VALUES (:C, 'X')", {{"C", 100 + t}});
          auto d = server_->Sql("#CALL QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.GERADIGITOETQ(ETIQUETA=:E)",
                                {{"E", "12345678"}});
          if (VarToStr(d.Rows.at(0).at(0)) != "5") ++errors;
        } catch (const std::exception& e) {
          ++errors;
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(errors.load(), 0);
  auto n = server_->Sql("SELECT COUNT(*) FROM VOLUMES_EVENTO WHERE TIPO_OPERACAO = 'X'", {});
  // 8 threads times 10 inserts gives 80; a smaller number would mean that an insert reported as
  // done was lost.
  EXPECT_EQ(n.Rows[0][0].AsInteger(), 80);
}

// GoogleTest applies this to the whole suite, including the tests defined further down. The engine
// name becomes the test's suffix, so it may contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, StandIn, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST_P(StandIn, ResolveMacrosFillsTheTrackingTemplate) {
  // The database assigns this number, so it is read back and not assumed.
  const std::string volume =
      VarToStr(server_->Sql("SELECT VOLUME_EVENTO FROM VOLUMES_EVENTO WHERE NUMERO_OBJETO = 'AA1'", {}).Rows.at(0).at(0));
  // Macro names match in either case, as {numero_objeto} shows, and values are encoded on
  // insertion: the space in "1 2" becomes %20.
  auto r = server_->Call("quintaris.etiq_correios.ResolveMacros",
                         {{"URL", "https://rastreio.example/{numero_objeto}?v={VOLUME_EVENTO}&s={SAIDA}"},
                          {"VOLUME_EVENTO", volume},
                          {"SAIDA", "1 2"}});
  ASSERT_EQ(r.Rows.size(), 1u);
  EXPECT_EQ(VarToStr(r.Rows[0][0]), "https://rastreio.example/AA1?v=" + volume + "&s=1%202");
  // SAIDA is 2 here, and AA3 is the volume that SetUp stored with COD_OPERACAO 2.
  r = server_->Call("quintaris.etiq_correios.ResolveMacros", {{"URL", "x/{NUMERO_OBJETO}"}, {"SAIDA", 2}});
  EXPECT_EQ(VarToStr(r.Rows.at(0).at(0)), "x/AA3") << "no volume: the movement's first object";
  // An unknown macro stops the call with an error that names it, so it cannot stay unnoticed in
  // the finished address.
  EXPECT_EQ(MessageOf([&] { server_->Call("quintaris.etiq_correios.ResolveMacros", {{"URL", "x/{SENHA}"}}); }),
            "Macro desconhecida na URL: {SENHA}");
}

// The stand-in's tracking address and the gateway's REST addresses encode an
// accented value alike: UTF-8 bytes, as the peers read them.
TEST_P(StandIn, ResolveMacrosEncodesAccentsAsTheGatewayDoes) {
  // The literal is split after \xED because a hex escape takes in every hex digit that follows,
  // and the letter a is one.
  const std::string value = "Jo\xE3o & C\xED" "a";
  auto r = server_->Call("quintaris.etiq_correios.ResolveMacros", {{"URL", "x?p={PREFATURAMENTO}"}, {"PREFATURAMENTO", value}});
  // The single byte E3 becomes the UTF-8 pair C3 A3, and ED becomes C3 AD. The ampersand must
  // become %26, or it would begin another query parameter.
  EXPECT_EQ(VarToStr(r.Rows.at(0).at(0)), "x?p=Jo%C3%A3o%20%26%20C%C3%ADa");
  // The fixed text above pins the right encoding; this comparison ties it to EncodeUrlComponent,
  // so a change to only one of the two encoders is noticed.
  EXPECT_EQ(VarToStr(r.Rows.at(0).at(0)), "x?p=" + EncodeUrlComponent(value));
}
