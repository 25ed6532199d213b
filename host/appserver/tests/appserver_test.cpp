/*
 * Checks the server from two sides: as a program, started in a shell and judged by its printed
 * text and exit code, and as a library, called through TAppServer inside the test process. The
 * fixture gives a test its own temporary folder, which holds the database files and traces of the
 * programs it starts. Tests that need the postal service first run an UPDATE that points their
 * database at a local fake, and only then call the method. Separate runs share nothing but that
 * database file and the environment. The call-text parser is tested without the fixture.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "host/appserver/appserver.h"
#include "testing/error_message.h"
#include "testing/temp_folder.h"
#include "testing/postal/fake_postal.h"
#include "testing/postal/postal_scenario.h"
#include "testing/trace_mutexes.h"

namespace fs = std::filesystem;

namespace {
struct TRun {
  int exit_code;
  std::string out;
};
// `args` is pasted into a shell command, so callers quote for the shell. Standard error is merged
// into `out`, which lets tests look for error messages there. The program inherits the environment
// that SetUp prepared.
TRun RunProgram(const std::string& args) {
  std::string cmd = std::string(ORV_BIN_DIR) + "/appserver " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // Waits for the program to end; its output has been read to the end by then, so it cannot block
  // on a full pipe.
  int status = pclose(p);
  // The wait status is not the exit code itself and has to be unpacked. -1 marks a shell that did
  // not exit normally and matches no real code, as those run from 0 to 255.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class AppServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder_.emplace("orv_appsrv_");
    dir_ = folder_->Path();
    // Set before a test starts a program or a server, since children copy the environment when
    // they start. The token test finds the traces in the "trace" folder beside this path.
    setenv("ORV_HOST_PROGRAM", (dir_ / "appserver").c_str(), 1);
  }
  void TearDown() override {
    folder_.reset();
    RemoveTraceMutexes();
    // The variable belongs to the whole process; left set, it would hand this test's path to the
    // next one.
    unsetenv("ORV_HOST_PROGRAM");
  }
  std::optional<TTempFolder> folder_;
  fs::path dir_;
};
}  // namespace

TEST_F(AppServerTest, ProgramPrintsTheCheckDigit) {
  auto r = RunProgram("call 'QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.GERADIGITOETQ(ETIQUETA=12345678)'");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // 12345678 with the postal weights 8 6 4 2 3 5 9 7 sums to 204; 204 mod 11 is 6, and 11 - 6
  // gives 5. This single value prints as NAME=value, while the token test's two columns print as a
  // header line and a row.
  EXPECT_EQ(r.out, "DIGITO=5\n");
}

TEST_F(AppServerTest, ProgramReportsAnUnknownMethod) {
  auto r = RunProgram("call 'QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.NAOEXISTE(X=1)'");
  EXPECT_EQ(r.exit_code, 1);
  // The program prints UTF-8 (C3 A7 is one letter), whereas the parser's messages further down are
  // compared as single-byte text.
  EXPECT_NE(r.out.find("Implementa\xC3\xA7\xC3\xA3o do m\xC3\xA9todo GATEWAY_FRETES.NAOEXISTE n\xC3\xA3o encontrada (2)"), std::string::npos)
      << r.out;
}

TEST_F(AppServerTest, ConcurrentCallsThroughTheLibrary) {
  TAppServer server(ORV_BIN_DIR);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // The lower-case path must reach the same method as the upper-case one. Here the weighted
        // sum is 8 * 7 = 56, 56 mod 11 is 1, and 11 - 1 = 10 is written as 0.
        auto r = server.Call("quintaris!gf_correios_api.gateway_fretes.geradigitoetq", {{"ETIQUETA", "00000008"}});
        const Variant* d = r.Value("DIGITO");
        if (!d || VarToStr(*d) != "0") ++bad;
      }
    });
  // All threads are joined before `bad` is read, so the count covers all 400 calls.
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_THROW(server.Call("OUTRO!MODULO.X.Y", {}), Exception);
  // EXPECT_THROW also accepts derived classes, so the line above fixes only the base type; a known
  // module with an unknown method must raise this particular one.
  EXPECT_THROW(server.Call("QUINTARIS!GF_CORREIOS_API.X.Y", {}), EServerCallError);
}

namespace {
// Sets a column only when the method declares it, as the handlers do.
void SetDeclaredColumns(IorvInput*, IorvOutput* out, IorvContext*) {
  out->NewRow();
  for (const char* column : {"DECLARADA", "EXTRA"})
    if (out->FieldIndex(column) >= 0) out->SetValue(column, 1);
}
}  // namespace

TEST_F(AppServerTest, OutputFieldIndexIsNegativeForUndeclaredColumns) {
  TAppServer server(ORV_BIN_DIR);
  // Only DECLARADA is declared, so the handler gets a negative index for EXTRA and skips it,
  // leaving one value in the row.
  server.RegisterHostMethod("QUINTARIS.TESTE.COLUNAS", SetDeclaredColumns, TMethodDecl{{}, {"DECLARADA"}});
  auto r = server.Call("QUINTARIS.TESTE.COLUNAS", {});
  EXPECT_EQ(r.Columns, std::vector<std::string>{"DECLARADA"});
  ASSERT_EQ(r.Rows.size(), 1u);
  EXPECT_EQ(r.Rows[0].size(), 1u);
}

namespace {
// Reads a declared output of a nested call that set none, as the SIGEP check-digit handler does.
void ReadDigitOfCall(IorvInput* in, IorvOutput* out, IorvContext* ctx) {
  ComPtr<IorvCommand> cmd = ctx->OpenCommand("quintaris");
  // Bound before Run, because the #CALL text takes its argument from :ETIQUETA.
  cmd->SetParam("ETIQUETA", in->GetParam("ETIQUETA"));
  cmd->Run("#CALL QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.GERADIGITOETQ(ETIQUETA=:ETIQUETA)");
  cmd->First();
  // Result 0 is DIGITO by its place in the output list given at registration; the two must stay in
  // step.
  out->SetResult(0, cmd->GetValueByName("DIGITO"));
}
}  // namespace

TEST_F(AppServerTest, DeclaredOutputsOfACallAreColumnsEvenWhenNotSet) {
  TAppServer server(ORV_BIN_DIR);
  server.RegisterHostMethod("QUINTARIS.TESTE.DIGITO", ReadDigitOfCall, TMethodDecl{{"ETIQUETA"}, {"DIGITO"}});
  EXPECT_EQ(VarToStr(*server.Call("QUINTARIS.TESTE.DIGITO", {{"ETIQUETA", "12345678"}}).Value("DIGITO")), "5");
  // Seven digits instead of eight: the nested method sets no digit, yet the column must exist and
  // hold a clear value.
  auto none = server.Call("QUINTARIS.TESTE.DIGITO", {{"ETIQUETA", "1234567"}});
  ASSERT_NE(none.Value("DIGITO"), nullptr);
  EXPECT_TRUE(none.Value("DIGITO")->IsClear());
}

TEST_F(AppServerTest, MissingPlugInFailsTheCallAndTheServerStillCloses) {
  {
    TAppServer server(dir_.string());
    // The temporary folder holds no plug-in. The call is made twice to show that a failed load
    // does not make the next attempt succeed or crash.
    EXPECT_THROW(server.Call("QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.GERADIGITOETQ", {}), Exception);
    EXPECT_THROW(server.Call("QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.GERADIGITOETQ", {}), Exception);
  }
  TAppServer restored(ORV_BIN_DIR);  // the definitions folder is the process's
}

// The command line reads call text with the #CALL parser: same quoting, same
// path rules, same messages; its values stay the text typed.
TEST(ParseCallText, NamesAndValues) {
  // Unquoted 01001000 keeps its leading zero because values stay text. A bare NULL becomes a null
  // value, while the quoted one is the four-letter word.
  auto [m, p] = ParseCallText("A!B.C.D(X=1, Y = 'a, b' ,Z=\"q\", CEP=01001000, NOME='O''Brien', N=NULL, S='NULL')");
  EXPECT_EQ(m, "A!B.C.D");
  std::vector<std::string> values;
  for (const auto& [name, v] : p) values.push_back(name + "=" + (v.IsNull() ? "<null>" : VarToStr(v)));
  EXPECT_EQ(values, (std::vector<std::string>{"X=1", "Y=a, b", "Z=q", "CEP=01001000", "NOME=O'Brien", "N=<null>",
                                              "S=NULL"}));
  EXPECT_EQ(ParseCallText("M()").second.size(), 0u);
  // Nothing binds :Z on the command line, so the bracketed group is dropped; the same kind of
  // reference outside brackets is an error, as M(A=:B) shows below.
  EXPECT_EQ(ParseCallText("M([Z=:Z])").second.size(), 0u);
}

TEST(ParseCallText, ErrorsNameWhatIsWrong) {
  struct Case {
    const char* text;
    const char* message;
  } bad[] = {
      {"M(X)", "Par\xE2metro sem nome na chamada: X"},
      {"M(X='open)", "Texto entre aspas sem fim na instru\xE7\xE3o"},
      {"../x(A=1)", "Nome de m\xE9todo inv\xE1lido: ../x"},
      {"M(A=1) tail", "Texto ap\xF3s a chamada: tail"},
      {"M(1)", "Par\xE2metro sem nome na chamada: 1"},
      {"M(A=:B)", "Par\xE2metro sem valor na chamada: A=:B"},
      {"M(A='x'y)", "Valor inv\xE1lido na chamada: 'x'y"},
      {"M(A=1", "Par\xEAnteses sem fechamento na instru\xE7\xE3o"},
  };
  for (const auto& c : bad) EXPECT_EQ(MessageOf([&] { ParseCallText(c.text); }), c.message) << c.text;
}

TEST_F(AppServerTest, ProgramCreatesAndQueriesItsDatabase) {
  std::string db = (dir_ / "erp.db").string();
  // The first run creates the file with its initial rows; the later runs open the same file. T=10
  // after the statement binds :T.
  auto r = RunProgram("--db " + db + " sql 'SELECT NOME FROM TRANSPORTADORAS WHERE TRANSPORTADORA = :T' T=10");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "NOME\nCorreios\n");
  r = RunProgram("--db " + db + " call 'QUINTARIS.FILIAIS.LISTA_POR_FILIAL(FILIAL=1)'");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Matriz"), std::string::npos) << r.out;
  r = RunProgram("--db " + db + " sql 'SELECT * FROM NAO_EXISTE'");
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(AppServerTest, ProgramObtainsAPostalTokenAndReusesIt) {
  FakePostal fake;
  TPostalScenario scenario(fake, DefaultPostalScenario());
  const std::string db = (dir_ / "token.db").string();
  // Must come before the token call, which would otherwise use the address the new database starts
  // with.
  auto r = RunProgram("--db " + db + " sql 'UPDATE TRANSP_CORREIOS_API SET CA_BASE_URL = :URL' URL=" + fake.BaseUrl());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string call =
      "--db " + db +
      " call 'QUINTARIS!GF_CORREIOS_API.TOKEN.OBTERTOKEN(TRANSPORTADORA=10, TOKENTYPE=1, CARTAO_POSTAGEM=0067599079)'";
  r = RunProgram(call);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string token = scenario.LastToken();
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(r.out.rfind("ANERROROCCURRED\tTOKEN\nFalse\t{ambiente=PRODUCAO", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("token=" + token), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("api={ITEM=34}{ITEM=35}"), std::string::npos) << r.out;
  // This is a new process, so the token can be reused only if the first run stored it outside its
  // memory.
  r = RunProgram(call);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(scenario.TokensIssued(), 1) << "a second call within the validity sends no request";
  EXPECT_NE(r.out.find("token=" + token), std::string::npos) << r.out;
  // The program's trace of the request holds neither the password nor the token.
  std::string traces;
  for (const auto& f : fs::directory_iterator(dir_ / "trace")) {
    FILE* in = fopen(f.path().c_str(), "rb");
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, in)) traces.append(buf, n);
    fclose(in);
  }
  // This match also proves that traces were read; without it the two checks below would pass on
  // empty text.
  EXPECT_NE(traces.find("ServiceURL: token/v1/autentica/cartaopostagem"), std::string::npos) << traces;
  EXPECT_EQ(traces.find("segredo"), std::string::npos);
  EXPECT_EQ(traces.find(token), std::string::npos);
}

TEST_F(AppServerTest, ProgramPrintsOneRowPerTrackingEvent) {
  FakePostal fake;
  TPostalScenario scenario(fake, DefaultPostalScenario());
  const std::string db = (dir_ / "tracking.db").string();
  auto r = RunProgram("--db " + db + " sql 'UPDATE TRANSP_CORREIOS_API SET CA_BASE_URL = :URL' URL=" + fake.BaseUrl());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  r = RunProgram("--db " + db +
                 " call 'QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.CONSULTARASTREIO(NUMERO_PEDIDO=PV1, "
                 "NUMERO_OBJETO=SX041538885BR, TRANSPORTADORA=10, NUMERO_NOTA=4711, FILIAL=2)'");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> lines;
  // Takes the text before each line break; anything after the last break is dropped. "a\nb\n"
  // gives "a" and "b".
  for (size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(r.out.substr(start, end - start));
  ASSERT_EQ(lines.size(), 5u) << r.out;  // the header and the four events of the default scenario
  EXPECT_NE(lines[1].find("SX041538885BR\t14/12/2026 09:12:00\tUnidade de Distribui\xC3\xA7\xC3\xA3o - SAO PAULO/SP"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[4].find("PO|01"), std::string::npos) << lines[4];
}

// Quoting has two layers: the C++ literal leaves a backslash before each JSON quote, and the shell
// removes it inside its double quotes.
TEST_F(AppServerTest, ProgramTakesRecordArgumentsAsJsonAndPrintsOneLinePerRow) {
  FakePostal fake;
  TPostalScenario scenario(fake, DefaultPostalScenario());
  const std::string db = (dir_ / "freight.db").string();
  auto r = RunProgram("--db " + db + " sql 'UPDATE TRANSP_CORREIOS_API SET CA_BASE_URL = :URL' URL=" + fake.BaseUrl());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The shell passes the call text in double quotes; the JSON rows are one single-quoted literal.
  r = RunProgram("--db " + db +
                 " call \"QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.CALCULARFRETE(CEP_ORIGEM=01310-100, "
                 "CEP_DESTINO=70040-010, DETALHAR_POR_PRODUTO=N, TIPOS_FRETE='[{\\\"TIPO_FRETE\\\": 101, "
                 "\\\"TRANSPORTADORA\\\": 10, \\\"PRODUTOS\\\": [{\\\"PRODUTO\\\": \\\"X\\\", "
                 "\\\"PESO_BRUTO\\\": 2, \\\"COMPRIMENTO\\\": 30, \\\"ALTURA\\\": 20, "
                 "\\\"LARGURA\\\": 10}]}]')\"");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // A header and one row: the note's line breaks are written as \r\n inside it.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
  // The postal codes lose their hyphen, 01310-100 becoming 01310100, and the price has a decimal
  // comma. The doubled backslashes match a literal backslash and letter, not a real line break.
  EXPECT_NE(r.out.find("\t19,85\t5\tCEP Origem: 01310100\\r\\nCEP Destino: 70040010\\r\\n"), std::string::npos)
      << r.out;
  r = RunProgram("--db " + db +
                 " call \"QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.CALCULARFRETE(TIPOS_FRETE='[{\\\"NAO_EXISTE\\\": 1}]')\"");
  EXPECT_NE(r.exit_code, 0);
  // A field the record does not declare must fail the call and be named, not be silently ignored.
  EXPECT_NE(r.out.find("NAO_EXISTE"), std::string::npos) << r.out;
}
