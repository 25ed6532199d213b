/*
 * Wraps libxml2 trees in a document that owns the tree and element handles that only point into
 * it. A handle is valid while its document lives and its node has not been replaced. Reading
 * through an empty handle gives an empty text or another empty handle, so lookups can be chained
 * without tests. The methods that add or change content use the node unchecked and need a real
 * one.
 */
#include "platform/xml/xml_dom.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <mutex>
#include <utility>

namespace {
// The pointer lives only as long as s. A temporary passed here lasts until the end of the full
// call expression, which is long enough.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
std::string S(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

void EnsureParserInitialised() {
  // libxml2 wants its global state set up once before threads share it.
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

bool IsElement(xmlNodePtr n) { return n && n->type == XML_ELEMENT_NODE; }
// Passes over text, comments and other nodes between elements; n itself is returned if it is an
// element already.
xmlNodePtr SkipToElement(xmlNodePtr n) {
  while (n && !IsElement(n)) n = n->next;
  return n;
}
}  // namespace

std::string TXmlElement::LocalName() const { return node_ ? S(node_->name) : std::string(); }
std::string TXmlElement::NamespaceUri() const { return node_ && node_->ns ? S(node_->ns->href) : std::string(); }
std::string TXmlElement::Prefix() const { return node_ && node_->ns ? S(node_->ns->prefix) : std::string(); }

TXmlElement TXmlElement::AddElement(std::string_view local_name, xmlNsPtr ns) {
  // The node stores ns as a pointer and declares nothing, so ns must be declared on this element
  // or an ancestor. A null ns leaves the name unqualified.
  xmlNodePtr child = xmlNewDocNode(node_->doc, ns, X(std::string(local_name)), nullptr);
  if (!child) throw EXmlError("Out of memory creating element " + std::string(local_name));
  xmlAddChild(node_, child);
  return TXmlElement(child);
}

xmlNsPtr TXmlElement::DeclareNamespace(std::string_view prefix, std::string_view uri) {
  std::string p(prefix);
  // An empty prefix declares the default namespace. The declaration belongs to the node and is
  // freed with it.
  xmlNsPtr ns = xmlNewNs(node_, X(std::string(uri)), p.empty() ? nullptr : X(p));
  if (!ns) throw EXmlError("Cannot declare namespace prefix " + p);
  return ns;
}

std::string TXmlElement::Attribute(std::string_view name, std::string_view ns_uri) const {
  if (!node_) return {};
  // xmlGetNoNsProp matches only attributes without a namespace. A missing attribute and an empty
  // one both give an empty string.
  xmlChar* v = ns_uri.empty() ? xmlGetNoNsProp(node_, X(std::string(name)))
                              : xmlGetNsProp(node_, X(std::string(name)), X(std::string(ns_uri)));
  std::string out = S(v);
  xmlFree(v);
  return out;
}

void TXmlElement::SetText(std::string_view text) {
  // xmlNodeSetContent would read entity references in the text; a text node
  // keeps it literal and the serialiser escapes it.
  xmlNodePtr c = node_->children;
  while (c) {
    // The successor is fetched before the node is freed. xmlFreeNode does not unlink, so without
    // the unlinking the tree would keep pointers to freed memory.
    xmlNodePtr next = c->next;
    xmlUnlinkNode(c);
    xmlFreeNode(c);
    c = next;
  }
  std::string t(text);
  xmlNodePtr tn = xmlNewDocTextLen(node_->doc, X(t), static_cast<int>(t.size()));
  xmlAddChild(node_, tn);
}

std::string TXmlElement::Text() const {
  if (!node_) return {};
  // Joins the text of all descendants and returns an allocated copy, which must be freed here.
  xmlChar* c = xmlNodeGetContent(node_);
  std::string out = S(c);
  xmlFree(c);
  return out;
}

TXmlElement TXmlElement::FirstElement() const {
  return TXmlElement(node_ ? SkipToElement(node_->children) : nullptr);
}
TXmlElement TXmlElement::NextElement() const { return TXmlElement(node_ ? SkipToElement(node_->next) : nullptr); }

std::vector<TXmlElement> TXmlElement::Elements() const {
  std::vector<TXmlElement> out;
  for (TXmlElement c = FirstElement(); c; c = c.NextElement()) out.push_back(c);
  return out;
}

// Searches direct children only, ignores their namespace and returns the first match.
TXmlElement TXmlElement::Element(std::string_view local_name) const {
  for (TXmlElement c = FirstElement(); c; c = c.NextElement())
    if (c.LocalName() == local_name) return c;
  return {};
}

TXmlDocument::TXmlDocument() {
  EnsureParserInitialised();
  doc_ = xmlNewDoc(BAD_CAST "1.0");
}
TXmlDocument::~TXmlDocument() {
  if (doc_) xmlFreeDoc(doc_);
}
TXmlDocument::TXmlDocument(TXmlDocument&& o) noexcept : doc_(std::exchange(o.doc_, nullptr)) {}
// The old tree goes to o and is freed when o is destroyed.
TXmlDocument& TXmlDocument::operator=(TXmlDocument&& o) noexcept {
  std::swap(doc_, o.doc_);
  return *this;
}

TXmlDocument TXmlDocument::Parse(std::string_view text) {
  EnsureParserInitialised();
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) throw EXmlError("Out of memory creating the XML parser");
  // No entity substitution, no DTD loading, no network: a reply is data only.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr, nullptr, options);
  if (!doc || !ctxt->wellFormed) {
    // The error belongs to the context, so its message and line are copied before the context is
    // freed.
    std::string msg = ctxt->lastError.message ? S(BAD_CAST ctxt->lastError.message) : "not XML";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
    int line = ctxt->lastError.line;
    if (doc) xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
    throw EXmlError("XML parse error at line " + std::to_string(line) + ": " + msg);
  }
  xmlFreeParserCtxt(ctxt);
  return TXmlDocument(doc);
}

TXmlDocument TXmlDocument::Clone() const {
  // The 1 asks for a deep copy; existing handles still point into the original.
  xmlDocPtr copy = xmlCopyDoc(doc_, 1);
  if (!copy) throw EXmlError("Out of memory copying a document");
  return TXmlDocument(copy);
}

TXmlElement TXmlDocument::CreateRoot(std::string_view prefix, std::string_view ns_uri, std::string_view local_name) {
  xmlNodePtr root = xmlNewDocNode(doc_, nullptr, X(std::string(local_name)), nullptr);
  if (!root) throw EXmlError("Out of memory creating element " + std::string(local_name));
  // libxml2 hands back the replaced root without freeing it. Handles into that old tree become
  // invalid.
  if (xmlNodePtr old = xmlDocSetRootElement(doc_, root)) xmlFreeNode(old);
  TXmlElement e(root);
  // The namespace is declared on the root itself, so the node has to exist before it can be
  // qualified.
  if (!ns_uri.empty()) xmlSetNs(root, e.DeclareNamespace(prefix, ns_uri));
  return e;
}

TXmlElement TXmlDocument::Root() const { return TXmlElement(doc_ ? xmlDocGetRootElement(doc_) : nullptr); }

std::string TXmlDocument::SaveToString() const {
  xmlChar* buf = nullptr;
  int len = 0;
  // Format 0 adds no indentation, so no whitespace appears that is not in the tree.
  xmlDocDumpFormatMemoryEnc(doc_, &buf, &len, "UTF-8", 0);
  if (!buf) throw EXmlError("Cannot serialise the XML document");
  std::string out(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
  xmlFree(buf);
  return out;
}
