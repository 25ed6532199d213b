// The shipping road as the ERP runs it: every step is a call of the `appserver`
// program (both plug-ins loaded from its folder) against the fake postal
// service on loopback, and every step's work is read back from the ERP tables,
// on SQLite and on PostgreSQL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/appserver/appserver.h"
#include "host/appserver/erp_model.h"
#include "testing/db_fixture.h"
#include "testing/postal/fake_postal.h"
#include "testing/postal/fake_soap.h"
#include "testing/postal/postal_preposting.h"
#include "testing/postal/postal_scenario.h"

namespace {

struct TRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs a program with its arguments as given (no shell) and gathers both streams.
TRun RunArgs(const std::vector<std::string>& args) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  TRun r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.Out : r.Err).append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// The rows of a printed result: a header line, then tab-separated rows.
std::vector<std::map<std::string, std::string>> PrintedRows(const std::string& text) {
  std::vector<std::map<std::string, std::string>> rows;
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> header;
  auto split = [](const std::string& l) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream s(l);
    while (std::getline(s, cell, '\t')) cells.push_back(cell);
    if (!l.empty() && l.back() == '\t') cells.emplace_back();
    return cells;
  };
  while (std::getline(in, line)) {
    if (header.empty()) {
      header = split(line);
      continue;
    }
    const auto cells = split(line);
    auto& row = rows.emplace_back();
    for (size_t i = 0; i < header.size() && i < cells.size(); ++i) row[header[i]] = cells[i];
  }
  return rows;
}

class Road : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override {
    db_ = TTestDatabase::Make(GetParam(), "road");
    if (db_.Spec.empty()) GTEST_SKIP() << "ORV_TEST_PG not set: run scripts/test (it starts PostgreSQL)";
    fake_ = std::make_unique<FakePostal>();
    scenario_ = std::make_unique<TPostalScenario>(*fake_, DefaultPostalScenario());
    soap_ = std::make_unique<FakeSoapServices>(*fake_);
    preposting_ = std::make_unique<TPostalPreposting>(*fake_, *scenario_);
    // The first call makes and seeds the database, as on a fresh installation.
    Sql("UPDATE TRANSP_CORREIOS_API SET CA_BASE_URL = :URL WHERE TRANSPORTADORA = 10; "
        "UPDATE TRANSP_CORREIOS_API_FILIAL SET BASE_URL = :URL WHERE TRANSPORTADORA = 10",
        {"URL=" + fake_->BaseUrl()});
    Sql("UPDATE INFO_SIGEPFILIAIS SET URL_SIGEP = :URL WHERE TRANSPORTADORA = 20",
        {"URL=" + fake_->BaseUrl() + "SigepMasterJPA/AtendeClienteService/AtendeCliente"});
    erp_ = std::make_unique<TAppServer>(ORV_BIN_DIR, db_.Spec);
  }
  void TearDown() override {
    erp_.reset();
    soap_.reset();
    preposting_.reset();
    scenario_.reset();
    fake_.reset();
  }

  // One step of the road through the program; a failure names the call.
  TRun App(const std::string& verb, const std::string& text, const std::vector<std::string>& params = {}) {
    std::vector<std::string> args = {std::string(ORV_BIN_DIR) + "/appserver", "--db", db_.Spec, verb, text};
    args.insert(args.end(), params.begin(), params.end());
    return RunArgs(args);
  }
  std::string Call(const std::string& method) {
    TRun r = App("call", method);
    EXPECT_EQ(r.Status, 0) << method << "\n" << r.Err;
    return r.Out;
  }
  void Sql(const std::string& statement, const std::vector<std::string>& params = {}) {
    TRun r = App("sql", statement, params);
    ASSERT_EQ(r.Status, 0) << statement << "\n" << r.Err;
  }
  // What the ERP tables hold, read apart from the program.
  std::vector<std::vector<std::string>> Rows(const std::string& statement, const TParamList& params = {}) {
    const TCallResult r = erp_->Sql(statement, params);
    std::vector<std::vector<std::string>> out;
    for (const auto& row : r.Rows) {
      auto& cells = out.emplace_back();
      for (const auto& v : row) cells.push_back(VarToStr(v));
    }
    return out;
  }
  size_t RequestsTo(const std::string& path) const {
    const auto all = fake_->Requests();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const FakeRequest& r) { return r.path == path; }));
  }

  TTestDatabase db_;
  std::unique_ptr<FakePostal> fake_;
  std::unique_ptr<TPostalScenario> scenario_;
  std::unique_ptr<FakeSoapServices> soap_;
  std::unique_ptr<TPostalPreposting> preposting_;
  std::unique_ptr<TAppServer> erp_;

  // Pre-posting of the seeded outgoing movement 800: each volume's label issued
  // as the ERP issues it, which pre-posts the volume at the service.
  // Returns each volume's call of the program.
  std::vector<TRun> IssueLabels800() {
    Sql("UPDATE TRANSP_CORREIOS_API SET CA_ENVIAR_EMITIR_ETQ = 'S' WHERE TRANSPORTADORA = 10");
    std::vector<TRun> runs;
    for (const auto& row : Rows("SELECT VOLUME_EVENTO FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 800 AND "
                                "TIPO_OPERACAO = 'S' ORDER BY VOLUME_EVENTO"))
      runs.push_back(App("call", "QUINTARIS!GF_CORREIOS_API.ETIQ_CORREIOS.GRAVANUMEROOBJETO(TRANSPORTADORA=10, "
                                 "TIPO_FRETE=100, FILIAL=2, VOLUME_EVENTO=" + row[0] + ", SAIDA=800, PREFATURAMENTO=0, "
                                 "URL_RESOLVER='https://rastreio.example/{NUMERO_OBJETO}')"));
    return runs;
  }
  void PrePostMovement800() {
    for (const auto& r : IssueLabels800()) EXPECT_EQ(r.Status, 0) << r.Err;
  }
  // Per volume of movement 800: its object number, the number and id of its
  // pre-posting and its tracking address.
  std::vector<std::vector<std::string>> PostedVolumes() {
    return Rows("SELECT VE.VOLUME_EVENTO, VE.NUMERO_OBJETO, GF.NUMERO_OBJETO, GF.ID, VE.URL_TRACKING_OBJETO "
                "FROM VOLUMES_EVENTO VE LEFT JOIN GF_CORREIOS_API_VOLUMES GF ON GF.VOLUME_EVENTO = VE.VOLUME_EVENTO "
                "WHERE VE.COD_OPERACAO = 800 AND VE.TIPO_OPERACAO = 'S' ORDER BY VE.VOLUME_EVENTO");
  }
  // Each volume is whole: numbered with its pre-posting and tracking address,
  // or untouched. Returns the numbered ones' object numbers.
  std::vector<std::string> WholeVolumes() {
    std::vector<std::string> numbers;
    for (const auto& v : PostedVolumes()) {
      if (v[1].empty()) {
        EXPECT_EQ(v[2] + v[3] + v[4], "") << "volume " << v[0] << " half-posted";
        continue;
      }
      EXPECT_EQ(v[2], v[1]) << "volume " << v[0];
      EXPECT_EQ(v[3].size(), 24u) << "volume " << v[0] << " pre-posting id " << v[3];
      EXPECT_EQ(v[4], "https://rastreio.example/" + v[1]);
      numbers.push_back(v[1]);
    }
    return numbers;
  }
  // Object numbers held by more than one volume anywhere in the ERP.
  std::vector<std::vector<std::string>> NumbersStoredTwice() {
    auto twice = Rows("SELECT NUMERO_OBJETO FROM VOLUMES_EVENTO WHERE NUMERO_OBJETO IS NOT NULL "
                      "GROUP BY NUMERO_OBJETO HAVING COUNT(*) > 1");
    const auto api = Rows("SELECT NUMERO_OBJETO FROM GF_CORREIOS_API_VOLUMES WHERE NUMERO_OBJETO IS NOT NULL "
                          "GROUP BY NUMERO_OBJETO HAVING COUNT(*) > 1");
    twice.insert(twice.end(), api.begin(), api.end());
    return twice;
  }
};

TEST_P(Road, FromTokenToTrackingThroughTheProgram) {
  // Token: the card's token is kept on the carrier.
  std::string out = Call("QUINTARIS!GF_CORREIOS_API.TOKEN.OBTERTOKEN(TRANSPORTADORA=10, TOKENTYPE=1, "
                         "CARTAO_POSTAGEM=0067599079)");
  EXPECT_NE(out.find("expiraEm="), std::string::npos) << out;
  EXPECT_EQ(scenario_->TokensIssued(), 1);
  auto stored = Rows("SELECT CA_TOKEN FROM TRANSP_CORREIOS_API WHERE TRANSPORTADORA = 10");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0][0].find(scenario_->LastToken()), std::string::npos) << stored[0][0];

  // Label range with check digits: one request, the stored token reused.
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_ENVIAR_EMITIR_ETQ = 'N', CA_QTDE_ETIQUETAS = 3 WHERE TRANSPORTADORA = 10");
  out = Call("QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.SOLICITAFAIXAETQ(TRANSPORTADORA=10, CODIGO_SERVICO=03220)");
  for (const char* label : {"SZ746686536BR", "SZ746686540BR", "SZ746686553BR"})
    EXPECT_NE(out.find(label), std::string::npos) << label << " in " << out;
  EXPECT_EQ(RequestsTo("/prepostagem/v1/prepostagens/rotulo/range"), 1u);
  EXPECT_EQ(scenario_->TokensIssued(), 1);
  EXPECT_TRUE(Rows("SELECT MENSAGEM FROM GF_CORREIOS_API_LOGERRO").empty());

  // Pre-posting of the two-volume movement: one request per volume, each
  // volume numbered with its pre-posting and tracking address.
  PrePostMovement800();
  const auto numbers = WholeVolumes();
  EXPECT_EQ(numbers.size(), 2u);
  EXPECT_EQ(preposting_->Bodies().size(), 2u);
  EXPECT_TRUE(NumbersStoredTwice().empty());
  EXPECT_EQ(scenario_->TokensIssued(), 1);
  EXPECT_TRUE(Rows("SELECT MENSAGEM FROM GF_CORREIOS_API_LOGERRO").empty());
  // Issuing the labels again sends nothing and changes nothing.
  PrePostMovement800();
  EXPECT_EQ(WholeVolumes(), numbers);
  EXPECT_EQ(preposting_->Bodies().size(), 2u);

  // Closing of the posting list: the volumes of shipment 500 carry the list
  // number and the shipment is marked integrated.
  for (const char* label : {"SX041538885BR", "SX041538894BR"})
    Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, NUMERO_OBJETO) VALUES (500, 'E', :LABEL)",
        {std::string("LABEL=") + label});
  Call("QUINTARIS_SIGEP.SIGEP.ENVIAPLP(TRANSPORTADORA=20, FILIAL=1, XML='<correioslog/>', "
       "LISTAETQ='SX041538885BR,SX041538894BR', EMBARQUE=500)");
  ASSERT_EQ(soap_->ListNumbers().size(), 1u);
  const std::string list = std::to_string(soap_->ListNumbers()[0]);
  EXPECT_EQ(Rows("SELECT NUMERO_OBJETO, LISTA_POSTAGEM FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 500 "
                 "ORDER BY NUMERO_OBJETO"),
            (std::vector<std::vector<std::string>>{{"SX041538885BR", list}, {"SX041538894BR", list}}));
  EXPECT_EQ(Rows("SELECT STATUS_INTEGRADO FROM EMBARQUES WHERE EMBARQUE = 500"),
            (std::vector<std::vector<std::string>>{{"2"}}));

  // Tracking of the posted objects by their order: every event of both, read
  // with the token stored at the first step.
  Sql("INSERT INTO PEDIDO_VENDA (PEDIDOV, COD_PEDIDOV, FILIAL, TRANSPORTADORA) VALUES (910, 'PV910', 2, 10); "
      "INSERT INTO PRODUTO_PEDIDOV (PEDIDOV, SAIDA) VALUES (910, 910); "
      "INSERT INTO NF (COD_OPERACAO, TIPO_OPERACAO, NUMERO_NOTA) VALUES (910, 'S', '4711')");
  for (const char* label : {"SX041538885BR", "SX041538894BR"})
    Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, NUMERO_OBJETO) VALUES (910, 'S', :LABEL)",
        {std::string("LABEL=") + label});
  const auto events = PrintedRows(Call("QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.CONSULTARASTREIO(NUMERO_PEDIDO=PV910)"));
  std::map<std::string, int> per_object;
  for (const auto& e : events) ++per_object[e.count("NUMERO_OBJETO") ? e.at("NUMERO_OBJETO") : ""];
  EXPECT_EQ(per_object, (std::map<std::string, int>{{"SX041538885BR", 4}, {"SX041538894BR", 1}}));
  EXPECT_EQ(RequestsTo("/srorastro/v1/objetos/SX041538885BR"), 1u);
  EXPECT_EQ(RequestsTo("/srorastro/v1/objetos/SX041538894BR"), 1u);
  EXPECT_EQ(scenario_->TokensIssued(), 1);
  EXPECT_TRUE(Rows("SELECT MENSAGEM FROM GF_CORREIOS_API_LOGERRO").empty());
}

TEST_P(Road, AFailingStepSaysSoAndStoresNothing) {
  // The service down at the list closing: the program fails, naming the
  // service's answer, and no volume carries a list number.
  for (const char* label : {"SX041538885BR", "SX041538894BR"})
    Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, NUMERO_OBJETO) VALUES (500, 'E', :LABEL)",
        {std::string("LABEL=") + label});
  soap_->Answer("fechaPlpVariosServicos", FakeSoapServices::HtmlPage(503));
  const std::string close = "QUINTARIS_SIGEP.SIGEP.ENVIAPLP(TRANSPORTADORA=20, FILIAL=1, XML='<correioslog/>', "
                            "LISTAETQ='SX041538885BR,SX041538894BR', EMBARQUE=500)";
  TRun r = App("call", close);
  EXPECT_NE(r.Status, 0) << r.Out;
  EXPECT_FALSE(r.Err.empty());
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 500 AND LISTA_POSTAGEM IS NOT NULL"),
            (std::vector<std::vector<std::string>>{{"0"}}));
  EXPECT_EQ(Rows("SELECT STATUS_INTEGRADO FROM EMBARQUES WHERE EMBARQUE = 500"),
            (std::vector<std::vector<std::string>>{{"0"}}));
}

// The service answers 503 while the second volume is pre-posted: the first
// volume stays numbered, the second untouched, the failure is in the error
// log; the rerun numbers the second and sends nothing for the first.
TEST_P(Road, PrePostingAnswered503ThenTheRerunSucceeds) {
  fake_->On("POST", "/prepostagem/v1/prepostagens",
            std::vector<FakeReply>{
                FakeReply::Json(201, R"({"id":"PR0000000000000000000101","codigoObjeto":"SZ100000011BR"})"),
                PostalUnavailable()});
  const auto runs = IssueLabels800();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].Status, 0) << runs[0].Err;
  // The second label is not issued: the program fails, naming the service's
  // answer, and the log holds it readably (not the error page).
  EXPECT_NE(runs[1].Status, 0) << runs[1].Out;
  EXPECT_NE(runs[1].Err.find("Erro ao efetuar pedido nos Correios: HTTP 503: Service Unavailable"), std::string::npos)
      << runs[1].Err;
  EXPECT_EQ(runs[1].Err.find("<html>"), std::string::npos) << runs[1].Err;
  EXPECT_EQ(WholeVolumes(), std::vector<std::string>{"SZ100000011BR"});
  const auto log = Rows("SELECT MENSAGEM, ORIGEM, TIPO_ORIGEM FROM GF_CORREIOS_API_LOGERRO");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0][0], "HTTP 503: Service Unavailable");
  EXPECT_EQ(log[0][1], "800");
  EXPECT_EQ(log[0][2], "S");

  // The service is back, holding the pre-posting it answered before.
  preposting_ = std::make_unique<TPostalPreposting>(*fake_, *scenario_);
  preposting_->Add({"PR0000000000000000000101", "SZ100000011BR", "03220", "0067599079", "", "", "", ""});
  PrePostMovement800();
  const auto numbers = WholeVolumes();
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_EQ(numbers[0], "SZ100000011BR");
  EXPECT_NE(numbers[1], numbers[0]);
  EXPECT_EQ(preposting_->Bodies().size(), 1u) << "only the second volume is sent again";
  EXPECT_TRUE(NumbersStoredTwice().empty());
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM GF_CORREIOS_API_LOGERRO"), (std::vector<std::vector<std::string>>{{"1"}}));
}

INSTANTIATE_TEST_SUITE_P(Engines, Road, ::testing::Values("sqlite", "postgresql"));

}  // namespace
