#pragma once
// Typed SOAP bindings as static tables, and the values that travel in messages.
//
// A binding is a port type: its namespace, SOAP action rule and tables of
// operations, classes and enumerations. Parameter and member lists are written
// compactly as "name:type name:type ...", in writing order, where type is one
// of string, short, int, long, double, boolean, dateTime, a class or an
// enumeration of the binding; a trailing "*" makes a list written inline (the
// element repeated once per entry, no wrapper) and a trailing "!" a member that
// is always written (0 when it was never set). Enumeration members are written
// "declared" or "declared=wire" when the declared name differs from the text on
// the wire. Extending a binding means adding a line to its table; an operation
// is then callable through TSoapProxy::Call (and a typed wrapper when wanted).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/guid.h"
#include "platform/rtl/variant.h"

struct TSoapOperationDef {
  const char* Name;
  const char* Params;  // "name:type ..." in order; "" for none
  const char* Result;  // type of the answer's "return" element; "" for none
};

struct TSoapClassDef {
  const char* Name;      // declared name
  const char* Base;      // "" or the class it extends (its members come first)
  const char* Members;   // "name:type ..."; null when the binding does not list them
  const char* WireName;  // null, or the element/type name written for it
};

struct TSoapEnumDef {
  const char* Name;
  const char* Members;  // "declared[=wire] ..." in order
};

struct TSoapBinding {
  const char* PortType;
  TGUID Iid;
  const char* Namespace;
  const char* Prefix;      // prefix of the namespace in envelopes
  const char* SoapAction;  // default action; "%operationName%" is the operation's name
  const char* Encoding;
  const char* Service;
  const char* Port;
  std::span<const TSoapOperationDef> Operations;
  std::span<const TSoapClassDef> Classes;
  std::span<const TSoapEnumDef> Enums;

  const TSoapOperationDef* FindOperation(std::string_view name) const;
  const TSoapClassDef* FindClass(std::string_view name) const;
  const TSoapEnumDef* FindEnum(std::string_view name) const;
  // The SOAP action header value for `operation`.
  std::string ActionFor(std::string_view operation) const;
};

// One "name:type" of a parameter or member list.
struct TSoapFieldDef {
  std::string Name;
  std::string Type;
  bool List = false;
  bool Required = false;
};
std::vector<TSoapFieldDef> ParseSoapFields(const char* spec);
bool IsSoapScalarType(std::string_view type);
// Members of a class, inherited ones first; empty when the class lists none.
std::vector<TSoapFieldDef> SoapClassMembers(const TSoapBinding& b, const TSoapClassDef& c);
// Wire text of an enumeration member given by its declared or wire name; empty
// when it is none of them.
std::string SoapEnumWire(const TSoapEnumDef& e, std::string_view name);
// Position (0-based) of a wire text among the members; -1 when unknown.
int SoapEnumOrdinal(const TSoapEnumDef& e, std::string_view wire);
// Declared name of the member written `wire`; empty when unknown.
std::string SoapEnumDeclared(const TSoapEnumDef& e, std::string_view wire);

// The invocation registry: bindings registered at module start, found by port
// type name or interface identifier.
void RegisterSoapBinding(const TSoapBinding& binding);
void UnregisterSoapBinding(const TSoapBinding& binding);
const TSoapBinding* FindSoapBinding(std::string_view port_type);
const TSoapBinding* FindSoapBinding(const TGUID& iid);

class TSoapObject;

// A value written into a request: a scalar (a Variant, Windows-1252 text), a
// list, an object of a class of the binding, or nothing (null: not written).
class TSoapValue {
public:
  enum class Kind { Null, Scalar, List, Object };
  TSoapValue() = default;
  TSoapValue(Variant v) : kind_(v.IsClear() ? Kind::Null : Kind::Scalar), scalar_(std::move(v)) {}
  TSoapValue(const char* s) : TSoapValue(Variant(s)) {}
  TSoapValue(std::string s) : TSoapValue(Variant(std::move(s))) {}
  TSoapValue(int v) : TSoapValue(Variant(v)) {}
  TSoapValue(int64_t v) : TSoapValue(Variant(v)) {}
  TSoapValue(double v) : TSoapValue(Variant(v)) {}
  TSoapValue(bool v) : TSoapValue(Variant(v)) {}
  TSoapValue(std::shared_ptr<TSoapObject> o) : kind_(o ? Kind::Object : Kind::Null), object_(std::move(o)) {}
  static TSoapValue List(std::vector<TSoapValue> items) {
    TSoapValue v;
    v.kind_ = Kind::List;
    v.items_ = std::move(items);
    return v;
  }
  // A list of texts.
  static TSoapValue Texts(const std::vector<std::string>& items);

  Kind GetKind() const { return kind_; }
  const Variant& Scalar() const { return scalar_; }
  const std::vector<TSoapValue>& Items() const { return items_; }
  const std::shared_ptr<TSoapObject>& Object() const { return object_; }

private:
  Kind kind_ = Kind::Null;
  Variant scalar_;
  std::vector<TSoapValue> items_;
  std::shared_ptr<TSoapObject> object_;
};

// An instance of a class of a binding. Setting a member records that it was
// set, also to an empty or zero value; only set members are written (and the
// members the class marks as always written).
class TSoapObject {
public:
  explicit TSoapObject(std::string class_name) : class_name_(std::move(class_name)) {}
  const std::string& ClassName() const { return class_name_; }
  TSoapObject& Set(const std::string& member, TSoapValue value);
  // Null when the member was never set.
  const TSoapValue* Get(std::string_view member) const;
  const std::vector<std::pair<std::string, TSoapValue>>& Members() const { return members_; }

private:
  std::string class_name_;
  std::vector<std::pair<std::string, TSoapValue>> members_;
};

inline std::shared_ptr<TSoapObject> NewSoapObject(std::string class_name) {
  return std::make_shared<TSoapObject>(std::move(class_name));
}

// An element of a reply: its local name, its text (trimmed, Windows-1252) and
// its child elements. Answer classes are read into this tree whatever their
// declared members.
struct TSoapNode {
  std::string Name;
  std::string Text;
  bool Nil = false;
  std::vector<TSoapNode> Children;

  const TSoapNode* Child(std::string_view name) const;
  std::vector<const TSoapNode*> ChildrenNamed(std::string_view name) const;
  // The child's text; empty when absent.
  std::string ChildText(std::string_view name) const;
};
