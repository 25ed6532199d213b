#pragma once
// The definitions of the rows the recordset query benches order, group and
// filter: CITY (text of 12), K2 (a whole number) and V (a number with two
// decimals).
#include <memory>

#include "server/common/catalogue/orvSymbolDefs.h"

inline std::unique_ptr<TORVSymbolDefs> BenchRowsDefinitions() {
  auto defs = std::make_unique<TORVSymbolDefs>();
  defs->TypeName = "BENCH.ROWS";
  auto add = [&](const char* name, char letter, int size, int decimals) {
    auto* d = defs->AddSymbol(name);
    d->TypeLetter = letter;
    d->Size = static_cast<uint16_t>(size);
    d->Decimals = static_cast<uint8_t>(decimals);
  };
  add("CITY", 'A', 12, 0);
  add("K2", 'N', 8, 0);
  add("V", 'N', 14, 2);
  defs->Rebuild();
  return defs;
}
