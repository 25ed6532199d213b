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

// The customer of movement 800 returns the battery (product 456) to branch 2.
const char* const kReturnRequest = R"([{"TRANSPORTADORA": 10, "TIPO_FRETE": 100,
  "FILIAL": {"FILIAL": 2, "NOME": "Filial Sul", "CNPJ": "11222333000262", "ENDERECOS_FILIAL": {
    "LOGRADOURO": "Rua Voluntarios da Patria", "NUMERO": "500", "COMPLEMENTO": "Galpao 2", "BAIRRO": "Floresta",
    "CIDADE": "Porto Alegre", "ESTADO": "RS", "CEP": "90230-010", "DDD": "51", "FONE": "3222-1000"}},
  "PRODUTO_VOLUME_LOG_REV": "N",
  "CLIENTE": {"NOME": "Maria Oliveira", "E_MAIL": "maria@exemplo.com.br", "ENDERECOS_CLIENTE": {
    "LOGRADOURO": "Rua Augusta", "NUMERO": "1500", "COMPLEMENTO": "ap 12", "BAIRRO": "Consolacao",
    "CIDADE": "Sao Paulo", "ESTADO": "SP", "CEP": "01304-001", "DDD": "11", "FONE": "3456-7890"}},
  "NOTA_FISCAL": {"NOTA": 4513, "VALOR": 165.3},
  "TOTAL_SELECIONADO": 80,
  "PRODUTOS": [{"COD_PRODUTO": "456", "DESCRICAO": "BATERIA DE LITIO"}]}])";

class Road : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override {
    db_ = TTestDatabase::Make(GetParam(), "road");
    if (db_.Spec.empty()) GTEST_SKIP() << "ORV_TEST_PG not set: run scripts/test (it starts PostgreSQL)";
    fake_ = std::make_unique<FakePostal>();
    scenario_ = std::make_unique<TPostalScenario>(*fake_, DefaultPostalScenario());
    FakeSoapServices::Settings sigep;
    sigep.ReadListDocument = true;
    soap_ = std::make_unique<FakeSoapServices>(*fake_, sigep);
    // The objects of a closed posting list are posted: tracking knows them.
    soap_->OnListClosed([scenario = scenario_.get()](const FakeClosedList& list) {
      for (const auto& label : list.Labels) scenario->AddObject(PostedObject(label, Now()));
    });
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

  // Carrier 10 also holds a SIGEP contract at branch 2 (posting lists and
  // reverse logistics go through it); movement 800 gets the columns the
  // shipment lists read, and shipment 801 carries it.
  void ShipmentOfMovement800() {
    Sql("UPDATE TRANSPORTADORAS SET ISIGEP = true WHERE TRANSPORTADORA = 10; "
        "INSERT INTO INFO_SIGEPFILIAIS (TRANSPORTADORA, FILIAL, COD_ADM, NUM_CONTRATO, CARTAO_POSTAGEM, DIRETORIA, "
        "URL_SIGEP, URL_LOGISTICA_REVERSA, USUARIO_SIGEP, SENHA_SIGEP) VALUES (10, 2, '08082650', '9912208555', "
        "'0067599079', '74', :SIGEP, :REVERSA, 'sigep', 'segredo-sigep'); "
        "UPDATE TIPOS_FRETE SET COD_SERVICO_REVERSA = '04677', FORMA_DEVOLUCAO = 'CA' WHERE TIPO_FRETE = 100; "
        "UPDATE SAIDAS SET FILIAL = 2, TRANSPORTADORA = 10, EVENTO = 1, GERADOR = 9102, PESO_B = 3.75, "
        "VALOR_FINAL = 165.3 WHERE SAIDA = 800; "
        "INSERT INTO EMBARQUES (EMBARQUE, FILIAL, TRANSPORTADORA, STATUS_INTEGRADO) VALUES (801, 2, 10, 0); "
        "INSERT INTO EMBARQUE_ITENS (EMBARQUE, TIPO_ORIGEM, ORIGEM) VALUES (801, 'S', 800)",
        {"SIGEP=" + fake_->BaseUrl() + kFakeSigepPath, "REVERSA=" + fake_->BaseUrl() + kFakeLogisticaReversaPath});
  }
  // A printed cell as the text it holds (line breaks and tabs are printed escaped).
  static std::string CellValue(const std::string& printed) {
    std::string out;
    for (size_t i = 0; i < printed.size(); ++i) {
      if (printed[i] == '\\' && i + 1 < printed.size() && std::string("rnt").find(printed[i + 1]) != std::string::npos) {
        out += printed[i + 1] == 'r' ? '\r' : printed[i + 1] == 'n' ? '\n' : '\t';
        ++i;
      } else {
        out += printed[i];
      }
    }
    return out;
  }
  // A text as a quoted value of a call.
  static std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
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

  // Posting-list document of shipment 801: the pre-posted objects of movement
  // 800, with their labels listed.
  ShipmentOfMovement800();
  auto sorted = numbers;
  std::sort(sorted.begin(), sorted.end());
  const auto plp = PrintedRows(Call("QUINTARIS_SIGEP.SIGEP.EMBARQUES.GERAXMLPLP(EMBARQUE=801)"));
  ASSERT_EQ(plp.size(), 1u);
  const std::string labels = plp[0].at("LISTA_ETIQUETAS");
  EXPECT_EQ(labels, sorted.at(0) + "," + sorted.at(1) + ",");
  EXPECT_EQ(plp[0].at("TRANSPORTADORA") + "/" + plp[0].at("FILIAL"), "10/2");
  const std::string xml = CellValue(plp[0].at("XML"));
  for (const auto& n : numbers) EXPECT_NE(xml.find("<numero_etiqueta>" + n + "</numero_etiqueta>"), std::string::npos) << xml;

  // The service refuses a list whose labels are not those of its document.
  TRun short_list = App("call", "QUINTARIS_SIGEP.SIGEP.ENVIAPLP(TRANSPORTADORA=10, FILIAL=2, XML=" + Quoted(xml) +
                                    ", LISTAETQ=" + Quoted(sorted[0]) + ", EMBARQUE=801)");
  EXPECT_NE(short_list.Status, 0);
  EXPECT_NE(short_list.Err.find("A etiqueta " + sorted[1] + " do XML n\xC3\xA3o est\xC3\xA1 na lista de etiquetas."),
            std::string::npos)
      << short_list.Err;
  EXPECT_TRUE(soap_->ClosedLists().empty());

  // Closing of the list with that document: the service reads the same labels
  // in it and the volumes carry the list number. The carrier is served by a
  // freight gateway, so the shipment's status is left to the gateway.
  Call("QUINTARIS_SIGEP.SIGEP.ENVIAPLP(TRANSPORTADORA=10, FILIAL=2, XML=" + Quoted(xml) + ", LISTAETQ=" + Quoted(labels) +
       ", EMBARQUE=801)");
  const auto closed = soap_->ClosedLists();
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].Labels, sorted);
  EXPECT_EQ(closed[0].Card, "0067599079");
  const std::string list = std::to_string(closed[0].Number);
  EXPECT_EQ(Rows("SELECT NUMERO_OBJETO, LISTA_POSTAGEM FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 800 AND "
                 "TIPO_OPERACAO = 'S' ORDER BY NUMERO_OBJETO"),
            (std::vector<std::vector<std::string>>{{sorted[0], list}, {sorted[1], list}}));
  EXPECT_EQ(Rows("SELECT STATUS_INTEGRADO FROM EMBARQUES WHERE EMBARQUE = 801"),
            (std::vector<std::vector<std::string>>{{"0"}}));
  // A listed shipment gives no second document.
  TRun again = App("call", "QUINTARIS_SIGEP.SIGEP.EMBARQUES.GERAXMLPLP(EMBARQUE=801)");
  EXPECT_NE(again.Status, 0);
  EXPECT_NE(again.Err.find("(Documento 4513): J\xC3\xA1 enviado na lista de postagem " + list), std::string::npos)
      << again.Err;

  // Tracking of the posted objects by their order: each has its posting event,
  // read with the token stored at the first step.
  const auto events = PrintedRows(Call("QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.CONSULTARASTREIO(NUMERO_PEDIDO=PV950)"));
  std::map<std::string, int> per_object;
  for (const auto& e : events) ++per_object[e.count("NUMERO_OBJETO") ? e.at("NUMERO_OBJETO") : ""];
  EXPECT_EQ(per_object, (std::map<std::string, int>{{sorted[0], 1}, {sorted[1], 1}}));
  for (const auto& e : events) EXPECT_EQ(e.count("SITUACAO") ? e.at("SITUACAO") : "", "Objeto postado");
  for (const auto& n : numbers) EXPECT_EQ(RequestsTo("/srorastro/v1/objetos/" + n), 1u) << n;
  EXPECT_EQ(scenario_->TokensIssued(), 1);

  // Reverse logistics: the customer sends the battery back to the branch. The
  // gateway forwards the request to the SIGEP contract; the collection number
  // comes back and nothing is written in the ERP tables.
  const auto collection = PrintedRows(
      Call("QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.CRIAPROTOCOLOLOGISTICAREVERSA(REQUEST=" + Quoted(kReturnRequest) + ")"));
  ASSERT_EQ(collection.size(), 1u);
  EXPECT_EQ(collection[0].at("RESPONSE"), "{PROTOCOLO=951753001}");
  const FakeSoapEnvelope sent = soap_->Envelopes().back();
  EXPECT_EQ(sent.Operation, "solicitarPostagemReversa");
  EXPECT_EQ(sent.Value("codigo_servico"), "04677");
  EXPECT_EQ(sent.Value("cartao"), "0067599079");
  EXPECT_EQ(sent.Authorization, "Basic c2lnZXA6c2VncmVkby1zaWdlcA==");  // sigep:segredo-sigep
  for (const char* part : {"<tipo>C</tipo>", "<id_cliente>4513</id_cliente>", "<valor_declarado>80.00</valor_declarado>",
                           "<nome>Maria Oliveira</nome>", "<cep>01304001</cep>", "<identificacao>11222333000262</identificacao>",
                           "<desc>BATERIA DE LITIO</desc>"})
    EXPECT_NE(sent.Body.find(part), std::string::npos) << part << " in " << sent.Body;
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
