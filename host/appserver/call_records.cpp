/*
 * Carries a call's data across the boundary between recordsets and the method runner: one function
 * reads a recordset's fields into named parameters, the other builds a recordset typed by the
 * method's path from the returned rows or values.
 */
#include "host/appserver/call_records.h"

#include "platform/rtl/text.h"
#include "server/common/recordset/orvRecordsetImpl.h"

TParamList RowParams(TorvRecordset& params) {
  TParamList list;
  for (int32_t i = 0; i < params.FieldCount(); ++i) {
    const TorvFieldInfo& field = params.FieldInfo(i);
    if (params.IsFieldNull(i)) {
      list.emplace_back(field.Name, Variant::Null());
    } else if (field.Letter == 'R') {
      ComPtr<IorvWriteData> rows = RecordsetData(params.NestedRecordset(field.Name).release(), true);
      list.emplace_back(field.Name, Variant(ComPtr<IInterface>(static_cast<IInterface*>(rows.get()))));
    } else {
      list.emplace_back(field.Name, params.FieldValueByIndex(i));
    }
  }
  return list;
}

std::unique_ptr<TorvRecordset> ResultRecordset(const std::string& path, const TCallResult& r, int32_t Limit,
                                               bool& More) {
  auto rs = std::make_unique<TorvRecordset>();
  rs->SetStructureName(path);
  // A structure without fields raises only when the call returned columns or values and
  // Definitions() fails too; an empty result passes.
  if (rs->FieldCount() == 0 && (!r.Columns.empty() || !r.Values.empty()) && !rs->Definitions())
    throw Exception("M\xE9todo '" + path + "' n\xE3o encontrado no cat\xE1logo");
  auto put = [&](const std::string& name, const Variant& value) {
    int32_t i = rs->FieldIndex(name);
    // Names the structure lacks are dropped, and clear values are not written.
    if (i < 0 || value.IsClear()) return;
    // A rowset field takes a data set's rows.
    if (rs->FieldInfo(i).Letter == 'R') rs->WriteField(i, value);
    else rs->SetFieldVariant(i, value);
  };
  More = false;
  int32_t count = 0;
  // Loose values form a single row only when no rows came back, whatever Limit says.
  if (r.Rows.empty() && !r.Values.empty()) {
    rs->Append();
    for (const auto& [name, value] : r.Values) put(name, value);
    rs->PostAppended();
  }
  for (const auto& row : r.Rows) {
    // Tested before appending: with Limit 2, a third row sets More, while exactly two rows leave
    // it false.
    if (Limit > 0 && count == Limit) {
      More = true;
      break;
    }
    rs->Append();
    for (size_t c = 0; c < r.Columns.size() && c < row.size(); ++c) put(r.Columns[c], row[c]);
    rs->PostAppended();
    ++count;
  }
  rs->First();
  return rs;
}
