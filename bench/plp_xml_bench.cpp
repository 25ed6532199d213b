// The posting-list XML of 10,000 volumes: the document built from the rows of
// a shipment list, against writing the same elements with bare libxml2 calls
// (the element tree read back from our document once, untimed) and saving it
// the same way. Both documents must be byte-equal. Time is the thread's CPU
// time, median of the repetitions; prints ours/peer.
#include <libxml/tree.h>
#include <libxml/xmlreader.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_check.h"
#include "bench/bench_timing.h"
#include "platform/rtl/exception.h"
#include "server/common/recordset/mem_data.h"
#include "sigep/sigep_plp_xml.h"

namespace {
// Builds one set of made-up shipment rows, turns them into a document through BuildPlpDocument,
// flattens that document into a list of events, and replays the list through libxml2 tree calls to
// get a second document. The events come from the first document, so byte equality shows that the
// replay loses nothing; it is no independent check of the content. The rows and the events are
// made once and reused by every repetition, which keeps row building and parsing out of both
// timings. kVolumes has to be final before ShipmentRows runs, because the row count is fixed
// there.
int kVolumes = 10000;  // 200 in check mode

// Rows as the shipment list gives them to the document: varied names,
// addresses, e-mails, services and volume kinds.
ComPtr<TMemData> ShipmentRows() {
  // Each name set in the row loop below has its column here. LISTA_POSTAGEM is declared as well,
  // but no row sets a value for it.
  const std::vector<std::pair<std::string, TFieldTypeCode>> columns = {
      {"DOCUMENTO", TFieldTypeCode::Memo},          {"SERIE_DOCUMENTO", TFieldTypeCode::String},
      {"LISTA_POSTAGEM", TFieldTypeCode::String},   {"ID_SERV", TFieldTypeCode::String},
      {"NUM_CONTRATO", TFieldTypeCode::String},     {"DIRETORIA", TFieldTypeCode::String},
      {"CD_SERV", TFieldTypeCode::String},          {"COD_ADM", TFieldTypeCode::String},
      {"CARTAO_POSTAGEM", TFieldTypeCode::String},  {"FILIAL", TFieldTypeCode::Integer},
      {"TRANSPORTADORA", TFieldTypeCode::Integer},  {"NUMERO_OBJETO", TFieldTypeCode::String},
      {"PESO", TFieldTypeCode::Float},              {"NOME_REMETENTE", TFieldTypeCode::String},
      {"ENDERECO_REMETENTE", TFieldTypeCode::String}, {"BAIRRO_REMETENTE", TFieldTypeCode::String},
      {"CEP_REMETENTE", TFieldTypeCode::String},    {"CIDADEUF_REMETENTE", TFieldTypeCode::String},
      {"DDD_REMETENTE", TFieldTypeCode::String},    {"FONE_REMETENTE", TFieldTypeCode::String},
      {"FAX_REMETENTE", TFieldTypeCode::String},    {"EMAIL_REMETENTE", TFieldTypeCode::String},
      {"CPF_CNPJ_REMETENTE", TFieldTypeCode::String}, {"NOME_DESTINATARIO", TFieldTypeCode::String},
      {"DDD_DESTINATARIO", TFieldTypeCode::String}, {"FONE_DESTINATARIO", TFieldTypeCode::String},
      {"CEL_DESTINATARIO", TFieldTypeCode::String}, {"EMAIL_DESTINATARIO", TFieldTypeCode::String},
      {"ENDERECO_DESTINATARIO", TFieldTypeCode::String}, {"ENDERECO_DESTINATARIO2", TFieldTypeCode::String},
      {"COMPLEMENTO_DESTINATARIO2", TFieldTypeCode::String}, {"CPF_CNPJ_DESTINATARIO", TFieldTypeCode::String},
      {"BAIRRO_DESTINATARIO", TFieldTypeCode::String}, {"CIDADEUF_DESTINATARIO", TFieldTypeCode::String},
      {"CEP_DESTINATARIO", TFieldTypeCode::String}, {"SERV_AR", TFieldTypeCode::Boolean},
      {"SERV_MP", TFieldTypeCode::Boolean},         {"SERV_VD", TFieldTypeCode::Boolean},
      {"VALOR_DECLARADO", TFieldTypeCode::Float},   {"VALOR_MINIMO_VD", TFieldTypeCode::Float},
      {"TP_SERVICO_VLR_DECLARADO", TFieldTypeCode::String}, {"TIPOV", TFieldTypeCode::String},
      {"ALTURA", TFieldTypeCode::Float},            {"LARGURA", TFieldTypeCode::Float},
      {"COMPRIMENTO", TFieldTypeCode::Float},       {"DIAMETRO", TFieldTypeCode::Float}};
  std::vector<TMemColumn> cols;
  for (const auto& [name, type] : columns) cols.push_back({name, type, 0});
  ComPtr<TMemData> d(new TMemData("QUINTARIS_SIGEP.SIGEP.EMBARQUES.LISTA_SIGEP", cols));
  const char* const kinds[] = {"002", "001", "003", ""};
  // Accented letters are single ISO-8859-1 bytes. A \x escape takes in every hex digit after it,
  // so a letter from a to f right behind one would need the literal split in two.
  const char* const streets[] = {"Rua das Flores, 120 fundos", "Av. Brasil,45", "R, 7 casa 2",
                                 "Travessa S\xE3o Jo\xE3o, 1500 - bloco B"};
  for (int i = 0; i < kVolumes; ++i) {
    const std::string n = std::to_string(i);
    // Values vary by remainders of i. Volumes 0 to 2 share the documents "4000,5000" and volume 3
    // starts "4001,5001"; weights run from 0.25 to 5.125. Street and kind both follow i % 4, so
    // they change together, while every tenth volume (9, 19, ...) has an empty address. The
    // declared value starts at 12.5 and reaches the minimum of 24.5 at i % 200 = 12, so both sides
    // of that limit occur.
    const std::vector<std::pair<const char*, Variant>> row = {
        {"DOCUMENTO", std::to_string(4000 + i / 3) + "," + std::to_string(5000 + i / 3)},
        {"SERIE_DOCUMENTO", "1"}, {"ID_SERV", "SEDEX"}, {"NUM_CONTRATO", "9912208555"}, {"DIRETORIA", "08"},
        {"CD_SERV", i % 2 ? "03220" : "03298"}, {"COD_ADM", "08082650"}, {"CARTAO_POSTAGEM", "0067599079"},
        {"FILIAL", 1}, {"TRANSPORTADORA", 20}, {"NUMERO_OBJETO", "SX" + std::to_string(10000000 + i) + "5BR"},
        {"PESO", 0.25 + (i % 40) * 0.125}, {"NOME_REMETENTE", "Loja M\xE1gica & Cia"},
        {"ENDERECO_REMETENTE", "Av. Paulista, 1000 sala 5"}, {"BAIRRO_REMETENTE", "Bela Vista"},
        {"CEP_REMETENTE", "01310-100"}, {"CIDADEUF_REMETENTE", "S\xE3o Paulo-SP"}, {"DDD_REMETENTE", "11"},
        {"FONE_REMETENTE", "3333-4444"}, {"FAX_REMETENTE", "3333-4445"}, {"EMAIL_REMETENTE", "vendas@loja.com.br"},
        {"CPF_CNPJ_REMETENTE", "12.345.678/0001-90"},
        {"NOME_DESTINATARIO", "Jos\xE9 \"Z\xE9\" da Silva " + n}, {"DDD_DESTINATARIO", "21"},
        {"FONE_DESTINATARIO", "2222-" + std::to_string(1000 + i % 9000)}, {"CEL_DESTINATARIO", "99999-0000"},
        {"EMAIL_DESTINATARIO", "cliente" + n + "+a&b<c>@exemplo.com.br"},
        {"ENDERECO_DESTINATARIO", i % 10 == 9 ? "" : streets[i % 4]},
        {"ENDERECO_DESTINATARIO2", "Rua Sem Numero"}, {"COMPLEMENTO_DESTINATARIO2", "casa"},
        {"CPF_CNPJ_DESTINATARIO", "123.456.789-09"}, {"BAIRRO_DESTINATARIO", "Centro"},
        {"CIDADEUF_DESTINATARIO", "Rio de Janeiro-RJ"}, {"CEP_DESTINATARIO", "20010-000"},
        {"SERV_AR", i % 3 == 0}, {"SERV_MP", i % 5 == 0}, {"SERV_VD", i % 2 == 0},
        {"VALOR_DECLARADO", 12.5 + (i % 200)}, {"VALOR_MINIMO_VD", 24.5}, {"TP_SERVICO_VLR_DECLARADO", ""},
        {"TIPOV", kinds[i % 4]}, {"ALTURA", 10.0 + i % 50}, {"LARGURA", 1234.5}, {"COMPRIMENTO", 16.0},
        {"DIAMETRO", 4.0}};
    d->Append();
    for (const auto& [k, v] : row) d->SetValueByName(k, v);
    d->Post();
  }
  return d;
}

std::string Ours(TMemData* rows) {
  // The same rows are read again in every repetition, so the cursor is put back on the first one
  // whatever the previous pass left.
  rows->First();
  return BuildPlpDocument(rows).Xml;
}

// The element tree of a document, in document order: start, content, end.
// An element written as a start and end tag without content holds an empty
// text node.
struct TEvent {
  // What tells how to read Value: a name for Start, content for Text and CData, nothing for End,
  // since the replay closes whichever element is innermost.
  enum Kind { Start, Text, CData, End } What;
  std::string Value;  // element name or UTF-8 content
  bool Empty = false;  // Start: written as "<x></x>"
};

// Flattens the document in one forward pass. For example, <a><b/><c></c></a> gives Start a, Start
// b, End, Start c with Empty set, End, End. Attributes are not recorded, so a document that had
// them would fail the comparison in main.
std::vector<TEvent> Events(const std::string& xml) {
  std::vector<TEvent> out;
  xmlTextReaderPtr r = xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), "plp.xml", nullptr, XML_PARSE_NONET);
  if (!r) throw Exception("reader");
  // Copies at once, because the reader's value strings last only until the next read; null becomes
  // an empty string.
  auto text = [](const xmlChar* s) { return std::string(s ? reinterpret_cast<const char*>(s) : ""); };
  while (xmlTextReaderRead(r) == 1) {
    switch (xmlTextReaderNodeType(r)) {
      case XML_READER_TYPE_ELEMENT: {
        // The reader reports no end for <x/>, so the End is added here; without it the replay's
        // stack would stay one level too deep.
        const bool self_closing = xmlTextReaderIsEmptyElement(r);
        out.push_back({TEvent::Start, text(xmlTextReaderConstName(r))});
        if (self_closing) out.push_back({TEvent::End, {}});
        break;
      }
      case XML_READER_TYPE_TEXT: out.push_back({TEvent::Text, text(xmlTextReaderConstValue(r))}); break;
      case XML_READER_TYPE_CDATA: out.push_back({TEvent::CData, text(xmlTextReaderConstValue(r))}); break;
      case XML_READER_TYPE_END_ELEMENT:
        // A Start directly before this end tag means nothing was recorded between them. The mark
        // is needed because libxml2 would otherwise save the childless element as <x/>, and the
        // bytes would differ.
        if (out.back().What == TEvent::Start) out.back().Empty = true;
        out.push_back({TEvent::End, {}});
        break;
      default: break;  // the indentation
    }
  }
  xmlFreeTextReader(r);
  return out;
}

// Only borrows the string's buffer, so the result must not outlive the string; the libxml2 calls
// below copy what they are given.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

// Rebuilds the tree with a stack of the elements still open: the top is the parent of whatever
// comes next, and an empty stack means the root.
std::string Peer(const std::vector<TEvent>& events) {
  xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  std::vector<xmlNodePtr> open;
  for (const TEvent& e : events) {
    switch (e.What) {
      case TEvent::Start: {
        xmlNodePtr n = open.empty() ? xmlNewDocNode(doc, nullptr, X(e.Value), nullptr)
                                    : xmlNewChild(open.back(), nullptr, X(e.Value), nullptr);
        if (open.empty()) xmlDocSetRootElement(doc, n);
        if (e.Empty) xmlAddChild(n, xmlNewDocTextLen(doc, X(""), 0));
        open.push_back(n);
        break;
      }
      case TEvent::Text:
        // The content goes in as raw UTF-8 and is escaped on saving, so an & in a value comes out
        // as &amp;.
        xmlAddChild(open.back(), xmlNewDocTextLen(doc, X(e.Value), static_cast<int>(e.Value.size())));
        break;
      case TEvent::CData:
        // Kept apart from Text because a CDATA section is saved unescaped inside its own markers.
        xmlAddChild(open.back(), xmlNewCDataBlock(doc, X(e.Value), static_cast<int>(e.Value.size())));
        break;
      // Popping frees nothing: the nodes belong to doc, and xmlFreeDoc releases the whole tree.
      case TEvent::End: open.pop_back(); break;
    }
  }
  xmlChar* out = nullptr;
  int size = 0;
  // Format 1 writes the indentation anew, which is why Events can drop it. The encoding turns the
  // tree's UTF-8 back into ISO-8859-1, so an é of two bytes becomes the single byte E9.
  xmlDocDumpFormatMemoryEnc(doc, &out, &size, "ISO-8859-1", 1);
  std::string s(reinterpret_cast<const char*>(out), static_cast<size_t>(size));
  xmlFree(out);
  xmlFreeDoc(doc);
  return s;
}
}  // namespace

int main(int argc, char** argv) {
  if (BenchCheckMode(argc, argv)) kVolumes = 200;
  ComPtr<TMemData> rows = ShipmentRows();
  const std::string ours = Ours(rows.get());
  const std::vector<TEvent> events = Events(ours);
  const std::string peer = Peer(events);
  // Checked before any timing, since a ratio between different outputs would mean nothing.
  if (ours != peer) {
    std::fprintf(stderr, "the two documents differ (%zu and %zu bytes)\n", ours.size(), peer.size());
    return 1;
  }
  std::vector<double> t_ours, t_peer;
  // Adding up the sizes uses every result, and the total is compared after the loop: with a
  // document of 1,000 bytes, 11 repetitions of two sides must give 22,000.
  size_t check = 0;
  for (int rep = 0; rep < 11; ++rep) {
    const double a = ThreadSeconds();
    check += Ours(rows.get()).size();
    // This reading ends our span and starts the peer's. Each temporary document is freed within
    // its own span, so both sides pay for that too.
    const double b = ThreadSeconds();
    check += Peer(events).size();
    const double c = ThreadSeconds();
    t_ours.push_back(b - a);
    t_peer.push_back(c - b);
  }
  if (check != 11 * 2 * ours.size()) return 1;
  // The printed ratio is that of the two medians: 30 ms against 20 ms gives 1.50. The goal is only
  // printed, so missing it does not change the exit code.
  const double mo = Median(t_ours), mp = Median(t_peer);
  std::printf("posting-list XML of %d volumes (%zu bytes): ours %.1f ms, bare libxml2 %.1f ms, ours/peer %.2f "
              "(goal 1.50)\n",
              kVolumes, ours.size(), mo * 1e3, mp * 1e3, mo / mp);
  return 0;
}
