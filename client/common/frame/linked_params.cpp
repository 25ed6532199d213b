/*
 * Carries field values of the edited record into the linked input parameters of a lookup's method
 * view. CopyLinkedParams runs CopyFrom on the master data set, if there is one, and then on the
 * record itself, both adding to one TLinkedCopy. Through that result the caller learns which
 * parameters follow a field and whether a value was written.
 */
#include "client/common/frame/linked_params.h"

#include <algorithm>

#include "client/common/frame/field_info.h"
#include "client/common/views/orvMethodView.h"
#include "client/common/views/orvRecordView.h"
#include "platform/rtl/text.h"
#include "platform/vcl/db/db.h"
#include "server/common/catalogue/orvSymbolDefs.h"

namespace {

constexpr uint16_t kLinked = 0x0002;

// Whether a frame field can hold a parameter of the definition's type.
bool SameType(const TORVSymbolDef& def, TFieldType type) {
  // Size and decimals refine the letter: "N" with 0 decimals needs an integer field, with 2 a
  // float field; "A" with size 0 needs a memo. An unlisted letter matches no field, so its
  // parameter is left alone.
  switch (def.TypeLetter) {
    case '+':
    case 'N': return type == (def.Decimals < 1 ? TFieldType::ftInteger : TFieldType::ftFloat);
    case 'A': return type == (def.Size > 0 ? TFieldType::ftString : TFieldType::ftMemo);
    case 'B': return type == TFieldType::ftBoolean;
    case 'D': return type == TFieldType::ftDate;
    case 'H': return type == TFieldType::ftDateTime;
    case 'T': return type == TFieldType::ftTime;
    case 'M': return type == TFieldType::ftCurrency;
    case 'I':
    case 'R': return type == TFieldType::ftBlob || type == TFieldType::ftDataSet;
    default: return false;
  }
}

bool SameValue(const Variant& a, const Variant& b) {
  // Null equals only null. Other values are compared as text, so an integer 5 and a string "5"
  // count as equal and cause no write.
  if (a.IsNull() || b.IsNull()) return a.IsNull() == b.IsNull();
  return VarToStr(a) == VarToStr(b);
}

void CopyFrom(TorvMethodView* view, TDataSet* data, TLinkedCopy& copy) {
  if (!data || !data->Active()) return;
  for (int32_t i = 0; i < view->ParamCount(); ++i) {
    TORVSymbolDef* def = view->ParamDef(i);
    if (!def || !(def->Flags & kLinked)) continue;
    TField* field = data->FindField(def->Name);
    if (!field || !SameType(*def, field->DataType())) continue;
    copy.Found = true;
    // The master and the record may both have this field, so the name is added only once.
    if (!copy.Links(def->Name)) copy.Names.push_back(def->Name);
    Variant current;
    view->GetParamValue(i, current);
    const Variant value = field->Value();
    if (SameValue(current, value)) continue;
    view->SetParamValue(i, value);
    copy.Changed = true;
  }
}

}  // namespace

bool TLinkedCopy::Links(const std::string& param) const {
  return std::any_of(Names.begin(), Names.end(), [&](const std::string& n) { return SameText(n, param); });
}

// Only the last part of the method path is used: a spec "A" with the path "X.Y" gives "A.Y", and
// with no path just "A".
std::string LookupMethodOf(const TFieldInfo& info) {
  std::string path = info.LookupSpec;
  if (info.LookupMethodPath.empty()) return path;
  const size_t dot = info.LookupMethodPath.rfind('.');
  return path + "." + (dot == std::string::npos ? info.LookupMethodPath : info.LookupMethodPath.substr(dot + 1));
}

TLinkedCopy CopyLinkedParams(TorvMethodView* view, TDataSet* data) {
  TLinkedCopy copy;
  if (!view || !view->GetParamsRecordset() || !data) return copy;
  if (auto* record = dynamic_cast<TorvRecordView*>(data))
    if (TDataSource* master = record->GetDataSource()) CopyFrom(view, master->DataSet(), copy);
  CopyFrom(view, data, copy);
  return copy;
}
