/*
 * Converts variants to plain values according to the type they hold. The numeric helpers answer
 * the caller's default for types they do not handle, while VarToBoolean leaves undecided values to
 * the variant.
 */
#include "sigep/sigep_value_helpers.h"

#include "platform/rtl/text.h"

int VarToIntegerDef(const Variant& v, int def) {
  switch (v.Type()) {
    case VarType::Integer:
      return v.AsInteger();
    case VarType::Int64: {
      // An out-of-range number gives the default instead of being cut: 3000000000 answers def.
      int64_t n = v.AsInt64();
      return n >= INT32_MIN && n <= INT32_MAX ? static_cast<int>(n) : def;
    }
    default:
      return def;
  }
}

double VarToFloatOr(const Variant& v, double def) {
  switch (v.Type()) {
    case VarType::Float:
      return v.AsFloat();
    case VarType::String:
      return StrToFloat(*v.StringPtr());
    default:
      return def;
  }
}

bool VarToBoolean(const Variant& v) {
  if (v.IsClear()) return false;
  if (v.IsString()) {
    const std::string& s = *v.StringPtr();
    if (s.empty()) return false;
    const char c = s[0];
    // Only capitals match here; "s" goes on to AsBoolean.
    if (c == 'S' || c == 'T' || c == '1' || s == "-1") return true;
    if (c == 'N' || c == 'F' || c == '0') return false;
  }
  return v.AsBoolean();
}

std::string VarToText(const Variant& v) { return VarToStr(v); }

std::string DigitsOnly(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}
