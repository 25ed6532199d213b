// SIGEP.EMBARQUES.GeraXMLPLP: the posting-list document of a shipment, written
// with libxml2 in ISO-8859-1 (the encoding the postal service reads).
#include "sigep/sigep_plp_xml.h"

#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <memory>
#include <unordered_map>

#include "platform/rtl/format_settings.h"
#include "platform/rtl/text.h"
#include "server/common/base/ServerCfgs.h"
#include "server/common/base/orvServerObjs.h"
#include "sigep/sigep_value_helpers.h"
#include "sigep/uSIGEP.h"

// Trimming comes last because dropping a slash can leave a blank at either end: "/ CENTRO" first
// becomes " CENTRO".
std::string SanitizePlpText(const Variant& v) {
  std::string s = SanitizeOutgoingText(v);
  std::erase_if(s, [](char c) { return c == '/' || c == '\\'; });
  return Trim(s);
}

// One index walks the text once through all three parts. "RUA X, 123 FUNDOS" gives street "RUA X",
// number "123" and complement "FUNDOS". In "RUA A, BLOCO B 12" the words before the number join
// the street: "RUA A BLOCO B". With no comma the street stays empty, which AddObject takes as the
// signal to use the second address.
TPlpAddress SplitPlpAddress(const std::string& address) {
  TPlpAddress a;
  const size_t comma = address.find(',');
  if (comma != std::string::npos) {
    a.Street = address.substr(0, comma);
    size_t i = comma + 1;
    // The street goes on up to a second comma or a blank before a digit.
    for (; i < address.size(); ++i) {
      const char c = address[i];
      if (c == ',') break;
      if (c == ' ' && i + 1 < address.size() && address[i + 1] >= '0' && address[i + 1] <= '9') break;
      a.Street += c;
    }
    // Steps over the comma or blank that ended the street. At the end of the text this puts i one
    // past the size, which the "<" tests below allow for.
    ++i;
    auto is_number_char = [](char c) {
      return c == ',' || c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9');
    };
    for (; i < address.size(); ++i) {
      const char c = address[i];
      if (is_number_char(c)) {
        a.Number += c;
      } else if (c == ' ' && a.Number.empty()) {
        // Blanks are skipped only before the first number character, as in "RUA X, Y, 12"; a later
        // blank ends the number.
        continue;
      } else {
        ++i;
        break;
      }
    }
    if (i < address.size()) a.Complement = address.substr(i);
  }
  // "A, 10" becomes street "RUA A". An empty street must stay empty for AddObject's test.
  if (a.Street.size() == 1) a.Street = "RUA " + a.Street;
  a.Number = Trim(a.Number);
  a.Complement = Trim(a.Complement);
  if (a.Number.empty()) a.Number = "S/N";
  return a;
}

namespace {
// Raised both when the command answers no data set and when the data set has no rows. The literal
// is split after \xED because a hex escape takes in every hex digit that follows, here the "da" of
// "das"; some captions below are split for the same reason.
const char* const kNoRows =
    "Arquivo de PLP n\xE3o gerado. N\xE3o foram encontradas sa\xED" "das v\xE1lidas para PLP, verifique os itens do "
    "embarque";

struct TCampoObrigatorio {
  const char* Field;
  const char* Caption;
};
using TCamposObrigatorios = std::vector<TCampoObrigatorio>;

TCamposObrigatorios MandatoryFields() {
  return {{"ID_SERV", "C\xF3" "digo SIGEP (Tipo de Frete)"},
          {"NUM_CONTRATO", "N\xFAmero do contrato do cliente"},
          {"DIRETORIA", "N\xFAmero da Diretoria Regional do contrato do cliente"},
          {"CD_SERV", "C\xF3" "digo do servi\xE7o SIGEP (Tipo de Frete)"}};
}

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Element writer over one libxml2 document. Texts arrive in Windows-1252 and
// are stored as UTF-8; the ISO-8859-1 output turns what that encoding lacks
// into character references.
class TPlpWriter {
public:
  // The document owns the root and every node added later, and xmlFreeDoc releases them together.
  // Callers must not free the nodes they get, nor use them once the writer is gone.
  TPlpWriter() : doc_(xmlNewDoc(X("1.0"))) {
    if (!doc_) throw Exception("Out of memory");
    root_ = xmlNewDocNode(doc_, nullptr, X("correioslog"), nullptr);
    xmlDocSetRootElement(doc_, root_);
  }
  ~TPlpWriter() { xmlFreeDoc(doc_); }
  TPlpWriter(const TPlpWriter&) = delete;
  TPlpWriter& operator=(const TPlpWriter&) = delete;

  xmlNodePtr Root() const { return root_; }

  // Appends as the last child, so the order of calls is the order of the elements. No content is
  // passed here because xmlNewChild would read "&" as the start of an entity reference; AddText
  // makes a text node, which is escaped on saving.
  xmlNodePtr Group(xmlNodePtr parent, const char* name) {
    return xmlNewChild(parent, nullptr, X(name), nullptr);
  }
  // The text as content when not empty, no content otherwise.
  void Plain(xmlNodePtr parent, const char* name, std::string_view text) {
    xmlNodePtr e = Group(parent, name);
    if (!text.empty()) AddText(e, text);
  }
  // E-mails go trimmed into CDATA; everything else is cleaned. The content
  // node is there even when empty.
  void Cleaned(xmlNodePtr parent, const char* name, const std::string& text) {
    xmlNodePtr e = Group(parent, name);
    if (StartsText("EMAIL", name))
      AddCData(e, Trim(text));
    else
      AddText(e, Trim(SanitizePlpText(text)));
  }

  std::string Save() {
    xmlChar* out = nullptr;
    int size = 0;
    // The last argument asks for indented output. libxml2 allocates the buffer, which must be
    // released with xmlFree once its bytes are copied.
    xmlDocDumpFormatMemoryEnc(doc_, &out, &size, "ISO-8859-1", 1);
    if (!out) throw Exception("O XML da lista de postagem n\xE3o p\xF4" "de ser gravado");
    std::string s(reinterpret_cast<const char*>(out), size);
    xmlFree(out);
    return s;
  }

private:
  void AddText(xmlNodePtr e, std::string_view text) {
    const std::string utf8 = Cp1252ToUtf8(text);
    xmlAddChild(e, xmlNewDocTextLen(doc_, X(utf8.c_str()), static_cast<int>(utf8.size())));
  }
  // A CDATA section cannot hold "]]>" nor a character its document encoding
  // lacks (no references inside CDATA): "]]>" is split over two sections, and
  // controls and characters outside ISO-8859-1 are replaced by "?".
  void AddCData(xmlNodePtr e, std::string_view text) {
    std::string latin;
    latin.reserve(text.size());
    for (unsigned char c : text) {
      // From 0xA0 on, Windows-1252 and ISO-8859-1 agree. Between 0x80 and 0x9F they differ (0x80
      // is the euro sign), so those bytes become "?".
      if (c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7F) || c >= 0xA0)
        latin += static_cast<char>(c);
      else
        latin += '?';
    }
    size_t from = 0;
    // Each section ends after the two brackets and the next starts at ">": "a]]>b" is written as
    // "a]]" and ">b".
    for (size_t end; (end = latin.find("]]>", from)) != std::string::npos; from = end + 2)
      AddCDataSection(e, latin.substr(from, end + 2 - from));
    AddCDataSection(e, latin.substr(from));
  }
  void AddCDataSection(xmlNodePtr e, std::string_view latin) {
    const std::string utf8 = Cp1252ToUtf8(latin);
    xmlAddChild(e, xmlNewCDataBlock(doc_, X(utf8.c_str()), static_cast<int>(utf8.size())));
  }

  xmlDocPtr doc_;
  xmlNodePtr root_;
};

// The rows' columns by name, each name looked up once per document (the
// names are literals: their address is the key). A missing column raises as
// the data set does.
class TPlpRow {
public:
  explicit TPlpRow(IorvData* rows) : rows_(rows) {}
  // Column positions stay valid while the cursor moves, so one TPlpRow serves every row. Pass no
  // name built at run time: its address could be reused for another name and return the wrong
  // column.
  Variant Value(const char* name) {
    auto [it, added] = index_.try_emplace(name, -1);
    if (added) it->second = rows_->FieldIndex(name);
    return it->second >= 0 ? rows_->GetValue(it->second) : rows_->GetValueByName(name);
  }

private:
  IorvData* rows_;
  std::unordered_map<const char*, int> index_;
};

std::string Field(TPlpRow& r, const char* name) { return VarToText(r.Value(name)); }

// Both parts are needed: area "11" with an empty number gives "", not "11".
std::string AreaAndNumber(const std::string& area, const std::string& number) {
  return !area.empty() && !number.empty() ? area + number : std::string();
}

std::string IntegerText(const std::string& s) {
  const auto v = TryStrToInt64(s);
  return v ? IntToStr(*v) : s;
}

// Takes the last three characters as a separator and the state: "CAMPINAS/SP" gives "CAMPINAS"
// here and "SP" in State. Three characters or fewer give no city.
std::string City(const std::string& cidade_uf) {
  return cidade_uf.size() > 3 ? cidade_uf.substr(0, cidade_uf.size() - 3) : std::string();
}
std::string State(const std::string& cidade_uf) {
  return cidade_uf.size() > 2 ? cidade_uf.substr(cidade_uf.size() - 2) : cidade_uf;
}

// A measure with two decimals and a decimal comma. No grouping: the service
// reads "1,234,50" as a broken number.
std::string Measure(const Variant& v) {
  // FormatFloat writes the configured decimal separator, so that one is looked up and replaced:
  // 12.5 gives "12,50" whatever the setting. A null gives "0,00".
  std::string s = FormatFloat("0.00", VarToFloatOr(v, 0));
  const size_t dot = s.find(GetDecimalSeparator());
  if (dot != std::string::npos) s[dot] = ',';
  return s;
}

// The service flag must be set first. Both limits are inclusive: with a row minimum of 50, a
// declared 50 counts and 49.99 does not; a row without a minimum falls back to 23.5.
bool DeclaresValue(TPlpRow& rows) {
  if (!VarToBoolDef(rows.Value("SERV_VD"), false)) return false;
  const double declared = VarToFloatOr(rows.Value("VALOR_DECLARADO"), 0);
  const Variant minimum = rows.Value("VALOR_MINIMO_VD");
  if (VarHasValue(minimum)) return VarToFloatOr(minimum, 0) <= declared;
  return declared >= 23.5;
}

// Cuts by bytes, which here means by characters, because the texts are still Windows-1252; the
// writer converts to UTF-8 afterwards.
std::string Left(const std::string& s, size_t n) { return s.substr(0, n); }

// Reads only the current row, so the sender, contract and card of the whole list come from the
// first one. BuildPlpDocument holds later rows to the same contract and card.
void AddHeader(TPlpWriter& w, TPlpRow& r) {
  xmlNodePtr root = w.Root();
  w.Plain(root, "tipo_arquivo", "Postagem");
  w.Plain(root, "versao_arquivo", "2.3");
  xmlNodePtr plp = w.Group(root, "plp");
  for (const char* name : {"id_plp", "valor_global", "mcu_unidade_postagem", "nome_unidade_postagem"})
    w.Plain(plp, name, "");
  w.Plain(plp, "cartao_postagem", Field(r, "CARTAO_POSTAGEM"));

  xmlNodePtr s = w.Group(root, "remetente");
  w.Plain(s, "numero_contrato", Field(r, "NUM_CONTRATO"));
  w.Plain(s, "numero_diretoria", IntegerText(Field(r, "DIRETORIA")));
  w.Plain(s, "codigo_administrativo", Field(r, "COD_ADM"));
  w.Cleaned(s, "nome_remetente", SanitizePlpText(Left(Field(r, "NOME_REMETENTE"), 50)));
  const TPlpAddress a = SplitPlpAddress(Field(r, "ENDERECO_REMETENTE"));
  w.Cleaned(s, "logradouro_remetente", Left(" " + a.Street, 50));
  w.Plain(s, "numero_remetente", Left(a.Number, 18));
  w.Cleaned(s, "complemento_remetente", Left(a.Complement, 30));
  w.Cleaned(s, "bairro_remetente", Left(Field(r, "BAIRRO_REMETENTE"), 30));
  w.Cleaned(s, "cep_remetente", KeepDigits(Field(r, "CEP_REMETENTE")));
  const std::string cidade_uf = Field(r, "CIDADEUF_REMETENTE");
  w.Cleaned(s, "cidade_remetente", City(cidade_uf));
  w.Plain(s, "uf_remetente", State(cidade_uf));
  const std::string ddd = Field(r, "DDD_REMETENTE");
  w.Cleaned(s, "telefone_remetente", KeepDigits(Left(AreaAndNumber(ddd, Field(r, "FONE_REMETENTE")), 20)));
  w.Cleaned(s, "fax_remetente", KeepDigits(Left(AreaAndNumber(ddd, Field(r, "FAX_REMETENTE")), 12)));
  w.Cleaned(s, "email_remetente", Left(Field(r, "EMAIL_REMETENTE"), 50));
  w.Cleaned(s, "cpf_cnpj_remetente", KeepDigits(Field(r, "CPF_CNPJ_REMETENTE")));
  w.Cleaned(s, "ciencia_conteudo_proibido", "S");
  w.Plain(root, "forma_pagamento", "");
}

void AddObject(TPlpWriter& w, TPlpRow& r) {
  xmlNodePtr o = w.Group(w.Root(), "objeto_postal");
  w.Plain(o, "numero_etiqueta", Field(r, "NUMERO_OBJETO"));
  w.Plain(o, "codigo_objeto_cliente", "");
  w.Plain(o, "codigo_servico_postagem", Field(r, "CD_SERV"));
  w.Plain(o, "cubagem", "0,0000");
  w.Plain(o, "peso", Field(r, "PESO"));
  w.Plain(o, "rt1", "");
  w.Plain(o, "rt2", "");

  xmlNodePtr d = w.Group(o, "destinatario");
  w.Cleaned(d, "nome_destinatario", SanitizePlpText(Left(Field(r, "NOME_DESTINATARIO"), 50)));
  const std::string ddd = Field(r, "DDD_DESTINATARIO");
  w.Cleaned(d, "telefone_destinatario", KeepDigits(Left(AreaAndNumber(ddd, Field(r, "FONE_DESTINATARIO")), 24)));
  w.Cleaned(d, "celular_destinatario", KeepDigits(Left(AreaAndNumber(ddd, Field(r, "CEL_DESTINATARIO")), 20)));
  w.Cleaned(d, "email_destinatario", Left(Field(r, "EMAIL_DESTINATARIO"), 50));
  TPlpAddress a = SplitPlpAddress(Field(r, "ENDERECO_DESTINATARIO"));
  // Without a street from the split, all three parts are replaced together, so nothing of the
  // first address mixes with the second.
  if (a.Street.empty()) a = {Field(r, "ENDERECO_DESTINATARIO2"), "S/N", Field(r, "COMPLEMENTO_DESTINATARIO2")};
  w.Cleaned(d, "logradouro_destinatario", Left(" " + a.Street, 50));
  w.Cleaned(d, "complemento_destinatario", Left(a.Complement, 30));
  w.Cleaned(d, "numero_end_destinatario", Left(a.Number, 18));
  w.Cleaned(d, "cpf_cnpj_destinatario", KeepDigits(Field(r, "CPF_CNPJ_DESTINATARIO")));

  xmlNodePtr n = w.Group(o, "nacional");
  w.Cleaned(n, "bairro_destinatario", Left(Field(r, "BAIRRO_DESTINATARIO"), 30));
  const std::string cidade_uf = Field(r, "CIDADEUF_DESTINATARIO");
  w.Cleaned(n, "cidade_destinatario", City(cidade_uf));
  w.Plain(n, "uf_destinatario", State(cidade_uf));
  w.Cleaned(n, "cep_destinatario", KeepDigits(Field(r, "CEP_DESTINATARIO")));
  w.Plain(n, "codigo_usuario_postal", "");
  w.Plain(n, "centro_custo_cliente", "");
  const std::string document = Field(r, "DOCUMENTO");
  // Only the first of several documents is sent: "1001,1002" gives "1001". With no comma, find
  // answers npos and substr keeps the whole text.
  w.Plain(n, "numero_nota_fiscal", document.substr(0, document.find(',')));
  w.Plain(n, "serie_nota_fiscal", Field(r, "SERIE_DOCUMENTO"));
  for (const char* name : {"valor_nota_fiscal", "natureza_nota_fiscal", "descricao_objeto", "valor_a_cobrar"})
    w.Plain(n, name, "");

  xmlNodePtr extra = w.Group(o, "servico_adicional");
  w.Plain(extra, "codigo_servico_adicional", "025");
  if (VarToBoolDef(r.Value("SERV_AR"), false)) w.Plain(extra, "codigo_servico_adicional", "001");
  if (VarToBoolDef(r.Value("SERV_MP"), false)) w.Plain(extra, "codigo_servico_adicional", "002");
  if (DeclaresValue(r)) {
    const std::string kind = Field(r, "TP_SERVICO_VLR_DECLARADO");
    // The row's own code wins, and 019 is used when it is empty. The amount is written only
    // together with this code.
    w.Plain(extra, "codigo_servico_adicional", kind.empty() ? "019" : kind);
    const double value = RoundDecimals(false, 2, VarToFloatOr(r.Value("VALOR_DECLARADO"), 0));
    w.Plain(extra, "valor_declarado", FloatToStrSep(value, ','));
  }

  xmlNodePtr dim = w.Group(o, "dimensao_objeto");
  // An empty or non-numeric TIPOV counts as 2, so the object goes out with box measures. The
  // format pads to three digits: 2 gives "002".
  const int kind = StrToIntDef(Trim(Field(r, "TIPOV")), 2);
  char kind_text[16];
  std::snprintf(kind_text, sizeof kind_text, "%.3d", kind);
  w.Plain(dim, "tipo_objeto", kind_text);
  const std::string zero = "0,00";
  // Kind 2 sends height, width and length, kind 3 only the diameter; any other kind, such as 1,
  // sends "0,00" for all four.
  const bool box = kind == 2, roll = kind == 3;
  w.Plain(dim, "dimensao_altura", box ? Measure(r.Value("ALTURA")) : zero);
  w.Plain(dim, "dimensao_largura", box ? Measure(r.Value("LARGURA")) : zero);
  w.Plain(dim, "dimensao_comprimento", box ? Measure(r.Value("COMPRIMENTO")) : zero);
  w.Plain(dim, "dimensao_diametro", roll ? Measure(r.Value("DIAMETRO")) : zero);

  w.Plain(o, "data_postagem_sara", "");
  w.Plain(o, "status_processamento", "0");
  w.Plain(o, "numero_comprovante_postagem", "");
  w.Plain(o, "valor_cobrado", "");
}
}  // namespace

// Checks and writes the rows in one pass. Problems are gathered instead of raised at once, so one
// run reports all of them; a faulty row is still written, since the whole document is dropped when
// there are messages.
TPlpDocument BuildPlpDocument(IorvData* rows) {
  const TCamposObrigatorios mandatory = MandatoryFields();
  TPlpDocument out;
  std::string messages;
  std::unique_ptr<TPlpWriter> writer;
  std::string first_contract, first_card;
  TPlpRow row(rows);
  for (; !rows->Eof(); rows->Next()) {
    const std::string d = Field(row, "DOCUMENTO");
    const std::string list = Field(row, "LISTA_POSTAGEM");
    if (!list.empty()) messages += "(Documento " + d + "): J\xE1 enviado na lista de postagem " + list + "\r\n";
    for (const auto& m : mandatory)
      if (Field(row, m.Field).empty())
        messages += "(Documento " + d + "): Campo " + m.Caption + " \xE9 obrigat\xF3rio\r\n";
    // One list goes under one contract and posting card (the header's, from
    // the first row): a row of another cannot be posted in it.
    const std::string contract = Trim(Field(row, "NUM_CONTRATO")), card = Trim(Field(row, "CARTAO_POSTAGEM"));
    // On the first row there is no writer and nothing to compare with, so this test must come
    // before the block that records the first contract and card.
    if (writer && (contract != first_contract || card != first_card))
      messages += "(Documento " + d + "): Contrato " + contract + " e cart\xE3o de postagem " + card +
                  " diferem do contrato " + first_contract + " e cart\xE3o " + first_card +
                  " da lista de postagem\r\n";
    // A missing writer marks the first row. The header has to be written before any object because
    // elements are appended in call order.
    if (!writer) {
      first_contract = contract;
      first_card = card;
      out.Branch = row.Value("FILIAL");
      out.Carrier = row.Value("TRANSPORTADORA");
      writer = std::make_unique<TPlpWriter>();
      AddHeader(*writer, row);
    }
    // The comma after the last label is harmless to SplitLabelList, which adds no item for it.
    out.Labels += Field(row, "NUMERO_OBJETO") + ",";
    AddObject(*writer, row);
  }
  if (!messages.empty()) throw Exception(messages);
  if (!writer) throw Exception(kNoRows);
  out.Xml = writer->Save();
  return out;
}

// Answers one row holding the document, its labels, the carrier and the branch; SigepEnviaPlp
// takes the same four things as parameters.
void SigepEmbarquesGeraXmlPlp(IorvInput* input, IorvOutput* output, IorvContext* context) {
  ComPtr<IorvCommand> cmd = context->OpenCommand("QUINTARIS");
  cmd->SetParam("EMBARQUE", input->GetParam("EMBARQUE"));
  cmd->Execute("#CALL QUINTARIS_SIGEP.SIGEP.EMBARQUES.LISTA_SIGEP(EMBARQUE=:EMBARQUE,TIPO_LISTA=\"X\")");
  ComPtr<IorvWriteData> rows = cmd->GetData();
  if (!rows) throw Exception(kNoRows);
  // The order decides which row supplies the header, and the sequence of objects and labels. First
  // must follow, because BuildPlpDocument starts at the current row.
  rows->SetOrderText("ID_SERV;LISTA_POSTAGEM;NUMERO_OBJETO");
  rows->First();
  const TPlpDocument doc = BuildPlpDocument(rows.get());
  output->NewRow();
  output->SetValue("XML", doc.Xml);
  output->SetValue("LISTA_ETIQUETAS", doc.Labels);
  output->SetValue("TRANSPORTADORA", doc.Carrier);
  output->SetValue("FILIAL", doc.Branch);
}
