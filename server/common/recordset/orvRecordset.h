#pragma once
// The typed, serialisable table of the framework: rows kept as bytes in a data
// stream, an index of 8-byte (offset, length) entries deciding which rows exist
// and in which order, one current row in a row buffer, the tag bag and the blob
// streams over long values. Part of the orvStream unit; kept in its own file so
// that the field definitions (which read and write through TorvStream) can sit
// between the two.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/exception.h"
#include "platform/rtl/variant.h"
#include "server/common/recordset/orvCalcEngine.h"
#include "server/common/recordset/orvRecordsetGroup.h"
#include "server/common/recordset/orvRecordsetIndex.h"
#include "server/common/recordset/orvRecordsetStorage.h"
#include "server/common/streams/orvStream.h"

class TORVSymbolDef;
class TORVSymbolDefs;
class TorvRecordset;
class TorvBlobStream;
class IorvData;

class EorvRecordsetError : public Exception {
public:
  using Exception::Exception;
};
class EorvBlobStreamError : public Exception {
public:
  using Exception::Exception;
};
// The bit list's error ("Bit index out of bounds").
class EBitsError : public Exception {
public:
  using Exception::Exception;
};

[[noreturn]] void RaiseRecordsetError(const std::string& Message);

// --- null bitmap ---------------------------------------------------------------

// A bit list whose stored form is one byte count and that many bytes of 32-bit
// words; new bits are set. The byte count being one byte, it holds at most 63
// words (2016 bits).
class TBits {
public:
  static constexpr int32_t MaxBits = 63 * 32;

  int32_t Size() const { return size_; }
  void SetSize(int32_t Size);
  void SetBit(int32_t Index, bool Value);
  bool GetBit(int32_t Index) const;
  // Unchecked twins for indices known to be inside the size.
  bool Bit(int32_t Index) const { return (words_[Index >> 5] >> (Index & 31)) & 1u; }
  void PutBit(int32_t Index, bool Value) {
    if (Value)
      words_[Index >> 5] |= 1u << (Index & 31);
    else
      words_[Index >> 5] &= ~(1u << (Index & 31));
  }
  void Fill(bool Value);
  uint8_t ByteCount() const { return static_cast<uint8_t>(words_.size() * 4); }
  void SaveToStream(TStream* Stream) const;
  void LoadFromStream(TStream* Stream);
  // The stored form appended to Out.
  void AppendTo(std::string& Out) const;
  // Reads the stored form from P (Avail bytes); returns the bytes used, -1 when
  // they do not suffice. Inline: every row read starts with it.
  int32_t LoadFromBytes(const uint8_t* P, size_t Avail) {
    if (Avail < 1) return -1;
    const uint8_t c = P[0];
    if (Avail < 1u + c) return -1;
    const size_t words = c / 4;
    if (words != words_.size()) words_.resize(words);
    if (words) std::memcpy(words_.data(), P + 1, words * 4);
    size_ = static_cast<int32_t>(words * 32);
    return 1 + c;
  }
  const uint32_t* Words() const { return words_.data(); }

private:
  int32_t size_ = 0;
  std::vector<uint32_t> words_;
};

// --- tag bag -------------------------------------------------------------------

// Sorted name/value texts travelling with a recordset; names unique without
// regard to case, the first value of a name kept.
class TorvTagBag {
public:
  void Clear() { tags_.clear(); }
  int32_t Count() const { return static_cast<int32_t>(tags_.size()); }
  const std::string& Name(int32_t Index) const { return tags_[Index].first; }
  const std::string& Value(int32_t Index) const { return tags_[Index].second; }
  // Adds the pair unless the name is present; true when added.
  bool Add(const std::string& Name, const std::string& Value);
  // Single tags by name, as the client reads and writes its call tags.
  std::string TagValue(std::string_view Name) const;
  void SetTagValue(const std::string& Name, const std::string& Value);
  void SaveToStream(TStream* Stream) const;
  void LoadFromStream(TStream* Stream);
  void Assign(const TorvTagBag& Other) { tags_ = Other.tags_; }

private:
  // Position of Name or where it would go.
  size_t Find(std::string_view Name, bool& Found) const;
  std::vector<std::pair<std::string, std::string>> tags_;
};

// --- value writers -------------------------------------------------------------

// What a writer needs of a field: its definition and the values derived from it.
struct TorvFieldInfo;
using TorvValueWriter = void (*)(const Variant& Value, std::string& Out, const TorvFieldInfo& Field, bool WithLength);

struct TorvFieldInfo {
  std::string Name;
  char Letter = 0;
  int32_t Size = 0;
  int32_t Decimals = 0;
  int32_t StorageSize = 0;
  bool Long = false;   // A, I, R without a declared size
  bool Sized = false;  // A, I, R with a declared size
  bool Calculated = false;
  TORVSymbolDef* Def = nullptr;
  std::string RecordType;
  TorvValueWriter Writer = nullptr;  // built on first use
};

// The writer of a field by its letter, size and decimals; null for letters
// that have none.
TorvValueWriter ChooseValueWriter(char Letter, int32_t Size, int32_t Decimals);
// Runs the field's writer into Stream at its position.
void VarToData(const Variant& Value, TStream* Stream, const TorvFieldInfo& Field, bool WithLength);

// Days from 1 January 0001 (day 1) and milliseconds since midnight.
struct TTimeStamp {
  int32_t Date = 0;
  int32_t Time = 0;
};
TTimeStamp DateTimeToTimeStamp(TDateTime Value);
// Inline: the typed reads of stored dates convert one per value.
inline TDateTime TimeStampToDateTime(TTimeStamp Stamp) {
  constexpr int64_t kDateDelta = 693594;  // days from 0001-01-01 (day 1) to 1899-12-30
  constexpr int64_t kMSecsPerDay = 86400000;
  int64_t t = (int64_t(Stamp.Date) - kDateDelta) * kMSecsPerDay;
  t = t >= 0 ? t + Stamp.Time : t - Stamp.Time;
  return TDateTime(static_cast<double>(t) / kMSecsPerDay);
}

namespace orv_detail {

inline int32_t LoadI32(const uint8_t* P) {
  int32_t v;
  std::memcpy(&v, P, 4);
  return v;
}
inline uint32_t LoadU32(const uint8_t* P) {
  uint32_t v;
  std::memcpy(&v, P, 4);
  return v;
}
inline double LoadF64(const uint8_t* P) {
  double v;
  std::memcpy(&v, P, 8);
  return v;
}

bool StoredDateTimeInGeneral(char Letter, const uint8_t* P, TDateTime& Out);
// A stored date (D), time (T) or date-time (H); false when too short. The
// shortcuts give what the general conversion gives, without its divisions.
inline bool StoredDateTime(char Letter, const uint8_t* P, size_t N, TDateTime& Out) {
  if (N < 8) return false;
  constexpr int64_t kDateDelta = 693594, kMSecsPerDay = 86400000;
  if (Letter == 'D') {
    // Whole days from 1899-12-30, within 2^26 of it: the division is exact.
    const int64_t days = int64_t(LoadI32(P)) - kDateDelta;
    if (days > -(int64_t(1) << 26) && days < (int64_t(1) << 26)) {
      Out = TDateTime(static_cast<double>(days));
      return true;
    }
  } else if (Letter == 'H') {
    // Milliseconds from 1899-12-30 on, below 2^53: the whole days and the
    // time of day (truncated) add up exactly to the whole milliseconds.
    const double ms = LoadF64(P);
    if (ms >= double(kDateDelta * kMSecsPerDay) && ms < 9007199254740992.0) {
      Out = TDateTime(static_cast<double>(static_cast<int64_t>(ms) - kDateDelta * kMSecsPerDay) / kMSecsPerDay);
      return true;
    }
  }
  return StoredDateTimeInGeneral(Letter, P, Out);
}

[[noreturn]] void RaiseInvalidCurrency();
// A stored amount (M); false when too short.
inline bool StoredCurrency(const uint8_t* P, size_t N, Currency& Out) {
  if (N < 8) return false;
  const double d = LoadF64(P);
  if (!(std::fabs(d) < 922337203685477.0)) RaiseInvalidCurrency();
  Out = Currency::FromDouble(d);
  return true;
}

// A sized text ends at its first zero byte. Short texts, as most are, are
// searched a word at a time without a call.
inline size_t TextLength(const uint8_t* P, size_t N) {
  size_t i = 0;
  for (; i + 8 <= N; i += 8) {
    uint64_t w;
    std::memcpy(&w, P + i, 8);
    if ((w - 0x0101010101010101u) & ~w & 0x8080808080808080u) break;
  }
  for (; i < N; ++i)
    if (!P[i]) return i;
  return N;
}

}  // namespace orv_detail

// A host data set as a nested recordset value (definitions, rows) appended to
// Out: with flags 3 and a length prefix when WithLength, else flags 1.
void DataToNestedRecordset(IorvData* Data, const TorvFieldInfo& Field, std::string& Out, bool WithLength);
// A recordset as a nested value of record type TypeName.
void RecordsetToNestedRecordset(TorvRecordset* Source, const std::string& TypeName, std::string& Out,
                                bool WithLength);

// A variant carries a recordset object as an interface offering this one.
class IorvRecordsetObject : public IInterface {
public:
  static constexpr TGUID IID{0x3F2A6C51, 0x9B1E, 0x4D27, {0x8E, 0x44, 0x1C, 0x5A, 0x70, 0x2B, 0xD9, 0x13}};
  virtual TorvRecordset* Recordset() = 0;

protected:
  ~IorvRecordsetObject() = default;
};
// A variant referring to Recordset (not owned; it must outlive the variant's use).
Variant RecordsetVariant(TorvRecordset* Recordset);

// --- recordset -----------------------------------------------------------------

// Stream flags of the recordset stream.
enum : uint8_t {
  rsfDefinitions = 0x01,
  rsfTotalLength = 0x02,
  rsfRefreshedVersion = 0x04,
  rsfFileNames = 0x08,
  rsfFullSymbols = 0x10,
  rsfNoRows = 0x20,
  rsfGroups = 0x40,
  rsfKept = 0x80,
};

// Memory (bytes) an ordering may take for its keys; beyond it the rows are
// sorted in runs that fit, on temporary files, and the runs merged.
extern std::atomic<int64_t> OrderMemoryLimit;

class TorvRecordset {
public:
  using TProgressEvent = std::function<void(TorvRecordset* Sender, int32_t Percent, bool& Abort)>;
  using TNotifyEvent = std::function<void(TorvRecordset* Sender)>;

  // Private temporary storage.
  TorvRecordset();
  // Mode 1 opens FileName in place for reading; otherwise FileName (when
  // given) names the data file, with its ".fdx" twin for the index.
  TorvRecordset(const std::string& FileName, const std::string& StructureName, int32_t Mode, bool IsInput);
  // OpenInPlace: Stream is a recordset stream opened read-only. Otherwise the
  // rows are written into Stream (owned) and the index is kept in memory.
  TorvRecordset(TStream* Stream, bool OpenInPlace, bool IsInput, const std::string& StructureName,
                bool OwnsStream);
  static std::unique_ptr<TorvRecordset> CreateOnStream(TStream* Stream, bool IsInput);
  TorvRecordset(const TorvRecordset&) = delete;
  TorvRecordset& operator=(const TorvRecordset&) = delete;
  virtual ~TorvRecordset();

  // --- virtual operations
  // Compares two sort key records with the running sort's keys, nulls first.
  virtual int CompareRows(const uint8_t* RecordA, const uint8_t* RecordB);
  virtual bool AcceptRow() { return true; }
  virtual void SetQueueName(const std::string& Name) { queue_name_ = Name; }
  virtual void SetAsync(bool Value) { async_ = Value; }
  const std::string& QueueName() const { return queue_name_; }
  bool Async() const { return async_; }
  virtual bool Eof() { return count_ == 0 || current_ >= count_; }
  virtual void SetStructureName(const std::string& Name);
  virtual void SaveToString(std::string& Text);
  virtual void LoadFromString(const std::string& Text);
  virtual void StructureChanged();
  virtual void CancelPending() {}
  virtual void Refresh();
  virtual void Resync();
  virtual void First();
  virtual void Last();
  virtual void Next();
  virtual void Prior();
  virtual void SetRecNo(int32_t Index);
  // Keeps the rows for which Expression (over the current row's fields) is
  // true; FromAll filters all rows, else the rows of the filter in force.
  virtual void Filter(const std::string& Expression, bool FromAll);
  virtual void FilterByEvent(bool FromAll);

  // --- structure
  const std::string& StructureName() const { return structure_name_; }
  const std::string& StructurePrefix() const { return structure_prefix_; }
  bool IsInput() const { return is_input_; }
  TORVSymbolDefs* Definitions() const { return defs_.get(); }
  void SetDefinitions(std::unique_ptr<TORVSymbolDefs> Definitions);
  void AssignDefinitionsCopy(const TORVSymbolDefs& Definitions);
  int32_t FieldCount() const { return static_cast<int32_t>(fields_.size()); }
  int32_t FieldIndex(std::string_view Name) const;
  TORVSymbolDef* FieldDef(int32_t Index) const;
  const TorvFieldInfo& FieldInfo(int32_t Index) const { return fields_[Index]; }
  int32_t DefsVersion() const { return defs_version_; }
  void SetDefsVersion(int32_t Version) { defs_version_ = Version; }
  bool KeepLongValues() const { return keep_long_; }
  void SetKeepLongValues(bool Value);
  bool AppendOnly() const { return append_only_; }
  void SetAppendOnly(bool Value) { append_only_ = Value; }
  bool ReadOnly() const { return read_only_; }
  uint8_t StoredFlags() const { return stored_flags_; }
  // Rebuilds what depends on the field list: field table, row buffer, null bits.
  void PrepareFields();

  // --- cursor
  int32_t RecNo() const { return current_; }
  int32_t RecordCount() const { return count_; }
  void PostPending();

  // --- reading the current row
  // The field's row-buffer bytes.
  const std::string& GetFieldData(int32_t Index);
  // The field's stored bytes without copying them out of the row (a text may
  // carry a closing zero byte; its text ends at the first one). Valid until
  // the cursor moves or the recordset changes.
  std::string_view FieldBytes(int32_t Index) {
    // A loaded row's stored field needs neither loading nor evaluating.
    if (static_cast<size_t>(Index) < fields_.size() && loaded_ && !fields_[Index].Calculated)
      return LoadedBytes(Index);
    return FieldBytesSlow(Index);
  }
  bool IsFieldNull(int32_t Index) {
    if (static_cast<size_t>(Index) < fields_.size() && loaded_ && !fields_[Index].Calculated)
      return nulls_.Bit(Index);
    return IsFieldNullSlow(Index);
  }
  Variant FieldValue(std::string_view Name);
  Variant FieldValueByIndex(int32_t Index);
  Variant DataToVariant(std::string_view Bytes, int32_t Index) const;
  // Typed reads of the current row: what FieldValueByIndex(Index).AsX()
  // gives (nulls and conversions included), read from the stored bytes
  // without building a value where the field holds that type. Inline, as
  // readers call them per field of every row.
  int32_t FieldAsInteger(int32_t Index) {
    size_t n = 0;
    if (const uint8_t* p = KindBytes(Index, kReadInteger, n); p && n >= 4) return orv_detail::LoadI32(p);
    return IntegerOfValue(Index);
  }
  double FieldAsFloat(int32_t Index) {
    size_t n = 0;
    if (const uint8_t* p = KindBytes(Index, kReadFloat, n); p && n >= 8) return orv_detail::LoadF64(p);
    if (const uint8_t* p = KindBytes(Index, kReadInteger, n); p && n >= 4) return orv_detail::LoadI32(p);
    return FloatOfValue(Index);
  }
  TDateTime FieldAsDateTime(int32_t Index) {
    size_t n = 0;
    TDateTime t;
    if (const uint8_t* p = KindBytes(Index, kReadDateTime, n);
        p && orv_detail::StoredDateTime(fields_[Index].Letter, p, n, t))
      return t;
    return DateTimeOfValue(Index);
  }
  bool FieldAsBoolean(int32_t Index) {
    size_t n = 0;
    if (const uint8_t* p = KindBytes(Index, kReadBoolean, n); p && n >= 2) return p[0] != 0 || p[1] != 0;
    return BooleanOfValue(Index);
  }
  Currency FieldAsCurrency(int32_t Index) {
    size_t n = 0;
    Currency c;
    if (const uint8_t* p = KindBytes(Index, kReadCurrency, n); p && orv_detail::StoredCurrency(p, n, c)) return c;
    return CurrencyOfValue(Index);
  }
  // The field's value as text (VarToStr of its value, "" for a null); a text
  // field's without a copy. Valid until the cursor moves, the recordset
  // changes or the next call.
  std::string_view FieldText(int32_t Index) {
    size_t n = 0;
    if (const uint8_t* p = KindBytes(Index, kReadText, n))
      return {reinterpret_cast<const char*>(p), orv_detail::TextLength(p, n)};
    return TextOfValue(Index);
  }
  // Null when there is no value to read. The caller owns the stream.
  std::unique_ptr<TorvBlobStream> GetBlobStream(std::string_view Name, bool ForWriting);
  std::unique_ptr<TorvRecordset> NestedRecordset(std::string_view Name);

  // --- writing the current row
  void SetFieldValue(std::string_view Name, const Variant& Value);
  void SetFieldVariant(int32_t Index, const Variant& Value);
  void WriteField(int32_t Index, const Variant& Value);
  void SetFieldBytes(int32_t Index, std::string Bytes);
  void WriteFieldStream(int32_t Index, IStream* Stream);
  void SetFieldNull(int32_t Index);

  // --- rows
  void Append();
  void PostAppended();
  void AppendRecord(const std::vector<Variant>& Values);
  // Room for Rows more rows added by AppendRecord, so that a bulk load in
  // memory does not move what it wrote at every growth: the index at once, the
  // data when the first of them shows a row's size. The stored bytes are the same.
  void ReserveRows(int32_t Rows);
  void Post() { PostEdit(); }
  void PostEdit();
  void Delete();
  void Clear();
  // Back to the ungrouped structure, no rows, a new row begun.
  void ClearAndAppend();
  void EmptyData();
  void ReadIndexEntry(int32_t Row, int32_t& Offset, int32_t& Length) {
    // An index in a memory stream, as a local recordset's is, read in place.
    if (index_mem_ && Row >= 0 && (int64_t(Row) + 1) * 8 <= index_mem_->Size()) {
      const uint8_t* e = index_mem_->Memory() + int64_t(Row) * 8;
      std::memcpy(&Offset, e, 4);
      std::memcpy(&Length, e + 4, 4);
      return;
    }
    ReadIndexEntrySlow(Row, Offset, Length);
  }
  void AppendIndexEntry(int32_t Offset, int32_t Length);
  void WriteIndexEntry(int32_t Row, int32_t Offset, int32_t Length);
  void CheckWritable() const;
  bool Appending() const { return appending_; }
  bool Modified() const { return modified_; }

  // --- sharing and copying
  void Assign(TorvRecordset* Source, bool Share, bool WithDefinitions);
  // Puts a copy of Source's data and index (and its tags) in front of this
  // recordset's own rows, which follow in their order; as Assign and then
  // appending the own rows again would leave them, each byte copied once.
  void CopyRowsInFront(TorvRecordset& Source);
  void Unshare();
  void ReleaseDependents();
  void Get(TorvRecordset* Source);
  void AssignTags(const TorvRecordset* Source);
  void AssignDefinitions(const TorvRecordset* Source);
  void SetLastError(bool Flag, const std::string& Message);
  bool LastErrorFlag() const { return last_error_; }
  const std::string& LastErrorMessage() const { return last_error_message_; }

  // --- stream form
  void SaveToStream(TStream* Stream, uint8_t Flags);
  void LoadFromStream(TStream* Stream, bool ForceDefinitions);
  void OpenReadOnly(TStream* Stream);
  void SaveToStringWithDefinitions(std::string& Text);
  std::string SaveToString() {
    std::string s;
    SaveToString(s);
    return s;
  }
  void WriteSizedStream(TStream* Dest, TStream* Source);
  void ReadSizedBlockInto(TStream* Source, TStream* Dest);
  void LoadDefinitions(TStream* Stream, bool Force, bool WithGroups);
  void ReadTags(TStream* Stream);

  // --- ordering, search and filters (orvRecordsetOrder.cpp)
  // Sorts by the named fields (" desc" after a name sorts it descending);
  // nulls first with the recordset comparer, last with the built-in one.
  void Order(const std::vector<std::string>& Names, bool UseRecordsetComparer);
  const std::vector<std::string>& OrderList() const { return order_list_; }
  // Makes the first row whose named fields equal Values current; KeyCount -1
  // uses all names.
  bool Locate(const std::vector<std::string>& Names, bool UseIndex, int32_t KeyCount,
              const std::vector<Variant>& Values);
  TorvRecordsetIndex* GetSearchIndex(const std::vector<std::string>& Names, bool Temporary);
  TorvRecordsetIndex* FindSearchIndex(const std::vector<std::string>& Names);
  void FillSearchIndex(TorvRecordsetIndex* Index);
  void DropTemporaryIndexes();
  bool LocateScan(const std::vector<std::string>& Names, const std::string& Key);
  using TRowPredicate = std::function<bool(TorvRecordset* Sender)>;
  void ApplyFilter(bool FromAll, const TRowPredicate& Predicate);
  // ApplyFilter with the kept rows' index entries (8 bytes each, in order)
  // appended by Collect in one call rather than asked row by row.
  using TCollectRows = std::function<void(TorvRecordset* Sender, std::string& Entries)>;
  void ApplyFilterEntries(bool FromAll, const TCollectRows& Collect);
  // The row-by-row walk of ApplyFilter, for a Collect that cannot do better.
  void CollectRows(const TRowPredicate& Predicate, std::string& Entries);
  // Takes the innermost filter off.
  void RemoveFilter();
  bool Filtered() const { return !unfiltered_.empty(); }
  void GetExprVariable(TExprParser* Parser, const std::string& Name, Variant& Value);
  // A field of the current row compared with a literal as an expression
  // compares them (=, <>, <, >, >=, <=), read from the row's bytes: 1 true,
  // 0 false, -1 for the field types and literals it leaves to the variants.
  int CompareFieldWith(int32_t Index, uint8_t Code, const Variant& Literal, bool PropagateNulls);
  // A field's stored bytes as a row holds them, or that it holds none.
  struct TStoredField {
    bool Null = true;
    std::string_view Bytes;
  };
  // The filters' read of the current row: every field's stored bytes, found
  // by stepping over the length-prefixed values without loading the row (Out
  // holds FieldCount() entries). False when the row's data is not in memory,
  // for the caller to load it; raises as loading raises for a row that cannot
  // be read. Valid until the data changes.
  bool LocateStoredFields(TStoredField* Out);
  // Every field of the current row as IsFieldNull and FieldBytes give it, read
  // from the row's bytes in one pass without loading the row: for readers that
  // copy each row out whole. False, Out untouched, where the fields are to be
  // asked one by one: a loaded row (it may hold unposted values), a row being
  // appended, calculated fields, data not in memory. Valid until the data changes.
  // Offset: where the row's bytes start, as its index entry says.
  bool StoredFieldsOfCurrentRow(TStoredField* Out, int32_t& Offset);
  // Every row's index entry and bytes where they lie, for a pass over all
  // rows without moving the cursor: false when either is not in memory.
  struct TStoredRows {
    const uint8_t* Index = nullptr;  // Count entries of offset and length
    int32_t Count = 0;
    const uint8_t* Data = nullptr;
    int64_t Size = 0;
  };
  bool StoredRows(TStoredRows& Out);
  // LocateStoredFields on one row of StoredRows.
  void LocateStoredRow(const TStoredRows& Rows, int32_t Row, TStoredField* Out) const;
  // CompareFieldWith on a field's stored bytes.
  static int CompareStoredWith(const TorvFieldInfo& Field, const TStoredField& Stored, uint8_t Code,
                               const Variant& Literal, bool PropagateNulls);

  // --- calculated fields (orvCalcFields.cpp)
  void AddCalculatedField(const TORVSymbolDef& Definition);
  void CallExprFunction(TExprParser* Parser, TExprFunc* Func, Variant& Value);
  // True when Text is a single RANK, DRANK or RSUM call.
  static bool ParseOLAPDef(const std::string& Text, std::unique_ptr<TOLAPDef>& Definition);
  void CalcAllRows();
  const std::vector<int32_t>& CalculatedFields() const { return calc_fields_; }
  const std::vector<int32_t>& OLAPFields() const { return olap_fields_; }
  const TOLAPDef* OLAPDef(int32_t Index) const {
    return static_cast<size_t>(Index) < olap_defs_.size() ? olap_defs_[Index].get() : nullptr;
  }

  // --- grouping (orvRecordsetGroup.cpp)
  // How a grouping builds its result; every switch is off unless named.
  struct TGroupOptions {
    bool KeepStructure = false;
    bool WithLevelRows = false;
    bool PivotFieldColumns = false;
    bool WithLevel = false;
    bool KeepDetail = false;
    bool IgnoreFilter = false;
    bool NullDupColumns = false;
    bool PlainCalculatedFields = false;
  };
  // A new recordset with one row per distinct combination of the key columns.
  std::unique_ptr<TorvRecordset> Group(const std::vector<std::string>& Columns,
                                       const std::vector<std::string>& PivotRowKeys,
                                       const std::vector<std::string>& PivotColumns, const TGroupOptions& Options);
  // The same, in place of this recordset's rows (IgnoreFilter, NullDupColumns and
  // PlainCalculatedFields are not used).
  void GroupInPlace(const std::vector<std::string>& Columns, const std::vector<std::string>& PivotRowKeys,
                    const std::vector<std::string>& PivotColumns, const TGroupOptions& Options);
  void GroupBy(bool KeepStructure, const std::vector<std::string>& Columns);
  void Ungroup();
  bool Grouped() const { return ungrouped_ != nullptr; }
  std::unique_ptr<TPivotMap> BuildPivotMap(const std::vector<std::string>& RowKeys,
                                           const std::vector<std::string>& PivotColumns);
  // Per item of List, the text of pivot column Column (a value of field Field) in quotes.
  std::string PivotListText(const TPivotList& List, int32_t Column, int32_t Field) const;

  TorvTagBag& Tags() { return *tags_; }
  TorvStream* DataStream() const { return data_.get(); }
  TorvStream* IndexStream() const { return index_.get(); }

  TProgressEvent OnProgress;
  TNotifyEvent OnStructureChanged;

protected:
  void ClearRow();
  void LoadRow();

private:
  friend class TorvBlobStream;
  friend class TorvRowLocator;  // reads rows by their layout
  void Init();
  void CreateOnFiles(const std::string& FileName);
  // Opens Stream in place, owned by the recordset from before the first read.
  void OpenOwnedInPlace(std::unique_ptr<TStream> Stream);
  void SetStorage(std::unique_ptr<TorvStream> Data, std::unique_ptr<TorvStream> Index);
  // Notes how data_ and index_ can be read in place, after either changed.
  void StorageChanged();
  void EnsureLoaded();
  void EnsureEvaluated(int32_t Index);
  void InvalidateCalculated();
  void BuildWriters();
  void FinishRow(int64_t DataEnd);
  void WriteRowBuffer(std::string& Out, std::vector<std::pair<int32_t, int64_t>>* Positions);
  void ReadStoredValue(int64_t Position, std::string& Out);
  // The data's bytes when they lie in memory, as StorageChanged found them.
  bool DataView(const uint8_t*& Data, int64_t& Size) {
    if (data_in_memory_) return data_memory_.View(Data, Size);
    return data_buffered_ && data_buffered_->View(Data, Size);
  }
  void ReadIndexEntrySlow(int32_t Row, int32_t& Offset, int32_t& Length);
  bool LocateStoredFields(TStoredField* Out, int32_t& Offset);
  void PrepareWrite();
  void RefreshEndOfData();
  int32_t CheckedFieldIndex(std::string_view Name) const;
  void LeaveSource();
  void ParseRow(const uint8_t* P, size_t Length, int64_t RowOffset);
  const uint8_t* RowBase() {
    if (row_in_buffer_) return reinterpret_cast<const uint8_t*>(row_bytes_.data());
    const uint8_t* p;
    int64_t size;
    // Rows in a buffered stream's memory, as most are, or in a memory
    // stream, without a call.
    if (data_buffered_ ? data_buffered_->View(p, size) : data_memory_.View(p, size))
      if (row_offset_ <= size) return p + row_offset_;
    return RowBaseSlow();
  }
  const uint8_t* RowBaseSlow();
  std::string_view FieldBytesSlow(int32_t Index);
  bool IsFieldNullSlow(int32_t Index);
  void Materialize(int32_t Index) {
    if (pending_[Index]) MaterializeSlow(Index);
  }
  void MaterializeSlow(int32_t Index);
  // What FieldBytes gives, for a field the typed reads take as Kind and that
  // holds a value; null otherwise (bad indexes, nulls, other kinds), for the
  // general path.
  const uint8_t* KindBytes(int32_t Index, uint8_t Kind, size_t& Size) {
    if (static_cast<size_t>(Index) >= read_kinds_.size() || read_kinds_[Index] != Kind) return nullptr;
    if (!loaded_) LoadRow();
    if (nulls_.Bit(Index)) return nullptr;
    if (!pending_[Index]) {
      Size = values_[Index].size();
      return reinterpret_cast<const uint8_t*>(values_[Index].data());
    }
    Size = spans_[Index].Length;
    return RowBase() + spans_[Index].At;
  }
  // The typed reads through the field's value.
  int32_t IntegerOfValue(int32_t Index);
  double FloatOfValue(int32_t Index);
  TDateTime DateTimeOfValue(int32_t Index);
  bool BooleanOfValue(int32_t Index);
  Currency CurrencyOfValue(int32_t Index);
  std::string_view TextOfValue(int32_t Index);
  // The bytes of a loaded row's field as they stand, nothing evaluated.
  std::string_view LoadedBytes(int32_t Index) {
    if (!pending_[Index]) return values_[Index];
    return {reinterpret_cast<const char*>(RowBase() + spans_[Index].At), spans_[Index].Length};
  }
  // Copies every value still only in the row's bytes into the row buffer:
  // before the stored bytes change or move.
  void MaterializeRow();
  void WriteStreamForm(TStream* Stream, uint8_t Flags);
  void ReadBlock(TStream* Source, TStream* Dest, int32_t Base, int32_t Span);
  void OpenNamedFiles(TStream* Stream);
  [[noreturn]] void RaiseReadError() const;
  // The stored fields of the row at Offset and Length of Rows' data.
  void LocateRowFields(const TStoredRows& Rows, int32_t Offset, int32_t Length, TStoredField* Out) const;
  // ordering, search, filters, calculated fields
  TorvKeyLayout KeyLayoutOf(const std::vector<std::string>& Names) const;
  std::vector<TSortKey> SortKeysOf(const std::vector<std::string>& Names) const;
  void FillSortRecord(const std::vector<TSortKey>& Keys, char* Record);
  bool OrderInMemory(const std::vector<TSortKey>& Keys, bool NullsFirst);
  bool OrderedKeysOf(const std::vector<TSortKey>& Keys, bool NullsFirst, size_t First, size_t Count, size_t KeyLength,
                     char* Ordered, uint64_t* Entries, size_t EntryStride);
  // The steps of Group.
  struct TGroupPass;
  const std::string& GroupValueOf(int32_t Field);
  double GroupNumberOf(int32_t Field);
  void GroupColumnMap(TGroupPass& P);
  void GroupDefinitions(TGroupPass& P);
  void GroupEmit(TGroupPass& P, int32_t BreakColumn, bool AtEnd);
  void GroupEmitRow(TGroupPass& P);
  void GroupEmitLevelRows(TGroupPass& P, int32_t BreakColumn, bool AtEnd);
  void GroupAccumulate(TGroupPass& P, int32_t Cell);
  void GroupScanSorted(TGroupPass& P);
  bool GroupScanHashed(TGroupPass& P);
  void BuildRowKey(const TorvKeyLayout& Layout, std::string& Key);
  void IndexOrderChanged();
  void FilterFinished();
  void RemoveAllFilters();
  // The kept (unfiltered) indexes follow a row that PostEdit moved or resized
  // (ShiftOthers: the rows after it moved too) and a row that Delete removed.
  void KeptIndexesRowMoved(int32_t OldOffset, int32_t OldLength, int32_t NewOffset, int32_t NewLength,
                           bool ShiftOthers);
  void KeptIndexesRowDeleted(int32_t Offset, int32_t Length, bool DataMoved);
  void KeepCalculatedDefinitions();
  void MergeExtraDefinitions();
  void PrepareCalculations();
  void EvaluateCalculated(int32_t Index, bool RaiseErrors);

  // structure
  std::unique_ptr<TORVSymbolDefs> defs_;
  std::vector<TorvFieldInfo> fields_;
  std::string structure_name_;
  std::string structure_prefix_;
  bool is_input_ = false;
  int32_t defs_version_ = 2;
  bool writers_built_ = false;

  // The stream opened in place when the recordset owns it (source_ then points
  // at it). Declared before the storage, whose windows read it, so it goes last.
  std::unique_ptr<TStream> owned_source_;

  // storage
  std::unique_ptr<TorvStream> data_;
  std::unique_ptr<TorvStream> index_;
  bool data_in_memory_ = false;          // data_'s bytes can be read in place
  TorvMemoryView data_memory_;          // where they lie then (worked out with data_)
  bool any_long_ = false;               // a field holds long values
  TMemoryStream* index_mem_ = nullptr;  // index_'s memory, when it is one
  // The buffered streams under data_ and index_, whose bytes can be viewed
  // in place (TorvBufferedStream::View), or null.
  TorvBufferedStream* data_buffered_ = nullptr;
  TorvBufferedStream* index_buffered_ = nullptr;
  int64_t data_end_ = 0;
  bool read_only_ = false;
  bool append_only_ = false;
  TStream* source_ = nullptr;
  uint8_t stored_flags_ = 0;

  // cursor
  int32_t current_ = -1;
  int32_t count_ = 0;
  int32_t reserve_rows_ = 0;  // rows ReserveRows awaits, for the data's room

  // row buffer
  std::vector<std::string> values_;
  TBits nulls_;
  bool loaded_ = false;
  bool appending_ = false;
  bool modified_ = false;
  std::vector<int64_t> long_pos_;  // per field, -1 when none remembered
  bool any_long_pos_ = false;
  bool keep_long_ = false;
  std::vector<uint8_t> evaluated_;
  std::string row_bytes_;
  // A loaded row's values stay where the row's bytes lie until first asked
  // for: per field its offset from the row's first byte and its length, and
  // whether values_ still lacks it. The row lies in the data's memory at
  // row_offset_, or in row_bytes_ when the data is not in memory.
  struct TRowSpan {
    uint32_t At = 0;
    uint32_t Length = 0;
  };
  std::vector<TRowSpan> spans_;
  // Per field, how its stored value is laid out, for ParseRow: the bytes of
  // a fixed-size value, or kSizedValue / kLongValue for length-prefixed ones.
  static constexpr int32_t kSizedValue = -1, kLongValue = -2;
  std::vector<int32_t> row_layout_;
  // Per field, how the typed reads take its stored bytes; kReadOther leaves
  // it to the field's value (calculated and long fields, other letters).
  enum : uint8_t { kReadOther, kReadInteger, kReadFloat, kReadDateTime, kReadBoolean, kReadCurrency, kReadText };
  std::vector<uint8_t> read_kinds_;
  std::string text_scratch_;
  std::vector<uint8_t> pending_;
  bool any_pending_ = false;
  bool row_in_buffer_ = false;
  int64_t row_offset_ = 0;

  // sharing
  TorvRecordset* source_rs_ = nullptr;
  std::vector<TorvRecordset*> dependents_;
  std::vector<TorvBlobStream*> blobs_;

  // other
  std::unique_ptr<TorvTagBag> tags_;
  std::string queue_name_;
  bool async_ = false;
  bool last_error_ = false;
  std::string last_error_message_;
  std::string work_;
  int32_t progress_base_ = 0;
  int32_t progress_span_ = 0;

  // calculated fields
  std::unique_ptr<TORVSymbolDefs> extra_defs_;
  std::vector<std::unique_ptr<TCalcEngine>> evaluators_;
  std::vector<std::unique_ptr<TOLAPDef>> olap_defs_;
  std::vector<int32_t> all_fields_, calc_fields_, olap_fields_;
  std::vector<uint8_t> evaluating_;
  // Field index by variable name, as expressions last asked for them.
  std::vector<std::pair<std::string, int32_t>> expr_fields_;
  // ordering, search and filters
  std::vector<std::string> order_list_;
  std::vector<std::unique_ptr<TorvRecordsetIndex>> search_indexes_;
  std::vector<std::unique_ptr<TorvStream>> unfiltered_;  // outermost (all rows) first
  // grouping in place
  struct TUngroupedStorage {
    std::unique_ptr<TorvStream> Data, Index;
    std::unique_ptr<TORVSymbolDefs> Definitions;
    std::vector<std::unique_ptr<TorvStream>> Filters;
    std::vector<std::string> OrderList;
  };
  std::unique_ptr<TUngroupedStorage> ungrouped_;
};

// --- blob stream -----------------------------------------------------------------

// A stream over one long value of the current row: reading the stored bytes in
// the data stream or the row-buffer bytes, or writing a new value that replaces
// the field's row-buffer bytes when the stream is freed.
class TorvBlobStream : public TStream {
public:
  using TClosedEvent = std::function<void(TorvBlobStream* Sender)>;

  // Mode 0 read, 1 write. IndexOrPosition: the field index (writing, reading
  // the row buffer) or the data-stream position of the stored value's length.
  TorvBlobStream(TorvRecordset* Recordset, bool FromRowBuffer, uint8_t Mode, int64_t IndexOrPosition);
  ~TorvBlobStream() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  int64_t Size() override;

  // Takes a private copy (reading) and leaves the recordset.
  void Detach();
  bool Attached() const { return recordset_ != nullptr; }

  TClosedEvent OnClosed;

private:
  TorvRecordset* recordset_;
  uint8_t mode_;
  int64_t field_or_pos_;
  std::unique_ptr<TMemoryStream> buffer_;
  std::unique_ptr<std::string> copy_;
  int64_t position_ = 0;
  int64_t size_ = 0;
  bool from_row_buffer_;
  bool written_ = false;
};
