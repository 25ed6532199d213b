// Replies from the postal service: whatever the bytes, the parser either builds a
// tree or raises its own errors, in both modes; a tree it builds reads back item
// by item and field by field, and is written as printable ASCII that the parser
// reads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/json/JSON.h"

namespace {
// Reads a tree the way the gateway does: each item, each field by index and by
// name, each value (also as wide text).
void Walk(const TJSONbase* node, int depth) {
  if (!node || depth > 64) return;
  try {
    (void)node->GetValue();
    (void)node->GetWideValue();
  } catch (const Exception&) {
  }
  int count = 0;
  try {
    count = node->GetCount();  // scalars have none
  } catch (const Exception&) {
    return;
  }
  for (int i = 0; i < count; ++i) {
    Walk(node->GetItem(i), depth + 1);
    std::string name;
    try {
      name = node->GetFieldName(i);  // lists have no names
    } catch (const Exception&) {
      continue;
    }
    if (node->GetField(name) == nullptr) std::abort();  // a field's name finds a field
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    ParseJSON(text, [](TJSONEvent, const Variant&, std::u16string_view) {});
  } catch (const TJSONError&) {
  } catch (const EConvertError&) {
  }

  std::unique_ptr<TJSONarray> root;
  try {
    root = ParseJSON(text);
  } catch (const TJSONError&) {
    return 0;
  } catch (const EConvertError&) {
    return 0;
  }
  if (!root) return 0;
  Walk(root.get(), 0);
  std::string written = root->GetText();
  for (char c : written)
    if (c < 32 || c > 126) std::abort();
  std::unique_ptr<TJSONarray> again;
  try {
    again = ParseJSON(written);
  } catch (const EConvertError&) {
    // Fifteen digits can round a float next to the largest double beyond it.
    if (written.find("E308") == std::string::npos) std::abort();
    return 0;
  }
  if (!again || again->GetText() != written) std::abort();
  return 0;
}
