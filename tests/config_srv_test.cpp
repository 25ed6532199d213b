// The call's configuration parameters read from the ERP method served by the
// application server on SQLite and PostgreSQL. Handlers run as library methods
// through the library entry (so the call's interfaces are the thread's
// current ones), started from a host method of the running call.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/appserver/appserver.h"
#include "host/appserver/erp_model.h"
#include "platform/rtl/text.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvRecordset.h"
#include "server/common/runtime/config_srv.h"
#include "testing/db_fixture.h"

namespace {

const char kLerParam[] = "quintaris.confs_usuario.LerParam";

// What the handlers of one top-level call do, one function per handler.
std::vector<std::function<void()>> g_handlers;
// The real ERP method, which CountedLerParam hands each call on to unless it is told to fail.
TLibMethod g_lerParam = nullptr;
int g_lerParamCalls = 0;
bool g_lerParamFails = false;
std::vector<std::string> g_paramLists;  // the PARAMS text of each call

void RunHandler(IorvInput*, IorvOutput*, IorvContext*) {
  // Taken off the queue before it runs: a handler that throws is not run again, and the function
  // stays alive while it executes.
  auto body = g_handlers.front();
  g_handlers.erase(g_handlers.begin());
  body();
}

// A host method that runs every queued handler through the library entry.
void RunHandlers(IorvInput* in, IorvOutput* out, IorvContext* ctx) {
  while (!g_handlers.empty()) {
    // A fresh buffer for each handler; a nonzero result means it holds the error text, which is
    // raised again here so that the host method fails too.
    std::string error(kOrvErrorBufferSize, '\0');
    if (orvLibEntryImpl("TESTE.HANDLER", in, out, ctx, error.data()) != 0) throw Exception(error.c_str());
  }
}

// The ERP method, counted, with its PARAMS text kept.
void CountedLerParam(IorvInput* in, IorvOutput* out, IorvContext* ctx) {
  // Counted before the failure is raised, so failed calls count as well, while g_paramLists keeps
  // only the calls handed on.
  ++g_lerParamCalls;
  if (g_lerParamFails) throw Exception("tabela bloqueada");
  g_paramLists.push_back(in->GetParamText("PARAMS"));
  g_lerParam(in, out, ctx);
}

// Gives each test a database and server of its own, on the engine named by the parameter. A test's
// lambdas go from Call() through the host method RunHandlers and the library entry to RunHandler,
// and what they ask of the configuration object comes back to the server as CountedLerParam.
class ConfigSrv : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override {
    db_ = TTestDatabase::Make(GetParam(), "configsrv");
    if (db_.Spec.empty()) GTEST_SKIP() << "ORV_TEST_PG not set: run scripts/test (it starts PostgreSQL)";
    server_ = std::make_unique<TAppServer>(ORV_BIN_DIR, db_.Spec);
    InstallErpModel(*server_);
    ASSERT_TRUE(EnsureErpDatabase(*server_, false));
    // Looked up before the name is registered again below; afterwards the lookup could give
    // CountedLerParam itself, which would then call itself without end.
    g_lerParam = server_->FindHostMethod(kLerParam);
    ASSERT_NE(g_lerParam, nullptr);
    server_->RegisterHostMethod(kLerParam, CountedLerParam);
    server_->RegisterHostMethod("QUINTARIS.TESTE.HANDLERS", RunHandlers);
    RegisterLibMethod("TESTE.HANDLER", RunHandler);
    // These globals outlive a test, so each one starts from zero here.
    g_lerParamCalls = 0;
    g_lerParamFails = false;
    g_paramLists.clear();
    // The stand-in's caller is user "appserver" of group "ADMIN".
    server_->ExecScript(
        "INSERT INTO CONFS_USUARIO (PARAM_NAME, PARAM_VALUE, PARAM_VTYPE, PARAM_LEVEL, CONFIGURACAO) VALUES "
        "('P_ZERO', '0', 3, 0, 11), ('P_FALSO', 'F', 5, 0, 12), ('P_VIRGULA', '1,5', 6, 0, 13),"
        "('P_NIVEL', 'global', 1, 0, 21);"
        "INSERT INTO CONFS_USUARIO (GROUPNAME, PARAM_NAME, PARAM_VALUE, PARAM_VTYPE, PARAM_LEVEL, CONFIGURACAO) "
        "VALUES ('ADMIN', 'P_NIVEL', 'grupo', 1, 1, 22);"
        "INSERT INTO CONFS_USUARIO (USERNAME, PARAM_NAME, PARAM_VALUE, PARAM_VTYPE, PARAM_LEVEL, CONFIGURACAO) "
        "VALUES ('appserver', 'P_NIVEL', 'usuario', 1, 2, 23), ('outro', 'P_NIVEL', 'alheio', 1, 5, 24),"
        "('appserver', 'X''Y', 'aspas', 1, 2, 25);"
        "INSERT INTO CONFS_USUARIO (OBJECT_NAME, PARAM_NAME, PARAM_VALUE, PARAM_VTYPE, PARAM_LEVEL, CONFIGURACAO) "
        "VALUES ('TELA_ETIQUETAS', 'P_OBJETO', 'sim', 1, 3, 31);");
  }
  // A call that fails midway leaves handlers queued, and they hold references to locals of a test
  // that has ended.
  void TearDown() override { g_handlers.clear(); }

  // Runs the handlers in one top-level call; returns its output messages.
  std::vector<std::string> Call(std::vector<std::function<void()>> handlers) {
    // The handlers may capture the test's locals by reference, because they run before the
    // server's call returns.
    g_handlers = std::move(handlers);
    return server_->Call("QUINTARIS.TESTE.HANDLERS", {}).Messages;
  }
  // Adds a global (level 0) parameter whose text is in PARAM_VALUE_DATA, with PARAM_VALUE left
  // unset.
  void AddParamData(const std::string& name, const std::string& text) {
    server_->Sql("INSERT INTO CONFS_USUARIO (PARAM_NAME, PARAM_VALUE_DATA, PARAM_VTYPE, PARAM_LEVEL) "
                 "VALUES (:N, :D, 9, 0)",
                 {{"N", name}, {"D", text}});
  }

  // Declared before the server, so it is destroyed after it: the server goes before the database
  // it was opened on.
  TTestDatabase db_;
  std::unique_ptr<TAppServer> server_;
};

// A recordset's text form, with or without its field definitions.
std::string RecordsetText(bool with_definitions) {
  // One numeric field, INICIO, and two records, 10 and 20; the definitions are completed by
  // Rebuild() before the recordset takes them over.
  auto defs = std::make_unique<TORVSymbolDefs>();
  defs->TypeName = "TESTE.OBJ.FAIXA";
  defs->AddSymbol("INICIO")->TypeLetter = 'N';
  defs->Rebuild();
  TorvRecordset rs;
  rs.SetDefinitions(std::move(defs));
  rs.AppendRecord({Variant(10)});
  rs.AppendRecord({Variant(20)});
  std::string text;
  if (with_definitions)
    rs.SaveToStringWithDefinitions(text);
  else
    rs.SaveToString(text);
  return text;
}

}  // namespace

TEST_P(ConfigSrv, HandlersOfOneContextShareTheObjectAndItsRows) {
  IConfigSrv* first = nullptr;
  IConfigSrv* second = nullptr;
  Call({[&] {
          first = GetConfigSrv().get();
          // The stored value is 0 and the default 7, so a parameter that was not found cannot pass
          // for a found one.
          EXPECT_EQ(GetConfigSrv()->GetInt("P_ZERO", 7), 0);
        },
        [&] {
          second = GetConfigSrv().get();
          EXPECT_EQ(second->GetInt("p_zero", 7), 0);
          EXPECT_EQ(second->GetString("P_ZERO", "x"), "0");
        }});
  // The raw pointers are only compared: the call is over, and they must not be followed any more.
  EXPECT_EQ(first, second);
  EXPECT_EQ(g_lerParamCalls, 1) << "a parameter already loaded is not read again";

  // Another call has a context, and an object, of its own.
  Call({[&] { EXPECT_EQ(GetConfigSrv()->GetInt("P_ZERO", 7), 0); }});
  // The counter runs on from the first call: one read there and one here.
  EXPECT_EQ(g_lerParamCalls, 2);
}

TEST_P(ConfigSrv, TypedGettersAndTheirDefaults) {
  auto messages = Call({[&] {
    ComPtr<IConfigSrv> cfg = GetConfigSrv();
    EXPECT_FALSE(cfg->Exists("P_ZERO")) << "nothing loaded yet";
    // This getter does the loading that Exists() does not, which is why Exists() answers true two
    // lines on.
    EXPECT_FALSE(cfg->GetBool("P_ZERO", true));
    EXPECT_EQ(cfg->GetInt("P_ZERO", 7), 0);
    EXPECT_TRUE(cfg->Exists("P_ZERO"));
    EXPECT_FALSE(cfg->GetBool("P_FALSO", true));
    // The row that wins for this user holds the text "usuario", which reads as true.
    EXPECT_TRUE(cfg->GetBool("P_NIVEL", false));
    // The stored text is "1,5", with a decimal comma.
    EXPECT_DOUBLE_EQ(cfg->GetFloat("P_VIRGULA", 0), 1.5);
    EXPECT_EQ(cfg->GetVType("P_VIRGULA"), 6);
    EXPECT_EQ(cfg->GetConfiguracao("P_VIRGULA"), 13);
    EXPECT_TRUE(cfg->HasValue("P_VIRGULA"));

    // A missing parameter gives every default.
    EXPECT_EQ(cfg->GetString("P_FALTA", "padrao"), "padrao");
    EXPECT_EQ(IStringToStr(cfg->GetStringIntf("P_FALTA", NewString("intf").get())), "intf");
    EXPECT_TRUE(cfg->GetBool("P_FALTA", true));
    EXPECT_EQ(cfg->GetInt("P_FALTA", -5), -5);
    EXPECT_DOUBLE_EQ(cfg->GetFloat("P_FALTA", 2.25), 2.25);
    EXPECT_DOUBLE_EQ(cfg->GetFloatValue("P_FALTA", 3.5), 3.5);
    EXPECT_FALSE(cfg->GetData("P_FALTA"));
    EXPECT_EQ(cfg->GetVType("P_FALTA"), -1);
    EXPECT_EQ(cfg->GetLevel("P_FALTA"), INT_MAX);
    EXPECT_EQ(cfg->GetLargestLevel("P_FALTA"), INT_MAX);
    EXPECT_EQ(cfg->GetConfiguracao("P_FALTA"), INT_MAX);
    EXPECT_FALSE(cfg->Exists("P_FALTA"));
    EXPECT_FALSE(cfg->HasValue("P_FALTA"));

    // A conversion that fails gives the default and a message.
    EXPECT_EQ(cfg->GetInt("P_NIVEL", 9), 9);
  }});
  // Exactly one message for the whole call, so the missing parameters above gave their defaults
  // silently.
  EXPECT_EQ(messages, (std::vector<std::string>{"Erro em ConfigSrv.\r\nConvers\xE3o inv\xE1lida para campo P_NIVEL."}));
}

TEST_P(ConfigSrv, TheMostSpecificLevelWinsAndTheLargestLevelIsByName) {
  Call({[&] {
    ComPtr<IConfigSrv> cfg = GetConfigSrv();
    // Three rows apply to this caller, at levels 0 (global), 1 (group) and 2 (user); the last
    // gives the value, its level and configuration 23.
    EXPECT_EQ(cfg->GetString("P_NIVEL", ""), "usuario");
    EXPECT_EQ(cfg->GetLevel("P_NIVEL"), 2);
    EXPECT_EQ(cfg->GetLargestLevel("P_NIVEL"), 2) << "another user's level 5 is not read";
    EXPECT_EQ(cfg->GetConfiguracao("P_NIVEL"), 23);
  }});
}

// The ERP method reads PARAMS as quoted names joined by commas; the text is
// bound, never spliced into the statement.
TEST_P(ConfigSrv, NamesTravelAsAQuotedListText) {
  Call({[&] {
    ComPtr<IConfigSrv> cfg = GetConfigSrv();
    EXPECT_EQ(cfg->GetString("x'y", ""), "aspas");
    EXPECT_TRUE(cfg->LoadParams({"p_zero", "P_VIRGULA"}));
    EXPECT_EQ(cfg->GetString("P_VIRGULA", ""), "1,5");
  }});
  // Names travel in upper case with an inner quote doubled. There are two lists and not three, as
  // P_VIRGULA was already loaded when GetString asked for it.
  EXPECT_EQ(g_paramLists, (std::vector<std::string>{"'X''Y'", "'P_ZERO','P_VIRGULA'"}));
}

TEST_P(ConfigSrv, NamesThatCouldChangeTheListAreRefused) {
  // The first name would close its own quote and read as two names, 'P_ZERO','P_FALSO'. A lone
  // quote is no reason to refuse, as the test above shows with x'y.
  const char* bad[] = {"P_ZERO','P_FALSO", "P_ZERO)", "P;X", "P\nX", "P\\X"};
  for (const char* name : bad) {
    g_paramLists.clear();
    auto messages = Call({[&] { EXPECT_EQ(GetConfigSrv()->GetString(name, "padrao"), "padrao"); }});
    EXPECT_TRUE(g_paramLists.empty()) << name;  // the ERP method is not called
    ASSERT_FALSE(messages.empty()) << name;
    EXPECT_EQ(messages[0], std::string("Erro em ConfigSrv.\r\nNome de par\xE2metro inv\xE1lido: ") + name);
  }
}

TEST_P(ConfigSrv, LoadingAnObjectsParameters) {
  Call({[&] {
    ComPtr<IConfigSrv> cfg = GetConfigSrv();
    EXPECT_TRUE(cfg->Load("TELA_ETIQUETAS"));
    EXPECT_EQ(IStringToStr(cfg->GetObjectName()), "TELA_ETIQUETAS");
    EXPECT_EQ(cfg->GetString("P_OBJETO", ""), "sim");
    EXPECT_EQ(cfg->GetString("P_ZERO", ""), "0") << "the load without names brings every parameter";
    // Both parameters above came from the single read made by Load().
    EXPECT_EQ(g_lerParamCalls, 1);
    cfg->Clear();
    EXPECT_FALSE(cfg->Exists("P_OBJETO"));
    // Clear() dropped the object along with the rows, so this reads again, for no object, and
    // finds nothing.
    EXPECT_EQ(cfg->GetString("P_OBJETO", "nao"), "nao") << "without the object its parameters are not read";
  }});
}

TEST_P(ConfigSrv, DataParameters) {
  AddParamData("P_FAIXAS", RecordsetText(true));
  AddParamData("P_SEM_DEFS", RecordsetText(false));
  Call({[&] {
    ComPtr<IConfigSrv> cfg = GetConfigSrv();
    ComPtr<IorvData> data = cfg->GetData("P_FAIXAS");
    // Inside a lambda this leaves only the handler, not the test; it keeps the loop below from
    // using a null pointer.
    ASSERT_TRUE(data);
    std::vector<std::string> rows;
    for (data->First(); !data->Eof(); data->Next()) rows.push_back(data->GetText("INICIO"));
    EXPECT_EQ(rows, (std::vector<std::string>{"10", "20"}));
    EXPECT_FALSE(cfg->GetString("P_FAIXAS", "").empty()) << "without a value the value data is the text";
    try {
      // Unlike a failed conversion, which gives the default and a message, this raises, so the
      // handler catches it before it reaches the library entry.
      cfg->GetData("P_SEM_DEFS");
      ADD_FAILURE() << "rows without definitions are refused";
    } catch (const Exception& e) {
      // The literal is split because "d" is a hexadecimal digit and would otherwise be read as
      // part of the \xFA escape.
      EXPECT_EQ(e.Message(), "Conte\xFA" "do do par\xE2metro P_SEM_DEFS inv\xE1lido.");
    }
  }});
}

TEST_P(ConfigSrv, ALoadThatFailsBecomesAMessage) {
  g_lerParamFails = true;
  auto messages = Call({[&] {
    ComPtr<IConfigSrv> cfg = GetConfigSrv();
    EXPECT_FALSE(cfg->Load("TELA_ETIQUETAS"));
    // The object's name is not kept when its load fails.
    EXPECT_EQ(IStringToStr(cfg->GetObjectName()), "");
    // With nothing loaded, this getter meets the same failure and falls back to its default.
    EXPECT_EQ(cfg->GetInt("P_ZERO", 4), 4);
  }});
  ASSERT_FALSE(messages.empty());
  // Only the first message, the one from Load(), is pinned; the getter after it may add its own.
  EXPECT_EQ(messages[0], "Erro em ConfigSrv.\r\ntabela bloqueada");
}

// Runs every test once per engine and names it after the engine, as in
// Engines/ConfigSrv.DataParameters/sqlite; such names may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Engines, ConfigSrv, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });
