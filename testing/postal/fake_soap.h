#pragma once
// The postal SOAP services on the fake: SIGEP Web "AtendeCliente", reverse
// logistics and tracking, at their production paths. Every envelope received is
// recorded; answers follow the services' published shapes.
//
//   FakePostal fp;
//   FakeSoapServices soap(fp);
//   soap.Answer("verificaDisponibilidadeServico", FakeSoapServices::Return("08#Indisponivel"));
//   ... call with fp.BaseUrl() + kFakeSigepPath ...
//   soap.Envelopes().at(0).Operation == "fechaPlpVariosServicos"
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/postal/fake_postal.h"

inline constexpr const char* kFakeSigepPath = "SigepMasterJPA/AtendeClienteService/AtendeCliente";
inline constexpr const char* kFakeLogisticaReversaPath = "logisticaReversaWS/logisticaReversaService/logisticaReversaWS";
inline constexpr const char* kFakeRastroPath = "service/rastro";

struct FakeSoapEnvelope {
  std::string Service;    // "sigep", "logistica_reversa" or "rastro"
  std::string Operation;  // local name of the Body's first element; empty when unreadable
  std::string Body;       // the request body as received (UTF-8)
  std::string SoapAction;
  std::string Authorization;
  std::string Prefix;  // namespace prefix of the operation element
  // Texts (UTF-8) of the operation element's children, by name, in order.
  std::map<std::string, std::vector<std::string>> Params;
  // What the fake answered.
  int ReplyStatus = 0;
  std::string Reply;
  std::string ReplyContentType;

  std::vector<std::string> Values(const std::string& name) const {
    auto it = Params.find(name);
    return it == Params.end() ? std::vector<std::string>{} : it->second;
  }
  std::string Value(const std::string& name) const {
    auto v = Values(name);
    return v.empty() ? std::string() : v.front();
  }
};

// A posting list the service closed: its number, the posting card and the
// label numbers of its document's objects (empty unless the document is read).
struct FakeClosedList {
  int64_t Number = 0;
  std::string Card;
  std::vector<std::string> Labels;
};

class FakeSoapServices {
public:
  // Credentials the services accept: SIGEP Web in the body (usuario/senha),
  // reverse logistics by HTTP Basic.
  struct Settings {
    std::string User = "sigep";
    std::string Password = "segredo-sigep";
    int64_t FirstListNumber = 5000000001;  // beyond 32 bits on purpose
    // fechaPlpVariosServicos reads the list's document as the service does: a
    // "correioslog" document whose objects' labels are the labels sent
    // (without their check digit), each once; a fault otherwise.
    bool ReadListDocument = false;
  };

  explicit FakeSoapServices(FakePostal& fp) : FakeSoapServices(fp, Settings{}) {}
  FakeSoapServices(FakePostal& fp, Settings settings);

  // Replaces the default answer of an operation (any service).
  void Answer(const std::string& operation, FakeReply reply);
  std::vector<FakeSoapEnvelope> Envelopes() const;
  std::vector<FakeClosedList> ClosedLists() const;
  // Called for each list closed, after it is recorded (on the fake's thread).
  void OnListClosed(std::function<void(const FakeClosedList&)> listener);

  // Envelopes of the services' shapes.
  static FakeReply Return(const std::string& operation, const std::string& text);
  // A reverse-logistics answer: the element named after `operation` (inside
  // its Response element) holds `answer_inner`.
  static FakeReply ReverseLogistics(const std::string& operation, const std::string& answer_inner);
  // A fault whose detail is the element `detail_class` declared by the
  // service's description ("SigepClienteException", "AutenticacaoException",
  // "Exception"; "WebServiceFaultInfo" for reverse logistics); none when empty.
  static FakeReply Fault(const std::string& fault_string, const std::string& detail_class = "SigepClienteException");
  static FakeReply HtmlPage(int status = 500);

private:
  struct State;
  std::shared_ptr<State> state_;
};
