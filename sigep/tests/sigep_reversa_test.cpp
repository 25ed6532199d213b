// Reverse logistics through the stand-in against the fake's reverse-logistics
// service: request, history and cancellation, the answers' codes, and how the
// goods are described.
#include <gtest/gtest.h>

#include "platform/rtl/text.h"
#include "server/common/recordset/mem_data.h"
#include "sigep/tests/sigep_fixture.h"
#include "testing/error_message.h"
#include "testing/postal/soap_schema.h"

namespace {
using TFields = std::vector<std::pair<std::string, Variant>>;

TFieldTypeCode TypeOf(const Variant& v) {
  switch (v.Type()) {
    case VarType::Interface: return TFieldTypeCode::DataSet;
    case VarType::Integer: return TFieldTypeCode::Integer;
    case VarType::Float: return TFieldTypeCode::Float;
    case VarType::Boolean: return TFieldTypeCode::Boolean;
    default: return TFieldTypeCode::String;
  }
}

// Rows of one record type; every row has the first row's fields.
Variant Rows(const std::vector<TFields>& rows, const TFields& shape = {}) {
  const TFields& first = rows.empty() ? shape : rows.front();
  std::vector<TMemColumn> cols;
  for (const auto& [name, value] : first) cols.push_back({name, TypeOf(value), 0});
  ComPtr<TMemData> d(new TMemData("REGISTRO", cols));
  for (const auto& row : rows) {
    d->Append();
    for (const auto& [name, value] : row) d->SetValueByName(name, value);
    d->Post();
  }
  d->First();
  return Variant(ComPtr<IInterface>(static_cast<IInterface*>(static_cast<IorvWriteData*>(d.get()))));
}
Variant Record(const TFields& fields) { return Rows({fields}); }

TFields Address(const char* street, const char* complement) {
  return {{"LOGRADOURO", street}, {"NUMERO", "120"}, {"COMPLEMENTO", complement}, {"BAIRRO", "Centro"},
          {"CIDADE", "Rio de Janeiro"}, {"ESTADO", "RJ"}, {"CEP", "20010-000"}, {"DDD", "21"}, {"FONE", "2222-1111"}};
}

std::vector<TFields> Products(int n) {
  std::vector<TFields> rows;
  for (int i = 1; i <= n; ++i) rows.push_back({{"COD_PRODUTO", "P" + std::to_string(i)}, {"DESCRICAO", "Produto"}});
  return rows;
}
std::vector<TFields> Volumes(int n) {
  std::vector<TFields> rows;
  for (int i = 1; i <= n; ++i)
    rows.push_back({{"VOLUME_EVENTO", 40 + i}, {"ESPECIE", "CAIXA"}, {"DESCRICAO_VOLUME", " media"}});
  return rows;
}
const TFields kProductShape = {{"COD_PRODUTO", ""}, {"DESCRICAO", ""}};
const TFields kVolumeShape = {{"VOLUME_EVENTO", 0}, {"ESPECIE", ""}, {"DESCRICAO_VOLUME", ""}};

struct TRequest {
  Variant ByVolume = "N";
  Variant Selected = Variant();
  int ProductCount = 2, VolumeCount = 0;
};

Variant CollectionRequest(const TRequest& r) {
  return Record({
      {"TRANSPORTADORA", 20},
      {"TIPO_FRETE", 200},
      {"FILIAL", Record({{"FILIAL", "1"}, {"NOME", " Matriz "}, {"CNPJ", "11222333000181"},
                         {"ENDERECOS_FILIAL", Record(Address("Av. Paulista", ""))}})},
      {"PRODUTO_VOLUME_LOG_REV", r.ByVolume},
      {"CLIENTE", Record({{"NOME", " Jose da Silva "}, {"E_MAIL", "jose@exemplo.com.br"},
                          {"ENDERECOS_CLIENTE", Record(Address("Rua das Flores", "apto \"3\" & fundos"))}})},
      {"NOTA_FISCAL", Record({{"NOTA", "4512"}, {"VALOR", 150.0}})},
      {"TOTAL_SELECIONADO", r.Selected},
      {"PRODUTOS", Rows(Products(r.ProductCount), kProductShape)},
      {"VOLUMES", Rows(Volumes(r.VolumeCount), kVolumeShape)},
  });
}

Variant ProtocolRequest(const char* protocol, const char* form = "CA") {
  return Record({{"TRANSPORTADORA", 20}, {"TIPO_FRETE", 200}, {"FILIAL", 1}, {"PROTOCOLO", protocol},
                 {"FORMA_DEVOLUCAO", form}, {"TIPO_BUSCA", "H"}});
}

class SigepReversa : public SigepStandIn {
protected:
  void SetUp() override { StartStandIn("sigepreversa"); }
  // Whatever a test scripted, the fake answered as the service's description
  // allows: the plug-in is never tested against a shape the service cannot send.
  void TearDown() override {
    const std::string contracts = ORV_SHARED_DIR "/contracts/postal/";
    if (soap_ && std::filesystem::exists(contracts)) {
      for (const auto& e : soap_->Envelopes()) {
        if (e.ReplyContentType.rfind("text/xml", 0) != 0) continue;
        EXPECT_EQ(ValidateSoapBody(e.Reply, contracts + SoapContractOf(e.Service)), "") << e.Operation << "\n"
                                                                                         << e.Reply;
      }
    }
    SigepStandIn::TearDown();
  }
  TCallResult Call(const char* method, const Variant& request) {
    return server_->Call(std::string("QUINTARIS_SIGEP.SIGEP.") + method, {{"REQUEST", request}});
  }
  std::string Protocol(const TRequest& r = {}) {
    TCallResult out = Call("SOLICITARPOSTAGEMREVERSA", CollectionRequest(r));
    if (out.Rows.size() != 1) return "(rows: " + std::to_string(out.Rows.size()) + ")";
    ComPtr<IorvData> response = Supports<IorvData>(out.Rows[0][0].AsInterface());
    response->First();
    return response->GetText("PROTOCOLO");
  }
  std::string LastBody() { return soap_->Envelopes().back().Body; }
};

TEST_P(SigepReversa, RequestHistoryAndCancellation) {
  EXPECT_EQ(Protocol(), "951753001");
  FakeSoapEnvelope env = soap_->Envelopes().back();
  EXPECT_EQ(env.Operation, "solicitarPostagemReversa");
  EXPECT_EQ(env.Authorization, "Basic c2lnZXA6c2VncmVkby1zaWdlcA==");  // the SIGEP user stands in
  EXPECT_EQ(env.Value("codAdministrativo"), "08082650");
  EXPECT_EQ(env.Value("codigo_servico"), "04677");
  EXPECT_EQ(env.Value("cartao"), "0067599079");
  for (const char* part : {"<tipo>C</tipo>", "<id_cliente>4512</id_cliente>", "<valor_declarado>150.00</valor_declarado>",
                           "<descricao></descricao>", "<ar>0</ar>", "<nome>Matriz</nome>",
                           "<identificacao>11222333000181</identificacao>", "<nome>Jose da Silva</nome>",
                           "<cep>20010000</cep>", "<email>jose@exemplo.com.br</email>",
                           "<complemento>apto 3 E fundos</complemento>", "<id>P1</id>", "<id>P2</id>"})
    EXPECT_NE(env.Body.find(part), std::string::npos) << part << "\n" << env.Body;

  const TCallResult history = Call("HISTORICOPROTOCOLOLOGISTICAREVERSA", ProtocolRequest("951753001"));
  ASSERT_EQ(history.Rows.size(), 2u);
  EXPECT_EQ(history.Columns,
            (std::vector<std::string>{"STATUS", "DESCRICAO_STATUS", "DATA_ATUALIZACAO", "HORA_ATUALIZACAO", "OBSERVACAO"}));
  EXPECT_EQ(history.Rows[1][0].AsInteger(), 6);
  EXPECT_EQ(VarToStr(history.Rows[1][4]), "Coleta realizada");
  env = soap_->Envelopes().back();
  EXPECT_EQ(env.Values("numeroPedido"), (std::vector<std::string>{"951753001"}));
  EXPECT_EQ(env.Value("tipoSolicitacao"), "C");
  EXPECT_EQ(env.Value("tipoBusca"), "H");

  EXPECT_EQ(Call("CANCELAPROTOCOLOLOGISTICAREVERSA", ProtocolRequest("951753001")).Rows.size(), 0u);
  EXPECT_EQ(soap_->Envelopes().back().Value("numeroPedido"), "951753001");
}

TEST_P(SigepReversa, ReturnFormAndDeclaredValue) {
  struct Case {
    const char* Form;
    const char* Sent;
  } forms[] = {{"CA", "C"}, {"C", "C"}, {"ca", "ca"}, {"A", "A"}};
  for (const auto& c : forms) {
    Call("CANCELAPROTOCOLOLOGISTICAREVERSA", ProtocolRequest("1", c.Form));
    EXPECT_EQ(soap_->Envelopes().back().Value("tipo"), c.Sent) << c.Form;
  }
  for (auto [selected, declared] : std::vector<std::pair<Variant, std::string>>{
           {Variant(12.5), "12.50"}, {Variant(0.0), "150.00"}, {Variant(), "150.00"}, {Variant("7"), "7.00"}}) {
    TRequest r;
    r.Selected = selected;
    Protocol(r);
    EXPECT_NE(LastBody().find("<valor_declarado>" + declared + "</valor_declarado>"), std::string::npos) << declared;
  }
}

TEST_P(SigepReversa, GoodsByVolumeOrByProduct) {
  struct Case {
    Variant ByVolume;
    int Volumes, Products;
    std::vector<std::string> Ids;
  } cases[] = {
      {"S", 3, 2, {"P1", "P2"}},
      {"S", 2, 3, {"41", "42"}},
      {"S", 0, 2, {"P1", "P2"}},
      {true, 1, 1, {"41"}},
      {"N", 2, 3, {"P1", "P2", "P3"}},
  };
  for (const auto& c : cases) {
    TRequest r;
    r.ByVolume = c.ByVolume;
    r.VolumeCount = c.Volumes;
    r.ProductCount = c.Products;
    Protocol(r);
    const std::string body = LastBody();
    std::vector<std::string> ids;
    for (size_t at = 0; (at = body.find("<id>", at)) != std::string::npos; at += 4)
      ids.push_back(body.substr(at + 4, body.find("</id>", at) - at - 4));
    EXPECT_EQ(ids, c.Ids) << c.Volumes << " volumes, " << c.Products << " products";
    if (c.Ids.front() == "41") {
      EXPECT_NE(body.find("<desc>CAIXA media</desc>"), std::string::npos);
    }
  }
  // No product and no usable volume list: refused before any call.
  const size_t sent = soap_->Envelopes().size();
  TRequest none;
  none.ProductCount = 0;
  EXPECT_EQ(MessageOf([&] { Protocol(none); }), "N\xE3o foram informados produtos para gerar a logistica reversa");
  EXPECT_EQ(soap_->Envelopes().size(), sent);
}

TEST_P(SigepReversa, AnswerCodes) {
  auto result = [](const char* code, const char* text) {
    return std::string("<resultado_solicitacao><numero_coleta>77</numero_coleta><codigo_erro>") + code +
           "</codigo_erro><descricao_erro>" + text + "</descricao_erro></resultado_solicitacao>";
  };
  struct Case {
    std::string Return;
    std::string Outcome;  // the protocol, or the error
  } request_cases[] = {
      {"<cod_erro>00</cod_erro>" + result("0", ""), "77"},
      {"<cod_erro>0</cod_erro>" + result("00", ""), "77"},
      {"<cod_erro></cod_erro>" + result("0", ""), "77"},
      {"<cod_erro>-5</cod_erro><msg_erro>Cartao invalido</msg_erro>",
       "Foi identificado uma inconsist\xEAncia no sitema dos Correios: \"Cartao invalido\". Tente novamente."},
      {"<cod_erro>109</cod_erro><msg_erro>DADOS DO CONTRATO INV\xC3\x81LIDOS</msg_erro>",
       "Foi identificado uma inconsist\xEAncia no sitema dos Correios: \"DADOS DO CONTRATO INV\xC1LIDOS\". Tente "
       "novamente."},
      {"<cod_erro>00</cod_erro>" + result("-7", "CEP nao atendido"),
       "Correios identificou erro na postagem: \"CEP nao atendido\""},
      {"<cod_erro>00</cod_erro>" + result("3", "Objeto duplicado"),
       "Correios identificou erro na postagem: \"Objeto duplicado\""},
      {"<cod_erro>00</cod_erro><msg_erro></msg_erro>",
       "Os Correios n\xE3o devolveram o resultado da solicita\xE7\xE3o de postagem reversa."},
  };
  for (const auto& c : request_cases) {
    soap_->Answer("solicitarPostagemReversa", FakeSoapServices::ReverseLogistics("solicitarPostagemReversa", c.Return));
    EXPECT_EQ(MessageOf([&] {
                const std::string p = Protocol();
                if (p != "77") throw Exception("protocol " + p);
                throw Exception("77");
              }),
              c.Outcome)
        << c.Return;
  }
  struct Simple {
    const char* Code;
    const char* Message;
    std::string Outcome;
  } simple_cases[] = {{"", "", "<no error>"},
                      {"0", "", "<no error>"},
                      {"00", "", "<no error>"},
                      {"-5", "Pedido inexistente", "Pedido inexistente"},
                      {"-7", "", "cancelarPedido: os Correios responderam com o erro -7"}};
  for (const auto& c : simple_cases) {
    soap_->Answer("cancelarPedido", FakeSoapServices::ReverseLogistics(
                                        "cancelarPedido", std::string("<cod_erro>") + c.Code + "</cod_erro><msg_erro>" +
                                                              c.Message + "</msg_erro>"));
    EXPECT_EQ(MessageOf([&] { Call("CANCELAPROTOCOLOLOGISTICAREVERSA", ProtocolRequest("1")); }), c.Outcome) << c.Code;
  }
  // A history without collections has no rows; an error code fails it.
  soap_->Answer("acompanharPedido", FakeSoapServices::ReverseLogistics("acompanharPedido", "<cod_erro>00</cod_erro>"));
  EXPECT_EQ(Call("HISTORICOPROTOCOLOLOGISTICAREVERSA", ProtocolRequest("1")).Rows.size(), 0u);
  soap_->Answer("acompanharPedido", FakeSoapServices::ReverseLogistics(
                                        "acompanharPedido", "<cod_erro>-5</cod_erro><msg_erro>Nao encontrado</msg_erro>"));
  EXPECT_EQ(MessageOf([&] { Call("HISTORICOPROTOCOLOLOGISTICAREVERSA", ProtocolRequest("1")); }), "Nao encontrado");
}

TEST_P(SigepReversa, FaultsAndMissingCredentials) {
  soap_->Answer("solicitarPostagemReversa", FakeSoapServices::Fault("Servico indisponivel", ""));
  EXPECT_EQ(MessageOf([&] { Protocol(); }), "Servico indisponivel");
  soap_->Answer("solicitarPostagemReversa", FakeSoapServices::HtmlPage());
  EXPECT_NE(MessageOf([&] { Protocol(); }).find("Retorno do web services em formato diferente"), std::string::npos);
  const size_t sent = soap_->Envelopes().size();
  server_->Sql("UPDATE INFO_SIGEPFILIAIS SET SENHA_SIGEP = '' WHERE TRANSPORTADORA = 20", {});
  for (const char* method : {"CANCELAPROTOCOLOLOGISTICAREVERSA", "HISTORICOPROTOCOLOLOGISTICAREVERSA"})
    EXPECT_NE(MessageOf([&] { Call(method, ProtocolRequest("1")); }).find("info_sigepfiliais"), std::string::npos);
  EXPECT_NE(MessageOf([&] { Protocol(); }).find("info_sigepfiliais"), std::string::npos);
  EXPECT_EQ(soap_->Envelopes().size(), sent);
  // Its own reverse-logistics password serves without the SIGEP one.
  server_->Sql("UPDATE INFO_SIGEPFILIAIS SET SENHA_LOG_REVERSA = 'outra' WHERE TRANSPORTADORA = 20", {});
  soap_->Answer("solicitarPostagemReversa", FakeSoapServices::ReverseLogistics(
                                                "solicitarPostagemReversa", "<cod_erro>00</cod_erro><resultado_solicitacao>"
                                                "<numero_coleta>5</numero_coleta><codigo_erro>0</codigo_erro>"
                                                "</resultado_solicitacao>"));
  EXPECT_EQ(Protocol(), "5");
  EXPECT_EQ(soap_->Envelopes().back().Authorization, "Basic c2lnZXA6b3V0cmE=");  // sigep:outra
}

TEST_P(SigepReversa, GatewayForwardsToTheSigepMethods) {
  const std::string gateway = "QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.";
  TCallResult r = server_->Call(gateway + "CRIAPROTOCOLOLOGISTICAREVERSA", {{"REQUEST", CollectionRequest({})}});
  ASSERT_EQ(r.Rows.size(), 1u);
  ComPtr<IorvData> response = Supports<IorvData>(r.Rows[0][0].AsInterface());
  ASSERT_TRUE(response);
  response->First();
  EXPECT_EQ(response->GetText("PROTOCOLO"), "951753001");

  r = server_->Call(gateway + "HISTORICOPROTOCOLOLOGISTICAREVERSA", {{"REQUEST", ProtocolRequest("951753001")}});
  EXPECT_EQ(r.Columns,
            (std::vector<std::string>{"STATUS", "DESCRICAO_STATUS", "DATA_ATUALIZACAO", "HORA_ATUALIZACAO", "OBSERVACAO"}));
  ASSERT_EQ(r.Rows.size(), 2u);
  EXPECT_EQ(VarToStr(r.Rows[0][1]), "Aguardando Objeto na Agencia");
  EXPECT_EQ(VarToStr(r.Rows[1][2]), "15-12-2026");

  EXPECT_EQ(server_->Call(gateway + "CANCELAPROTOCOLOLOGISTICAREVERSA", {{"REQUEST", ProtocolRequest("1")}}).Rows.size(),
            0u);
  // The SIGEP method's failure travels unchanged.
  soap_->Answer("cancelarPedido", FakeSoapServices::ReverseLogistics(
                                      "cancelarPedido", "<cod_erro>-3</cod_erro><msg_erro>Pedido ja cancelado</msg_erro>"));
  EXPECT_EQ(MessageOf([&] { server_->Call(gateway + "CANCELAPROTOCOLOLOGISTICAREVERSA", {{"REQUEST", ProtocolRequest("1")}}); }),
            "Pedido ja cancelado");

  const Variant suspension = Record({{"TRANSPORTADORA", 20}, {"TIPO_FRETE", 200}, {"LISTA_POSTAGEM", "5000000001"},
                                     {"NUMERO_OBJETO", "SX041538885BR"}});
  r = server_->Call(gateway + "ENTREGA_ITERATIVA.SOLICITARSUSPENSAOENTREGA", {{"REQUEST", suspension}});
  ASSERT_EQ(r.Rows.size(), 1u);
  ComPtr<IorvData> answer = Supports<IorvData>(r.Rows[0][0].AsInterface());
  ASSERT_TRUE(answer);
  answer->First();
  EXPECT_TRUE(answer->GetValueByName("CANCELADO").AsBoolean());
  EXPECT_EQ(soap_->Envelopes().back().Operation, "bloquearObjeto");
}

class SigepReversaWithoutSigep : public SigepStandIn {
protected:
  void SetUp() override { StartStandIn("gatewaynosigep", "QUINTARIS_SIGEP"); }
};

TEST_P(SigepReversaWithoutSigep, GatewayNamesEachOperation) {
  if (ran_elsewhere_) return;
  struct Case {
    const char* Method;
    const char* Label;
  } cases[] = {{"CRIAPROTOCOLOLOGISTICAREVERSA", "Criar Protocolo Log Reversa"},
               {"CANCELAPROTOCOLOLOGISTICAREVERSA", "Cancelar Protocolo Log Reversa"},
               {"HISTORICOPROTOCOLOLOGISTICAREVERSA", "Hist\xF3rico Protocolo Log Reversa"},
               {"ENTREGA_ITERATIVA.SOLICITARSUSPENSAOENTREGA", "Solicitar Suspens\xE3o Entrega"}};
  for (const auto& c : cases)
    EXPECT_EQ(MessageOf([&] {
                server_->Call(std::string("QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.") + c.Method,
                              {{"REQUEST", ProtocolRequest("1")}});
              }),
              std::string("M\xE9todo n\xE3o implementado \"") + c.Label +
                  "\". Verifique se o m\xF3" "dulo SIGEP est\xE1 instalado.!");
  EXPECT_EQ(soap_->Envelopes().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Engines, SigepReversa, ::testing::Values("sqlite", "postgresql"));
INSTANTIATE_TEST_SUITE_P(Engines, SigepReversaWithoutSigep, ::testing::Values("sqlite"));
}  // namespace
