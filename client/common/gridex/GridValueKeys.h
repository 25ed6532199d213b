#pragma once
// Typed keys of field values, for the grid's collapsed groups and its column
// filters. A value goes into a key as a kind byte, a 4-byte length and its
// bytes, so two different lists of values never share a key whatever their
// texts hold, and a null never equals any text. A number is keyed by its
// value whatever its stored form (integer, float, currency), a date-time by
// its day number.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/rtl/variant.h"

class TorvRecordset;

// Appends the key of one value to Key.
void AppendValueKey(std::string& Key, const Variant& Value);
// The key of a list of values, in order.
std::string ValuesKey(const std::vector<Variant>& Values);

// Reads the key of one field of a recordset's current row from the row's
// bytes (typed reads), equal to the key of the field's value.
class TFieldKeyReader {
public:
  TFieldKeyReader() = default;
  // Binds to the field so named; false when the recordset has none.
  bool Bind(TorvRecordset* Recordset, std::string_view FieldName);
  int32_t Index() const { return index_; }
  void Append(std::string& Key, TorvRecordset* Recordset) const;

private:
  int32_t index_ = -1;
  char kind_ = 0;  // how the field is read
};

// The chosen values of one column: a row is kept when its value of the field
// is one of them (a null only when null is one of them).
class TFieldValueSet {
public:
  explicit TFieldValueSet(const std::vector<Variant>& Values);
  bool Bind(TorvRecordset* Recordset, std::string_view FieldName) { return reader_.Bind(Recordset, FieldName); }
  bool Contains(TorvRecordset* Recordset) const;
  bool Contains(const Variant& Value) const;

private:
  TFieldKeyReader reader_;
  std::unordered_set<std::string> keys_;
  mutable std::string scratch_;
};
