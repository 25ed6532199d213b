#include <algorithm>

#include "gf_correios_api/check_digit.h"
#include "gf_correios_api/gateway_utils.h"
#include "gf_correios_api/label_range_methods.h"
#include "gf_correios_api/tests/gateway_fixture.h"

namespace {
class LabelRange : public GatewayHost {
protected:
  void SetUp() override {
    GatewayHost::SetUp();
    if (IsSkipped()) return;
    Sql("UPDATE TRANSP_CORREIOS_API SET CA_ENVIAR_EMITIR_ETQ = 'N', CA_QTDE_ETIQUETAS = 3 WHERE TRANSPORTADORA = 10");
    Sql("UPDATE TRANSP_CORREIOS_API_FILIAL SET ENVIAR_EMITIR_ETQ = 'N' WHERE TRANSPORTADORA = 10");
  }
  TCallResult Request(const TParamList& extra = {}) {
    TParamList p = extra;
    for (const char* name : {"TRANSPORTADORA", "CODIGO_SERVICO"})
      if (std::none_of(extra.begin(), extra.end(), [&](const auto& e) { return e.first == name; }))
        p.emplace_back(name, std::string(name) == "TRANSPORTADORA" ? Variant(10) : Variant("3220"));
    return Gateway("GATEWAY_FRETES.SOLICITAFAIXAETQ", p);
  }
  std::string Failure(const TParamList& extra = {}) {
    try {
      Request(extra);
      return "";
    } catch (const Exception& e) {
      return e.Message();
    }
  }
  // Bodies the fake received on the range path.
  std::vector<std::string> RangeBodies() const {
    std::vector<std::string> out;
    for (const auto& r : fake_->Requests())
      if (r.path == "/prepostagem/v1/prepostagens/rotulo/range") out.push_back(r.body);
    return out;
  }
  std::vector<std::string> ErrorLog() {
    return Column(Sql("SELECT PROCESSO_ORIGEM, MENSAGEM FROM GF_CORREIOS_API_LOGERRO ORDER BY GF_CORREIOS_API_LOG_ERRO"));
  }
};
}  // namespace

TEST(LabelNumbers, CheckDigitsOfLabelsPrintedByTheService) {
  EXPECT_EQ(LabelObjectNumber("SZ", 74668653), "SZ746686536BR");
  EXPECT_EQ(LabelObjectNumber("PN", 5508759), "PN055087593BR");
  EXPECT_EQ(LabelObjectNumber("OY", 36557201), "OY365572014BR");
  // Remainders 0 and 1 of the weighted sum give 5 and 0.
  EXPECT_EQ(LabelCheckDigit("00000000"), '5');
  EXPECT_EQ(LabelObjectNumber("SZ", 1234), "SZ00001234" + std::string(1, LabelCheckDigit("00001234")) + "BR");
}

TEST(LabelNumbers, FailureMessageIsTheFirstOfTheApiList) {
  EXPECT_EQ(ApiFailureMessage(R"({"msgs":["CON-011: fora do contrato"],"date":"d"})"), "CON-011: fora do contrato");
  EXPECT_EQ(ApiFailureMessage("{\"msgs\":[\"Servi\xC3\xA7o inv\xC3\xA1lido\"]}"), "Servi\xE7o inv\xE1lido");
  EXPECT_EQ(ApiFailureMessage("Connection refused"), "Connection refused");
}

TEST_P(LabelRange, ThreeNumbersWithCheckDigitsAndQuotedList) {
  const TCallResult r = Request();
  ASSERT_EQ(r.Rows.size(), 1u);
  EXPECT_EQ(Cell(r, "tipoPostal"), "SZ");
  EXPECT_EQ(Cell(r, "nuEtiquetaInicial"), "74668653");
  EXPECT_EQ(Cell(r, "nuEtiquetaFinal"), "74668655");
  EXPECT_EQ(Cell(r, "nuEtiquetaConcat"), "'SZ74668653','SZ74668654','SZ74668655'");
  EXPECT_EQ(Cell(r, "numeroContrato"), "9912208555");
  EXPECT_EQ(Cell(r, "numeroCartaoPostagem"), "0067599079");
  EXPECT_EQ(NestedTexts(r, "NUMEROS_OBJETOS", "NUMERO_OBJETO"),
            (std::vector<std::string>{"SZ746686536BR", LabelObjectNumber("SZ", 74668654),
                                      LabelObjectNumber("SZ", 74668655)}));
  ASSERT_EQ(RangeBodies().size(), 1u);
  EXPECT_EQ(RangeBodies()[0], R"({"codigoServico":"03220","quantidade":3})");
  for (const auto& req : fake_->Requests())
    if (req.path.find("rotulo") != std::string::npos) {
      EXPECT_EQ(req.Header("Authorization").rfind("Bearer ", 0), 0u);
      EXPECT_NE(req.Header("Accept").find("application/json"), std::string::npos);
      EXPECT_EQ(req.Header("Content-Type"), "application/json");
    }
}

TEST_P(LabelRange, ShortNumbersAndEmptyRanges) {
  fake_->On("POST", "/prepostagem/v1/prepostagens/rotulo/range",
            FakeReply::Json(201, R"({"tipoPostal":"SZ","nuEtiquetaInicial":"1234","nuEtiquetaFinal":"1234"})"));
  TCallResult r = Request();
  EXPECT_EQ(Cell(r, "nuEtiquetaConcat"), "'SZ1234'");
  EXPECT_EQ(NestedTexts(r, "NUMEROS_OBJETOS", "NUMERO_OBJETO"),
            std::vector<std::string>{LabelObjectNumber("SZ", 1234)});
  EXPECT_EQ(LabelObjectNumber("SZ", 1234).substr(0, 10), "SZ00001234");

  fake_->On("POST", "/prepostagem/v1/prepostagens/rotulo/range",
            FakeReply::Json(201, R"({"tipoPostal":"SZ","nuEtiquetaInicial":"20","nuEtiquetaFinal":"10"})"));
  r = Request();
  ASSERT_EQ(r.Rows.size(), 1u);
  EXPECT_EQ(Cell(r, "nuEtiquetaConcat"), "");
  EXPECT_TRUE(NestedTexts(r, "NUMEROS_OBJETOS", "NUMERO_OBJETO").empty());

  fake_->On("POST", "/prepostagem/v1/prepostagens/rotulo/range",
            FakeReply::Json(201, R"({"tipoPostal":"SZ","nuEtiquetaInicial":"abc","nuEtiquetaFinal":"10"})"));
  EXPECT_FALSE(Failure().empty());
}

TEST_P(LabelRange, ServiceCodeAndQuantitySettings) {
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_QTDE_ETIQUETAS = NULL WHERE TRANSPORTADORA = 10");
  Request({{"CODIGO_SERVICO", "3298"}, {"QUANTIDADE", 7}});
  Failure({{"CODIGO_SERVICO", "123456"}});  // a service the card does not carry
  const auto bodies = RangeBodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], R"({"codigoServico":"03298","quantidade":100})");
  EXPECT_EQ(bodies[1], R"({"codigoServico":"123456","quantidade":100})");
  // Branch 1's own settings row is used when the branch is given.
  Sql("UPDATE TRANSP_CORREIOS_API_FILIAL SET QTDE_ETIQUETAS = 2 WHERE TRANSPORTADORA = 10 AND FILIAL = 1");
  const TCallResult r = Request({{"FILIAL", 1}});
  EXPECT_EQ(Cell(r, "numeroCartaoPostagem"), "0067599079");
  EXPECT_EQ(RangeBodies().back(), R"({"codigoServico":"03220","quantidade":2})");
}

TEST_P(LabelRange, NothingIsRequestedWhenLabelsComeWithThePrePostingOrNoSettingsQualify) {
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_ENVIAR_EMITIR_ETQ = 'S' WHERE TRANSPORTADORA = 10");
  EXPECT_TRUE(Request().Rows.empty());
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_ENVIAR_EMITIR_ETQ = 'N', CA_SENHA = '' WHERE TRANSPORTADORA = 10");
  EXPECT_TRUE(Request().Rows.empty());
  EXPECT_TRUE(Request({{"TRANSPORTADORA", 99}}).Rows.empty());
  EXPECT_TRUE(RangeBodies().empty());
}

TEST_P(LabelRange, BalanceRefusalShowsTheBalanceAndIsLogged) {
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_QTDE_ETIQUETAS = 5000 WHERE TRANSPORTADORA = 10");
  const std::string message = Failure();
  EXPECT_EQ(message, LabelBalanceMessage("1000", "0", "1000", "10", "120"));
  EXPECT_EQ(message.substr(0, 6), "ERRO! ");
  EXPECT_NE(message.find("\rqtdMaximaEtiqueta: 1000,\rqtdSolicitadaMesCorrente: 0,\r"), std::string::npos);
  EXPECT_EQ(message.substr(message.size() - 21), "mediaPostagens: 120\r.");
  EXPECT_EQ(ErrorLog(), std::vector<std::string>{"RANGE_ETQ"});
  // The code in lower case is a balance refusal too.
  fake_->On("POST", "/prepostagem/v1/prepostagens/rotulo/range",
            FakeReply::Json(400, R"({"msgs":["rtl-081: limite"],"date":"x","path":"/p"})"));
  EXPECT_EQ(Failure(), message);
}

TEST_P(LabelRange, OtherRefusalsGiveTheApiMessage) {
  EXPECT_EQ(Failure({{"CODIGO_SERVICO", "99999"}}),
            "CON-011: Servi\xE7o 99999 n\xE3o est\xE1 no cart\xE3o de postagem.");
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_SALVA_LOGERRO = 'N' WHERE TRANSPORTADORA = 10");
  fake_->On("POST", "/prepostagem/v1/prepostagens/rotulo/range", PostalUnavailable());
  EXPECT_NE(Failure().find("Service Unavailable"), std::string::npos);
  EXPECT_EQ(ErrorLog(), std::vector<std::string>{"SOLICITA_ETQ"});
  EXPECT_EQ(Traces().find("segredo"), std::string::npos);
}

TEST_P(LabelRange, FailedBalanceRequestKeepsTheRefusalInTheLog) {
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_QTDE_ETIQUETAS = 5000 WHERE TRANSPORTADORA = 10");
  fake_->On("GET", "/prepostagem/v1/prepostagens/rotulo/9912208555/saldo", PostalUnavailable());
  EXPECT_NE(Failure().find("Service Unavailable"), std::string::npos);
  const auto log = Column(Sql("SELECT MENSAGEM FROM GF_CORREIOS_API_LOGERRO ORDER BY GF_CORREIOS_API_LOG_ERRO"));
  ASSERT_EQ(ErrorLog(), std::vector<std::string>{"RANGE_ETQ"});
  EXPECT_EQ(log[0].rfind("RTL-081", 0), 0u);
}

TEST_P(LabelRange, RangeWiderThanRequestedIsRefused) {
  fake_->On("POST", "/prepostagem/v1/prepostagens/rotulo/range",
            FakeReply::Json(201, R"({"tipoPostal":"SZ","nuEtiquetaInicial":"1","nuEtiquetaFinal":"5000"})"));
  const std::string message = Failure();
  EXPECT_NE(message.find("quantidade solicitada (3)"), std::string::npos) << message;
  // Exactly the requested count is still a range.
  fake_->On("POST", "/prepostagem/v1/prepostagens/rotulo/range",
            FakeReply::Json(201, R"({"tipoPostal":"SZ","nuEtiquetaInicial":"10","nuEtiquetaFinal":"12"})"));
  EXPECT_EQ(NestedTexts(Request(), "NUMEROS_OBJETOS", "NUMERO_OBJETO").size(), 3u);
}

GATEWAY_ENGINES(LabelRange);
