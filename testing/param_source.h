#pragma once
// A statement parameter source over a fixed map: "NAME" for plain values and
// "REC.FIELD" for fields of a data parameter's current row.
#include <map>
#include <optional>
#include <string>

#include "host/appserver/statement.h"
#include "platform/rtl/text.h"

inline TParamSource MapSource(const std::map<std::string, Variant>& values) {
  TParamSource p;
  p.Value = [values](const std::string& n) -> std::optional<Variant> {
    for (const auto& [k, v] : values)
      if (SameText(k, n)) return v;
    return std::nullopt;
  };
  p.Field = [values](const std::string& r, const std::string& f) -> std::optional<Variant> {
    auto it = values.find(r + "." + f);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  return p;
}
