// Recordset streams from outside: loaded whole or opened in place, then every row,
// every value, every blob and every nested recordset read and the result saved
// again; between the two it is ordered, searched, filtered and grouped.
// Whatever the bytes, the recordset ends in one of its errors, never outside
// its buffers. The first input byte picks the way in.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "server/common/orvRecordset.h"
#include "server/common/orvRecordsetStorage.h"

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

// What the client does with a loaded recordset: order it, locate a row by its
// values (with and without the search index), filter it and group it, then
// read what that gave. Bit 0x20 of the first byte picks the comparer.
void Query(TorvRecordset& rs, uint8_t mode) {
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
    rs.Filter(names.front() + " = " + names.front(), true);
    ReadAll(rs, 3);
    rs.RemoveFilter();
  } catch (const std::exception&) {
  }
  try {
    auto grouped = rs.Group(false, {names.front()}, {}, {}, (mode & 0x20) != 0, false, false, false, false, true, false);
    ReadAll(*grouped, 3);
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    TorvRecordset rs;
    rs.SetKeepLongValues(mode & 2);
    TorvBytesStream in(bytes);
    if (mode & 1)
      rs.OpenReadOnly(&in);
    else
      rs.LoadFromStream(&in, (mode & 4) != 0);
    ReadAll(rs, 0);
    Query(rs, mode);
    TStringStream out;
    rs.SaveToStream(&out, (mode >> 3) & 0x13);
  } catch (const std::exception&) {
  }
  return 0;
}
