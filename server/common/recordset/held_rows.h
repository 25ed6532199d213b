// A walk over the rows a recordset holds.
#pragma once

#include <cstdint>
#include <type_traits>

#include "server/common/recordset/orvRecordset.h"

// Visits the rows the recordset holds, first to last, with the recordset
// standing on each in turn; a visit that answers false ends the walk. A walk
// to Eof may never end: a client recordset's Eof stays false after its last
// row while its call has not delivered every row (callers fetch more then).
template <class F>
void ForEachHeldRow(TorvRecordset& Rows, F&& Visit) {
  const int32_t count = Rows.RecordCount();
  Rows.First();
  for (int32_t row = 0; row < count; ++row, Rows.Next()) {
    if constexpr (std::is_same_v<std::invoke_result_t<F&>, bool>) {
      if (!Visit()) return;
    } else {
      Visit();
    }
  }
}
