#pragma once
// The SOAP client runtime: turns a call of an operation of a binding into an
// HTTP POST of a SOAP 1.1 document-style envelope (UTF-8) and the reply into a
// tree of elements, or into an error.
//
// The envelope is always built as a DOM: the operation element is qualified by
// the binding's namespace, parameters and members are unqualified, texts are
// escaped by the serialiser. A client may look at or change the DOM before it
// is sent (OnBeforeExecute) and see the raw reply before it is read
// (OnAfterExecute).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/rtl/exception.h"
#include "platform/xml/soap_binding.h"
#include "platform/xml/xml_dom.h"

inline constexpr const char* kSoapEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kXmlSchemaInstanceNs = "http://www.w3.org/2001/XMLSchema-instance";

// A SOAP fault answered by the service; the message is its faultstring.
class ESoapFault : public Exception {
public:
  ESoapFault(std::string fault_string, std::string fault_code, std::string detail_class)
      : Exception(std::move(fault_string)), FaultCode(std::move(fault_code)), DetailClass(std::move(detail_class)) {}
  std::string FaultCode;
  std::string DetailClass;  // local name of the first element of the fault's detail, if any
};

// An HTTP error status without a SOAP fault, or a reply that is no SOAP envelope.
class ESoapHttpError : public Exception {
public:
  ESoapHttpError(int status, std::string message) : Exception(std::move(message)), StatusCode(status) {}
  int StatusCode;
};

// Connection settings of a client (milliseconds; 0 means no limit of our own).
struct THTTPReqResp {
  int32_t ConnectTimeout = 0;
  int32_t SendTimeout = 0;
  int32_t ReceiveTimeout = 0;
  bool UseUTF8InHeader = false;  // Content-Type names the UTF-8 character set
  std::string UserName;          // HTTP Basic authentication when both are set
  std::string Password;
};

class THTTPRIO {
public:
  THTTPRIO() = default;
  virtual ~THTTPRIO() = default;
  THTTPRIO(const THTTPRIO&) = delete;
  THTTPRIO& operator=(const THTTPRIO&) = delete;

  THTTPReqResp HTTPWebNode;
  std::string URL;           // the endpoint
  std::string WSDLLocation;  // service description address (used when URL is empty)
  std::string Service;
  std::string Port;
  // Namespace declarations put on the envelope, in order, after SOAP-ENV. When
  // it holds the binding's namespace the operation element uses that prefix;
  // otherwise the binding's own prefix and the schema-instance prefix are declared.
  std::vector<std::pair<std::string, std::string>> EnvelopeNamespaces;

  std::function<void(const std::string& operation, TXmlDocument& request)> OnBeforeExecute;
  std::function<void(const std::string& operation, const std::string& response)> OnAfterExecute;

  // Sends `operation` with `args` (in the operation's parameter order) and
  // answers the operation's response element.
  TSoapNode Invoke(const TSoapBinding& binding, std::string_view operation, const std::vector<TSoapValue>& args);

  // The request envelope for a call (what Invoke sends, before OnBeforeExecute).
  TXmlDocument BuildRequest(const TSoapBinding& binding, std::string_view operation,
                            const std::vector<TSoapValue>& args) const;
  // Reads a reply: the response element, or raises the fault / HTTP error.
  static TSoapNode ReadResponse(std::string_view operation, int status, const std::string& body);
  // The address requests go to: URL, else the description address without its "?wsdl".
  std::string Endpoint() const;
};

// A port type's proxy: a binding and the client that carries its calls. The
// proxy keeps its client alive; both go when the last copy goes.
class TSoapProxy {
public:
  TSoapProxy() = default;
  TSoapProxy(const TSoapBinding& binding, std::shared_ptr<THTTPRIO> client)
      : binding_(&binding), client_(std::move(client)) {}
  explicit operator bool() const { return binding_ && client_; }
  const TSoapBinding& Binding() const { return *binding_; }
  THTTPRIO& Client() const { return *client_; }

  TSoapNode Call(std::string_view operation, const std::vector<TSoapValue>& args) const {
    return client_->Invoke(*binding_, operation, args);
  }
  // The answer's "return" element read as a scalar; raises when it is absent
  // or is no number where one is expected.
  std::string CallText(std::string_view operation, const std::vector<TSoapValue>& args) const;
  int64_t CallInt64(std::string_view operation, const std::vector<TSoapValue>& args) const;

private:
  const TSoapBinding* binding_ = nullptr;
  std::shared_ptr<THTTPRIO> client_;
};

// Obtains a proxy as the generated factories do: an empty address becomes the
// default description address or endpoint; without a client a plain one is made.
TSoapProxy GetSoapProxy(const TSoapBinding& binding, bool use_wsdl, const std::string& address,
                        std::shared_ptr<THTTPRIO> client, const std::string& default_wsdl,
                        const std::string& default_endpoint);
