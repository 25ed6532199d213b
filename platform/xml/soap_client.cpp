/*
 * Posts a call described by a binding as a SOAP envelope and turns the reply into a tree of nodes
 * or an exception. A call passes from the proxy to Invoke, which builds the request DOM, runs the
 * before hook, serialises, sends, and gives the collected reply to the after hook and then to
 * ReadResponse. Texts are Windows-1252 in memory and UTF-8 on the wire, converted as they enter
 * the request and leave the reply. Arguments that do not fit the binding raise EConvertError while
 * the request is built, before a connection is opened.
 */
#include "platform/xml/soap_client.h"

#include <cstring>

#include "platform/http/http_connection.h"
#include "platform/rtl/base64.h"
#include "platform/rtl/text.h"

namespace {
// The escapes are Windows-1252 bytes, as in the other messages here. A letter from a to f straight
// after one would be read as part of the escape.
const std::string kBadAddress = "Endere\xE7o do servi\xE7o inv\xE1lido: ";

std::string ToWire(const std::string& cp1252) { return Cp1252ToUtf8(cp1252); }
// Texts read from replies: Windows-1252, characters outside it as byte 191;
// the services pad fields with blanks, so every text is trimmed.
std::string FromWire(const std::string& utf8) { return Trim(Utf8ToCp1252(utf8, '\xBF')); }

// Gives a fixed-width form such as 2024-03-05T07:08:09, with no fraction of a second and no zone
// offset.
std::string FormatXsdDateTime(const Variant& v) {
  TDateParts p = DecodeDateTime(v.AsDateTime());
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                p.Second);
  return buf;
}

// Write and WriteObject call each other to walk nested values. The binding is held by reference
// and must outlive the writer. A throw leaves depth_ raised, so a writer serves one request only.
class TRequestWriter {
public:
  explicit TRequestWriter(const TSoapBinding& b) : b_(b) {}

  void Write(TXmlElement parent, const TSoapFieldDef& f, const TSoapValue& v) {
    if (f.List) {
      if (v.GetKind() == TSoapValue::Kind::Null) return;  // a nil list writes nothing
      if (v.GetKind() != TSoapValue::Kind::List)
        throw EConvertError("SOAP member " + f.Name + " expects a list");
      // Clearing List sends each entry through the single-value path, so three texts become three
      // sibling elements of the same name with no wrapper. A list inside a list then raises below.
      TSoapFieldDef item = f;
      item.List = false;
      for (const auto& entry : v.Items()) Write(parent, item, entry);
      return;
    }
    switch (v.GetKind()) {
      case TSoapValue::Kind::Null:
        // An unset value is left out altogether unless the member is marked Required.
        if (f.Required) parent.AddElement(f.Name).SetText("0");
        return;
      case TSoapValue::Kind::List:
        throw EConvertError("SOAP member " + f.Name + " expects one value, not a list");
      case TSoapValue::Kind::Object:
        // The object's own class, not f.Type, selects the members, so a subclass may be passed and
        // its additional members are written too.
        WriteObject(parent.AddElement(f.Name), *v.Object());
        return;
      case TSoapValue::Kind::Scalar:
        parent.AddElement(f.Name).SetText(ScalarText(f, v.Scalar()));
        return;
    }
  }

private:
  std::string ScalarText(const TSoapFieldDef& f, const Variant& v) {
    const std::string& t = f.Type;
    if (t == "string" || t.empty()) return ToWire(VarToStr(v));
    if (t == "short" || t == "int" || t == "long") {
      int64_t n = v.AsInt64();
      // Only short and int need a check, since long covers the whole int64_t range. For an int
      // member, 2^40 raises instead of being cut.
      if ((t == "short" && (n < INT16_MIN || n > INT16_MAX)) || (t == "int" && (n < INT32_MIN || n > INT32_MAX)))
        throw EConvertError("Value " + std::to_string(n) + " out of range for " + f.Name);
      return std::to_string(n);
    }
    if (t == "double") return FloatToStrSep(v.AsFloat(), '.');
    if (t == "boolean") return v.AsBoolean() ? "true" : "false";
    if (t == "dateTime") return FormatXsdDateTime(v);
    if (const TSoapEnumDef* e = b_.FindEnum(t)) {
      // Maps the declared name to the one sent: with LENTO2=LENTO, LENTO2 goes out as LENTO. An
      // empty result means the name is unknown.
      std::string wire = SoapEnumWire(*e, VarToStr(v));
      if (wire.empty()) throw EConvertError("'" + VarToStr(v) + "' is no member of " + t);
      return ToWire(wire);
    }
    // A scalar given for a class type is an error; a type name the binding does not know at all
    // falls through and is written as text.
    if (b_.FindClass(t)) throw EConvertError("SOAP member " + f.Name + " expects an object of " + t);
    return ToWire(VarToStr(v));
  }

  void WriteObject(TXmlElement e, const TSoapObject& o) {
    // Counts the objects open on the current path, so the 33rd level raises. This also ends the
    // recursion for an object that contains itself.
    if (++depth_ > 32) throw EConvertError("SOAP objects nested too deeply");
    const TSoapClassDef* c = b_.FindClass(o.ClassName());
    if (!c) throw EConvertError("Class " + o.ClassName() + " is not registered in " + b_.PortType);
    auto defs = SoapClassMembers(b_, *c);
    if (defs.empty()) {
      // A class the binding declares without its members: written as set.
      for (const auto& [name, value] : o.Members())
        Write(e, TSoapFieldDef{name, "", value.GetKind() == TSoapValue::Kind::List, false}, value);
    } else {
      // Walking the definitions, not the object, puts the elements in class order whatever order
      // the members were set in.
      for (const auto& f : defs) {
        const TSoapValue* v = o.Get(f.Name);
        if (v)
          Write(e, f, *v);
        else if (f.Required)
          e.AddElement(f.Name).SetText("0");
      }
      // The loop above never looks at names outside the class, so without this check a misspelt
      // member would be dropped silently.
      for (const auto& [name, value] : o.Members()) {
        bool known = false;
        for (const auto& f : defs) known = known || f.Name == name;
        if (!known) throw EConvertError("Class " + o.ClassName() + " has no member " + name);
      }
    }
    --depth_;
  }

  const TSoapBinding& b_;
  int depth_ = 0;
};

// Fills out depth first. Only an element without child elements gets a Text; text standing beside
// child elements is not kept.
void ReadNode(TXmlElement e, TSoapNode& out, int depth) {
  out.Name = e.LocalName();
  out.Nil = e.Attribute("nil", kXmlSchemaInstanceNs) == "true";
  // The response element has depth 0, so 65 levels pass and the next one raises, which bounds the
  // recursion.
  if (depth > 64) throw EConvertError("SOAP reply nested too deeply");
  if (!e.FirstElement()) {
    out.Text = FromWire(e.Text());
    return;
  }
  for (TXmlElement c = e.FirstElement(); c; c = c.NextElement()) {
    // The reference to the new child stays valid during the call, because the recursion grows only
    // that child's own Children.
    out.Children.emplace_back();
    ReadNode(c, out.Children.back(), depth + 1);
  }
}

struct TEndpoint {
  bool Https = false;
  std::string Host;
  uint32_t Port = 0;
  std::string Path;
};

// Splits what follows the scheme: h:8080/x?y gives Host h, Port 8080 and Path /x?y, the query
// staying in Path. The views point into url, and the parts are copied before returning.
TEndpoint SplitEndpoint(const std::string& url) {
  TEndpoint ep;
  std::string_view s = url;
  if (StartsText("https://", s)) {
    ep.Https = true;
    s.remove_prefix(8);
  } else if (StartsText("http://", s)) {
    s.remove_prefix(7);
  } else {
    throw ESoapHttpError(0, kBadAddress + url);
  }
  size_t slash = s.find('/');
  std::string_view authority = s.substr(0, slash);
  ep.Path = slash == std::string_view::npos ? "/" : std::string(s.substr(slash));
  // User information before the host is refused; credentials come from HTTPWebNode instead. An @
  // in the path is allowed.
  if (authority.find('@') != std::string_view::npos) throw ESoapHttpError(0, kBadAddress + url);
  size_t colon = authority.rfind(':');
  // In a bracketed IPv6 host such as [::1] the last colon has a ] after it and is no port
  // separator; in [::1]:8080 it has none, so 8080 is the port.
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    auto port = TryStrToInt64(authority.substr(colon + 1));
    if (!port || *port <= 0 || *port > 65535) throw ESoapHttpError(0, kBadAddress + url);
    ep.Port = static_cast<uint32_t>(*port);
    authority = authority.substr(0, colon);
  } else {
    ep.Port = ep.Https ? 443 : 80;
  }
  // Tested after the port is cut off, so that :8080 without a host is caught too.
  if (authority.empty()) throw ESoapHttpError(0, kBadAddress + url);
  ep.Host = authority;
  return ep;
}

// Takes at most the first 200 bytes of the body for an error message. A blank excerpt adds no
// colon.
std::string Excerpt(const std::string& body) {
  std::string t = Trim(body.substr(0, 200));
  return t.empty() ? t : ": " + Utf8ToCp1252(t, '\xBF');
}
}  // namespace

std::string THTTPRIO::Endpoint() const {
  if (!URL.empty()) return URL;
  std::string w = WSDLLocation;
  size_t q = w.rfind('?');
  // Only a query that is wsdl and nothing else is cut; ?wsdl&x=1 stays as it is.
  if (q != std::string::npos && SameText(w.substr(q), "?wsdl")) w.erase(q);
  return w;
}

TXmlDocument THTTPRIO::BuildRequest(const TSoapBinding& binding, std::string_view operation,
                                    const std::vector<TSoapValue>& args) const {
  const TSoapOperationDef* op = binding.FindOperation(operation);
  if (!op) throw EConvertError("Operation " + std::string(operation) + " is not part of " + binding.PortType);
  auto params = ParseSoapFields(op->Params);
  // Arguments are matched by position, so one to be left out is passed as a null value, not
  // omitted.
  if (args.size() != params.size())
    throw EConvertError("Operation " + std::string(operation) + " takes " + std::to_string(params.size()) +
                        " parameters, not " + std::to_string(args.size()));

  TXmlDocument doc;
  TXmlElement env = doc.CreateRoot("SOAP-ENV", kSoapEnvelopeNs, "Envelope");
  xmlNsPtr op_ns = nullptr;
  xmlNsPtr xsi = nullptr;
  // The operation element points at one of these declarations, so they must exist before it is
  // added. If a URI is listed twice, the later prefix is used.
  for (const auto& [prefix, uri] : EnvelopeNamespaces) {
    xmlNsPtr ns = env.DeclareNamespace(prefix, uri);
    if (uri == binding.Namespace) op_ns = ns;
    if (uri == kXmlSchemaInstanceNs) xsi = ns;
  }
  if (!op_ns) op_ns = env.DeclareNamespace(binding.Prefix, binding.Namespace);
  if (!xsi) xsi = env.DeclareNamespace("xsi", kXmlSchemaInstanceNs);
  TXmlElement body = env.AddElement("Body", env.Raw()->ns);
  TXmlElement call = body.AddElement(op->Name, op_ns);
  TRequestWriter writer(binding);
  for (size_t i = 0; i < params.size(); ++i) writer.Write(call, params[i], args[i]);
  return doc;
}

TSoapNode THTTPRIO::ReadResponse(std::string_view operation, int status, const std::string& body) {
  const std::string op(operation);
  // Only noted here and not raised yet: SOAP 1.1 faults arrive with status 500, and their text
  // says more than the status.
  const bool http_error = status < 200 || status >= 300;
  if (Trim(body).empty()) {
    if (http_error) throw ESoapHttpError(status, "Erro HTTP " + std::to_string(status) + " em " + op);
    throw ESoapHttpError(status, "Resposta vazia do servi\xE7o em " + op);
  }
  TXmlDocument doc;
  try {
    doc = TXmlDocument::Parse(body);
  } catch (const EXmlError& e) {
    if (http_error) throw ESoapHttpError(status, "Erro HTTP " + std::to_string(status) + " em " + op + Excerpt(body));
    throw ESoapHttpError(status, "Resposta do servi\xE7o em " + op + " n\xE3o \xE9 XML: " + e.Message());
  }
  // SOAP messages carry no document type declaration; one could only serve to
  // make entity references expand when texts are read.
  if (doc.Raw()->intSubset || doc.Raw()->extSubset)
    throw ESoapHttpError(status, "Resposta do servi\xE7o em " + op + " traz uma declara\xE7\xE3o de tipo de documento");
  TXmlElement env = doc.Root();
  // An empty element stands for a missing one, so the single test of first covers a foreign root,
  // a missing Body and an empty Body.
  TXmlElement soap_body = env && env.LocalName() == "Envelope" ? env.Element("Body") : TXmlElement();
  TXmlElement first = soap_body ? soap_body.FirstElement() : TXmlElement();
  if (!first) {
    if (http_error) throw ESoapHttpError(status, "Erro HTTP " + std::to_string(status) + " em " + op + Excerpt(body));
    throw ESoapHttpError(status, "Resposta do servi\xE7o em " + op + " n\xE3o \xE9 um envelope SOAP");
  }
  // The namespace is compared as well, so a service's own element named Fault is read as data.
  if (first.LocalName() == "Fault" && first.NamespaceUri() == kSoapEnvelopeNs) {
    std::string detail_class;
    if (TXmlElement detail = first.Element("detail"))
      if (TXmlElement d = detail.FirstElement()) detail_class = d.LocalName();
    // Without a faultstring the lookup gives an empty element and hence an empty text, which the
    // next line replaces.
    std::string text = FromWire(first.Element("faultstring").Text());
    if (text.empty()) text = "SOAP fault em " + op;
    throw ESoapFault(text, FromWire(first.Element("faultcode").Text()), detail_class);
  }
  // No fault was found, so an error status now counts even though the envelope is well formed.
  if (http_error) throw ESoapHttpError(status, "Erro HTTP " + std::to_string(status) + " em " + op + Excerpt(body));
  TSoapNode out;
  ReadNode(first, out, 0);
  return out;
}

TSoapNode THTTPRIO::Invoke(const TSoapBinding& binding, std::string_view operation,
                           const std::vector<TSoapValue>& args) {
  const std::string op(operation);
  TXmlDocument request = BuildRequest(binding, operation, args);
  // Runs before serialising and before Endpoint is read, so changes to the DOM or to the client's
  // address still affect this call.
  if (OnBeforeExecute) OnBeforeExecute(op, request);
  const std::string payload = request.SaveToString();

  TEndpoint ep = SplitEndpoint(Endpoint());
  THttpConnection http(ep.Host, ep.Port, ep.Https, "orv SOAP client");
  http.SetTimeouts(0, HTTPWebNode.ConnectTimeout, HTTPWebNode.SendTimeout, HTTPWebNode.ReceiveTimeout);
  http.OpenRequest("POST", ep.Path);
  std::string headers = HTTPWebNode.UseUTF8InHeader ? "Content-Type: text/xml; charset=utf-8\r\n"
                                                    : "Content-Type: text/xml\r\n";
  headers += "SOAPAction: \"" + binding.ActionFor(op) + "\"\r\n";
  if (!HTTPWebNode.UserName.empty() && !HTTPWebNode.Password.empty())
    headers += "Authorization: Basic " +
               Base64Encode(ToWire(HTTPWebNode.UserName) + ":" + ToWire(HTTPWebNode.Password)) + "\r\n";
  http.AddHeaders(headers);
  http.Send(payload);
  const int status = static_cast<int>(http.QueryNumber(THttpHeaderQuery::StatusCode));
  std::string reply;
  char buf[16384];
  // Read returns 0 at the end of the body. The count is passed to append because buf is not
  // null-terminated.
  for (size_t n; (n = http.Read(buf, sizeof buf)) > 0;) reply.append(buf, n);
  http.CloseRequest();

  // Called before the reply is judged, so the hook also sees error replies for which ReadResponse
  // then raises.
  if (OnAfterExecute) OnAfterExecute(op, reply);
  return ReadResponse(operation, status, reply);
}

namespace {
// The result points into response, which the caller must keep alive while using it.
const TSoapNode& ReturnOf(const TSoapNode& response, std::string_view op) {
  const TSoapNode* r = response.Child("return");
  if (!r) throw ESoapHttpError(200, "Resposta do servi\xE7o em " + std::string(op) + " sem o elemento return");
  return *r;
}
}  // namespace

std::string TSoapProxy::CallText(std::string_view operation, const std::vector<TSoapValue>& args) const {
  TSoapNode response = Call(operation, args);
  const TSoapNode* r = response.Child("return");
  // A missing return element reads as an empty text here, whereas CallInt64 raises for it.
  return r ? r->Text : std::string();
}

int64_t TSoapProxy::CallInt64(std::string_view operation, const std::vector<TSoapValue>& args) const {
  TSoapNode response = Call(operation, args);
  const std::string& t = ReturnOf(response, operation).Text;
  auto n = TryStrToInt64(t);
  if (!n) throw EConvertError("'" + t + "' is not a valid integer value (" + std::string(operation) + ")");
  return *n;
}

TSoapProxy GetSoapProxy(const TSoapBinding& binding, bool use_wsdl, const std::string& address,
                        std::shared_ptr<THTTPRIO> client, const std::string& default_wsdl,
                        const std::string& default_endpoint) {
  // Endpoint prefers URL, so WSDLLocation decides the address only for a client whose URL is
  // empty.
  std::string addr = address.empty() ? (use_wsdl ? default_wsdl : default_endpoint) : address;
  if (!client) client = std::make_shared<THTTPRIO>();
  if (use_wsdl) {
    client->WSDLLocation = addr;
    client->Service = binding.Service;
    client->Port = binding.Port;
  } else {
    client->URL = addr;
  }
  // The proxy keeps the binding's address, not a copy, so the binding must outlive it.
  return TSoapProxy(binding, std::move(client));
}
