// Command text of screen links ("A=1;B=\"x\",C={...}", [Name=Default] forms):
// whatever the text, parsing ends in its syntax error or groups that write back
// to a text that parses to the same text again, with variables kept as
// variables or resolved through the handler.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/common/documents/cmdList.h"

namespace {

std::string WrittenBack(std::string_view text, bool resolve) {
  TcmdListParser p;
  if (resolve)
    p.OnGetVariable = [](TcmdListParser*, const std::string& name, bool& handled, std::string& value) {
      handled = !name.empty() && name[0] != 'U';
      value = "v;" + name;
    };
  p.Parse(text);
  for (int g = 0; g < p.Count(); ++g) {
    TcmdGroup* group = p.GetGroup(g);
    (void)group->GetText();
    if (group->Count() > 0) (void)p.ValueByNameDef(group->GetItem(0)->Name, "-");
  }
  return p.GetText();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool resolve = data[0] & 1;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string once;
  try {
    once = WrittenBack(text, resolve);
  } catch (const Exception&) {
    return 0;  // a syntax error, a value no form holds, a variable not found
  }
  // What was written reads back (its variables now values when resolved).
  std::string twice;
  try {
    twice = WrittenBack(once, false);
  } catch (const Exception&) {
    std::abort();
  }
  if (!resolve && twice != once) std::abort();
  return 0;
}
