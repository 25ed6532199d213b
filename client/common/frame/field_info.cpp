#include "client/common/frame/field_info.h"

#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvRecordset.h"

namespace frame_defs {

std::string LookupPart(const TORVSymbolDef* d, int index) {
  const std::string& s = d->LookupFields;
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    size_t semi = s.find(';', start);
    if (semi == std::string::npos) return {};
    start = semi + 1;
  }
  size_t end = s.find(';', start);
  return s.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void SetLookupParts(TORVSymbolDef* d, const std::string& key, const std::string& list, const std::string& code,
                    const std::string& path) {
  d->LookupFields = key + ";" + list + ";" + code + ";" + path;
  while (!d->LookupFields.empty() && d->LookupFields.back() == ';') d->LookupFields.pop_back();
}

void ReadSymbol(const TORVSymbolDef* d, TFieldInfo& fi) {
  fi.Name = d->Name;
  fi.Caption = d->DisplayCaption();
  fi.LookupSpec = d->Lookup;
  fi.LookupKeyField = LookupPart(d, 0);
  fi.LookupListField = LookupPart(d, 1);
  fi.LookupCodeField = LookupPart(d, 2);
  fi.LookupMethodPath = LookupPart(d, 3);
  fi.Visible = (d->Flags & 0x0001) != 0;
  fi.Hidden = (d->Flags & 0x0004) != 0;
  fi.Required = (d->Flags & 0x0010) != 0;
  fi.ReadOnly = (d->Flags & 0x0080) != 0;
  fi.Flag0800 = (d->Flags & 0x0800) != 0;
  fi.TypeLetter = d->TypeLetter;
  fi.Size = d->Size;
  fi.Decimals = d->Decimals;
  fi.Group = d->GroupName;
  fi.GroupKind = 0;
  if (d->Owner() && !fi.Group.empty())
    if (TORVGroupDef* g = d->Owner()->FindGroup(fi.Group)) fi.GroupKind = g->Option;
  fi.VisibleOriginal = fi.Visible;
  fi.DefaultText = d->DefaultText;
  fi.VisibleCondition = d->VisibleCondition;
  fi.EnabledCondition = d->EnabledCondition;
  fi.Order = d->Order & 0xFFFF;
  fi.Options = d->OptionLines;
  fi.Format = d->EditFormat;
}

std::string GroupCondition(TorvRecordset* rs, const std::string& group) {
  TORVSymbolDefs* defs = rs ? rs->Definitions() : nullptr;
  TORVGroupDef* g = defs && !group.empty() ? defs->FindGroup(group) : nullptr;
  return g ? g->TextLong : std::string();
}

}  // namespace frame_defs
