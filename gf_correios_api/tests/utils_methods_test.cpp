/*
 * Checks the gateway's helper calls straight against the test database: connection data, the error
 * log, object numbers of volumes and the lookup of an order's objects. Each test writes the rows
 * it needs by SQL or by the calls themselves, then reads the effect back from the result or the
 * table. None of them needs a reply from the postal service.
 */
#include "gf_correios_api/tests/gateway_fixture.h"

namespace {
// Adds nothing to the host; it gives these tests a suite name of their own to be instantiated
// under.
class UtilsMethods : public GatewayHost {};

// The column order here fixes the order of the expected lists below: address, user, password,
// card, contract.
std::vector<std::string> ConnectionRow(const TCallResult& r) {
  std::vector<std::string> out;
  for (const char* c : {"URL_BASE", "USUARIO", "SENHA", "CARTAO_POSTAGEM", "NUM_CONTRATO"})
    out.push_back(GatewayHost::Cell(r, c));
  return out;
}
}  // namespace

TEST_P(UtilsMethods, ConnectionDataTakesTheBranchRowWholeElseTheCarrierRow) {
  // The branch row gets an empty password and a null contract on purpose. Both must come back as
  // "", which shows that the row is taken as a whole.
  Sql("UPDATE TRANSP_CORREIOS_API SET CA_BASE_URL = 'https://carrier/' WHERE TRANSPORTADORA = 10;"
      "UPDATE TRANSP_CORREIOS_API_FILIAL SET BASE_URL = 'https://branch/', USUARIO_API = 'filial', "
      "SENHA_API = '', NUMERO_CONTRATO = NULL WHERE TRANSPORTADORA = 10 AND FILIAL = 1");
  const std::vector<std::string> carrier{"https://carrier/", "empresa", "segredo", "0067599079", "9912208555"};
  struct Case {
    TParamList params;
    std::vector<std::string> want;
  } cases[] = {
      // Empty branch columns stay empty: no column falls back to the carrier's.
      {{{"TRANSPORTADORA", 10}, {"FILIAL", 1}}, {"https://branch/", "filial", "", "0067599080", ""}},
      {{{"TRANSPORTADORA", "10"}, {"FILIAL", "1"}}, {"https://branch/", "filial", "", "0067599080", ""}},
      {{{"TRANSPORTADORA", 10}}, carrier},
      {{{"TRANSPORTADORA", 10}, {"FILIAL", Variant::Null()}}, carrier},
      {{{"TRANSPORTADORA", 10}, {"FILIAL", 2}}, carrier},  // branch without a row
  };
  // Carrier and branch may come as numbers or as text. A missing branch, a null one and one
  // without a row all lead to the carrier's data.
  for (const auto& c : cases) {
    auto r = Gateway("UTILS.OBTERDADOSCONEXAOAPI", c.params);
    ASSERT_EQ(r.Rows.size(), 1u);
    EXPECT_EQ(ConnectionRow(r), c.want);
  }
  // An unknown carrier gives an empty result, whereas leaving the carrier out, as below, is an
  // error.
  EXPECT_TRUE(Gateway("UTILS.OBTERDADOSCONEXAOAPI", {{"TRANSPORTADORA", 99}}).Rows.empty());
  try {
    Gateway("UTILS.OBTERDADOSCONEXAOAPI", {{"FILIAL", 1}});
    // Reached only when the call raised nothing.
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Necess\xE1rio preencher a transportadora.");
  }
}

// S, F and T choose a fixed process name, and the letter wins over PROCESSO_ORIGEM: "S" with
// "OUTRO" is logged as SAIDA. Lower-case "s" matches none of them, and without a letter the given
// process is kept.
TEST_P(UtilsMethods, ErrorLogNamesTheProcessByTheOriginLetter) {
  struct Case {
    TParamList params;
    std::string process;
  } cases[] = {
      {{{"MENSAGEM", "m1"}, {"TIPO_ORIGEM", "S"}, {"PROCESSO_ORIGEM", "OUTRO"}}, "SAIDA"},
      {{{"MENSAGEM", "m2"}, {"TIPO_ORIGEM", "F"}}, "PREFATURAMENTO"},
      {{{"MENSAGEM", "m3"}, {"TIPO_ORIGEM", "T"}}, "TRANSFERENCIA"},
      {{{"MENSAGEM", "m4"}, {"TIPO_ORIGEM", "s"}}, ""},
      {{{"MENSAGEM", "m5"}, {"PROCESSO_ORIGEM", "ROTA"}}, "ROTA"},
  };
  for (const auto& c : cases) Gateway("UTILS.SALVARLOGERRO", c.params);
  // Sorted by the key so that row i belongs to case i; the check relies on keys growing with each
  // insert.
  auto r = Sql("SELECT MENSAGEM, PROCESSO_ORIGEM, DATA_HORA_ERRO FROM GF_CORREIOS_API_LOGERRO ORDER BY "
               "GF_CORREIOS_API_LOG_ERRO");
  ASSERT_EQ(r.Rows.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(VarToStr(r.Rows[i][1]), cases[i].process) << i;
    EXPECT_FALSE(r.Rows[i][2].IsClear()) << "the time of the error is written";
  }
  // Everything optional: a row with nulls.
  Gateway("UTILS.SALVARLOGERRO", {});
  // The five cases plus this empty call make six rows.
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM GF_CORREIOS_API_LOGERRO").Rows[0][0].AsInteger(), 6);
}

TEST_P(UtilsMethods, VolumeObjectNumbersAreReplacedAndCleared) {
  const TParamList first{{"VOLUME_EVENTO", 7}, {"ID", "PR1"}, {"NUMERO_OBJETO", "AA111111111BR"},
                         {"COD_OPERACAO", 5}, {"TIPO_OPERACAO", "S"}};
  const TParamList second{{"VOLUME_EVENTO", 7}, {"ID", "PR2"}, {"NUMERO_OBJETO", "AA222222222BR"},
                          {"COD_OPERACAO", 5}, {"TIPO_OPERACAO", "S"}};
  Gateway("UTILS.SALVARAJUSTEEMBARQUE", first);
  // Same volume, new ID and number: the second save has to overwrite the first row, not add
  // another.
  Gateway("UTILS.SALVARAJUSTEEMBARQUE", second);
  auto r = Sql("SELECT ID, NUMERO_OBJETO FROM GF_CORREIOS_API_VOLUMES WHERE VOLUME_EVENTO = 7");
  ASSERT_EQ(r.Rows.size(), 1u);
  EXPECT_EQ(VarToStr(r.Rows[0][0]), "PR2");
  EXPECT_EQ(VarToStr(r.Rows[0][1]), "AA222222222BR");
  // Clearing sets the object number to null but keeps the row and its ID.
  Gateway("UTILS.LIMPAROBJETOSREENVIO", {{"VOLUME_EVENTO", 7}});
  r = Sql("SELECT ID, NUMERO_OBJETO FROM GF_CORREIOS_API_VOLUMES WHERE VOLUME_EVENTO = 7");
  ASSERT_EQ(r.Rows.size(), 1u) << "the row stays";
  EXPECT_EQ(VarToStr(r.Rows[0][0]), "PR2");
  EXPECT_TRUE(r.Rows[0][1].IsClear());
}

TEST_P(UtilsMethods, ObjectsOfAnOrderWithTheBranchTrackServiceFirst) {
  // Order 1 has carrier 99 but a calculated carrier 10, and 10 must win. Its two product rows
  // share movement 500, so the one usable volume is met twice and has to be reduced to one row.
  // The volume without a number and the one of type 'F' must drop out.
  Sql("INSERT INTO PEDIDO_VENDA (PEDIDOV, COD_PEDIDOV, FILIAL, TRANSPORTADORA, TRANSPORTADORA_CALC) "
      "VALUES (1, 'PV-1', 1, 99, 10);"
      "INSERT INTO PEDIDO_VENDA (PEDIDOV, COD_PEDIDOV, FILIAL, TRANSPORTADORA) VALUES (2, 'PV-2', 2, 10);"
      "INSERT INTO PRODUTO_PEDIDOV (PEDIDOV, SAIDA) VALUES (1, 500);"
      "INSERT INTO PRODUTO_PEDIDOV (PEDIDOV, SAIDA) VALUES (1, 500);"
      "INSERT INTO PRODUTO_PEDIDOV (PEDIDOV, SAIDA) VALUES (2, 600);"
      "INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, NUMERO_OBJETO) VALUES (500, 'S', 'OB1');"
      "INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, NUMERO_OBJETO) VALUES (500, 'S', NULL);"
      "INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, NUMERO_OBJETO) VALUES (500, 'F', 'OB9');"
      "INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, NUMERO_OBJETO) VALUES (600, 'S', NULL);"
      "INSERT INTO NF (COD_OPERACAO, TIPO_OPERACAO, NUMERO_NOTA) VALUES (500, 'S', '1234');"
      "UPDATE TRANSP_CORREIOS_API_FILIAL SET TRACK_SERVICE = 'SRO_FILIAL' WHERE FILIAL = 1");
  auto r = Gateway("UTILS.OBTEROBJETOSRASTREIOPEDIDO", {{"NUMERO_PEDIDO", "PV-1"}});
  ASSERT_EQ(r.Rows.size(), 1u) << "one row per object, distinct";
  EXPECT_EQ(Cell(r, "TRANSPORTADORA"), "10");
  EXPECT_EQ(Cell(r, "NUMERO_OBJETO"), "OB1");
  EXPECT_EQ(Cell(r, "NUMERO_NOTA"), "1234");
  // The branch's value is returned under the carrier's column name. It is passed on as text here,
  // so it needn't be a number.
  EXPECT_EQ(Cell(r, "CA_TRACK_SERVICE"), "SRO_FILIAL");
  EXPECT_EQ(Cell(r, "FILIAL"), "1");
  EXPECT_TRUE(Gateway("UTILS.OBTEROBJETOSRASTREIOPEDIDO", {{"NUMERO_PEDIDO", "PV-2"}}).Rows.empty())
      << "volumes without an object number give no row";
}

GATEWAY_ENGINES(UtilsMethods);
