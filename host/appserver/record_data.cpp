#include "host/appserver/record_data.h"

#include <memory>

#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvRecordsetImpl.h"

ComPtr<IorvWriteData> NewRecordData(const std::string& name) {
  // The catalogue's own definitions keep what the type codes cannot: nested
  // record types of R fields, sizes and decimals.
  auto defs = TORVSymbolDefs::CreateFromCatalog(name, 1);
  auto rs = std::make_unique<TorvRecordset>();
  rs->SetDefinitions(std::move(defs));
  return RecordsetData(rs.release(), true);
}

Variant BindableValue(IorvData* data, const std::string& field) {
  Variant v = data->GetValueByName(field);
  if (v.Type() != VarType::Interface) return v;
  ComPtr<IInterface> unknown = v.AsInterface();
  if (Supports<IStream>(unknown)) return Variant(ReadIStreamText(unknown.get()));
  return v;
}
