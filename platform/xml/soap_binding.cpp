/*
 * Turns the text tables of a SOAP binding into field lists and enumeration mappings, keeps a
 * registry of bindings, and implements lookups in request objects and reply trees. Field and
 * enumeration specs share one splitter and are parsed again on each call. The registry holds
 * addresses guarded by one mutex, so a binding must stay alive from its registration until it is
 * unregistered. Lookups by name are linear and exact, and the first match wins.
 */
#include "platform/xml/soap_binding.h"

#include <algorithm>
#include <mutex>

#include "platform/rtl/exception.h"

const TSoapOperationDef* TSoapBinding::FindOperation(std::string_view name) const {
  for (const auto& op : Operations)
    if (name == op.Name) return &op;
  return nullptr;
}

const TSoapClassDef* TSoapBinding::FindClass(std::string_view name) const {
  for (const auto& c : Classes)
    if (name == c.Name) return &c;
  return nullptr;
}

const TSoapEnumDef* TSoapBinding::FindEnum(std::string_view name) const {
  for (const auto& e : Enums)
    if (name == e.Name) return &e;
  return nullptr;
}

std::string TSoapBinding::ActionFor(std::string_view operation) const {
  std::string action = SoapAction ? SoapAction : "";
  const std::string_view token = "%operationName%";
  // The search resumes after the inserted name, so a name that itself contains the token is not
  // expanded again and the loop ends.
  for (size_t p = action.find(token); p != std::string::npos; p = action.find(token, p + operation.size()))
    action.replace(p, token.size(), operation);
  return action;
}

namespace {
// The views point into spec, which must outlive them; runs of spaces yield no empty words, and
// null gives an empty list.
std::vector<std::string_view> Words(const char* spec) {
  std::vector<std::string_view> out;
  std::string_view s = spec ? spec : "";
  while (!s.empty()) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) break;
    s.remove_prefix(b);
    size_t e = s.find(' ');
    out.push_back(s.substr(0, e));
    s = e == std::string_view::npos ? std::string_view() : s.substr(e);
  }
  return out;
}
}  // namespace

std::vector<TSoapFieldDef> ParseSoapFields(const char* spec) {
  std::vector<TSoapFieldDef> out;
  for (std::string_view w : Words(spec)) {
    size_t colon = w.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == w.size())
      throw EAssertionFailed("Bad SOAP field definition: " + std::string(w));
    TSoapFieldDef f;
    f.Name = w.substr(0, colon);
    std::string_view type = w.substr(colon + 1);
    // Markers are stripped from the end in either order: "ids:long*!" gives type "long" with both
    // List and Required set.
    while (!type.empty() && (type.back() == '*' || type.back() == '!')) {
      (type.back() == '*' ? f.List : f.Required) = true;
      type.remove_suffix(1);
    }
    f.Type = type;
    out.push_back(std::move(f));
  }
  return out;
}

bool IsSoapScalarType(std::string_view t) {
  return t == "string" || t == "short" || t == "int" || t == "long" || t == "double" || t == "boolean" ||
         t == "dateTime";
}

std::vector<TSoapFieldDef> SoapClassMembers(const TSoapBinding& b, const TSoapClassDef& c) {
  std::vector<TSoapFieldDef> out;
  int depth = 0;
  std::vector<const TSoapClassDef*> chain;
  // The bound of 16 classes ends the walk even when the bases form a cycle; a base the binding
  // does not know ends it too.
  for (const TSoapClassDef* k = &c; k && depth < 16; ++depth) {
    chain.push_back(k);
    k = k->Base && *k->Base ? b.FindClass(k->Base) : nullptr;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    auto members = ParseSoapFields((*it)->Members);
    out.insert(out.end(), members.begin(), members.end());
  }
  return out;
}

namespace {
// "High=2" gives {"High", "2"}; without "=" both halves are the same word.
std::pair<std::string_view, std::string_view> EnumMember(std::string_view w) {
  size_t eq = w.find('=');
  if (eq == std::string_view::npos) return {w, w};
  return {w.substr(0, eq), w.substr(eq + 1)};
}
}  // namespace

std::string SoapEnumWire(const TSoapEnumDef& e, std::string_view name) {
  for (std::string_view w : Words(e.Members)) {
    auto [declared, wire] = EnumMember(w);
    // With "Low=1 High=2", both "High" and "2" give "2".
    if (name == declared || name == wire) return std::string(wire);
  }
  return {};
}

int SoapEnumOrdinal(const TSoapEnumDef& e, std::string_view wire) {
  int i = 0;
  for (std::string_view w : Words(e.Members)) {
    // Declared names do not count here: in "Low=1 High=2", "2" gives 1 but "High" gives -1.
    if (EnumMember(w).second == wire) return i;
    ++i;
  }
  return -1;
}

std::string SoapEnumDeclared(const TSoapEnumDef& e, std::string_view wire) {
  for (std::string_view w : Words(e.Members)) {
    auto [declared, on_wire] = EnumMember(w);
    if (on_wire == wire) return std::string(declared);
  }
  return {};
}

namespace {
// Never destroyed: libraries unregister their bindings from their own
// destructors, which may run after this file's static objects are gone.
std::mutex& RegistryLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
// Callers must hold RegistryLock() for as long as they use the returned reference.
std::vector<const TSoapBinding*>& Registry() {
  static std::vector<const TSoapBinding*>* r = new std::vector<const TSoapBinding*>;
  return *r;
}
}  // namespace

void RegisterSoapBinding(const TSoapBinding& binding) {
  std::lock_guard l(RegistryLock());
  auto& r = Registry();
  // Registering the same address twice keeps one entry, so a single unregister removes it.
  if (std::find(r.begin(), r.end(), &binding) == r.end()) r.push_back(&binding);
}

void UnregisterSoapBinding(const TSoapBinding& binding) {
  std::lock_guard l(RegistryLock());
  auto& r = Registry();
  r.erase(std::remove(r.begin(), r.end(), &binding), r.end());
}

// The lock covers the search, not the returned pointer, which holds good while the binding itself
// lives.
const TSoapBinding* FindSoapBinding(std::string_view port_type) {
  std::lock_guard l(RegistryLock());
  for (const TSoapBinding* b : Registry())
    if (port_type == b->PortType) return b;
  return nullptr;
}

const TSoapBinding* FindSoapBinding(const TGUID& iid) {
  std::lock_guard l(RegistryLock());
  for (const TSoapBinding* b : Registry())
    if (b->Iid == iid) return b;
  return nullptr;
}

// GCC 12, optimising, follows the moved-from temporary Variant into its destructor
// and warns that the alternatives it no longer holds may be uninitialised; the
// destructor reads only the alternative the index names.
#if defined(__GNUC__) && !defined(__clang__)  // a warning of GCC alone
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// An empty input still gives a value of kind List, not Null.
TSoapValue TSoapValue::Texts(const std::vector<std::string>& items) {
  std::vector<TSoapValue> v;
  v.reserve(items.size());
  for (const auto& s : items) v.emplace_back(Variant(s));
  return List(std::move(v));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TSoapObject& TSoapObject::Set(const std::string& member, TSoapValue value) {
  for (auto& [n, v] : members_)
    if (n == member) {
      // A member set again keeps its place, so Members() stays in the order of each member's first
      // Set.
      v = std::move(value);
      return *this;
    }
  members_.emplace_back(member, std::move(value));
  return *this;
}

// The pointer goes into members_, so a later Set that adds a member may invalidate it.
const TSoapValue* TSoapObject::Get(std::string_view member) const {
  for (const auto& [n, v] : members_)
    if (n == member) return &v;
  return nullptr;
}

const TSoapNode* TSoapNode::Child(std::string_view name) const {
  for (const auto& c : Children)
    if (c.Name == name) return &c;
  return nullptr;
}

std::vector<const TSoapNode*> TSoapNode::ChildrenNamed(std::string_view name) const {
  std::vector<const TSoapNode*> out;
  for (const auto& c : Children)
    if (c.Name == name) out.push_back(&c);
  return out;
}

// An absent child and one with empty text look the same here; Child tells them apart.
std::string TSoapNode::ChildText(std::string_view name) const {
  const TSoapNode* c = Child(name);
  return c ? c->Text : std::string();
}
