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
  // Printing the list: one row for the three objects, the whole value.
  r = Lista({{"EMBARQUE", 500}, {"TIPO_LISTA", "X"}, {"IMPRIMEPLP", true}});
  EXPECT_EQ(Column(r, "NUMVOLUMES"), (V{"3"}));
  EXPECT_EQ(Column(r, "VALOR_DECLARADO"), (V{"100"}));
  Exec("UPDATE CONFS_USUARIO SET PARAM_VALUE = '0' WHERE PARAM_NAME = 'SIGEP_TIPO_RATEIO_VALOR_DECLARADO'");
  r = Lista({{"EMBARQUE", 500}, {"TIPO_LISTA", "X"}});
  EXPECT_EQ(Column(r, "VALOR_DECLARADO"), (V{"100", "100", "100"}));
  // Without a declared-value service nothing is declared.
  Exec("UPDATE TIPOS_FRETE SET SERV_VD = false WHERE TIPO_FRETE = 200");
  EXPECT_EQ(Column(Lista({{"EMBARQUE", 500}}), "VALOR_DECLARADO"), (V{"0", "0"}));
}

// Pre-invoice 851: three labelled volumes of the three volume kinds, an
// order of kind "ATACADO" whose event has its own logo, no invoice yet.
TEST_P(SigepLists, PreInvoiceGivesOneRowPerVolume) {
  TCallResult r = Lista({{"PREFATURAMENTO", 851}});
  ASSERT_EQ(r.Rows.size(), 3u);
  const std::pair<const char*, V> want[] = {
      {"NUMERO_OBJETO", {"SX041538911BR", "SX041538925BR", "SX041538939BR"}},
      {"DOCUMENTO", {"8511", "8511", "8511"}},  // no invoice: the pre-invoice's number
      {"TIPO", {"RO", "RO", "RO"}},
      {"SERIE_DOCUMENTO", {"", "", ""}},
      {"TIPOV", {"002", "001", "003"}},
      {"ALTURA", {"10", "1", "0"}},
      {"DIAMETRO", {"0", "0", "10"}},
      {"PESO", {"1.1", "3.5", "0.8"}},  // the order's gross weight for a volume without one
      {"VOLUME", {"1", "2", "3"}},
      {"NUMVOLUMES", {"3", "3", "3"}},
      {"QTDE_ITENS", {"4", "4", "4"}},  // the delivered product does not count
      {"COD_PEDIDO", {"PV951", "PV951", "PV951"}},
      {"OBS_PEDIDO", {"Entregar em horario comercial", "Entregar em horario comercial",
                      "Entregar em horario comercial"}},
      {"DESC_GRUPO_SEPARACAO", {"SEPARACAO A", "SEPARACAO A", "SEPARACAO A"}},
      {"NOME_DESTINATARIO", {"Jose da Silva", "Jose da Silva", "Jose da Silva"}},
      {"CTC", {"CTC RIO", "CTC RIO", "CTC RIO"}},
      {"NOME_REMETENTE", {"Matriz", "Matriz", "Matriz"}},
      {"CD_SERV", {"04162", "04162", "04162"}},
      {"ID_SERV", {"SEDEX", "SEDEX", "SEDEX"}},
      {"NUM_CONTRATO", {"9912208555", "9912208555", "9912208555"}},
      {"DIRETORIA", {"72", "72", "72"}},
      {"CHANCELA", {"chancela-sedex.png", "chancela-sedex.png", "chancela-sedex.png"}},
      {"LOGO_ETQ", {"logo-atacado.png", "logo-atacado.png", "logo-atacado.png"}},
      {"TRANSPORTADORA", {"20", "20", "20"}},
      {"FILIAL", {"1", "1", "1"}},
      {"COD_OPERACAO", {"851", "851", "851"}},
      {"TIPO_OPERACAO", {"F", "F", "F"}},
      {"VALOR_DECLARADO", {"33.33", "33.33", "33.34"}},  // 100.00 split, the last takes the rest
  };
  for (const auto& [column, values] : want) EXPECT_EQ(Column(r, column), values) << column;

  // An invoice of an outgoing movement of the order; the contract's logo once
  // the order kind's event has none.
  Exec("INSERT INTO PRODUTO_PEDIDOV (PEDIDOV, SAIDA, PRODUTO) VALUES (951, 700, 501);"
       "UPDATE EVENTOS SET LOGO_ETQ = NULL WHERE EVENTO = 2");
  r = Lista({{"PREFATURAMENTO", 851}});
  EXPECT_EQ(Column(r, "DOCUMENTO"), (V{"4512", "4512", "4512"}));
  EXPECT_EQ(Column(r, "TIPO"), (V{"NF", "NF", "NF"}));
  EXPECT_EQ(Column(r, "SERIE_DOCUMENTO"), (V{"1", "1", "1"}));
  EXPECT_EQ(Column(r, "LOGO_ETQ"), (V{"logo-sigep.png", "logo-sigep.png", "logo-sigep.png"}));

  // Printing: no measures, the whole declared value on each volume.
  r = Lista({{"PREFATURAMENTO", 851}, {"IMPRIMEPLP", true}});
  EXPECT_EQ(Column(r, "TIPOV"), (V{"", "", ""}));
  EXPECT_EQ(Column(r, "ALTURA"), (V{"", "", ""}));
  EXPECT_EQ(Column(r, "VALOR_DECLARADO"), (V{"100", "100", "100"}));

  // The object check covers the pre-invoice's volumes.
  Exec("UPDATE VOLUMES_EVENTO SET NUMERO_OBJETO = NULL WHERE NUMERO_OBJETO = 'SX041538925BR'");
  EXPECT_NE(MessageOf([&] { Lista({{"PREFATURAMENTO", 851}}); }).find("pr\xE9-faturamento 851 n\xE3o tem n\xFAmero"),
            std::string::npos);
}

// Every invoice of a movement (cancelled ones left out) in DOCUMENTO, the
// posting list's document number its first; the volume kind as TIPOV.
TEST_P(SigepLists, InvoiceListsAndVolumeKinds) {
  Exec("INSERT INTO NF (COD_OPERACAO, TIPO_OPERACAO, NUMERO_NOTA, SERIE, IDNFE, CANCELADA)"
       " VALUES (700, 'S', '4519', '9', 'CHAVE-CANCELADA', true);"
       "INSERT INTO NF (COD_OPERACAO, TIPO_OPERACAO, NUMERO_NOTA, SERIE, IDNFE, CANCELADA)"
       " VALUES (700, 'S', '4520', '2', '35201211222333000181550020000045201000045209', false);"
       "UPDATE TIPOS_VOLUME SET GENERICO = 'L' WHERE TIPO_VOLUME = 2");
  const TCallResult r = Lista({{"EMBARQUE", 500}});
  EXPECT_EQ(Column(r, "DOCUMENTO"), (V{"4512,4520", "4512,4520"}));
  EXPECT_EQ(Column(r, "SERIE_DOCUMENTO"), (V{"1,2", "1,2"}));
  EXPECT_EQ(Column(r, "CHAVE_DOCUMENTO")[0],
            "35201211222333000181550010000045121000045120,35201211222333000181550020000045201000045209");
  EXPECT_EQ(Column(r, "TIPOV"), (V{"002", "003"}));
  // The declared value is split over the document's volumes as before.
  EXPECT_EQ(Column(r, "VALOR_DECLARADO"), (V{"75", "75"}));

  const std::string doc =
      Column(server_->Call("QUINTARIS_SIGEP.SIGEP.EMBARQUES.GERAXMLPLP", {{"EMBARQUE", 500}}), "XML")[0];
  EXPECT_NE(doc.find("<numero_nota_fiscal>4512</numero_nota_fiscal>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<tipo_objeto>003</tipo_objeto>"), std::string::npos) << doc;
}

// Printing the posting lists: one row per list, forwarding switch and service,
// counting its distinct objects, without the volume's own columns.
TEST_P(SigepLists, PrintingGroupsByPostingList) {
  TCallResult r = Lista({{"EMBARQUE", 500}, {"IMPRIMEPLP", true}});
  ASSERT_EQ(r.Rows.size(), 1u);
  EXPECT_EQ(Column(r, "NUMVOLUMES"), (V{"2"}));
  EXPECT_EQ(Column(r, "VOLUME_EVENTO"), (V{"1"}));
  EXPECT_EQ(Column(r, "ORIGEM"), (V{"1"}));
  EXPECT_EQ(Column(r, "CD_SERV"), (V{"04162"}));
  EXPECT_EQ(Column(r, "NOME_REMETENTE"), (V{"Matriz"}));
  EXPECT_EQ(Column(r, "NUM_CONTRATO"), (V{"9912208555"}));
  EXPECT_EQ(Column(r, "VALOR_DECLARADO"), (V{"150"}));
  for (const char* gone : {"DOCUMENTO", "NUMERO_OBJETO", "NOME_DESTINATARIO", "PESO", "TIPOV", "ALTURA"})
    EXPECT_EQ(Column(r, gone), (V{""})) << gone;

  // A volume in a closed list and one more object in no list: two lists.
  Exec("UPDATE VOLUMES_EVENTO SET LISTA_POSTAGEM = '77' WHERE NUMERO_OBJETO = 'SX041538894BR';"
       "INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, NUMERO_OBJETO)"
       " VALUES (700, 'S', 1, 'SX041538903BR')");
  r = Lista({{"EMBARQUE", 500}, {"IMPRIMEPLP", true}});
  EXPECT_EQ(Column(r, "LISTA_POSTAGEM"), (V{"", "77"}));
  EXPECT_EQ(Column(r, "NUMVOLUMES"), (V{"2", "1"}));
}

// The movement's volume codes, its order's schedule, notes, periods and
// contact; the delivery client and its address taken before the movement's
// client; the pick-up branch of that address with its invoice address.
TEST_P(SigepLists, MovementColumnsFromVolumeOrderAndDeliveryClient) {
  Exec("UPDATE VOLUMES_EVENTO SET ROTA = 'R12', AWB = 'AWB-9', TIPO_SERVICO = 'EXPRESSA', COD_VOLUME = 'VOL-1',"
       " COD_VOLUME_BARRA = '7890001' WHERE NUMERO_OBJETO = 'SX041538885BR';"
       "INSERT INTO PERIODOS_ENTREGAS (PERIODO_ENTREGA, DESCRICAO) VALUES ('T', 'TARDE');"
       "UPDATE PEDIDO_VENDA SET SEGUNDO_PERIODO_ENTREGA = 'T', DATAHORA_AGENDAMENTO = '2026-12-20 10:30:00'"
       " WHERE PEDIDOV = 951;"
       "INSERT INTO PRODUTOS_EVENTOS (COD_OPERACAO, TIPO_OPERACAO, PRODUTO, PEDIDO, QUANTIDADE)"
       " VALUES (700, 'S', 501, 951, 1);"
       "INSERT INTO CLIENTES (CLIENTE, GERADOR, COD_CLIENTE, NOME, TIPO_PESSOA, CNPJ, E_MAIL)"
       " VALUES (3, 9103, 'C0003', 'Loja Entrega', 'PJ', '11.222.333.0001-81', 'entrega@exemplo.com.br');"
       "INSERT INTO ENDERECOS_CADASTRO (ENDERECO_CADASTRO, GERADOR, LOGRADOURO, LOGRADOURO2, BAIRRO, CEP, CIDADE,"
       " ESTADO, CONTATO, ENDERECO_ENTREGA, ENDERECO_NOTA, FILIAL_RETIRA)"
       " VALUES (31, 9103, 'Rua Augusta, 10', 'Rua Augusta', 'Consolacao', '01304-000', 'Sao Paulo', 'SP',"
       " 'Carlos Lima', true, false, 2)");
  TCallResult r = Lista({{"SAIDA", 700}});
  const std::pair<const char*, V> before[] = {
      {"ROTA", {"R12", ""}},
      {"AWB", {"AWB-9", ""}},
      {"TIPO_SERVICO", {"EXPRESSA", ""}},
      {"COD_VOLUME", {"VOL-1", ""}},
      {"COD_VOLUME_BARRA", {"7890001", ""}},
      {"OBS_PEDIDO", {"Entregar em horario comercial", "Entregar em horario comercial"}},
      {"PERIODO_ENTREGA", {"MANHA", "MANHA"}},
      {"SEGUNDO_PERIODO_ENTREGA", {"TARDE", "TARDE"}},
      {"CONTATO_CLIENTE_PED", {"Ana Souza", "Ana Souza"}},
      {"NOME_DESTINATARIO", {"Jose da Silva", "Jose da Silva"}},  // no delivery client yet
      {"NOME_RETIRA", {"", ""}},
  };
  for (const auto& [column, values] : before) EXPECT_EQ(Column(r, column), values) << column;
  EXPECT_NE(Column(r, "DATAHORA_AGENDAMENTO")[0].find("2026"), std::string::npos);

  Exec("UPDATE SAIDAS SET CLIENTE_ENTREGA = 3, ENDERECO_CLIENTE_ENTREGA = 31 WHERE SAIDA = 700");
  r = Lista({{"SAIDA", 700}});
  const std::pair<const char*, V> delivery[] = {
      {"NOME_DESTINATARIO", {"Carlos Lima", "Carlos Lima"}},
      {"ENDERECO_DESTINATARIO", {"Rua Augusta, 10", "Rua Augusta, 10"}},
      {"ENDERECO_DESTINATARIO2", {"Rua Augusta", "Rua Augusta"}},
      {"CEP_DESTINATARIO", {"01304-000", "01304-000"}},
      {"CTC", {"CTC SAO PAULO", "CTC SAO PAULO"}},
      {"COD_CLIENTE", {"C0003", "C0003"}},
      {"EMAIL_DESTINATARIO", {"entrega@exemplo.com.br", "entrega@exemplo.com.br"}},
      {"CPF_CNPJ_DESTINATARIO", {"11.222.333.0001-81", "11.222.333.0001-81"}},
      {"NOME_RETIRA", {"Filial Sul", "Filial Sul"}},
      {"ENDERECO_RETIRA", {"Rua Voluntarios da Patria, 500", "Rua Voluntarios da Patria, 500"}},
      {"CEP_RETIRA", {"90230-010", "90230-010"}},
      {"CIDADEUF_RETIRA", {"Porto Alegre-RS", "Porto Alegre-RS"}},
      {"DDD_RETIRA", {"51", "51"}},
  };
  for (const auto& [column, values] : delivery) EXPECT_EQ(Column(r, column), values) << column;
  // Without its address named, the delivery client's delivery address.
  Exec("UPDATE SAIDAS SET ENDERECO_CLIENTE_ENTREGA = NULL WHERE SAIDA = 700");
  EXPECT_EQ(Column(Lista({{"SAIDA", 700}}), "CEP_DESTINATARIO"), (V{"01304-000", "01304-000"}));
}

// A movement's declared value adds the smallest declared value of the
// movements whose volumes were made from its volumes.
TEST_P(SigepLists, DeclaredValueOfMovementsMadeFromItsVolumes) {
  Exec("INSERT INTO SAIDAS (SAIDA, ROMANEIO, TIPO_FRETE, FILIAL, TRANSPORTADORA, EVENTO, GERADOR, VALOR_FINAL)"
       " VALUES (701, 7011, 200, 1, 20, 1, 9101, 40.00);"
       "INSERT INTO SAIDAS (SAIDA, ROMANEIO, TIPO_FRETE, FILIAL, TRANSPORTADORA, EVENTO, GERADOR, VALOR_FINAL)"
       " VALUES (702, 7021, 200, 1, 20, 1, 9101, 30.00)");
  struct Case {
    const char* Sql;
    V Values;
  } cases[] = {
      {"", {"75", "75"}},  // none made from it
      {"INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, COD_OPERACAO_ORIGEM, TIPO_OPERACAO_ORIGEM)"
       " VALUES (701, 'S', 700, 'S')",
       {"95", "95"}},  // 150 + 40
      {"INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, COD_OPERACAO_ORIGEM, TIPO_OPERACAO_ORIGEM)"
       " VALUES (702, 'S', 700, 'S')",
       {"90", "90"}},  // the smallest of 40 and 30
      {"UPDATE TIPOS_FRETE SET SERV_VD = false WHERE TIPO_FRETE = 200", {"0", "0"}},
  };
  for (const auto& c : cases) {
    if (*c.Sql) Exec(c.Sql);
    EXPECT_EQ(Column(Lista({{"SAIDA", 700}}), "VALOR_DECLARADO"), c.Values) << c.Sql;
  }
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

// Records each object check the list asks of the ERP; refuses movement 701.
std::vector<std::string> g_checks;
void RecordingObjectCheck(IorvInput* input, IorvOutput*, IorvContext*) {
  const std::string saida = input->GetParamText("SAIDA");
  g_checks.push_back(saida + "/" + input->GetParamText("EMBARQUE"));
  if (saida == "701") throw Exception("Objeto recusado na sa\xED" "da 701");
}

TEST_P(SigepLists, ObjectCheckRunsOncePerMovementOfTheShipment) {
  server_->RegisterHostMethod("quintaris.embarques.validaobjeto", RecordingObjectCheck);
  g_checks.clear();
  Lista({{"SAIDA", 700}});
  EXPECT_EQ(g_checks, (V{"700/"}));

  g_checks.clear();
  Lista({{"EMBARQUE", 500}});
  EXPECT_EQ(g_checks, (V{"700/"}));

  // A second movement in the shipment is checked on its own, and its refusal
  // is the list's error, unchanged.
  Exec("INSERT INTO EMBARQUE_ITENS (EMBARQUE, TIPO_ORIGEM, ORIGEM) VALUES (500, 'S', 701)");
  Exec("INSERT INTO EMBARQUE_ITENS (EMBARQUE, TIPO_ORIGEM, ORIGEM) VALUES (500, 'F', 851)");
  g_checks.clear();
  EXPECT_EQ(MessageOf([&] { Lista({{"EMBARQUE", 500}}); }), "Objeto recusado na sa\xED" "da 701");
  EXPECT_EQ(g_checks, (V{"700/", "701/"}));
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
