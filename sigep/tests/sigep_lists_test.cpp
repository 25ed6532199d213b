// Shipment lists and the posting-list road through the application-server
// stand-in: the seeded shipment 500 (movement 700, two labelled volumes) on
// SQLite and PostgreSQL, the SIGEP service on the loopback fake.
#include <gtest/gtest.h>

#include "host/appserver/appserver.h"
#include "host/appserver/erp_model.h"
#include "platform/rtl/text.h"
#include "sigep/quintaris_sigep_embarques.h"
#include "sigep/tests/plp_schema_check.h"
#include "sigep/tests/sigep_fixture.h"
#include "testing/db_fixture.h"
#include "testing/error_message.h"
#include "testing/postal/fake_soap.h"

namespace {
// The values of one column of a result, as texts.
std::vector<std::string> Column(const TCallResult& r, const std::string& name) {
  std::vector<std::string> out;
  size_t col = 0;
  while (col < r.Columns.size() && !SameText(r.Columns[col], name)) ++col;
  if (col == r.Columns.size()) return {"(no column " + name + ")"};
  for (const auto& row : r.Rows) out.push_back(col < row.size() ? VarToStr(row[col]) : std::string());
  return out;
}
using V = std::vector<std::string>;

class SigepLists : public SigepStandIn {
protected:
  void SetUp() override { StartStandIn("sigeplists"); }
  TCallResult Lista(TParamList p) { return server_->Call("QUINTARIS_SIGEP.SIGEP.EMBARQUES.LISTA_SIGEP", p); }
  void Exec(const std::string& sql) { server_->ExecScript(sql); }
};

TEST_P(SigepLists, SeededShipmentGivesOneRowPerVolume) {
  const TCallResult r = Lista({{"EMBARQUE", 500}});
  ASSERT_EQ(r.Rows.size(), 2u);
  EXPECT_EQ(Column(r, "NUMERO_OBJETO"), (V{"SX041538885BR", "SX041538894BR"}));
  EXPECT_EQ(Column(r, "DOCUMENTO"), (V{"4512", "4512"}));
  EXPECT_EQ(Column(r, "TIPO"), (V{"NF", "NF"}));
  EXPECT_EQ(Column(r, "CD_SERV"), (V{"04162", "04162"}));
  EXPECT_EQ(Column(r, "ID_SERV"), (V{"SEDEX", "SEDEX"}));
  EXPECT_EQ(Column(r, "NUM_CONTRATO"), (V{"9912208555", "9912208555"}));
  EXPECT_EQ(Column(r, "DIRETORIA"), (V{"72", "72"}));
  EXPECT_EQ(Column(r, "CHANCELA"), (V{"chancela-sedex.png", "chancela-sedex.png"}));
  EXPECT_EQ(Column(r, "LOGO_ETQ"), (V{"logo-sigep.png", "logo-sigep.png"}));
  EXPECT_EQ(Column(r, "CTC"), (V{"CTC RIO", "CTC RIO"}));
  EXPECT_EQ(Column(r, "VOLUME"), (V{"1", "2"}));
  EXPECT_EQ(Column(r, "NUMVOLUMES"), (V{"2", "2"}));
  EXPECT_EQ(Column(r, "CIDADEUF_DESTINATARIO"), (V{"Rio de Janeiro-RJ", "Rio de Janeiro-RJ"}));
  EXPECT_EQ(Column(r, "CPF_CNPJ_DESTINATARIO"), (V{"123.456.789-09", "123.456.789-09"}));
  EXPECT_EQ(Column(r, "TRANSPORTADORA"), (V{"20", "20"}));
  // The seeded split setting is on: 150.00 over two volumes.
  EXPECT_EQ(Column(r, "VALOR_DECLARADO"), (V{"75", "75"}));
  // By movement, without the shipment: the same volumes.
  EXPECT_EQ(Column(Lista({{"SAIDA", 700}}), "NUMERO_OBJETO"), (V{"SX041538885BR", "SX041538894BR"}));
}

TEST_P(SigepLists, EdgeCases) {
  // A third volume with a transport-label document, a client name to clean.
  Exec("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, NUMERO_OBJETO, PDF_ETIQUETA_TRANSPORTE) "
       "VALUES (700, 'S', 'SX041538903BR', 'etiqueta.pdf');"
       "UPDATE SAIDAS SET VALOR_FINAL = 100.00 WHERE SAIDA = 700");
  server_->Sql("UPDATE CLIENTES SET NOME = :N WHERE CLIENTE = 1", {{"N", "Jos\xE9 \"Z\xE9\" & Filhos/ME"}});
  TCallResult r = Lista({{"EMBARQUE", 500}});
  EXPECT_EQ(Column(r, "NUMERO_OBJETO"), (V{"SX041538885BR", "SX041538894BR"}));  // kind "P" leaves it out
  EXPECT_EQ(Column(r, "NOME_DESTINATARIO")[0], "Jose Ze E FilhosME");
  r = Lista({{"EMBARQUE", 500}, {"TIPO_LISTA", "X"}});
  EXPECT_EQ(Column(r, "NUMERO_OBJETO"), (V{"SX041538885BR", "SX041538894BR", "SX041538903BR"}));
  // Three volumes share 100.00: the last takes the rounding difference.
  EXPECT_EQ(Column(r, "VALOR_DECLARADO"), (V{"33.33", "33.33", "33.34"}));
  // Printing the list turns the split off, whatever the setting.
  r = Lista({{"EMBARQUE", 500}, {"TIPO_LISTA", "X"}, {"IMPRIMEPLP", true}});
  EXPECT_EQ(Column(r, "VALOR_DECLARADO"), (V{"100", "100", "100"}));
  Exec("UPDATE CONFS_USUARIO SET PARAM_VALUE = '0' WHERE PARAM_NAME = 'SIGEP_TIPO_RATEIO_VALOR_DECLARADO'");
  r = Lista({{"EMBARQUE", 500}, {"TIPO_LISTA", "X"}});
  EXPECT_EQ(Column(r, "VALOR_DECLARADO"), (V{"100", "100", "100"}));
  // Without a declared-value service nothing is declared.
  Exec("UPDATE TIPOS_FRETE SET SERV_VD = false WHERE TIPO_FRETE = 200");
  EXPECT_EQ(Column(Lista({{"EMBARQUE", 500}}), "VALOR_DECLARADO"), (V{"0", "0"}));
}

TEST_P(SigepLists, DistributionCentresByPostcodeAsEightDigitNumbers) {
  Exec("DELETE FROM CENTRO_DISTRIBUICAO;"
       "INSERT INTO CENTRO_DISTRIBUICAO (CTC, CEP_INICIAL, CEP_FINAL) VALUES ('BAIXO', '1', '09999999');"
       "INSERT INTO CENTRO_DISTRIBUICAO (CTC, CEP_INICIAL, CEP_FINAL) VALUES ('ALTO', '10000000', '99999-999')");
  struct Case {
    const char* Postcode;
    const char* Centre;
  } cases[] = {{"1000000", "BAIXO"},  // 01000000: as digit texts it sorted above 09999999
               {"01310-100", "BAIXO"}, {"09999-999", "BAIXO"}, {"10000-000", "ALTO"},
               {"20010-000", "ALTO"},  {"", ""},               {"123456789", ""}};
  for (const auto& c : cases) {
    Exec(std::string("UPDATE ENDERECOS_CADASTRO SET CEP = '") + c.Postcode + "' WHERE ENDERECO_CADASTRO = 2");
    EXPECT_EQ(Column(Lista({{"SAIDA", 700}}), "CTC")[0], c.Centre) << c.Postcode;
  }
  EXPECT_EQ(PostcodeNumber("01310-100"), 1310100u);
  EXPECT_EQ(PostcodeNumber("1000000"), 1000000u);
  EXPECT_FALSE(PostcodeNumber("CEP"));
}

TEST_P(SigepLists, ObjectCheckRefusesTheList) {
  Exec("UPDATE VOLUMES_EVENTO SET NUMERO_OBJETO = NULL WHERE NUMERO_OBJETO = 'SX041538894BR'");
  EXPECT_NE(MessageOf([&] { Lista({{"EMBARQUE", 500}}); }).find("n\xE3o tem n\xFAmero de objeto"), std::string::npos);
  Exec("UPDATE VOLUMES_EVENTO SET NUMERO_OBJETO = 'SX0415BR' WHERE NUMERO_OBJETO IS NULL");
  EXPECT_NE(MessageOf([&] { Lista({{"SAIDA", 700}}); }).find("SX0415BR"), std::string::npos);
}

TEST_P(SigepLists, PostingListXmlThenClosingAtTheService) {
  const TCallResult xml = server_->Call("QUINTARIS_SIGEP.SIGEP.EMBARQUES.GERAXMLPLP", {{"EMBARQUE", 500}});
  ASSERT_EQ(xml.Rows.size(), 1u);
  const std::string doc = Column(xml, "XML")[0];
  const std::string labels = Column(xml, "LISTA_ETIQUETAS")[0];
  EXPECT_EQ(labels, "SX041538885BR,SX041538894BR,");
  EXPECT_EQ(Column(xml, "TRANSPORTADORA"), (V{"20"}));
  EXPECT_EQ(Column(xml, "FILIAL"), (V{"1"}));
  xmlDocPtr parsed = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "plp.xml", nullptr, XML_PARSE_NONET);
  ASSERT_NE(parsed, nullptr) << doc;
  EXPECT_EQ(ValidateAgainst(kRelaxedSchema, parsed), "") << doc;
  xmlFreeDoc(parsed);
  EXPECT_NE(doc.find("<numero_diretoria>72</numero_diretoria>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<valor_declarado>75</valor_declarado>"), std::string::npos) << doc;

  const TCallResult closed = server_->Call(
      "QUINTARIS_SIGEP.SIGEP.ENVIAPLP",
      {{"TRANSPORTADORA", 20}, {"FILIAL", 1}, {"XML", doc}, {"LISTAETQ", labels}, {"EMBARQUE", 500}});
  EXPECT_EQ(closed.Value("PLP")->AsInt64(), 5000000001);
  const auto envs = soap_->Envelopes();
  ASSERT_EQ(envs.size(), 1u);
  EXPECT_NE(envs[0].Value("xml").find("<numero_etiqueta>SX041538885BR</numero_etiqueta>"), std::string::npos);
  EXPECT_EQ(envs[0].Values("listaEtiquetas"), (V{"SX04153888BR", "SX04153889BR"}));
  // The volumes carry the list now: a second document is refused for them.
  const std::string again = MessageOf([&] { server_->Call("QUINTARIS_SIGEP.SIGEP.EMBARQUES.GERAXMLPLP", {{"EMBARQUE", 500}}); });
  EXPECT_NE(again.find("J\xE1 enviado na lista de postagem 5000000001"), std::string::npos) << again;
}

TEST_P(SigepLists, ShipmentWithoutVolumesHasNoDocument) {
  Exec("INSERT INTO EMBARQUES (EMBARQUE, FILIAL, TRANSPORTADORA, STATUS_INTEGRADO) VALUES (501, 1, 20, 0)");
  EXPECT_EQ(MessageOf([&] { server_->Call("QUINTARIS_SIGEP.SIGEP.EMBARQUES.GERAXMLPLP", {{"EMBARQUE", 501}}); }),
            "Arquivo de PLP n\xE3o gerado. N\xE3o foram encontradas sa\xED" "das v\xE1lidas para PLP, verifique os "
            "itens do embarque");
}

INSTANTIATE_TEST_SUITE_P(Engines, SigepLists, ::testing::Values("sqlite", "postgresql"));
}  // namespace
