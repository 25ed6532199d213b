// The SIGEP methods end to end: the application-server stand-in loads the
// plug-in, the ERP tables live in SQLite or PostgreSQL and the postal service
// is the fake on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/appserver/appserver.h"
#include "host/appserver/erp_model.h"
#include "platform/rtl/host_program.h"
#include "server/common/recordset/mem_data.h"
#include "sigep/sigep_contract.h"
#include "sigep/tests/sigep_fixture.h"
#include "testing/db_fixture.h"
#include "testing/error_message.h"
#include "testing/postal/fake_soap.h"

namespace {
std::string HostTraceFolder() { return HostProgramFolder() + "trace"; }

// Runs LoadSigepContract inside a call of this process's method registry (the
// lookup takes the running call's context) and writes one row per contract.
void ContractProbe(IorvInput* in, IorvOutput* out, IorvContext*) {
  auto arg = [&](const char* name) {
    Variant v = in->GetParam(name);
    return v.IsClear() ? Variant(kSigepArgOmitted) : v;
  };
  TArrayDadosCon contracts;
  LoadSigepContract(arg("FILIAL"), arg("TIPO_FRETE"), arg("TRANSPORTADORA"), contracts);
  for (const auto& c : contracts) {
    out->NewRow();
    out->SetValue("COD_ADM", c.COD_ADM);
    out->SetValue("CNPJ", c.CNPJ);
    out->SetValue("USUARIO_LOG_REVERSA", c.USUARIO_LOG_REVERSA);
    out->SetValue("SENHA_LOG_REVERSA", c.SENHA_LOG_REVERSA);
    out->SetValue("COD_SERVICO_REVERSA", c.COD_SERVICO_REVERSA);
    out->SetValue("FORMA_DEVOLUCAO", c.FORMA_DEVOLUCAO);
    out->SetValue("NUM_ETQ", c.NUM_ETQ);
  }
}
void ContractHost(IorvInput* in, IorvOutput* out, IorvContext* ctx) {
  static const bool registered = (RegisterLibMethod("TESTE.CONTRATO", ContractProbe), true);
  (void)registered;
  char err[kOrvErrorBufferSize] = {};
  if (orvLibEntryImpl("TESTE.CONTRATO", in, out, ctx, err) != 0) throw Exception(err);
}
class SigepMethods : public SigepStandIn {
protected:
  void SetUp() override {
    if (!StartStandIn("sigep")) return;
    server_->ExecScript(
        "INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, NUMERO_OBJETO) VALUES (500, 'E', 'SX041538885BR');"
        "INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, NUMERO_OBJETO) VALUES (500, 'E', 'SX041538894BR');");
  }
  std::vector<std::string> Lists() {
    std::vector<std::string> out;
    for (const auto& row :
         server_->Sql("SELECT LISTA_POSTAGEM FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 500 ORDER BY NUMERO_OBJETO", {}).Rows)
      out.push_back(VarToStr(row[0]));
    return out;
  }
  int Status() {
    return server_->Sql("SELECT STATUS_INTEGRADO FROM EMBARQUES WHERE EMBARQUE = 500", {}).Rows.at(0).at(0).AsInteger();
  }
  TCallResult EnviaPlp(TParamList extra = {}) {
    TParamList p{{"TRANSPORTADORA", 20}, {"FILIAL", 1}, {"XML", "<correioslog/>"},
                 {"LISTAETQ", "SX041538885BR,SX041538894BR,"}};
    for (auto& e : extra) {
      bool replaced = false;
      for (auto& q : p)
        if (q.first == e.first) q.second = e.second, replaced = true;
      if (!replaced) p.push_back(e);
    }
    return server_->Call("QUINTARIS_SIGEP.SIGEP.ENVIAPLP", p);
  }
  ComPtr<TMemData> SuspensionRequest(const char* list = "5000000001") {
    ComPtr<TMemData> r(new TMemData("QUINTARIS.GATEWAY_FRETES.ENTREGA_INTERATIVA.REQUEST",
                                    {{"TRANSPORTADORA", TFieldTypeCode::String, 0},
                                     {"TIPO_FRETE", TFieldTypeCode::String, 0},
                                     {"LISTA_POSTAGEM", TFieldTypeCode::String, 20},
                                     {"NUMERO_OBJETO", TFieldTypeCode::String, 20}}));
    r->Append();
    r->SetValueByName("TRANSPORTADORA", 20);
    r->SetValueByName("TIPO_FRETE", 200);
    r->SetValueByName("LISTA_POSTAGEM", list);
    r->SetValueByName("NUMERO_OBJETO", "SX041538885BR");
    r->Post();
    return r;
  }
  TCallResult Suspend(const char* list = "5000000001") {
    ComPtr<TMemData> req = SuspensionRequest(list);
    return server_->Call("QUINTARIS_SIGEP.GATEWAY_FRETES.ENTREGA_ITERATIVA.SOLICITARSUSPENSAOENTREGA",
                         {{"REQUEST", Variant(ComPtr<IInterface>(static_cast<IInterface*>(
                                          static_cast<IorvWriteData*>(req.get()))))}});
  }
};

TEST_P(SigepMethods, ContractLookup) {
  server_->RegisterHostMethod("QUINTARIS.TESTE.CONTRATO", ContractHost, TMethodDecl{});
  server_->Sql("UPDATE INFO_SIGEPFILIAIS SET USUARIO_LOG_REVERSA = '  rev  ' WHERE TRANSPORTADORA = 20", {});
  auto rows = [&](TParamList p) {
    std::vector<std::string> out;
    for (const auto& row : server_->Call("QUINTARIS.TESTE.CONTRATO", p).Rows) {
      std::string line;
      for (const auto& v : row) line += VarToStr(v) + "|";
      out.push_back(line);
    }
    return out;
  };
  using V = std::vector<std::string>;
  // Every flagged carrier's contract; the branch's tax number stands in for an
  // empty one; an empty reverse-logistics password falls back to SIGEP's.
  EXPECT_EQ(rows({}), (V{"08082650|11222333000181|rev|segredo-sigep||CA|10|"}));
  EXPECT_EQ(rows({{"TIPO_FRETE", 200}, {"FILIAL", 1}}), (V{"08082650|11222333000181|rev|segredo-sigep|04677|CA|10|"}));
  // No row (a carrier not flagged, a branch without a contract): one empty element.
  server_->Sql("INSERT INTO INFO_SIGEPFILIAIS (TRANSPORTADORA, FILIAL, COD_ADM, USUARIO_SIGEP, SENHA_SIGEP) "
               "VALUES (10, 1, '1', 'u', 'p')",
               {});
  EXPECT_EQ(rows({{"TRANSPORTADORA", 10}}), (V{"||||||0|"}));
  EXPECT_EQ(rows({{"FILIAL", 2}}), (V{"||||||0|"}));
}

TEST_P(SigepMethods, EnviaPlpClosesTheListAndStoresItsNumber) {
  TCallResult r = EnviaPlp({{"EMBARQUE", 500}});
  ASSERT_TRUE(r.Value("PLP"));
  EXPECT_EQ(r.Value("PLP")->AsInt64(), 5000000001);  // 64 bits end to end
  EXPECT_EQ(Lists(), (std::vector<std::string>{"5000000001", "5000000001"}));
  EXPECT_EQ(Status(), 2);
  auto envs = soap_->Envelopes();
  ASSERT_EQ(envs.size(), 1u);
  // 12-character labels (check digit dropped), the trailing comma adds nothing.
  EXPECT_EQ(envs[0].Values("listaEtiquetas"), (std::vector<std::string>{"SX04153888BR", "SX04153889BR"}));
  EXPECT_EQ(envs[0].Value("cartaoPostagem"), "0067599079");
  EXPECT_EQ(envs[0].Value("idPlpCliente"), "0");
}

TEST_P(SigepMethods, EnviaPlpThroughCallKeepsTheWholeListNumber) {
  TCallResult r = server_->Sql(
      "#CALL QUINTARIS_SIGEP.SIGEP.ENVIAPLP(TRANSPORTADORA=20, FILIAL=1, XML=:XML, LISTAETQ=:LISTAETQ)",
      {{"XML", "<correioslog/>"}, {"LISTAETQ", "SX041538885BR"}});
  size_t col = 0;
  while (col < r.Columns.size() && r.Columns[col] != "PLP") ++col;
  ASSERT_LT(col, r.Columns.size());
  ASSERT_EQ(r.Rows.size(), 1u);
  EXPECT_EQ(r.Rows[0][col].AsInt64(), 5000000001);
  EXPECT_EQ(Lists(), (std::vector<std::string>{"5000000001", ""}));
}

TEST_P(SigepMethods, EnviaPlpStatusChangeOnlyForShipmentsOfNonGatewayCarriers) {
  EnviaPlp();  // no EMBARQUE: no status change
  EXPECT_EQ(Status(), 0);
  server_->Sql("UPDATE TRANSPORTADORAS SET GATEWAY_FRETE = 'SIGEP' WHERE TRANSPORTADORA = 20", {});
  EnviaPlp({{"EMBARQUE", 500}});
  EXPECT_EQ(Status(), 0);
  // Labels of 12 or 14 characters go unchanged.
  EnviaPlp({{"LISTAETQ", "SX04153888BR,SX0415388851BR"}});
  EXPECT_EQ(soap_->Envelopes().back().Values("listaEtiquetas"),
            (std::vector<std::string>{"SX04153888BR", "SX0415388851BR"}));
}

TEST_P(SigepMethods, EnviaPlpFailureAfterClosingNamesTheListAndWritesNothing) {
  std::string msg = MessageOf([&] { EnviaPlp({{"EMBARQUE", 999}}); });
  EXPECT_NE(msg.find("5000000001"), std::string::npos) << msg;
  EXPECT_NE(msg.find("Embarque 999"), std::string::npos) << msg;
  EXPECT_EQ(Lists(), (std::vector<std::string>{"", ""}));  // rolled back with the call
}

TEST_P(SigepMethods, EnviaPlpServiceErrorsChangeNothing) {
  for (const FakeReply& reply : {FakeSoapServices::Fault("PLP ja fechada"), FakeSoapServices::HtmlPage()}) {
    soap_->Answer("fechaPlpVariosServicos", reply);
    EXPECT_THROW(EnviaPlp({{"EMBARQUE", 500}}), EServerCallError);
    EXPECT_EQ(Lists(), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(Status(), 0);
  }
  soap_->Answer("fechaPlpVariosServicos", FakeSoapServices::Fault("PLP ja fechada"));
  EXPECT_EQ(MessageOf([&] { EnviaPlp(); }), "PLP ja fechada");
}

TEST_P(SigepMethods, NoCredentialsIsAnErrorAndNoCall) {
  server_->Sql("UPDATE INFO_SIGEPFILIAIS SET SENHA_SIGEP = '' WHERE TRANSPORTADORA = 20", {});
  for (auto call : {std::function<void()>([&] { EnviaPlp({{"EMBARQUE", 500}}); }),
                    std::function<void()>([&] { server_->Call("QUINTARIS_SIGEP.SIGEP.VERIFICADISP", {{"A", "04162"}}); }),
                    std::function<void()>([&] { Suspend(); })}) {
    std::string msg = MessageOf(call);
    EXPECT_NE(msg.find("info_sigepfiliais"), std::string::npos) << msg;
  }
  // A branch without a contract: the same.
  EXPECT_NE(MessageOf([&] { EnviaPlp({{"FILIAL", 7}}); }).find("Filial: 7"), std::string::npos);
  EXPECT_EQ(soap_->Envelopes().size(), 0u);
  EXPECT_EQ(Lists(), (std::vector<std::string>{"", ""}));
}

TEST_P(SigepMethods, TracesHoldNoCredentials) {
  EnviaPlp({{"EMBARQUE", 500}});
  soap_->Answer("fechaPlpVariosServicos", FakeSoapServices::Fault("falhou"));
  EXPECT_THROW(EnviaPlp(), EServerCallError);
  Suspend();
  // The plug-in traces beside the host program (this test program).
  std::string traces;
  for (const auto& e : std::filesystem::directory_iterator(HostTraceFolder())) {
    if (e.path().filename().string().find("SIGEP_") == std::string::npos) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    traces += text.str();
  }
  EXPECT_NE(traces.find("fechaPlpVariosServicos - Request: "), std::string::npos);
  EXPECT_EQ(traces.find("segredo-sigep"), std::string::npos);
  EXPECT_EQ(traces.find("c2lnZXA6c2VncmVkby1zaWdlcA=="), std::string::npos);  // the Basic header
}

TEST_P(SigepMethods, VerificaDispAnswersTheServiceText) {
  TCallResult r = server_->Call("QUINTARIS_SIGEP.SIGEP.VERIFICADISP",
                                {{"A", "04162"}, {"B", "70002900"}, {"C", "01001000"}});
  ASSERT_TRUE(r.Value("RETORNO"));
  EXPECT_EQ(VarToStr(*r.Value("RETORNO")), "0#");
  const FakeSoapEnvelope env = soap_->Envelopes().at(0);
  // By position: the first three parameters whatever their names.
  EXPECT_EQ(env.Value("numeroServico"), "04162");
  EXPECT_EQ(env.Value("cepOrigem"), "70002900");
  EXPECT_EQ(env.Value("cepDestino"), "01001000");
  EXPECT_EQ(env.Value("codAdministrativo"), "8082650");
  soap_->Answer("verificaDisponibilidadeServico",
                FakeSoapServices::Return("verificaDisponibilidadeServico", "08#Servico indisponivel"));
  r = server_->Call("QUINTARIS_SIGEP.SIGEP.VERIFICADISP", {{"A", "04162"}, {"B", "1"}, {"C", "2"}});
  EXPECT_EQ(VarToStr(*r.Value("RETORNO")), "08#Servico indisponivel");
  // An administrative code that is no integer fails before the service is called.
  server_->Sql("UPDATE INFO_SIGEPFILIAIS SET COD_ADM = 'X1' WHERE TRANSPORTADORA = 20", {});
  EXPECT_THROW(server_->Call("QUINTARIS_SIGEP.SIGEP.VERIFICADISP", {{"A", "04162"}, {"B", "1"}, {"C", "2"}}),
               EServerCallError);
  EXPECT_EQ(soap_->Envelopes().size(), 2u);
}

TEST_P(SigepMethods, SuspensionAnswersCancelado) {
  struct Case {
    const char* answer;
    bool cancelled;
  } cases[] = {{"Registro gravado", true}, {"REGISTRO GRAVADO", true}, {"registro Gravado", true},
               {"Registro gravado.", false}, {"Objeto nao encontrado", false}};
  for (const auto& c : cases) {
    soap_->Answer("bloquearObjeto", FakeSoapServices::Return("bloquearObjeto", c.answer));
    TCallResult r = Suspend();
    ASSERT_EQ(r.Rows.size(), 1u);
    EXPECT_EQ(r.Rows[0][0].AsBoolean(), c.cancelled) << c.answer;
  }
  const FakeSoapEnvelope env = soap_->Envelopes().at(0);
  EXPECT_EQ(env.Value("idPlp"), "5000000001");
  EXPECT_EQ(env.Value("numeroEtiqueta"), "SX041538885BR");
  EXPECT_EQ(env.Value("tipoBloqueio"), "FRAUDE_BLOQUEIO");
  EXPECT_EQ(env.Value("acao"), "DEVOLVIDO_AO_REMETENTE");
  EXPECT_EQ(env.Authorization, "Basic c2lnZXA6c2VncmVkby1zaWdlcA==");  // sigep:segredo-sigep
  // A list number that is no integer fails before the service is called.
  const size_t sent = soap_->Envelopes().size();
  EXPECT_THROW(Suspend("12a"), EServerCallError);
  EXPECT_EQ(soap_->Envelopes().size(), sent);
}

INSTANTIATE_TEST_SUITE_P(Engines, SigepMethods, ::testing::Values("sqlite", "postgresql"));
}  // namespace
