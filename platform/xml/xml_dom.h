#pragma once
// A small DOM over libxml2: documents, elements with namespaces, text, and
// serialisation. Names and texts here are UTF-8; callers convert at their edge.
// Parsing never loads external entities, DTDs or anything from the network.
#include <libxml/tree.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/exception.h"

class EXmlError : public Exception {
public:
  using Exception::Exception;
};

// A non-owning handle on an element of a TXmlDocument; empty when null.
class TXmlElement {
public:
  TXmlElement() = default;
  explicit TXmlElement(xmlNodePtr node) : node_(node) {}
  explicit operator bool() const { return node_ != nullptr; }
  xmlNodePtr Raw() const { return node_; }

  std::string LocalName() const;
  std::string NamespaceUri() const;  // empty for an unqualified element
  std::string Prefix() const;

  // A new last child element. `ns` null makes it unqualified.
  TXmlElement AddElement(std::string_view local_name, xmlNsPtr ns = nullptr);
  // Declares prefix -> uri on this element (in declaration order) and answers it.
  xmlNsPtr DeclareNamespace(std::string_view prefix, std::string_view uri);
  std::string Attribute(std::string_view name, std::string_view ns_uri = {}) const;

  // Replaces the children by one text node (escaped on output as needed).
  void SetText(std::string_view text);
  // All text below this element, concatenated.
  std::string Text() const;

  TXmlElement FirstElement() const;
  TXmlElement NextElement() const;
  std::vector<TXmlElement> Elements() const;
  // The first child element with this local name (any namespace), or empty.
  TXmlElement Element(std::string_view local_name) const;

private:
  xmlNodePtr node_ = nullptr;
};

class TXmlDocument {
public:
  TXmlDocument();
  ~TXmlDocument();
  TXmlDocument(TXmlDocument&& o) noexcept;
  TXmlDocument& operator=(TXmlDocument&& o) noexcept;
  TXmlDocument(const TXmlDocument&) = delete;
  TXmlDocument& operator=(const TXmlDocument&) = delete;

  // Parses UTF-8 (or declared-encoding) text; raises EXmlError with the
  // parser's first message when it is not well-formed XML.
  static TXmlDocument Parse(std::string_view text);
  // A deep copy.
  TXmlDocument Clone() const;

  // Creates the root element with `prefix` bound to `ns_uri` on it (no
  // namespace when `ns_uri` is empty).
  TXmlElement CreateRoot(std::string_view prefix, std::string_view ns_uri, std::string_view local_name);
  TXmlElement Root() const;
  xmlDocPtr Raw() const { return doc_; }

  // The document as UTF-8 text with its XML declaration.
  std::string SaveToString() const;

private:
  explicit TXmlDocument(xmlDocPtr doc) : doc_(doc) {}
  xmlDocPtr doc_ = nullptr;
};

// Visits every element of the subtree of `root` (root included), in document order.
template <class F>
void ForEachElement(TXmlElement root, F&& f) {
  if (!root) return;
  f(root);
  for (TXmlElement c = root.FirstElement(); c; c = c.NextElement()) ForEachElement(c, f);
}
