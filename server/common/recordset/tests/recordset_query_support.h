#pragma once
// Small recordsets for the ordering, search, filter, calculation and grouping tests.
#include <memory>
#include <string>
#include <vector>

#include "testing/error_message.h"
#include "platform/rtl/variant.h"
#include "server/common/recordset/orvRecordset.h"
#include "server/common/catalogue/orvSymbolDefs.h"

struct TFieldSpec {
  const char* Name;
  char Letter;
  int Size = 0;
  int Decimals = 0;
  const char* Calc = "";
};

inline std::unique_ptr<TORVSymbolDefs> NewDefs(const std::vector<TFieldSpec>& Fields,
                                              const std::string& Type = "TESTLIB.OBJ.ROWS") {
  auto d = std::make_unique<TORVSymbolDefs>();
  d->LibraryName = "TESTLIB";
  d->TypeName = Type;
  for (const auto& f : Fields) {
    auto* s = d->AddSymbol(f.Name);
    s->TypeLetter = f.Letter;
    s->Size = static_cast<uint16_t>(f.Size);
    s->Decimals = static_cast<uint8_t>(f.Decimals);
    s->CalcText = f.Calc;
  }
  d->Rebuild();
  return d;
}

inline std::unique_ptr<TorvRecordset> NewRecordset(const std::vector<TFieldSpec>& Fields,
                                                  const std::vector<std::vector<Variant>>& Rows = {}) {
  auto rs = std::make_unique<TorvRecordset>();
  rs->SetDefinitions(NewDefs(Fields));
  for (const auto& r : Rows) rs->AppendRecord(r);
  rs->First();
  return rs;
}

// A value as text for comparisons: "null" for a missing value.
inline std::string Shown(const Variant& V) { return V.IsClear() ? "null" : VarToStr(V); }

// The values of one field over the rows in index order.
inline std::vector<std::string> ColumnOf(TorvRecordset& Rs, const std::string& Name) {
  std::vector<std::string> out;
  for (Rs.First(); !Rs.Eof(); Rs.Next()) out.push_back(Shown(Rs.FieldValue(Name)));
  return out;
}

