// Recordset streams from outside: loaded whole or opened in place, then every row,
// every value, every blob and every nested recordset read and the result saved
// again. Whatever the bytes, the recordset ends in one of its errors, never
// outside its buffers. The first input byte picks the way in.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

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
    TStringStream out;
    rs.SaveToStream(&out, (mode >> 3) & 0x13);
  } catch (const std::exception&) {
  }
  return 0;
}
