/*
 * Answers SOAP calls to the postal services from memory, so a client can run without the real
 * ones. The routes set up by the constructor lead to one shared state, where a request's envelope
 * is parsed, answered under a lock and recorded with its reply. An answer scripted for an
 * operation wins over the built-in one, and a call without a readable operation gets a fault. The
 * static envelope makers build the replies as text and also serve callers who script answers.
 * Closing a posting list takes the next number, stores the list and then tells the listener.
 */
#include "testing/postal/fake_soap.h"

#include <algorithm>
#include <map>

#include "platform/rtl/text.h"
#include "platform/xml/xml_dom.h"

namespace {
// Namespaces are compared as plain strings, so the trailing slash is part of each of these names.
constexpr const char* kSigepNs = "http://cliente.bean.master.sigep.bsb.correios.com.br/";
constexpr const char* kReversaNs = "http://service.logisticareversa.correios.com.br/";
constexpr const char* kRastroNs = "http://resource.webservice.correios.com.br/";

// Makes text fit for element content. Quotes are left alone, so the result must not be put into an
// attribute. Working byte by byte is fine for UTF-8, whose multi-byte characters hold no ASCII
// bytes.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      default: out += c;
    }
  }
  return out;
}

FakeReply Xml(int status, std::string body) {
  return FakeReply(status, std::move(body), {{"Content-Type", "text/xml;charset=UTF-8"}});
}

// `inner` goes in as it is, so it must already be escaped XML. Its elements are unqualified unless
// they use the ns2 prefix bound here to the service's namespace.
std::string Wrap(const std::string& ns, const std::string& operation, const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope "
         "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><ns2:" +
         operation + "Response xmlns:ns2=\"" + ns + "\">" + inner + "</ns2:" + operation +
         "Response></soap:Body></soap:Envelope>";
}

// An empty `operation` marks a request that could not be read as an envelope.
struct Parsed {
  std::string operation;
  std::string prefix;
  std::map<std::string, std::vector<std::string>> params;  // direct children, UTF-8
};

// Takes the first element inside Body as the operation and its direct children as parameters. A
// repeated child adds to the same list, so several listaEtiquetas elements keep their order.
Parsed ParseEnvelope(const std::string& body) {
  Parsed p;
  try {
    TXmlDocument doc = TXmlDocument::Parse(body);
    TXmlElement b = doc.Root().Element("Body");
    TXmlElement op = b ? b.FirstElement() : TXmlElement();
    if (!op) return p;
    p.operation = op.LocalName();
    p.prefix = op.Prefix();
    for (TXmlElement c = op.FirstElement(); c; c = c.NextElement()) p.params[c.LocalName()].push_back(c.Text());
  } catch (const Exception&) {
    // Not an envelope: answered as a call of no operation (a fault, as the service does).
  }
  return p;
}

// An absent parameter and an empty one both give an empty string, so callers that must tell them
// apart look into `params` themselves.
std::string First(const Parsed& p, const std::string& name) {
  auto it = p.params.find(name);
  return it == p.params.end() || it->second.empty() ? std::string() : it->second.front();
}

// The labels of a posting list's document, each matched with one label sent
// (the service's labels travel without their check digit, the 11th
// character); what does not match is the fault's text.
std::string ReadListDocument(const std::string& xml, std::vector<std::string> sent, std::vector<std::string>& labels) {
  // Declared outside the try because the loop below still walks the parsed tree.
  TXmlElement root;
  TXmlDocument doc;
  try {
    doc = TXmlDocument::Parse(xml);
    root = doc.Root();
  } catch (const Exception& e) {
    return "XML da PLP inv\xC3\xA1lido: " + e.Message();
  }
  if (!root || root.LocalName() != "correioslog") return "XML da PLP sem o elemento correioslog.";
  for (TXmlElement o = root.FirstElement(); o; o = o.NextElement()) {
    if (o.LocalName() != "objeto_postal") continue;
    TXmlElement number = o.Element("numero_etiqueta");
    const std::string label = number ? Trim(number.Text()) : std::string();
    // Drops the character at index 10: "SX041538885BR" becomes "SX04153888BR", the form in which
    // labels are sent. Text of another length is compared unchanged.
    const std::string bare = label.size() == 13 ? label.substr(0, 10) + label.substr(11) : label;
    auto it = std::find(sent.begin(), sent.end(), bare);
    if (label.empty() || it == sent.end())
      return "A etiqueta " + label + " do XML n\xC3\xA3o est\xC3\xA1 na lista de etiquetas.";
    // Each match uses up one label sent, so a label repeated in the document finds nothing the
    // second time and is refused. What is left in `sent` after the loop is missing from the
    // document.
    sent.erase(it);
    // The label is kept with its check digit, as the document has it, since tracking uses the full
    // 13 characters.
    labels.push_back(label);
  }
  if (labels.empty()) return "XML da PLP sem objetos postais.";
  if (!sent.empty()) return "A etiqueta " + sent.front() + " da lista n\xC3\xA3o est\xC3\xA1 no XML da PLP.";
  return {};
}
}  // namespace

// The route handlers and the FakeSoapServices object share this state. `lock` guards whatever
// changes once requests can arrive.
struct FakeSoapServices::State {
  Settings settings;
  mutable std::mutex lock;
  std::map<std::string, FakeReply> answers;
  std::vector<FakeSoapEnvelope> envelopes;
  std::vector<int64_t> lists;
  std::vector<FakeClosedList> closed;
  std::function<void(const FakeClosedList&)> on_closed;
  int64_t next_list = 0;
  int64_t next_collection = 951753001;

  // Parsing needs no shared data and runs before the lock. The lock is then held until the call is
  // recorded, so the envelopes stand in the order in which they were answered.
  FakeReply Handle(const std::string& service, const FakeRequest& req) {
    Parsed p = ParseEnvelope(req.body);
    std::lock_guard l(lock);
    FakeReply reply = Answer(service, p, req);
    std::string content_type;
    for (const auto& [name, value] : reply.headers)
      if (SameText(name, "Content-Type")) content_type = value;
    // Filled by position: the values must follow the order of the fields in FakeSoapEnvelope.
    envelopes.push_back({service, p.operation, req.body, req.Header("SOAPAction"), req.Header("Authorization"),
                         p.prefix, p.params, reply.status, reply.body, content_type});
    return reply;
  }

  // The order matters: a scripted answer is found before the service's own checks, so it is given
  // even when the credentials are wrong. An unreadable envelope has no operation to look up and
  // gets its fault first.
  FakeReply Answer(const std::string& service, const Parsed& p, const FakeRequest& req) {
    if (p.operation.empty()) return Fault("Unmarshalling Error: envelope ilegivel", "");
    if (auto it = answers.find(p.operation); it != answers.end()) return it->second;
    if (service == "sigep") return Sigep(p);
    if (service == "logistica_reversa") return Reversa(p, req);
    return Rastro(p);
  }

  // The credentials are checked before the operation, so even an unsupported operation gets the
  // authentication fault when they are wrong.
  FakeReply Sigep(const Parsed& p) {
    if (First(p, "usuario") != settings.User || First(p, "senha") != settings.Password)
      return Fault("Usu\xC3\xA1rio ou senha inv\xC3\xA1lidos.", "AutenticacaoException");
    const std::string& op = p.operation;
    if (op == "fechaPlpVariosServicos") {
      if (p.params.count("listaEtiquetas") == 0) return Fault("Nenhuma etiqueta informada.");
      FakeClosedList list;
      list.Card = First(p, "cartaoPostagem");
      if (settings.ReadListDocument) {
        // The check for listaEtiquetas above guarantees that at() finds the entry. On a fault the
        // local `list` is dropped along with any labels already gathered.
        const std::string error = ReadListDocument(First(p, "xml"), p.params.at("listaEtiquetas"), list.Labels);
        if (!error.empty()) return Fault(error);
      }
      // The number is taken only after the document has been accepted, so a refused list uses none
      // up. By default the first list is 5000000001 and the next 5000000002.
      list.Number = next_list++;
      lists.push_back(list.Number);
      closed.push_back(list);
      // Runs while `lock` is held and before this call's envelope is recorded. The listener must
      // therefore not call back into methods that take the lock, such as Envelopes or ClosedLists.
      if (on_closed) on_closed(list);
      return Return(op, std::to_string(list.Number));
    }
    // From here on the answers are fixed texts that do not depend on the parameters sent.
    if (op == "verificaDisponibilidadeServico") return Return(op, "0#");
    if (op == "bloquearObjeto") return Return(op, "Registro gravado");
    if (op == "solicitaEtiquetas") return Return(op, "SX04153888 BR,SX04153897 BR");
    if (op == "geraDigitoVerificadorEtiquetas") return Return(op, "5");
    return Fault("Opera\xC3\xA7\xC3\xA3o n\xC3\xA3o suportada pelo servi\xC3\xA7o de testes: " + op);
  }

  // Success carries "00" at the answer's level and "0" at a result's, as the
  // service sends them; dates as "dd/mm/yyyy".
  FakeReply Reversa(const Parsed& p, const FakeRequest& req) {
    // Looks only at whether the header is present, not at its value. This refusal is plain text
    // with status 401, not a SOAP fault.
    if (req.Header("Authorization").empty()) return FakeReply(401, "Unauthorized", {{"Content-Type", "text/plain"}});
    if (p.operation == "solicitarPostagemReversa") {
      // Collections are numbered one by one from 951753001, so two requests never share a number.
      const std::string number = std::to_string(next_collection++);
      return ReverseLogistics(
          p.operation, "<status_processamento>1</status_processamento><data_processamento>14/12/2026"
                       "</data_processamento><hora_processamento>10:15</hora_processamento><cod_erro>00</cod_erro>"
                       "<msg_erro></msg_erro><resultado_solicitacao><tipo>C</tipo><id_cliente></id_cliente>"
                       "<numero_coleta>" + number + "</numero_coleta><numero_etiqueta></numero_etiqueta>"
                       "<status_objeto>01</status_objeto><prazo>30</prazo><data_solicitacao>14/12/2026"
                       "</data_solicitacao><hora_solicitacao>10:15</hora_solicitacao><codigo_erro>0</codigo_erro>"
                       "<descricao_erro></descricao_erro></resultado_solicitacao>");
    }
    if (p.operation == "acompanharPedido") {
      std::string collections;
      // Gives one coleta for each numeroPedido, in the order sent. Without any, the answer is
      // still a success but lists no collection.
      for (const std::string& n : p.params.count("numeroPedido") ? p.params.at("numeroPedido") : std::vector<std::string>{})
        collections += "<coleta><numero_pedido>" + Escape(n) + "</numero_pedido><controle_cliente></controle_cliente>"
                       "<historico><status>1</status><descricao_status>Aguardando Objeto na Agencia"
                       "</descricao_status><data_atualizacao>14-12-2026</data_atualizacao><hora_atualizacao>10:15"
                       "</hora_atualizacao><observacao></observacao></historico><historico><status>6</status>"
                       "<descricao_status>Coletado</descricao_status><data_atualizacao>15-12-2026</data_atualizacao>"
                       "<hora_atualizacao>09:40</hora_atualizacao><observacao>Coleta realizada</observacao>"
                       "</historico></coleta>";
      return ReverseLogistics(p.operation, "<codigo_administrativo>" + Escape(First(p, "codAdministrativo")) +
                                               "</codigo_administrativo><tipo_solicitacao>" +
                                               Escape(First(p, "tipoSolicitacao")) + "</tipo_solicitacao>" +
                                               collections + "<cod_erro>00</cod_erro><msg_erro></msg_erro>");
    }
    if (p.operation == "cancelarPedido")
      return ReverseLogistics(p.operation, "<codigo_administrativo>" + Escape(First(p, "codAdministrativo")) +
                                               "</codigo_administrativo><objeto_postal><numero_pedido>" +
                                               Escape(First(p, "numeroPedido")) + "</numero_pedido><status_pedido>"
                                               "Desistencia do Cliente ECT</status_pedido></objeto_postal>"
                                               "<cod_erro>00</cod_erro><msg_erro></msg_erro>");
    // Other operations succeed with the error fields alone, so a caller that needs data must
    // script it with Answer.
    return ReverseLogistics(p.operation, "<cod_erro>00</cod_erro><msg_erro></msg_erro>");
  }

  // The tracking schema declares objeto (and evento) as its own global
  // elements: they travel qualified.
  FakeReply Rastro(const Parsed& p) {
    // The object is reported as not found whatever is asked, and only the first `objetos` value is
    // echoed. The ns2 prefix resolves to the namespace that Wrap declares on the Response element.
    return Xml(200, Wrap(kRastroNs, p.operation,
                         "<return><versao>2.0</versao><qtd>1</qtd><ns2:objeto><numero>" + Escape(First(p, "objetos")) +
                             "</numero><erro>Objeto n\xC3\xA3o encontrado na base de dados dos Correios.</erro>"
                             "</ns2:objeto></return>"));
  }
};

// The state is filled in before the routes are added, because a request may come in as soon as a
// route exists. The handlers hold their own shared pointer, so the state lives on even if this
// object goes first.
FakeSoapServices::FakeSoapServices(FakePostal& fp, Settings settings) : state_(std::make_shared<State>()) {
  state_->settings = std::move(settings);
  state_->next_list = state_->settings.FirstListNumber;
  std::shared_ptr<State> s = state_;
  fp.On("POST", kFakeSigepPath, [s](const FakeRequest& r) { return s->Handle("sigep", r); });
  fp.On("POST", kFakeLogisticaReversaPath, [s](const FakeRequest& r) { return s->Handle("logistica_reversa", r); });
  fp.On("POST", kFakeRastroPath, [s](const FakeRequest& r) { return s->Handle("rastro", r); });
}

// The answer stays in force for later calls of the operation until another one replaces it.
void FakeSoapServices::Answer(const std::string& operation, FakeReply reply) {
  std::lock_guard l(state_->lock);
  state_->answers[operation] = std::move(reply);
}

// Returns a copy made under the lock, so the caller can read it while further requests are being
// recorded.
std::vector<FakeSoapEnvelope> FakeSoapServices::Envelopes() const {
  std::lock_guard l(state_->lock);
  return state_->envelopes;
}

std::vector<FakeClosedList> FakeSoapServices::ClosedLists() const {
  std::lock_guard l(state_->lock);
  return state_->closed;
}

// There is one listener at a time: a new one replaces the old, and an empty function turns the
// notice off.
void FakeSoapServices::OnListClosed(std::function<void(const FakeClosedList&)> listener) {
  std::lock_guard l(state_->lock);
  state_->on_closed = std::move(listener);
}

// Always uses SIGEP Web's namespace. The text is escaped, so it cannot carry nested elements.
FakeReply FakeSoapServices::Return(const std::string& operation, const std::string& text) {
  return Xml(200, Wrap(kSigepNs, operation, "<return>" + Escape(text) + "</return>"));
}

// Unlike the text given to Return, `answer_inner` is XML and is not escaped, so values in it must
// be escaped by the caller.
FakeReply FakeSoapServices::ReverseLogistics(const std::string& operation, const std::string& answer_inner) {
  // The answer's element is named after the operation, not "return".
  return Xml(200, Wrap(kReversaNs, operation, "<" + operation + ">" + answer_inner + "</" + operation + ">"));
}

FakeReply FakeSoapServices::Fault(const std::string& fault_string, const std::string& detail_class) {
  // The detail element each service declares for its faults: SIGEP Web's
  // exceptions are texts, its general "Exception" holds a message, and reverse
  // logistics answers a WebServiceFaultInfo in its own namespace.
  std::string detail;
  // The two named shapes hold the message in a child element; any other class name becomes an
  // element holding the text directly, in SIGEP Web's namespace.
  if (detail_class == "WebServiceFaultInfo")
    detail = std::string("<ns2:WebServiceFaultInfo xmlns:ns2=\"") + kReversaNs + "\"><mensagem>" +
             Escape(fault_string) + "</mensagem></ns2:WebServiceFaultInfo>";
  else if (detail_class == "Exception")
    detail = std::string("<ns2:Exception xmlns:ns2=\"") + kSigepNs + "\"><message>" + Escape(fault_string) +
             "</message></ns2:Exception>";
  else if (!detail_class.empty())
    detail = "<ns2:" + detail_class + " xmlns:ns2=\"" + kSigepNs + "\">" + Escape(fault_string) + "</ns2:" +
             detail_class + ">";
  // With an empty class the fault has no detail element at all, rather than an empty one.
  if (!detail.empty()) detail = "<detail>" + detail + "</detail>";
  return Xml(500,
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope "
             "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
             "<faultcode>soap:Server</faultcode><faultstring>" +
                 Escape(fault_string) + "</faultstring>" + detail + "</soap:Fault></soap:Body></soap:Envelope>");
}

// Stands for a server that fails before SOAP is reached: the body is HTML, so a client cannot
// expect an envelope in every error reply.
FakeReply FakeSoapServices::HtmlPage(int status) {
  return FakeReply(status,
                   "<!DOCTYPE html>\n<html><head><title>Erro</title></head><body><h1>Servi\xC3\xA7o "
                   "indispon\xC3\xADvel</h1></body></html>",
                   {{"Content-Type", "text/html"}});
}
