// Recordset streams from outside: loaded whole or opened in place, then every row,
// every value, every blob and every nested recordset read and the result saved
// again; between the two it is ordered, searched, filtered (varied filter
// texts) and grouped (aggregates, pivots); the saved rows are then ordered
// through the external record sort.
// Whatever the bytes, the recordset ends in one of its errors, never outside
// its buffers. The first input byte picks the way in.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "server/common/recordset/orvRecordset.h"
#include "server/common/recordset/orvRecordsetStorage.h"

namespace {

void ReadAll(TorvRecordset& rs, int Depth) {
  int rows = 0;
  for (rs.First(); !rs.Eof() && rows < 10000; rs.Next(), ++rows) {
    for (int32_t i = 0; i < rs.FieldCount(); ++i) {
      try {
        rs.FieldValueByIndex(i);
        const TorvFieldInfo& f = rs.FieldInfo(i);
        if (f.Long || f.Sized) {
          if (auto blob = rs.GetBlobStream(f.Name, false)) {
            char buf[256];
            while (blob->Read(buf, sizeof buf) > 0) {
            }
          }
        }
        if (f.Letter == 'R' && Depth < 4) {
          auto nested = rs.NestedRecordset(f.Name);
          ReadAll(*nested, Depth + 1);
        }
      } catch (const std::exception&) {
      }
    }
  }
}

// Filters over the first fields: comparisons, arithmetic, functions and nulls,
// the forms screens and reports write. {0} and {1} are the first two names.
const char* const kFilters[] = {
    "{0} = {0}",
    "{0} <> {1}",
    "({0} > {1}) or ({0} = null)",
    "{0} * 2 + {1} > 7",
    "pos('a', {0}) > 0",
    "null_to_z({1}) = 0",
    "if({0} > 4, 1, 0) = 1 and {1} < 1",
    "not ({0} <= {1})",
    "{0} / {1} > 0",
    "{0} + ' ' = {1}",
};

std::string FilterText(const std::string& pattern, const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}') {
      out += names[std::min<size_t>(size_t(pattern[i + 1] - '0'), names.size() - 1)];
      i += 2;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// A recordset of its own kind compares rows through the recordset's comparer,
// so ordering it takes the external record sort instead of the in-memory one.
class TDerivedRecordset : public TorvRecordset {};

// What the client does with a loaded recordset: order it (in memory or through
// the external sort), locate a row by its values (with and without the search
// index), filter it and group it (keys, aggregates, pivots, level rows), then
// read what that gave. Bit 0x20 of the first byte picks the comparer; Extra
// picks the filter and the grouping.
void Query(TorvRecordset& rs, uint8_t mode, uint8_t extra) {
  if (rs.FieldCount() == 0 || rs.RecordCount() > 2000) return;
  std::vector<std::string> names;
  for (int32_t i = 0; i < rs.FieldCount() && names.size() < 3; ++i)
    if (rs.FieldInfo(i).Letter != 'R') names.push_back(rs.FieldInfo(i).Name);
  if (names.empty()) return;
  try {
    rs.Order({names.front() + " desc", names.back()}, (mode & 0x20) != 0);
  } catch (const std::exception&) {
  }
  try {
    rs.First();
    if (!rs.Eof()) {
      std::vector<Variant> values;
      for (const auto& n : names) values.push_back(rs.FieldValue(n));
      rs.Last();
      rs.Locate(names, true, -1, values);
      rs.Locate(names, false, 1, values);
    }
  } catch (const std::exception&) {
  }
  try {
    rs.Filter(FilterText(kFilters[extra % std::size(kFilters)], names), true);
    ReadAll(rs, 3);
    if (extra & 0x10) rs.Filter(FilterText(kFilters[(extra >> 4) % std::size(kFilters)], names), false);
    ReadAll(rs, 3);
    rs.RemoveFilter();
  } catch (const std::exception&) {
  }
  static const char* const kAggregates[] = {"SUM", "AVG", "MIN", "MAX", "COUNT", "FIRST", "LAST", "NULLDUP"};
  std::vector<std::string> columns{names.front()};
  for (size_t i = 1; i < names.size(); ++i)
    columns.push_back(std::string(kAggregates[(extra + i * 3) % std::size(kAggregates)]) + "(" + names[i] + ") as G" +
                      std::to_string(i));
  std::vector<std::string> pivots;
  if ((extra & 0x40) && names.size() > 1) pivots.push_back(names[1] + ((extra & 0x80) ? " desc" : ""));
  try {
    auto grouped = rs.Group(columns, {}, pivots,
                            {.WithLevelRows = (extra & 0x20) != 0,
                             .PivotFieldColumns = (extra & 0x80) != 0,
                             .WithLevel = (extra & 0x08) != 0,
                             .IgnoreFilter = (extra & 0x04) != 0,
                             .NullDupColumns = (extra & 0x02) != 0,
                             .PlainCalculatedFields = true});
    ReadAll(*grouped, 3);
  } catch (const std::exception&) {
  }
}

// The same rows ordered by a recordset that compares through its own comparer.
void OrderExternally(const std::string& saved, uint8_t mode) {
  TDerivedRecordset derived;
  TStringStream in(saved);
  derived.LoadFromStream(&in, false);
  if (derived.FieldCount() == 0 || derived.RecordCount() > 2000) return;
  std::vector<std::string> names;
  for (int32_t i = 0; i < derived.FieldCount(); ++i)
    if (derived.FieldInfo(i).Letter != 'R') names.push_back(derived.FieldInfo(i).Name + ((mode & 0x40) ? " desc" : ""));
  if (names.empty()) return;
  derived.Order(names, true);
  ReadAll(derived, 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    // The stream outlives the recordset opened on it.
    TorvBytesStream in(bytes);
    TorvRecordset rs;
    rs.SetKeepLongValues(mode & 2);
    if (mode & 1)
      rs.OpenReadOnly(&in);
    else
      rs.LoadFromStream(&in, (mode & 4) != 0);
    ReadAll(rs, 0);
    // A byte of the stream's tail varies the queries without changing the stream.
    Query(rs, mode, size > 1 ? data[size - 1] : 0);
    TStringStream out;
    rs.SaveToStream(&out, (mode >> 3) & 0x13);
    if (mode & 0x80) OrderExternally(out.DataString(), mode);
  } catch (const std::exception&) {
  }
  return 0;
}
