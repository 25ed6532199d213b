#include "gf_correios_api/postcode_methods.h"
#include "gf_correios_api/tests/gateway_fixture.h"

namespace {
constexpr const char* kBadPostcode = "CEP n\xE3o informado ou inv\xE1lido!";

class Postcode : public GatewayHost {
protected:
  TCallResult Lookup(const TParamList& params) { return Gateway("GATEWAY_FRETES.CONSULTACEP", params); }
  std::string LookupFailure(const TParamList& params) { return GatewayFailure("GATEWAY_FRETES.CONSULTACEP", params); }
  // Posting cards the fake issued tokens for, in order.
  std::vector<std::string> CardsAsked() const {
    std::vector<std::string> out;
    for (const auto& r : RequestsTo("/token/v1/autentica/cartaopostagem")) out.push_back(r.body);
    return out;
  }
};

class Route : public GatewayHost {
protected:
  TParamList Params(TParamList extra) const {
    TParamList p = {{"TRANSPORTADORA", "10"}, {"TIPO_FRETE", "100"}, {"CEP_ORIGEM", "01310-100"},
                    {"CEP_DESTINO", "70040-010"}};
    for (auto& [name, value] : extra) {
      bool replaced = false;
      for (auto& [n, v] : p)
        if (n == name) {
          v = value;
          replaced = true;
        }
      if (!replaced) p.emplace_back(name, value);
    }
    return p;
  }
  std::string RouteFailure(const TParamList& extra) {
    return GatewayFailure("GATEWAY_FRETES.VALIDATRECHO", Params(extra));
  }
  std::string BothFailure(const TParamList& extra) {
    return GatewayFailure("GATEWAY_FRETES.VALIDACEPETRECHO", Params(extra));
  }
  std::vector<std::string> RouteTargets() const {
    std::vector<std::string> out;
    for (const auto& r : RequestsTo("/prazo/v1/nacional")) out.push_back(r.target);
    return out;
  }
};
}  // namespace

TEST(PostcodeText, EightDigitsWithTheirSeparators) {
  for (const char* good : {"01310-100", "01310100", "70040010", "01.310-100", " 01310-100 ", "01310100   ",
                           "013-10100", "01 310 100"})
    EXPECT_TRUE(IsPostcodeText(good)) << good;
  for (const char* bad : {"", "  ", "1310-100", "0131010", "013101000", "01310-1000", "01.310-1000", "01310/100",
                          "01310-10a", "01310--10", "01310%2F100", "..%2F0131", "../01310100", "01310100\r\n"})
    EXPECT_FALSE(IsPostcodeText(bad)) << bad;
}

TEST_P(Postcode, AddressInTheErpColumnsWithTheHyphenKept) {
  const TCallResult r = Lookup({{"CEP", "01310-100"}, {"TRANSPORTADORA", "10"}});
  ASSERT_EQ(r.Rows.size(), 1u);
  EXPECT_EQ(Cell(r, "CEP"), "01310100");
  EXPECT_EQ(Cell(r, "ESTADO"), "SP");
  EXPECT_EQ(Cell(r, "CIDADE"), "Sao Paulo");
  EXPECT_EQ(Cell(r, "CIDADE_COM_ACENTO"), "S\xE3o Paulo");
  EXPECT_EQ(Cell(r, "DISTRITO"), "S\xE3o Paulo");
  EXPECT_EQ(Cell(r, "DISTRITO_COM_ACENTO"), "S\xE3o Paulo");
  EXPECT_EQ(Cell(r, "BAIRRO"), "Bela Vista");
  EXPECT_EQ(Cell(r, "LOGRADOURO2"), "Avenida Paulista");
  EXPECT_EQ(Cell(r, "COMPL"), "de 612 a 1510 - lado par");
  EXPECT_EQ(Cell(r, "COMPL2"), Cell(r, "COMPL"));
  const auto asked = RequestsTo("/cep/");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].target, "/cep/v2/enderecos/01310-100");
  EXPECT_EQ(asked[0].Header("Authorization").rfind("Bearer ", 0), 0u);
  EXPECT_NE(asked[0].Header("Accept").find("application/json"), std::string::npos);
}

// The text goes into the path as it was given, separators included; the
// service's refusal of it is the service's message.
TEST_P(Postcode, SeparatorsAndBlanksPassTheCheckAndTravelUnchanged) {
  for (const char* cep : {"01.310-100", " 01310-100 "})
    EXPECT_EQ(LookupFailure({{"CEP", cep}, {"TRANSPORTADORA", "10"}}), "CEP-001: CEP inv\xE1lido.") << cep;
  std::vector<std::string> targets;
  for (const auto& r : RequestsTo("/cep/")) targets.push_back(r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/cep/v2/enderecos/01.310-100", "/cep/v2/enderecos/%2001310-100%20"}));
}

TEST_P(Postcode, MalformedPostcodesNeverReachTheService) {
  for (const char* cep : {"", "1310100", "1310-100", "01310-100/../../token", "01310100?x=1", "013101000"})
    EXPECT_EQ(LookupFailure({{"CEP", cep}, {"TRANSPORTADORA", "10"}}), kBadPostcode) << cep;
  EXPECT_EQ(fake_->RequestCount(), 0u);
}

TEST_P(Postcode, CarrierChosenWhenNoneIsGiven) {
  // The first carrier with complete credentials: its own card.
  EXPECT_EQ(Lookup({{"CEP", "70040010"}}).Rows.size(), 1u);
  EXPECT_EQ(CardsAsked(), std::vector<std::string>{R"({"numero": "0067599079"})"});
  // No carrier row qualifies: the first complete branch row, with its card.
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_SENHA = NULL");
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_TOKEN = NULL; UPDATE TRANSP_CORREIOS_API_FILIAL SET TOKEN = NULL");
  EXPECT_EQ(Lookup({{"CEP", "70040010"}}).Rows.size(), 1u);
  EXPECT_EQ(CardsAsked().back(), R"({"numero": "0067599080"})");
  // None at all.
  Sql("UPDATE TRANSP_CORREIOS_API_FILIAL SET SENHA_API = NULL");
  const std::string message = LookupFailure({{"CEP", "70040010"}});
  EXPECT_EQ(message.rfind("N\xE3o foram encontradas transportadoras com configura\xE7\xF5" "es para efetuar a "
                          "consulta CEP na API dos correios.\rVerifique o cadastro das transportadoras.\rCaso",
                          0),
            0u);
  const std::string tail = "Utilizada no Busca CEP).";
  EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
}

TEST_P(Postcode, ConfiguredCarrierAndBranch) {
  Sql("INSERT INTO CONFS_USUARIO (PARAM_NAME, PARAM_VALUE, PARAM_VTYPE, PARAM_LEVEL, CONFIGURACAO) "
      "VALUES ('TRANSP_BUSCACEP', '10', 3, 0, 1)");
  EXPECT_EQ(Lookup({{"CEP", "70040010"}, {"FILIAL", "1"}}).Rows.size(), 1u);
  EXPECT_EQ(CardsAsked(), std::vector<std::string>{R"({"numero": "0067599080"})"});
  EXPECT_EQ(LookupFailure({{"CEP", "70040010"}, {"TRANSPORTADORA", "dez"}}).empty(), false);
}

TEST_P(Postcode, UnknownPostcodeGivesTheServiceMessageAndIsLogged) {
  EXPECT_EQ(LookupFailure({{"CEP", "99999-999"}, {"TRANSPORTADORA", "10"}}),
            "CEP-002: CEP 99999999 n\xE3o encontrado.");
  EXPECT_EQ(ErrorLogRows(),
            std::vector<std::string>{"BUSCA_CEP|CEP-002: CEP 99999999 n\xE3o encontrado.|99999-999"});
  // Without the carrier's log flag nothing more is stored; an HTML page is no address.
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_SALVA_LOGERRO = 'N'");
  fake_->On("GET", "/cep/v2/enderecos/*", PostalBadGateway());
  EXPECT_NE(LookupFailure({{"CEP", "01310100"}, {"TRANSPORTADORA", "10"}}).find("Bad Gateway"), std::string::npos);
  EXPECT_EQ(ErrorLogRows().size(), 1u);
  EXPECT_EQ(Traces().find("segredo"), std::string::npos);
  EXPECT_EQ(Traces().find(scenario_->LastToken()), std::string::npos);
}

TEST_P(Route, ChecksInTheirOrderBeforeAnyRequest) {
  EXPECT_EQ(RouteFailure({{"TRANSPORTADORA", ""}, {"CEP_ORIGEM", "1"}}), "Transporadora n\xE3o informada!");
  EXPECT_EQ(RouteFailure({{"CEP_ORIGEM", "1310-100"}, {"CEP_DESTINO", ""}}), "CEP Origem n\xE3o informado ou inv\xE1lido!");
  EXPECT_EQ(RouteFailure({{"CEP_DESTINO", "7004001"}, {"TIPO_FRETE", ""}}),
            "CEP Destino n\xE3o informado ou inv\xE1lido!");
  EXPECT_EQ(RouteFailure({{"TIPO_FRETE", ""}, {"TRANSPORTADORA", ""}, {"COD_TRANSPORTADORA", "NENHUMA"}}),
            "Tipo Frete n\xE3o informado!");
  EXPECT_EQ(RouteFailure({{"TRANSPORTADORA", ""}, {"COD_TRANSPORTADORA", "NENHUMA"}}),
            "N\xE3o foi poss\xEDvel encontrar transportadora pelo c\xF3" "digo informando no par\xE2metro!");
  EXPECT_EQ(RouteFailure({{"TIPO_FRETE", "999"}, {"COD_FILIAL", "999"}}),
            "N\xE3o foi poss\xEDvel encontrar tipo de frete pelo c\xF3" "digo informando no par\xE2metro!");
  EXPECT_EQ(RouteFailure({{"COD_FILIAL", "999"}}),
            "N\xE3o foi poss\xEDvel encontrar filial pelo c\xF3" "digo informando no par\xE2metro!");
  // Separators and blanks are no digits: the route goes with the digits alone.
  EXPECT_EQ(RouteFailure({{"CEP_ORIGEM", "01.310-100"}, {"CEP_DESTINO", " 70040010 "}, {"TIPO_FRETE", "999"}}),
            "N\xE3o foi poss\xEDvel encontrar tipo de frete pelo c\xF3" "digo informando no par\xE2metro!");
  EXPECT_EQ(RouteFailure({{"CEP_ORIGEM", "01.310-1000"}}), "CEP Origem n\xE3o informado ou inv\xE1lido!");
  // The combined check stops at the same points, with the same texts.
  EXPECT_EQ(BothFailure({{"CEP_DESTINO", "7004001"}}), "CEP Destino n\xE3o informado ou inv\xE1lido!");
  EXPECT_EQ(fake_->RequestCount(), 0u);
}

TEST_P(Route, DeliveryTimeOfTheFreightTypesService) {
  Sql("UPDATE TIPOS_FRETE SET CODIGO = '3220', COD_TIPO_FRETE = 'SEDEX-API' WHERE TIPO_FRETE = 100");
  const TCallResult r = Gateway("GATEWAY_FRETES.VALIDATRECHO",
                                Params({{"TRANSPORTADORA", ""}, {"COD_TRANSPORTADORA", "CORREIOS"},
                                        {"TIPO_FRETE", ""}, {"COD_TIPO_FRETE", "SEDEX-API"}}));
  EXPECT_EQ(NestedTexts(r, "PRAZO_RESPONSE", "prazoEntrega"), std::vector<std::string>{"1"});
  EXPECT_EQ(RouteTargets(),
            std::vector<std::string>{"/prazo/v1/nacional/03220?cepOrigem=01310100&cepDestino=70040010"});
  // Both keys given: the freight type's key decides.
  Gateway("GATEWAY_FRETES.VALIDATRECHO", Params({{"TIPO_FRETE", "101"}, {"COD_TIPO_FRETE", "SEDEX-API"}}));
  EXPECT_EQ(RouteTargets().back(), "/prazo/v1/nacional/03298?cepOrigem=01310100&cepDestino=70040010");
  // Written with separators and blanks, the postcodes go as their digits.
  Gateway("GATEWAY_FRETES.VALIDATRECHO", Params({{"CEP_ORIGEM", "01.310-100"}, {"CEP_DESTINO", " 70040-010 "}}));
  EXPECT_EQ(RouteTargets().back(), "/prazo/v1/nacional/03220?cepOrigem=01310100&cepDestino=70040010");
}

TEST_P(Route, BranchByCodeAndFallbackToTheCarriersSettings) {
  // Branch 2 has no settings row: the carrier's settings are used.
  Gateway("GATEWAY_FRETES.VALIDATRECHO", Params({{"FILIAL", "1"}, {"COD_FILIAL", "002"}}));
  EXPECT_EQ(RouteTargets().size(), 1u);
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_CNPJ = NULL");
  EXPECT_EQ(RouteFailure({{"COD_FILIAL", "002"}}),
            "CNPJ n\xE3o informado no cadastro da integra\xE7\xE3o para com os correios_api.");
  // Branch 1's own complete row still answers.
  EXPECT_EQ(RouteFailure({{"FILIAL", "1"}}), "");
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_SENHA = NULL");
  EXPECT_EQ(RouteFailure({{"COD_FILIAL", "002"}}),
            "ERRO! N\xE3o foi poss\xEDvel encontrar configura\xE7\xF5" "es para comunica\xE7\xE3o com os "
            "correios_api.\rVerifique a configura\xE7\xE3o na transportadora! ");
}

TEST_P(Route, RefusedRouteGivesTheServiceMessageAndIsLogged) {
  const std::string refusal = "PRZ-012: CEP de destino 69999000 fora da \xE1rea de atendimento.";
  EXPECT_EQ(RouteFailure({{"CEP_DESTINO", "69999-000"}}), refusal);
  EXPECT_EQ(ErrorLogRows(), std::vector<std::string>{"BUSCA_SERVICO|" + refusal + "|"});
  EXPECT_EQ(BothFailure({{"CEP_DESTINO", "69999-000"}}), "Erro ao validar o trecho: " + refusal);
}

TEST_P(Route, PostcodesThenRouteWithASuccessMessage) {
  const TCallResult r = Gateway("GATEWAY_FRETES.VALIDACEPETRECHO",
                                Params({{"TRANSPORTADORA", ""}, {"COD_TRANSPORTADORA", "CORREIOS"}}));
  EXPECT_EQ(Cell(r, "MENSAGEM"), "Cep e Trecho Validados Com sucesso!");
  std::vector<std::string> targets;
  for (const auto& q : fake_->Requests())
    if (q.path.rfind("/token", 0) != 0) targets.push_back(q.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/cep/v2/enderecos/01310-100", "/cep/v2/enderecos/70040-010",
                                               "/prazo/v1/nacional/03220?cepOrigem=01310100&cepDestino=70040010"}));
  EXPECT_EQ(BothFailure({{"CEP_ORIGEM", "99999-999"}}), "Erro no CEP Origem: CEP-002: CEP 99999999 n\xE3o encontrado.");
  EXPECT_EQ(BothFailure({{"CEP_DESTINO", "99999999"}}),
            "Erro no CEP Destino: CEP-002: CEP 99999999 n\xE3o encontrado.");
}

GATEWAY_ENGINES(Postcode);
GATEWAY_ENGINES(Route);
