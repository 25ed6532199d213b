/*
 * Checks the payload of a SOAP envelope against an XML schema with libxml2 and returns what is
 * wrong as text. The schema comes first: it is read from a file, lifted out of a WSDL if need be,
 * and compiled. The payload elements are then picked from the Body, and each is copied into a
 * document of its own and validated. Messages from both stages gather in one string, so an empty
 * string means success.
 */
#include "testing/postal/soap_schema.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <memory>
#include <vector>

namespace {
constexpr const char* kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";

struct DocFree {
  void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Compares the local name only, so any prefix or namespace matches; a null node gives false.
bool Named(xmlNodePtr n, const char* local) {
  return n && n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST local) == 0;
}
xmlNodePtr FirstElement(xmlNodePtr n) {
  for (xmlNodePtr c = n ? n->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}
// Null in gives null out, so for a WSDL without types the nested lookup ends in the "no embedded
// schema" answer.
xmlNodePtr ChildNamed(xmlNodePtr n, const char* local) {
  for (xmlNodePtr c = n ? n->children : nullptr; c; c = c->next)
    if (Named(c, local)) return c;
  return nullptr;
}

// A document holding a deep copy of `node` as its root (namespaces in scope carried over).
DocPtr DocOf(xmlNodePtr node) {
  DocPtr doc(xmlNewDoc(BAD_CAST "1.0"));
  xmlNodePtr copy = xmlDocCopyNode(node, doc.get(), 1);
  xmlDocSetRootElement(doc.get(), copy);
  // A prefix declared on an ancestor, such as the Envelope, would be missing from the copied
  // subtree; this declares on the copy the ones its elements and attributes use.
  xmlReconciliateNs(doc.get(), copy);
  return doc;
}

void Collect(void* ctx, const xmlError* e) {
  auto* out = static_cast<std::string*>(ctx);
  if (e && e->message) *out += "line " + std::to_string(e->line) + ": " + e->message;
}
void CollectMutable(void* ctx, xmlErrorPtr e) { Collect(ctx, e); }
}  // namespace

std::string ValidateSoapBody(const std::string& envelope, const std::string& schema_file) {
  DocPtr source(xmlReadFile(schema_file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!source) return "cannot read " + schema_file;
  xmlNodePtr root = xmlDocGetRootElement(source.get());
  DocPtr schema_doc;
  if (Named(root, "definitions")) {
    xmlNodePtr schema = ChildNamed(ChildNamed(root, "types"), "schema");
    if (!schema) return "no embedded schema in " + schema_file;
    schema_doc = DocOf(schema);
  } else {
    schema_doc = std::move(source);
  }
  // The schema's base decides where an imported file would be read from.
  if (schema_doc->URL) xmlFree(const_cast<xmlChar*>(schema_doc->URL));
  // Has to be a libxml2 allocation, since xmlFreeDoc releases URL along with the document.
  schema_doc->URL = xmlStrdup(BAD_CAST schema_file.c_str());

  std::string errors;
  xmlSchemaParserCtxtPtr pctx = xmlSchemaNewDocParserCtxt(schema_doc.get());
  xmlSchemaSetParserStructuredErrors(pctx, CollectMutable, &errors);
  xmlSchemaPtr schema = xmlSchemaParse(pctx);
  xmlSchemaFreeParserCtxt(pctx);
  if (!schema) return "schema of " + schema_file + " does not compile: " + errors;

  DocPtr env(xmlReadMemory(envelope.data(), static_cast<int>(envelope.size()), nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  // An envelope that does not parse leaves body and op null, so it gets the same message as an
  // empty Body.
  xmlNodePtr body = env ? ChildNamed(xmlDocGetRootElement(env.get()), "Body") : nullptr;
  xmlNodePtr op = FirstElement(body);
  std::vector<xmlNodePtr> checked;
  if (!op) {
    errors = "no element inside the envelope's Body";
  } else if (Named(op, "Fault") && op->ns && xmlStrcmp(op->ns->href, BAD_CAST kSoapEnvelopeNamespace) == 0) {
    // A fault is the envelope's own element; what the service's description
    // declares is the element inside its detail.
    for (const char* part : {"faultcode", "faultstring"})
      if (!ChildNamed(op, part)) errors += std::string("fault without ") + part + "; ";
    // Without a detail, checked stays empty and no schema validation runs; only the two checks
    // above decide the result.
    for (xmlNodePtr c = ChildNamed(op, "detail") ? ChildNamed(op, "detail")->children : nullptr; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) checked.push_back(c);
  } else {
    checked.push_back(op);
  }
  for (xmlNodePtr element : checked) {
    DocPtr part = DocOf(element);
    xmlSchemaValidCtxtPtr vctx = xmlSchemaNewValidCtxt(schema);
    xmlSchemaSetValidStructuredErrors(vctx, CollectMutable, &errors);
    int rc = xmlSchemaValidateDoc(vctx, part.get());
    xmlSchemaFreeValidCtxt(vctx);
    // A non-zero code that came without a message must not read as success: -1 becomes "invalid
    // (code -1)".
    if (rc != 0 && errors.empty()) errors = "invalid (code " + std::to_string(rc) + ")";
  }
  xmlSchemaFree(schema);
  return errors;
}

std::string SoapContractOf(const std::string& service) {
  if (service == "sigep") return "AtendeCliente-production.wsdl";
  if (service == "logistica_reversa") return "logisticaReversaWS.wsdl";
  if (service == "rastro") return "Rastro_schema1.xsd";
  return {};
}
