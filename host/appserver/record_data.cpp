#include "host/appserver/record_data.h"

#include <memory>

#include "server/common/orvRecordsetImpl.h"
#include "server/common/orvStream.h"
#include "server/common/orvSymbolDefs.h"

ComPtr<IorvWriteData> NewRecordData(const std::string& name, const std::vector<TDbColumn>& fields) {
  auto defs = std::make_unique<TORVSymbolDefs>();
  defs->TypeName = name;
  for (const TDbColumn& column : fields) {
    TORVSymbolDef* d = defs->AddSymbol(column.Name);
    switch (column.TypeCode) {
      case 1: d->TypeLetter = 'A'; d->Size = static_cast<uint16_t>(column.Size); break;
      case 3: d->TypeLetter = 'N'; break;
      case 5: d->TypeLetter = 'B'; break;
      case 6: d->TypeLetter = 'N'; d->Decimals = 8; break;
      case 7: d->TypeLetter = 'M'; break;
      case 9: d->TypeLetter = 'D'; break;
      case 10: d->TypeLetter = 'T'; break;
      case 11: d->TypeLetter = 'H'; break;
      case 15: d->TypeLetter = 'I'; break;
      default: d->TypeLetter = 'A'; break;  // texts of any length
    }
  }
  defs->Rebuild();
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
