#pragma once
// Recordsets for tests and benches: field definitions from short specs and a
// recordset in memory over them, as the client's views keep their rows.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/streams.h"
#include "platform/rtl/variant.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvRecordset.h"

struct TTestField {
  std::string Name;
  char Type = 'A';
  uint16_t Size = 0;
  uint8_t Decimals = 0;
  uint16_t Flags = 0x01;  // 0x01: shown by the views
};

// Adds a field; a record field ('R') holds a string array, as list fields do.
inline TORVSymbolDef* AddTestField(TORVSymbolDefs& defs, const TTestField& f) {
  TORVSymbolDef* d = defs.AddSymbol(f.Name);
  d->SetTypeLetter(f.Type);
  d->SetSize(f.Size);
  d->Decimals = f.Decimals;
  d->Flags = f.Flags;
  if (f.Type == 'R') d->RecordType = "orvsystem.INTERNALTYPES.STRINGARRAY";
  return d;
}

// A recordset in memory over the definitions (rebuilt first), with the rows appended.
inline std::unique_ptr<TorvRecordset> LocalRecordset(std::unique_ptr<TORVSymbolDefs> defs,
                                                     const std::vector<std::vector<Variant>>& rows = {}) {
  defs->Rebuild();
  auto rs = TorvRecordset::CreateOnStream(new TMemoryStream, false);
  rs->SetDefinitions(std::move(defs));
  for (const auto& r : rows) rs->AppendRecord(r);
  return rs;
}

inline std::unique_ptr<TorvRecordset> LocalRecordset(const std::vector<TTestField>& fields,
                                                     const std::vector<std::vector<Variant>>& rows = {}) {
  auto defs = std::make_unique<TORVSymbolDefs>();
  for (const auto& f : fields) AddTestField(*defs, f);
  return LocalRecordset(std::move(defs), rows);
}
