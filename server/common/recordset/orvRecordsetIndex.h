#pragma once
// Search keys and search indexes of a recordset: a key packs, per key field,
// its value slot (storage size bytes, zero-filled), a zero terminator and a
// null byte, so that keys compare as exact bytes; an index maps the key of
// every row to the first row holding it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/common/support/GHash.h"

// How two value slots of a field compare, by the field's letter.
enum class TSlotCompare : uint8_t { None, Int32, Float64, Text, Boolean };
// None for letters that cannot be sorted (I, R, unknown).
TSlotCompare SlotComparerOf(char Letter, int32_t Decimals);
// Negative, 0 or positive. Numbers read their bytes (missing bytes as 0);
// texts compare up to their first zero byte with a to z folded to A to Z and
// every other byte by value; true sorts before false.
int CompareSlots(TSlotCompare Kind, const uint8_t* A, size_t ALen, const uint8_t* B, size_t BLen);
inline int CompareSlots(TSlotCompare Kind, std::string_view A, std::string_view B) {
  return CompareSlots(Kind, reinterpret_cast<const uint8_t*>(A.data()), A.size(),
                      reinterpret_cast<const uint8_t*>(B.data()), B.size());
}

// One key of a sort record: the record holds the row's 8-byte index entry,
// then per key a null byte followed by the value slot.
struct TSortKey {
  int32_t Field;
  int32_t Direction;
  TSlotCompare Comparer;
  int32_t Offset;  // of the value slot; the null byte sits just before it
  int32_t Size;
  bool Text;
  // Nulls after the values even in an order that puts them first.
  bool NullsLast = false;
};
// Two sort records by their keys; nulls before values when NullsFirst.
int CompareSortRecords(const std::vector<TSortKey>& Keys, const uint8_t* A, const uint8_t* B, bool NullsFirst);

class TStream;
class TorvBufferedStream;
class TorvStream;
// The buffered stream under TorvStream wrappers, or null.
TorvBufferedStream* BufferedUnder(TStream* Stream);
TorvBufferedStream* BufferedUnder(TorvStream* Stream);

// Strips a trailing " desc" (any case) from a sort field name and trims the
// rest; true when it was there.
bool StripDescending(std::string& Name);

// Where one field sits in a search key.
struct TorvKeyField {
  std::string Name;
  int32_t FieldIndex = -1;
  int32_t Position = 0;  // from 1
  int32_t SlotSize = 0;
  bool Text = false;
};

// The layout of a search key over a list of fields.
struct TorvKeyLayout {
  std::vector<TorvKeyField> Fields;  // in the order of the field list
  int32_t KeyLength = 0;
  int32_t MaxSlot = 0;  // the largest slot size + 2
  bool AnyText = false;

  // The entry of a field name (without regard to case), or null.
  const TorvKeyField* FindName(std::string_view Name) const;
};

class TorvRecordsetIndex : public TIntegerHashList {
public:
  explicit TorvRecordsetIndex(int Capacity = 0) : TIntegerHashList(Capacity) { CaseMode = hlCaseSensitive; }

  const TorvKeyLayout& Layout() const { return layout_; }
  void SetLayout(TorvKeyLayout Layout) { layout_ = std::move(Layout); }
  int32_t KeyLength() const { return layout_.KeyLength; }
  // True when the index is over exactly this set of fields (names compared
  // without regard to case, in any order).
  bool SameFields(const std::vector<std::string>& Names) const;
  // Row number of the first row with Key, or -1.
  int32_t FindRow(std::string_view Key) const;
  void AddRow(std::string_view Key, int32_t Row) { Add(Key, Row); }

  bool Temporary = false;
  // The rows changed order or membership since the index was filled.
  bool Stale = false;

private:
  TorvKeyLayout layout_;
};
