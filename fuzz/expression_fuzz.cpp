// Expression texts: the scanner's tokens always lie inside the text and replay
// the same after a bookmark; parsing and evaluation end in a value or one of
// the system's exceptions, whatever the nesting, overflow or division. The first
// input byte picks the options; variables and functions resolve to fixed values.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/rtl/exception.h"
#include "server/common/recordset/Scanner.h"
#include "server/common/recordset/orvConstraints.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void ScanAll(const std::string& text, bool parserSets) {
  TSequentialScanner s;
  if (parserSets) {
    s.SetSymbolChars("()=><,;-+\\/*[]|");
    s.SetIdentChars("_.:!");
  }
  s.SetKeywords({"begin", "end"});
  s.SetSource(text);
  std::vector<TScanToken> seen;
  std::unique_ptr<TScannerBookmark> mark;
  TScanToken t;
  for (;;) {
    if (seen.size() == 2) mark = s.GetBookmark();
    if (!s.NextToken(t)) break;
    Check(t.Start >= 0 && t.Length >= 0 && size_t(t.Start) + size_t(t.Length) <= text.size());
    seen.push_back(t);
  }
  Check(t.Kind == stEnd);
  if (!mark) return;
  s.GotoBookmark(*mark);
  for (size_t i = 2; i < seen.size(); ++i) {
    Check(s.NextToken(t));
    Check(t.Kind == seen[i].Kind && t.Start == seen[i].Start && t.Length == seen[i].Length);
  }
  Check(!s.NextToken(t));
}

Variant FieldValue(const std::string& name) {
  switch (name.empty() ? 0 : name[0] | 0x20) {
    case 'n': return Null;
    case 'z': return Variant(0);
    case 'i': return Variant(INT32_MAX);
    case 'l': return Variant(INT64_MAX);
    case 's': return Variant("abc");
    case 'f': return Variant(2.5);
    case 'b': return Variant(true);
    case 'd': return Variant(TDateTime(45000.5));
    case 'c': return Variant(Currency::FromRaw(INT64_MAX / 2));
    case 'e': return Variant();
    default: return Variant(static_cast<int>(name.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  ScanAll(text, options & 1);

  TExprParser parser;
  parser.PropagateNulls = options & 2;
  parser.OnGetVariable = [](TExprParser*, const std::string& name, Variant& value) { value = FieldValue(name); };
  // Evaluates every argument; the value is the last one (or the count when there is none).
  parser.OnCallFunction = [](TExprParser*, TExprFunc* f, Variant& value) {
    value = Variant(f->ItemCount());
    for (int i = 0; i < f->ItemCount(); ++i) value = f->GetSubBlock(i)->Evaluate();
  };
  try {
    parser.Parse(text);
  } catch (const Exception&) {
    Check(parser.Root() == nullptr);
    return 0;
  }
  Check(parser.Root() != nullptr);
  try {
    Variant v = parser.Evaluate();
    (void)VarToStrDef(v.Type() == VarType::Interface ? Variant() : v, "");
  } catch (const Exception&) {
  }
  return 0;
}
