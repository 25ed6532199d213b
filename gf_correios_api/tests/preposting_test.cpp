// Shipment request trees, the pre-posting body and the pre-posting of the
// seeded two-volume outgoing movement 800 against the fake postal service.
#include "gf_correios_api/tests/gateway_fixture.h"

namespace {
class Preposting : public GatewayHost {
protected:
  // The seeded volumes of an operation, in key order.
  std::vector<std::string> Volumes(int operation, const char* kind = "S") {
    return Column(Sql("SELECT VOLUME_EVENTO FROM VOLUMES_EVENTO WHERE COD_OPERACAO = :C AND TIPO_OPERACAO = :T "
                      "ORDER BY VOLUME_EVENTO",
                      {{"C", operation}, {"T", kind}}));
  }
  static ComPtr<IorvData> Record(const TCallResult& r, const std::string& column, size_t row = 0) {
    for (size_t c = 0; c < r.Columns.size(); ++c)
      if (SameText(r.Columns[c], column) && row < r.Rows.size() && r.Rows[row][c].Type() == VarType::Interface)
        return Supports<IorvData>(r.Rows[row][c].AsInterface());
    return {};
  }
  // One nested record's rows, each as "FIELD=value" texts of `fields`.
  static std::vector<std::string> Rows(IorvData* data, const std::vector<std::string>& fields) {
    std::vector<std::string> out;
    for (data->First(); !data->Eof(); data->Next()) {
      std::string line;
      for (const auto& f : fields) line += (line.empty() ? "" : " ") + f + "=" + data->GetText(f);
      out.push_back(line);
    }
    data->First();
    return out;
  }
};
}  // namespace

TEST_P(Preposting, OutgoingMovementTreeOfOneVolume) {
  const auto volumes = Volumes(800);
  ASSERT_EQ(volumes.size(), 2u);
  auto r = Gateway("GATEWAY_FRETES.LISTASAIDAENVIO", {{"SAIDA", "800"}, {"VOLUME_EVENTO", volumes[1]}});
  ComPtr<IorvData> request = Record(r, "RESPONSE");
  ASSERT_TRUE(request);
  ComPtr<IorvData> movement = request->GetDataField("MOVIMENTO");
  EXPECT_EQ(Rows(movement.get(), {"TIPO_OPERACAO", "COD_OPERACAO", "ROMANEIO", "IDFILIAL", "IDCLIENTE", "TIPO_FRETE",
                                  "LOGISTICA_REVERSA", "COD_ENDERECO", "VALOR_FINAL", "QTD_PEDIDO"}),
            (std::vector<std::string>{"TIPO_OPERACAO=S COD_OPERACAO=800 ROMANEIO=8001 IDFILIAL=2 IDCLIENTE=2 "
                                      "TIPO_FRETE=100 LOGISTICA_REVERSA=F COD_ENDERECO=2 VALOR_FINAL=165.3 "
                                      "QTD_PEDIDO=2"}));
  EXPECT_EQ(Rows(movement->GetDataField("VOLUMES").get(),
                 {"VOLUME_EVENTO", "ESPECIE", "ALTURA", "LARGURA", "COMPRIMENTO", "PESO"}),
            (std::vector<std::string>{"VOLUME_EVENTO=" + volumes[1] +
                                      " ESPECIE=CAIXA/PACOTE ALTURA=25 LARGURA=35 COMPRIMENTO=45 PESO=2.5"}))
      << "exactly the volume asked for";
  EXPECT_EQ(Rows(movement->GetDataField("PEDIDOS").get(), {"PEDIDOV", "COD_ENDERECO", "TIPO_PEDIDO", "COD_OPERACAO"}),
            (std::vector<std::string>{"PEDIDOV=900 COD_ENDERECO=2 TIPO_PEDIDO=VENDA COD_OPERACAO=800"}));
  EXPECT_EQ(Rows(movement->GetDataField("PRODUTOS").get(), {"PRODUTO", "VALOR_TOTAL", "CFOP", "COD_PRODUTO"}),
            (std::vector<std::string>{"PRODUTO=501 VALOR_TOTAL=59.8 CFOP=5102 COD_PRODUTO=123",
                                      "PRODUTO=502 VALOR_TOTAL=80 CFOP=5102 COD_PRODUTO=456"}));
  EXPECT_EQ(Rows(movement->GetDataField("NOTA_FISCAL").get(), {"NUMERO_NOTA", "MODELO", "COD_ENDERECO", "PRESENTE"}),
            (std::vector<std::string>{"NUMERO_NOTA=4513 MODELO=55 COD_ENDERECO=2 PRESENTE=False"}));
  ComPtr<IorvData> branch = movement->GetDataField("FILIAL");
  EXPECT_EQ(Rows(branch.get(), {"CODIGO", "NOME", "CNPJ"}),
            (std::vector<std::string>{"CODIGO=002 NOME=Filial Sul CNPJ=11222333000262"}));
  EXPECT_EQ(Rows(branch->GetDataField("ENDERECOS_FILIAL").get(), {"LOGRADOURO2", "CEP", "PAIS"}),
            (std::vector<std::string>{"LOGRADOURO2=Rua Voluntarios da Patria CEP=90230-010 PAIS=BRASIL"}));
  ComPtr<IorvData> customer = movement->GetDataField("CLIENTE");
  EXPECT_EQ(Rows(customer->GetDataField("ENDERECOS_CLIENTE").get(), {"COD_ENDERECO", "TIPO"}),
            (std::vector<std::string>{"COD_ENDERECO=1 TIPO=1", "COD_ENDERECO=2 TIPO=0"}))
      << "the order's address joins the delivery address, as type 0";
}

TEST_P(Preposting, PreInvoiceTree) {
  const auto volumes = Volumes(850, "F");
  ASSERT_EQ(volumes.size(), 1u);
  auto r = Gateway("GATEWAY_FRETES.LISTAPREFATENVIO", {{"PREFATURAMENTO", "850"}, {"VOLUME_EVENTO", volumes[0]}});
  ComPtr<IorvData> movement = Record(r, "RESPONSE")->GetDataField("MOVIMENTO");
  EXPECT_EQ(Rows(movement.get(), {"TIPO_OPERACAO", "COD_OPERACAO", "ROMANEIO", "PESO_CUBADO", "LOGISTICA_REVERSA"}),
            (std::vector<std::string>{"TIPO_OPERACAO=F COD_OPERACAO=850 ROMANEIO=8501 PESO_CUBADO=0 "
                                      "LOGISTICA_REVERSA=F"}));
  EXPECT_TRUE(Rows(movement->GetDataField("NOTA_FISCAL").get(), {"NUMERO_NOTA"}).empty());
  EXPECT_EQ(Rows(movement->GetDataField("VOLUMES").get(), {"ESPECIE", "ALTURA"}),
            (std::vector<std::string>{"ESPECIE=ENVELOPE/GEN\xC9RICO ALTURA=1"}))
      << "a volume without measures takes its type's";
  EXPECT_EQ(Rows(movement->GetDataField("PRODUTOS").get(), {"PRODUTO", "VALOR_TOTAL"}),
            (std::vector<std::string>{"PRODUTO=501 VALOR_TOTAL=59.8"}));
  EXPECT_EQ(Rows(movement->GetDataField("PEDIDOS").get(), {"TIPO_OPERACAO", "COD_OPERACAO"}),
            (std::vector<std::string>{"TIPO_OPERACAO=F COD_OPERACAO=850"}));
}

GATEWAY_ENGINES(Preposting);
