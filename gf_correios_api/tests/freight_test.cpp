/*
 * Runs freight quotes and contract service lookups through the gateway against a fake postal
 * service. A test first sets up the carrier and freight type rows with SQL, then calls the method,
 * and finally compares both the rows returned and the requests the fake recorded. Recorded
 * requests add up within a test, so later quotes are read by a higher index.
 */
#include <cmath>

#include "gf_correios_api/freight_methods.h"
#include "platform/json/JSON.h"
#include "gf_correios_api/tests/gateway_fixture.h"
#include "host/appserver/record_data.h"
#include "platform/rtl/text.h"

namespace {
// Tests fill this by position: {"A", 0.3, 0.2, 0.1, 1.0, 0, 50} is length 0.3, height 0.2, width
// 0.1, gross weight 1.0, cubic weight 0 and value 50. A new field in the middle would silently
// shift them.
struct TProduct {
  std::string Id;
  double Length, Height, Width, Gross, Cubic, Value;
  bool Free = false;
};
struct TFreightType {
  int Type = 100;
  std::vector<TProduct> Products;
  bool AllFree = false;
};

class Freight : public GatewayHost {
protected:
  void SetUp() override {
    GatewayHost::SetUp();
    // A skip in the base SetUp does not stop this function, so it has to leave before running SQL.
    if (IsSkipped()) return;
    // Quotes start without declared value; the test of that service turns it on again.
    Sql("UPDATE TIPOS_FRETE SET SERV_VD = false WHERE TIPO_FRETE = 100");
  }
  // Builds the nested input table: one row per freight type, each holding a table of its products.
  static ComPtr<IorvWriteData> Types(const std::vector<TFreightType>& types) {
    ComPtr<IorvWriteData> rows = NewRecordData("QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.CALCULARFRETE.TIPOS_FRETE");
    for (const auto& t : types) {
      rows->Append();
      rows->SetValueByName("TIPO_FRETE", t.Type);
      rows->SetValueByName("TRANSPORTADORA", 10);
      rows->SetValueByName("TODOS_PRODUTOS_FRETE_GRATIS", t.AllFree ? "S" : "N");
      auto products = Supports<IorvWriteData>(rows->GetDataField("PRODUTOS"));
      for (const auto& p : t.Products) {
        products->Append();
        products->SetValueByName("PRODUTO", p.Id);
        products->SetValueByName("FRETE_GRATIS", p.Free ? "S" : "N");
        products->SetValueByName("COMPRIMENTO", p.Length);
        products->SetValueByName("ALTURA", p.Height);
        products->SetValueByName("LARGURA", p.Width);
        products->SetValueByName("PESO_BRUTO", p.Gross);
        products->SetValueByName("PESO_CUBADO", p.Cubic);
        products->SetValueByName("VALOR_TOTAL", p.Value);
        products->PostNew();
      }
      // The filled product table is put back into its field before the outer row is posted, so
      // that the row carries it.
      rows->SetValueByName("PRODUTOS", Variant(ComPtr<IInterface>(products)));
      rows->PostNew();
    }
    // Moves back from the last appended row to the first one before the table is handed over.
    rows->First();
    return rows;
  }
  // The postcodes are passed with a hyphen on purpose: 01310-100 has to reach the service as
  // 01310100.
  TCallResult Quote(const std::vector<TFreightType>& types, bool by_product = false) {
    return Gateway("GATEWAY_FRETES.CALCULARFRETE", {{"TIPOS_FRETE", Variant(ComPtr<IInterface>(Types(types)))},
                                                    {"DETALHAR_POR_PRODUTO", by_product ? "S" : "N"},
                                                    {"CEP_ORIGEM", "01310-100"},
                                                    {"CEP_DESTINO", "70040-010"}});
  }
  // The single product-parameters item of the n-th price request.
  std::unique_ptr<TJSONarray> PriceBody(size_t n = 0) {
    // n counts from 0 over the price requests recorded so far. An index past the end fails the
    // test and gives null, which Params and Member accept.
    const auto bodies = RequestsTo("/preco/v1/nacional");
    EXPECT_GT(bodies.size(), n);
    return bodies.size() > n ? ParseJSON(bodies[n].body) : nullptr;
  }
  // Gives null unless the list has exactly one item, so a request that bundles several parcels
  // fails too. The pointer belongs to body, which must outlive it.
  static const TJSONbase* Params(const std::unique_ptr<TJSONarray>& body) {
    const TJSONbase* list = body ? body->GetField("parametrosProduto") : nullptr;
    return list && list->GetKind() == jkList && list->GetCount() == 1 ? list->GetItem(0) : nullptr;
  }
  static std::string Member(const TJSONbase* o, const char* name) {
    const TJSONbase* m = o ? o->GetField(name) : nullptr;
    // "<absent>" keeps a missing member apart from one that is present but empty.
    return m ? VarToStr(m->GetValue()) : "<absent>";
  }
  static std::vector<std::string> Services(const TJSONbase* params) {
    std::vector<std::string> out;
    const TJSONbase* list = params ? params->GetField("servicosAdicionais") : nullptr;
    for (int i = 0; list && i < list->GetCount(); ++i) out.push_back(Member(list->GetItem(i), "coServAdicional"));
    return out;
  }
  // Puts each row into one text: product, freight type, calculated freight type, price and
  // delivery days. "|100|100|36,30|1" is a row without a product.
  std::vector<std::string> Rows(const TCallResult& r) {
    std::vector<std::string> out;
    for (size_t i = 0; i < r.Rows.size(); ++i)
      out.push_back(CellOrEmpty(r, "PRODUTO", i) + "|" + Cell(r, "TIPO_FRETE", i) + "|" +
                    CellOrEmpty(r, "TIPO_FRETE_CALC", i) + "|" + Cell(r, "VALOR_FRETE", i) + "|" +
                    Cell(r, "PRAZO_ENTREGA", i));
    return out;
  }
};
}  // namespace

TEST(FreightUnits, GramsCentimetresPricesAndNumbers) {
  EXPECT_EQ(WeightInGrams(1.2), 1200);
  // Kilograms become grams without rounding, and zero or negative weights pass unchanged.
  EXPECT_EQ(WeightInGrams(0.0005), 0.5);
  EXPECT_EQ(WeightInGrams(0), 0);
  EXPECT_EQ(WeightInGrams(-2), -2);
  EXPECT_EQ(DimensionInCentimetres(30), 30);
  // A whole number is kept as centimetres, while one with a fraction is multiplied by 100: 30
  // stays 30, 0.3 becomes 30 and 15.5 becomes 1550.
  EXPECT_EQ(DimensionInCentimetres(0.3), 30);
  EXPECT_EQ(DimensionInCentimetres(15.5), 1550);
  EXPECT_EQ(FreightNumberText(150000), "150000");
  EXPECT_EQ(FreightNumberText(23.5), "23.5");
  const struct {
    const char* text;
    std::optional<double> price;
  } prices[] = {{"106,25", 106.25}, {"106.25", 106.25}, {"0,00", 0.0}, {" 15,45 ", 15.45}, {"7", 7.0},
                {"", std::nullopt},  {"1.234,56", std::nullopt}, {"R$ 10,00", std::nullopt},
                {"-5,00", std::nullopt}, {",5", std::nullopt}, {"5,", std::nullopt}, {"NaN", std::nullopt}};
  // Comma and point both work as decimal mark and outer blanks are ignored. Thousands separators,
  // signs, currency marks and a missing digit on either side give no value, which is different
  // from a price of 0.
  for (const auto& p : prices) EXPECT_EQ(ReadServicePrice(p.text), p.price) << p.text;
}

TEST_P(Freight, ParcelOfTheLargestBoxAndSummedWeights) {
  const TCallResult r = Quote({{100, {{"A", 0.3, 0.2, 0.1, 1.0, 0, 50}, {"B", 0.5, 0.4, 0.3, 2.5, 0, 70}}}});
  ASSERT_EQ(Rows(r), std::vector<std::string>{"|100|100|36,30|1"});
  const auto body = PriceBody();
  const TJSONbase* p = Params(body);
  ASSERT_NE(p, nullptr);
  // B exceeds A in every dimension, so its 0.5, 0.4 and 0.3 give 50, 40 and 30. The weights add
  // up: 1.0 + 2.5 = 3.5, sent as 3500.
  EXPECT_EQ(Member(p, "comprimento"), "50");
  EXPECT_EQ(Member(p, "altura"), "40");
  EXPECT_EQ(Member(p, "largura"), "30");
  EXPECT_EQ(Member(p, "psObjeto"), "3500");
  EXPECT_EQ(Member(p, "coProduto"), "03220");
  EXPECT_EQ(Member(p, "cepOrigem"), "01310100");
  EXPECT_EQ(Member(p, "nuRequisicao"), "1");
  EXPECT_EQ(Member(body.get(), "nuVersao"), "v1");
  EXPECT_EQ(Cell(r, "TRANSPORTADORA"), "10");
  EXPECT_EQ(Cell(r, "TRANSPORTADORA_CALC"), "10");
  // The base value is 50 + 70 = 120. Weights appear in grams, and the text is CP1252.
  EXPECT_EQ(Cell(r, "OBS"), "CEP Origem: 01310100\r\nCEP Destino: 70040010\r\nValor base : (120)\r\n"
                            "Peso bruto : (3500)\r\nPeso cubado : (0)\r\nPeso usado c\xE1lculo : (3500)");
  const auto time = RequestsTo("/prazo/v1/nacional");
  ASSERT_EQ(time.size(), 1u);
  // The whole body is compared as text, so the order of the members is fixed as well.
  EXPECT_EQ(time[0].body, R"({"idLote":"1","parametrosPrazo":[{"cepDestino":"70040010","cepOrigem":"01310100",)"
                          R"("coProduto":"03220","nuRequisicao":"1"}]})");
  EXPECT_EQ(time[0].Header("Content-Type"), "application/json");
}

TEST_P(Freight, CubicWeightMinimumSizesAndUnits) {
  Sql("UPDATE TIPOS_FRETE SET FATOR_CUBAGEM = 300 WHERE TIPO_FRETE = 100");
  Quote({{100, {{"A", 30, 15.5, 0.3, 1.2, 0.5, 10}}}});
  const auto body = PriceBody();
  const TJSONbase* p = Params(body);
  // The cubic weight counts here: 0.5 * 300 = 150, sent as 150000 grams, although the gross weight
  // is only 1200.
  EXPECT_EQ(Member(p, "psObjeto"), "150000");
  EXPECT_EQ(Member(p, "comprimento"), "30");
  EXPECT_EQ(Member(p, "altura"), "1550");
  EXPECT_EQ(Member(p, "largura"), "30");
  // Without a factor the gross weight counts; minimum sizes raise small boxes.
  Sql("UPDATE TIPOS_FRETE SET FATOR_CUBAGEM = NULL WHERE TIPO_FRETE = 100");
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_UTILIZA_DIMENSOES_MINIMAS = 'S', CA_ALTURA_MINIMA = 2, "
      "CA_COMPRIMENTO_MINIMO = 16, CA_LARGURA_MINIMA = 11");
  Quote({{100, {{"A", 20, 1, 5, 1.2, 0.5, 10}}}});
  const auto second = PriceBody(1);
  p = Params(second);
  EXPECT_EQ(Member(p, "psObjeto"), "1200");
  EXPECT_EQ(Member(p, "comprimento"), "20");
  // The height of 1 is raised to 2 and the width of 5 to 11, while the length of 20 already
  // exceeds its minimum of 16.
  EXPECT_EQ(Member(p, "altura"), "2");
  EXPECT_EQ(Member(p, "largura"), "11");
}

TEST_P(Freight, DeclaredValueAndTheOrderOfExtraServices) {
  Sql("UPDATE TIPOS_FRETE SET SERV_VD = true, SERV_AR = true, SERV_MP = true, VALOR_MINIMO_VD = 25 "
      "WHERE TIPO_FRETE = 100");
  Sql("DELETE FROM GF_CORREIOS_TIPOS_FRETE WHERE TIPO_FRETE = 100");
  Sql("INSERT INTO GF_CORREIOS_TIPOS_FRETE (TIPO_FRETE, CA_PERCENTUAL_VD, CA_VALOR_MAXIMO_VD) VALUES (100, 10, 1000)");
  Quote({{100, {{"A", 30, 20, 10, 1, 0, 100}}}});
  auto body = PriceBody(0);
  // 10 percent of 100 is 10, which is below the minimum of 25, so 25 is declared.
  EXPECT_EQ(Member(Params(body), "vlDeclarado"), "25");
  // Comparing the vectors fixes the order of the codes, not only which ones are present.
  EXPECT_EQ(Services(Params(body)), (std::vector<std::string>{"025", "019", "001", "002"}));

  // No declared-value settings: 23.5 is the threshold; a service code of its own replaces 019.
  Sql("DELETE FROM GF_CORREIOS_TIPOS_FRETE");
  Sql("UPDATE TIPOS_FRETE SET SERV_AR = false, SERV_MP = false, VALOR_MINIMO_VD = NULL WHERE TIPO_FRETE = 100");
  Quote({{100, {{"A", 30, 20, 10, 1, 0, 20}}}});
  body = PriceBody(1);
  // A value of 20 is below 23.5, so both the declared value and its service code are left out.
  EXPECT_EQ(Member(Params(body), "vlDeclarado"), "<absent>");
  EXPECT_EQ(Services(Params(body)), std::vector<std::string>{"025"});
  Sql("UPDATE TIPOS_FRETE SET TP_SERVICO_VLR_DECLARADO = '064' WHERE TIPO_FRETE = 100");
  // The value equals the threshold, which shows that the limit itself is included.
  Quote({{100, {{"A", 30, 20, 10, 1, 0, 23.5}}}});
  body = PriceBody(2);
  EXPECT_EQ(Member(Params(body), "vlDeclarado"), "23.5");
  EXPECT_EQ(Services(Params(body)), (std::vector<std::string>{"025", "064"}));
}

TEST_P(Freight, FreeShippingByFreightTypeAndByProduct) {
  const std::vector<TProduct> products = {{"A", 30, 20, 10, 1, 0, 50, true}, {"B", 30, 20, 10, 2, 0, 70}};
  TCallResult r = Quote({{100, products, true}});
  // A free freight still names the calculated type and the delivery time; only the price is 0.
  EXPECT_EQ(Rows(r), std::vector<std::string>{"|100|100|0|1"});
  EXPECT_NE(Cell(r, "OBS").find("\r\n**Frete Gr\xE1tis: A"), std::string::npos);
  // The body is a temporary that lives until the end of this statement, and Member returns a copy
  // of the text in time. Keeping the pointer from Params beyond it would leave it dangling.
  EXPECT_EQ(Member(Params(PriceBody(0)), "psObjeto"), "3000");
  // Not all free: the free product stays out of the parcel.
  Quote({{100, products, false}});
  EXPECT_EQ(Member(Params(PriceBody(1)), "psObjeto"), "2000");
  // By product: one request and one row each, the free one priced 0.
  r = Quote({{101, products}}, true);
  EXPECT_EQ(Rows(r), (std::vector<std::string>{"A|101|101|0|5", "B|101|101|" + std::string("19,85") + "|5"}));
}

TEST_P(Freight, FailuresOfOneServiceLeaveTheOther) {
  fake_->On("POST", "/preco/v1/nacional", PostalError(400, "PRC-012: Trecho n\xC3\xA3o atendido.", "/preco/v1/nacional"));
  TCallResult r = Quote({{100, {{"A", 30, 20, 10, 1, 0, 50}}}});
  // A failed quote has an empty calculated type. The price is 0 as in a free freight, so this
  // column and OBS are what tell the two apart.
  EXPECT_EQ(Rows(r), std::vector<std::string>{"|100||0|0"});
  EXPECT_EQ(Cell(r, "OBS"), "PRC-012: Trecho n\xE3o atendido.");
  EXPECT_EQ(ErrorLogRows(), std::vector<std::string>{"PRECO|PRC-012: Trecho n\xE3o atendido.|"});

  fake_->Reset();
  // The second half gets a new scenario, so prices are answered again, with its clock set to the
  // test's time.
  scenario_ = std::make_unique<TPostalScenario>(*fake_, [] {
    TPostalScenarioData d = DefaultPostalScenario();
    d.Clock = GatewayTestNow;
    return d;
  }());
  fake_->On("POST", "/prazo/v1/nacional", PostalUnavailable());
  // The stored token dates from before the new scenario, so it is cleared to make the next quote
  // fetch another.
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_TOKEN = NULL");
  r = Quote({{100, {{"A", 30, 20, 10, 1, 0, 50}}}});
  // When only the delivery time fails there are two rows: one for the failure, and one with the
  // price and an empty delivery time.
  ASSERT_EQ(Rows(r), (std::vector<std::string>{"|100||0|0", "|100|100|24,00|"}));
  EXPECT_EQ(ErrorLogRows().back().rfind("PRAZO|", 0), 0u);
}

TEST_P(Freight, APriceThatIsNoNumberIsAFailureNeverAFreeFreight) {
  // Four replies with status 200 and no usable price: a currency text, no price member, an empty
  // list, and an object in place of the array.
  for (const char* reply : {R"([{"coProduto":"03220","nuRequisicao":"1","pcFinal":"R$ 10"}])",
                            R"([{"coProduto":"03220","nuRequisicao":"1"}])", "[]", R"({"pcFinal":""})"}) {
    fake_->On("POST", "/preco/v1/nacional", FakeReply::Json(200, reply));
    const TCallResult r = Quote({{100, {{"A", 30, 20, 10, 1, 0, 50}}}});
    ASSERT_EQ(r.Rows.size(), 1u) << reply;
    EXPECT_EQ(CellOrEmpty(r, "TIPO_FRETE_CALC"), "") << reply;
    EXPECT_EQ(Cell(r, "OBS").rfind("Pre\xE7o", 0), 0u) << reply << " " << Cell(r, "OBS");
  }
  // The service's own refusal of the item is the message.
  fake_->On("POST", "/preco/v1/nacional", FakeReply::Json(200, R"([{"nuRequisicao":"1","txErro":"CEP inv)" "\xC3\xA1" R"(lido"}])"));
  // The reply holds the accented letter as two UTF-8 bytes, and the message must show it as the
  // single CP1252 byte.
  EXPECT_EQ(Cell(Quote({{100, {{"A", 30, 20, 10, 1, 0, 50}}}}), "OBS"), "CEP inv\xE1lido");
}

TEST_P(Freight, NoWeightNoCodeAndUnknownFreightType) {
  TCallResult r = Quote({{100, {{"A", 30, 20, 10, 0, 0, 50}}}});
  EXPECT_EQ(Cell(r, "OBS"), "ERRO! O(s) produtos n\xE3o possuem peso informado, verique o cadastro.");
  EXPECT_EQ(Cell(r, "VALOR_FRETE"), "0");
  // Without a weight the quote ends before the service is asked for a price.
  EXPECT_TRUE(RequestsTo("/preco").empty());

  Sql("UPDATE TIPOS_FRETE SET CODIGO = NULL WHERE TIPO_FRETE = 100");
  try {
    Quote({{100, {{"A", 30, 20, 10, 1, 0, 50}}}});
    ADD_FAILURE() << "no failure";
  } catch (const Exception& e) {
    // The literal is split after \xF3 because the following d is a hex digit and would become part
    // of the escape.
    EXPECT_EQ(e.Message(), "Necess\xE1rio preencher o c\xF3" "digo de servi\xE7o dos Correios no cadastro do Tipo de "
                           "Frete:100");
  }
  // The code must be restored, or freight type 100 would raise the previous message before type
  // 200 is looked at.
  Sql("UPDATE TIPOS_FRETE SET CODIGO = '03220' WHERE TIPO_FRETE = 100");
  try {
    // One unknown freight type fails the whole call, even though the first one could be quoted.
    Quote({{100, {{"A", 30, 20, 10, 1, 0, 50}}}, {200, {{"A", 30, 20, 10, 1, 0, 50}}}});
    ADD_FAILURE() << "no failure";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Erro Interno: Tipo Frete n\xE3o localizado.");
  }
  // The traces written by the calls above must contain neither the password nor the latest token.
  EXPECT_EQ(Traces().find("segredo"), std::string::npos);
  EXPECT_EQ(Traces().find(scenario_->LastToken()), std::string::npos);
}

class ContractServices : public GatewayHost {
protected:
  std::string Failure(const TParamList& p) { return GatewayFailure("GATEWAY_FRETES.BUSCASERVICOS", p); }
};

TEST_P(ContractServices, ServicesOfTheContractWithTheCompanysDigits) {
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_CNPJ = '11.222.333/0001-81'");
  const TCallResult r = Gateway("GATEWAY_FRETES.BUSCASERVICOS", {{"TRANSPORTADORA", "10"}});
  // ASSERT guards the reads of row 3 below.
  ASSERT_EQ(r.Rows.size(), 4u);
  EXPECT_EQ(Cell(r, "codigo", 0), "03220");
  EXPECT_EQ(Cell(r, "descricao", 0), "SEDEX CONTRATO AG");
  EXPECT_EQ(Cell(r, "coSegmento", 3), "2");
  EXPECT_EQ(Cell(r, "descSegmento", 3), "ENCOMENDA");
  const auto asked = RequestsTo("/meucontrato/");
  ASSERT_EQ(asked.size(), 1u);
  // The company number is stored with punctuation but goes into the path as its 14 digits.
  EXPECT_EQ(asked[0].target, "/meucontrato/v1/empresas/11222333000181/contratos/9912208555/servicos");
  // A branch without a settings row of its own: the carrier's contract.
  EXPECT_EQ(Gateway("GATEWAY_FRETES.BUSCASERVICOS", {{"TRANSPORTADORA", "10"}, {"FILIAL", "2"}}).Rows.size(), 4u);
  fake_->On("GET", "/meucontrato/v1/empresas/*", FakeReply::Json(200, R"({"itens":[],"page":{"count":0}})"));
  // An empty list of services is a valid answer with no rows, not a failure.
  EXPECT_TRUE(Gateway("GATEWAY_FRETES.BUSCASERVICOS", {{"TRANSPORTADORA", "10"}}).Rows.empty());
}

TEST_P(ContractServices, SettingsAndRefusals) {
  // A contract number that is not a plain segment still stays one segment.
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_NUMERO_CONTRATO = '99/../1'");
  EXPECT_EQ(Failure({{"TRANSPORTADORA", "10"}}), "Recurso n\xE3o encontrado.");
  // The slashes are encoded as %2F and the dots stay as they are, so the path keeps its number of
  // segments.
  EXPECT_EQ(RequestsTo("/meucontrato/").back().target,
            "/meucontrato/v1/empresas/11222333000181/contratos/99%2F..%2F1/servicos");
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_NUMERO_CONTRATO = '1234'");
  EXPECT_EQ(Failure({{"TRANSPORTADORA", "10"}}),
            "CON-001: Contrato 1234 n\xE3o encontrado para a empresa 11222333000181.");
  EXPECT_EQ(ErrorLogRows().back(), "BUSCA_SERVICO|CON-001: Contrato 1234 n\xE3o encontrado para a empresa "
                                   "11222333000181.|");
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_CNPJ = '', CA_NUMERO_CONTRATO = ' '");
  // Both settings are blank, but the message names only the company number.
  EXPECT_EQ(Failure({{"TRANSPORTADORA", "10"}}),
            "CNPJ n\xE3o informado no cadastro da integra\xE7\xE3o para com os correios_api.");
  // Taken before the call to show that missing settings are reported to the caller without a new
  // row in the error log.
  const size_t logged = ErrorLogRows().size();
  EXPECT_EQ(Failure({{"TRANSPORTADORA", "99"}}).rfind("ERRO! N\xE3o foi poss\xEDvel encontrar configura\xE7\xF5"
                                                      "es para comunica\xE7\xE3o com os correios_api.\rVerifique",
                                                      0),
            0u);
  EXPECT_EQ(ErrorLogRows().size(), logged);
}

// TEST_P bodies run only for instantiated suites, so each suite in this file needs its own line
// here.
GATEWAY_ENGINES(Freight);
GATEWAY_ENGINES(ContractServices);
