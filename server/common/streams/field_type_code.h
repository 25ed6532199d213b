#pragma once
// The field type codes the host data interfaces report for a field and accept
// when one is added. The interfaces carry them as plain integers; code names
// them with this type.
#include <cstdint>

enum class TFieldTypeCode : int32_t {
  Unknown = 0,
  String = 1,
  SmallInt = 2,
  Integer = 3,
  Boolean = 5,
  Float = 6,
  Currency = 7,
  Bcd = 8,
  Date = 9,
  Time = 10,
  DateTime = 11,
  AutoInc = 14,
  Blob = 15,
  Memo = 16,
  WideString = 24,
  DataSet = 29,
  OtherBlob = 30,  // a second large-object code some data sets report
  OtherMemo = 31,  // a second memo code some data sets report
};
// The code a host data interface reports, as the enum.
constexpr TFieldTypeCode FieldTypeCode(int Code) { return static_cast<TFieldTypeCode>(Code); }
