// The posting-list document: validated with libxml2 against a relaxed schema of
// the postal service's format, and its field rules case by case.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "server/common/recordset/mem_data.h"
#include "sigep/sigep_plp_xml.h"
#include "sigep/tests/plp_schema_check.h"

namespace {
using TRow = std::map<std::string, Variant>;

const std::vector<std::string> kColumns = {
    "DOCUMENTO", "SERIE_DOCUMENTO", "LISTA_POSTAGEM", "ID_SERV", "NUM_CONTRATO", "DIRETORIA", "CD_SERV",
    "COD_ADM", "CARTAO_POSTAGEM", "FILIAL", "TRANSPORTADORA", "NUMERO_OBJETO", "PESO",
    "NOME_REMETENTE", "ENDERECO_REMETENTE", "BAIRRO_REMETENTE", "CEP_REMETENTE", "CIDADEUF_REMETENTE",
    "DDD_REMETENTE", "FONE_REMETENTE", "FAX_REMETENTE", "EMAIL_REMETENTE", "CPF_CNPJ_REMETENTE",
    "NOME_DESTINATARIO", "DDD_DESTINATARIO", "FONE_DESTINATARIO", "CEL_DESTINATARIO", "EMAIL_DESTINATARIO",
    "ENDERECO_DESTINATARIO", "ENDERECO_DESTINATARIO2", "COMPLEMENTO_DESTINATARIO2", "CPF_CNPJ_DESTINATARIO",
    "BAIRRO_DESTINATARIO", "CIDADEUF_DESTINATARIO", "CEP_DESTINATARIO", "SERV_AR", "SERV_MP", "SERV_VD",
    "VALOR_DECLARADO", "VALOR_MINIMO_VD", "TP_SERVICO_VLR_DECLARADO", "TIPOV", "ALTURA", "LARGURA",
    "COMPRIMENTO", "DIAMETRO"};

TRow Volume(const std::string& label) {
  return {{"DOCUMENTO", "123,1"}, {"SERIE_DOCUMENTO", "1"}, {"ID_SERV", "162022"}, {"NUM_CONTRATO", "9912208555"},
          {"DIRETORIA", "08"}, {"CD_SERV", "03220"}, {"COD_ADM", "08082650"}, {"CARTAO_POSTAGEM", "0057018901"},
          {"FILIAL", 1}, {"TRANSPORTADORA", 20}, {"NUMERO_OBJETO", label}, {"PESO", "1500"},
          {"NOME_REMETENTE", "Loja M\xE1gica & Cia"}, {"ENDERECO_REMETENTE", "Av. Paulista, 1000 sala 5"},
          {"BAIRRO_REMETENTE", "Bela Vista"}, {"CEP_REMETENTE", "01310-100"},
          {"CIDADEUF_REMETENTE", "S\xE3o Paulo-SP"}, {"DDD_REMETENTE", "11"}, {"FONE_REMETENTE", "3333-4444"},
          {"EMAIL_REMETENTE", "vendas@loja.com.br"}, {"CPF_CNPJ_REMETENTE", "12.345.678/0001-90"},
          {"NOME_DESTINATARIO", "Jos\xE9 da Silva"}, {"DDD_DESTINATARIO", "21"},
          {"FONE_DESTINATARIO", "2222-1111"}, {"CEL_DESTINATARIO", "99999-0000"},
          {"EMAIL_DESTINATARIO", "a&b<c>@x.com"}, {"ENDERECO_DESTINATARIO", "Rua das Flores, 120 fundos"},
          {"CPF_CNPJ_DESTINATARIO", "123.456.789-09"}, {"BAIRRO_DESTINATARIO", "Centro"},
          {"CIDADEUF_DESTINATARIO", "Rio de Janeiro-RJ"}, {"CEP_DESTINATARIO", "20010-000"},
          {"SERV_AR", "S"}, {"SERV_MP", "N"}, {"SERV_VD", "S"}, {"VALOR_DECLARADO", 12.5},
          {"VALOR_MINIMO_VD", 10.0}, {"TIPOV", ""}, {"ALTURA", 1234.5}, {"LARGURA", 11.0},
          {"COMPRIMENTO", 16.0}};
}

ComPtr<TMemData> Rows(const std::vector<TRow>& rows) {
  std::vector<TMemColumn> cols;
  for (const auto& c : kColumns) cols.push_back({c, TFieldTypeCode::Memo, 0});
  ComPtr<TMemData> d(new TMemData("QUINTARIS_SIGEP.SIGEP.EMBARQUES.LISTA_SIGEP", cols));
  for (const auto& row : rows) {
    d->Append();
    for (const auto& [k, v] : row) d->SetValueByName(k, v);
    d->Post();
  }
  d->First();
  return d;
}

TPlpDocument Build(const std::vector<TRow>& rows) {
  ComPtr<TMemData> d = Rows(rows);
  return BuildPlpDocument(d.get());
}

std::string ErrorOf(const std::vector<TRow>& rows) {
  try {
    Build(rows);
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

struct TParsed {
  xmlDocPtr Doc;
  explicit TParsed(const std::string& xml)
      : Doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "plp.xml", nullptr, XML_PARSE_NONET)) {}
  ~TParsed() { xmlFreeDoc(Doc); }
  // Texts (UTF-8) of every node the path selects, in document order.
  std::vector<std::string> All(const char* path) const {
    std::vector<std::string> out;
    xmlXPathContextPtr ctx = xmlXPathNewContext(Doc);
    xmlXPathObjectPtr r = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path), ctx);
    for (int i = 0; r && r->nodesetval && i < r->nodesetval->nodeNr; ++i) {
      xmlChar* t = xmlNodeGetContent(r->nodesetval->nodeTab[i]);
      out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
      xmlFree(t);
    }
    xmlXPathFreeObject(r);
    xmlXPathFreeContext(ctx);
    return out;
  }
  std::string One(const char* path) const {
    auto all = All(path);
    return all.size() == 1 ? all[0] : "(" + std::to_string(all.size()) + " nodes)";
  }
};

TEST(PlpXml, TwoVolumeShipmentValidatesAndKeepsItsValues) {
  TRow second = Volume("SX041538894BR");
  second["SERV_VD"] = "N";
  second["TIPOV"] = "001";
  second["EMAIL_DESTINATARIO"] = "x]]>y]]>z@k.com";
  const TPlpDocument doc = Build({Volume("SX041538885BR"), second});

  EXPECT_EQ(doc.Xml.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", 0), 0u) << doc.Xml;
  EXPECT_EQ(doc.Labels, "SX041538885BR,SX041538894BR,");
  EXPECT_EQ(VarToStr(doc.Carrier), "20");
  EXPECT_EQ(VarToStr(doc.Branch), "1");

  TParsed p(doc.Xml);
  ASSERT_NE(p.Doc, nullptr) << doc.Xml;
  EXPECT_EQ(ValidateAgainst(kRelaxedSchema, p.Doc), "") << doc.Xml;

  EXPECT_EQ(p.One("/correioslog/remetente/numero_diretoria"), "8");
  EXPECT_EQ(p.One("/correioslog/remetente/nome_remetente"), "Loja Magica E Cia");
  EXPECT_EQ(p.One("/correioslog/remetente/logradouro_remetente"), "Av. Paulista");
  EXPECT_EQ(p.One("/correioslog/remetente/numero_remetente"), "1000");
  EXPECT_EQ(p.One("/correioslog/remetente/complemento_remetente"), "sala 5");
  EXPECT_EQ(p.One("/correioslog/remetente/cidade_remetente"), "Sao Paulo");
  EXPECT_EQ(p.One("/correioslog/remetente/uf_remetente"), "SP");
  EXPECT_EQ(p.One("/correioslog/remetente/telefone_remetente"), "1133334444");
  EXPECT_EQ(p.One("/correioslog/remetente/fax_remetente"), "");
  EXPECT_EQ(p.One("/correioslog/remetente/cpf_cnpj_remetente"), "12345678000190");
  EXPECT_EQ(p.One("/correioslog/remetente/ciencia_conteudo_proibido"), "S");
  EXPECT_EQ(p.All("//destinatario/email_destinatario"),
            (std::vector<std::string>{"a&b<c>@x.com", "x]]>y]]>z@k.com"}));
  EXPECT_NE(doc.Xml.find("<![CDATA[a&b<c>@x.com]]>"), std::string::npos) << doc.Xml;
  EXPECT_EQ(p.All("//destinatario/logradouro_destinatario"), (std::vector<std::string>(2, "Rua das Flores")));
  EXPECT_EQ(p.All("//destinatario/numero_end_destinatario"), (std::vector<std::string>(2, "120")));
  EXPECT_EQ(p.All("//destinatario/complemento_destinatario"), (std::vector<std::string>(2, "fundos")));
  EXPECT_EQ(p.All("//nacional/cidade_destinatario"), (std::vector<std::string>(2, "Rio de Janeiro")));
  EXPECT_EQ(p.All("//nacional/numero_nota_fiscal"), (std::vector<std::string>(2, "123")));
  EXPECT_EQ(p.All("//objeto_postal[1]/servico_adicional/codigo_servico_adicional"),
            (std::vector<std::string>{"025", "001", "019"}));
  EXPECT_EQ(p.One("//objeto_postal[1]/servico_adicional/valor_declarado"), "12,5");
  EXPECT_EQ(p.All("//objeto_postal[2]/servico_adicional/valor_declarado").size(), 0u);
  // Measures of 1000 and more take no thousands separator.
  EXPECT_EQ(p.All("//objeto_postal[1]/dimensao_objeto/*"),
            (std::vector<std::string>{"002", "1234,50", "11,00", "16,00", "0,00"}));
  EXPECT_EQ(p.All("//objeto_postal[2]/dimensao_objeto/*"),
            (std::vector<std::string>{"001", "0,00", "0,00", "0,00", "0,00"}));
}

TEST(PlpXml, TheRelaxedSchemaFollowsThePublishedOrder) {
  const std::string published = ORV_SHARED_DIR "/contracts/postal/posting_list_schema.xsd";
  if (!std::filesystem::exists(published)) GTEST_SKIP() << "shared contracts not present: " << published;
  // Every sequence of the published schema, as "parent: child child ...".
  auto sequences = [](const std::string& file, bool skip_newer) {
    std::map<std::string, std::string> out;
    xmlDocPtr d = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET);
    xmlXPathContextPtr ctx = xmlXPathNewContext(d);
    xmlXPathRegisterNs(ctx, reinterpret_cast<const xmlChar*>("xs"),
                       reinterpret_cast<const xmlChar*>("http://www.w3.org/2001/XMLSchema"));
    xmlXPathObjectPtr r =
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>("//xs:element[xs:complexType/xs:sequence]"), ctx);
    for (int i = 0; r && r->nodesetval && i < r->nodesetval->nodeNr; ++i) {
      xmlNodePtr e = r->nodesetval->nodeTab[i];
      xmlChar* name = xmlGetProp(e, reinterpret_cast<const xmlChar*>("name"));
      std::string kids;
      xmlNodePtr seq = xmlFirstElementChild(xmlFirstElementChild(e));
      for (xmlNodePtr k = xmlFirstElementChild(seq); k; k = xmlNextElementSibling(k)) {
          xmlChar* n = xmlGetProp(k, reinterpret_cast<const xmlChar*>("ref"));
          if (!n) n = xmlGetProp(k, reinterpret_cast<const xmlChar*>("name"));
          const std::string kid = reinterpret_cast<const char*>(n);
          xmlFree(n);
          if (skip_newer && (kid.starts_with("cpf_cnpj_") || kid == "ciencia_conteudo_proibido")) continue;
          kids += kid + " ";
        }
      out[reinterpret_cast<const char*>(name)] = kids;
      xmlFree(name);
    }
    xmlXPathFreeObject(r);
    xmlXPathFreeContext(ctx);
    xmlFreeDoc(d);
    return out;
  };
  EXPECT_EQ(sequences(kRelaxedSchema, true), sequences(published, false));
}

TEST(PlpXml, UnpostableRowsFailWithEveryLine) {
  TRow posted = Volume("SX041538885BR");
  posted["LISTA_POSTAGEM"] = "5000000001";
  TRow incomplete = Volume("SX041538894BR");
  incomplete["DOCUMENTO"] = "77";
  incomplete["DIRETORIA"] = "";
  incomplete["CD_SERV"] = Variant();
  EXPECT_EQ(ErrorOf({posted, incomplete}),
            "(Documento 123,1): J\xE1 enviado na lista de postagem 5000000001\r\n"
            "(Documento 77): Campo N\xFAmero da Diretoria Regional do contrato do cliente \xE9 obrigat\xF3rio\r\n"
            "(Documento 77): Campo C\xF3" "digo do servi\xE7o SIGEP (Tipo de Frete) \xE9 obrigat\xF3rio\r\n");
  EXPECT_EQ(ErrorOf({}),
            "Arquivo de PLP n\xE3o gerado. N\xE3o foram encontradas sa\xED" "das v\xE1lidas para PLP, verifique os "
            "itens do embarque");
  TRow bad = Volume("SX041538885BR");
  bad["ALTURA"] = "alto";
  EXPECT_NE(ErrorOf({bad}), "(no error)");
}

TEST(PlpXml, DeclaredValueRule) {
  struct Case {
    Variant Serv, Value, Minimum, Kind;
    std::vector<std::string> Codes;
    std::string Declared;
  } cases[] = {
      {"S", 30.0, Variant(), "", {"025", "001", "019"}, "30"},
      {"S", 20.0, Variant(), "", {"025", "001"}, ""},
      {"S", 50.0, 50.0, "064", {"025", "001", "064"}, "50"},
      {"S", 49.99, 50.0, "", {"025", "001"}, ""},
      {"N", 100.0, Variant(), "", {"025", "001"}, ""},
      {"S", "23.5", Variant(), "", {"025", "001", "019"}, "23,5"},
  };
  for (const auto& c : cases) {
    TRow r = Volume("SX041538885BR");
    r["SERV_VD"] = c.Serv;
    r["VALOR_DECLARADO"] = c.Value;
    r["VALOR_MINIMO_VD"] = c.Minimum;
    r["TP_SERVICO_VLR_DECLARADO"] = c.Kind;
    TParsed p(Build({r}).Xml);
    SCOPED_TRACE(VarToStr(c.Value));
    EXPECT_EQ(p.All("//servico_adicional/codigo_servico_adicional"), c.Codes);
    const auto declared = p.All("//servico_adicional/valor_declarado");
    EXPECT_EQ(declared.empty() ? "" : declared[0], c.Declared);
  }
}

TEST(PlpXml, AddressesAndFallbacks) {
  struct Case {
    const char* Address;
    TPlpAddress Want;
  } cases[] = {
      {"Rua das Flores, 120 fundos", {"Rua das Flores", "120", "fundos"}},
      {"A, 12", {"RUA A", "12", ""}},
      {"Rua Sem Numero", {"", "S/N", ""}},
      {"Rua X,casa 2", {"Rua Xcasa", "2", ""}},
      {"Rua Y,,10-B apto 3", {"Rua Y", "10-", "apto 3"}},
  };
  for (const auto& c : cases) {
    const TPlpAddress a = SplitPlpAddress(c.Address);
    EXPECT_EQ(a.Street + "|" + a.Number + "|" + a.Complement,
              c.Want.Street + "|" + c.Want.Number + "|" + c.Want.Complement)
        << c.Address;
  }
  TRow r = Volume("SX041538885BR");
  r["ENDERECO_DESTINATARIO"] = "Travessa sem numero";
  r["ENDERECO_DESTINATARIO2"] = "Travessa B";
  r["COMPLEMENTO_DESTINATARIO2"] = "casa 2";
  TParsed p(Build({r}).Xml);
  EXPECT_EQ(p.One("//logradouro_destinatario"), "Travessa B");
  EXPECT_EQ(p.One("//numero_end_destinatario"), "SN");  // the addressee's number is cleaned, "/" included
  EXPECT_EQ(p.One("//complemento_destinatario"), "casa 2");
}

TEST(PlpXml, TextsOutsideLatin1AreWrittenSoundly) {
  TRow r = Volume("SX041538885BR");
  r["EMAIL_DESTINATARIO"] = "  caf\xE9\x80@x.com  ";  // euro sign: no ISO-8859-1 form
  r["SERIE_DOCUMENTO"] = "A\x80";
  const std::string xml = Build({r}).Xml;
  TParsed p(xml);
  ASSERT_NE(p.Doc, nullptr) << xml;
  EXPECT_EQ(p.One("//email_destinatario"), "caf\xC3\xA9?@x.com");
  EXPECT_EQ(p.One("//serie_nota_fiscal"), "A\xE2\x82\xAC");
  EXPECT_EQ(SanitizePlpText(" a/b\\c \"d\" "), "abc d");
}
TEST(PlpXml, RowsOfAnotherContractOrCardFail) {
  TRow other_contract = Volume("SX041538894BR");
  other_contract["DOCUMENTO"] = "88";
  other_contract["NUM_CONTRATO"] = "9912000001";
  TRow other_card = Volume("SX041538903BR");
  other_card["DOCUMENTO"] = "89";
  other_card["CARTAO_POSTAGEM"] = "0057018902";
  EXPECT_EQ(ErrorOf({Volume("SX041538885BR"), other_contract, other_card}),
            "(Documento 88): Contrato 9912000001 e cart\xE3o de postagem 0057018901 diferem do contrato 9912208555 "
            "e cart\xE3o 0057018901 da lista de postagem\r\n"
            "(Documento 89): Contrato 9912208555 e cart\xE3o de postagem 0057018902 diferem do contrato 9912208555 "
            "e cart\xE3o 0057018901 da lista de postagem\r\n");
  // Blanks around the same numbers are the same contract.
  TRow padded = Volume("SX041538894BR");
  padded["NUM_CONTRATO"] = " 9912208555 ";
  EXPECT_EQ(ErrorOf({Volume("SX041538885BR"), padded}), "(no error)");
}
}  // namespace
