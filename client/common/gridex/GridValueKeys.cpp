/*
 * Turns field values into byte strings that can be compared and hashed, and tests rows against a
 * set of them. A key is built either from a Variant or straight from a recordset's current row, by
 * a reader that chooses its typed read once, in Bind. Both routes end in the same helper that
 * writes one part, so a set filled from Variants can be probed with rows. A reader must be bound
 * before it appends; the set tests for that itself and finds no match while unbound.
 */
#include "client/common/gridex/GridValueKeys.h"

#include <cstring>

#include "server/common/recordset/orvRecordset.h"

namespace {

// Kinds of keyed values.
constexpr char kNull = 'z', kBoolean = 'b', kNumber = 'n', kDate = 'd', kText = 's';

void AppendPart(std::string& Key, char Kind, const void* Bytes, uint32_t Length) {
  // The length is copied in the machine's byte order, low byte first on x86, where the text "ab"
  // gives 's', 2, 0, 0, 0, 'a', 'b'.
  char head[5] = {Kind};
  std::memcpy(head + 1, &Length, 4);
  Key.append(head, 5);
  Key.append(static_cast<const char*>(Bytes), Length);
}

void AppendDouble(std::string& Key, char Kind, double Value) {
  if (Value == 0) Value = 0;  // -0 and 0 are one value
  AppendPart(Key, Kind, &Value, sizeof Value);
}

void AppendBoolean(std::string& Key, bool Value) {
  const char b = Value ? 1 : 0;
  AppendPart(Key, kBoolean, &b, 1);
}

void AppendText(std::string& Key, std::string_view Text) {
  AppendPart(Key, kText, Text.data(), static_cast<uint32_t>(Text.size()));
}

}  // namespace

void AppendValueKey(std::string& Key, const Variant& Value) {
  switch (Value.Type()) {
    case VarType::Empty:
    case VarType::Null: AppendPart(Key, kNull, nullptr, 0); break;
    case VarType::Boolean: AppendBoolean(Key, Value.AsBoolean()); break;
    case VarType::Integer:
    case VarType::Int64:
    case VarType::Float:
    case VarType::Currency: AppendDouble(Key, kNumber, Value.AsFloat()); break;
    case VarType::DateTime: AppendDouble(Key, kDate, Value.AsDateTime().Value); break;
    case VarType::String: AppendText(Key, *Value.StringPtr()); break;
    // Any other type is keyed by its text, so it shares a key with a string of the same text.
    default: AppendText(Key, VarToStr(Value)); break;
  }
}

std::string ValuesKey(const std::vector<Variant>& Values) {
  std::string key;
  for (const Variant& v : Values) AppendValueKey(key, v);
  return key;
}

bool TFieldKeyReader::Bind(TorvRecordset* Recordset, std::string_view FieldName) {
  index_ = Recordset ? Recordset->FieldIndex(FieldName) : -1;
  if (index_ < 0) return false;
  const TorvFieldInfo& field = Recordset->FieldInfo(index_);
  switch (field.Letter) {
    // A long text is read as its value gives it.
    case 'A': kind_ = field.Long ? 0 : kText; break;
    case 'N':
    case '+': kind_ = kNumber; break;
    case 'M': kind_ = 'm'; break;  // read as currency, as its value gives it
    case 'B': kind_ = kBoolean; break;
    case 'D':
    case 'H':
    case 'T': kind_ = kDate; break;
    default: kind_ = 0; break;  // through the value
  }
  return true;
}

void TFieldKeyReader::Append(std::string& Key, TorvRecordset* Recordset) const {
  // Tested before the typed reads, so that a null gives the same part as in AppendValueKey and not
  // that of a zero or an empty text.
  if (Recordset->IsFieldNull(index_)) {
    AppendPart(Key, kNull, nullptr, 0);
    return;
  }
  switch (kind_) {
    case kText: AppendText(Key, Recordset->FieldText(index_)); break;
    case kNumber: AppendDouble(Key, kNumber, Recordset->FieldAsFloat(index_)); break;
    // 'm' only selects the currency read; the part is written as kNumber, to match the key of an
    // equal number.
    case 'm': AppendDouble(Key, kNumber, Recordset->FieldAsCurrency(index_).ToDouble()); break;
    case kBoolean: AppendBoolean(Key, Recordset->FieldAsBoolean(index_)); break;
    case kDate: AppendDouble(Key, kDate, Recordset->FieldAsDateTime(index_).Value); break;
    default: AppendValueKey(Key, Recordset->FieldValueByIndex(index_)); break;
  }
}

TFieldValueSet::TFieldValueSet(const std::vector<Variant>& Values) {
  for (const Variant& v : Values) {
    std::string key;
    AppendValueKey(key, v);
    keys_.insert(std::move(key));
  }
}

bool TFieldValueSet::Contains(TorvRecordset* Recordset) const {
  if (reader_.Index() < 0) return false;
  // The buffer is reused from row to row to save allocations, so one set must not be probed from
  // two threads at once.
  scratch_.clear();
  reader_.Append(scratch_, Recordset);
  return keys_.count(scratch_) > 0;
}

bool TFieldValueSet::Contains(const Variant& Value) const {
  scratch_.clear();
  AppendValueKey(scratch_, Value);
  return keys_.count(scratch_) > 0;
}
