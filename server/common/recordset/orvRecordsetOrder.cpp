// Ordering, search and filters of TorvRecordset: sorting permutes the 8-byte
// index entries through the external record sort, searching compares packed
// byte keys (by scan or through a hash index), filtering replaces the index by
// a shorter one and keeps the longer one aside.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "platform/rtl/text.h"
#include "server/common/recordset/mwFixedRecSort2.h"
#include "server/common/recordset/orvCalcEngine.h"
#include "server/common/recordset/orvFilterProgram.h"
#include "server/common/recordset/orvRecordset.h"
#include "server/common/recordset/orvRecordsetStorage.h"
#include "server/common/recordset/orvRowLocator.h"
#include "server/common/support/large_array.h"

// --- slot comparison and key layouts -----------------------------------------------

TSlotCompare SlotComparerOf(char Letter, int32_t Decimals) {
  switch (Letter) {
    case 'N':
    case '+': return Decimals > 0 ? TSlotCompare::Float64 : TSlotCompare::Int32;
    case 'M':
    case 'D':
    case 'H':
    case 'T': return TSlotCompare::Float64;
    case 'A': return TSlotCompare::Text;
    case 'B': return TSlotCompare::Boolean;
    default: return TSlotCompare::None;
  }
}

namespace {

template <class T>
T ReadSlot(const uint8_t* P, size_t Len) {
  T v{};
  std::memcpy(&v, P, std::min(Len, sizeof(T)));
  return v;
}

template <class T>
int Sign(T A, T B) {
  return (A > B) - (A < B);
}

uint8_t FoldAscii(uint8_t C) { return C >= 'a' && C <= 'z' ? static_cast<uint8_t>(C - 32) : C; }

}  // namespace

int CompareSlots(TSlotCompare Kind, const uint8_t* A, size_t ALen, const uint8_t* B, size_t BLen) {
  switch (Kind) {
    case TSlotCompare::Int32: return Sign(ReadSlot<int32_t>(A, ALen), ReadSlot<int32_t>(B, BLen));
    case TSlotCompare::Float64: return Sign(ReadSlot<double>(A, ALen), ReadSlot<double>(B, BLen));
    case TSlotCompare::Boolean: {
      // True first: (false, true) compares as greater.
      int a = ReadSlot<int16_t>(A, ALen) != 0 ? 0 : 1;
      int b = ReadSlot<int16_t>(B, BLen) != 0 ? 0 : 1;
      return a - b;
    }
    case TSlotCompare::Text: {
      for (size_t i = 0;; ++i) {
        uint8_t a = i < ALen ? A[i] : 0;
        uint8_t b = i < BLen ? B[i] : 0;
        if (a == 0 || b == 0) return Sign<int>(a, b);
        int c = Sign<int>(FoldAscii(a), FoldAscii(b));
        if (c) return c;
      }
    }
    case TSlotCompare::None: break;
  }
  return 0;
}

const TorvKeyField* TorvKeyLayout::FindName(std::string_view Name) const {
  for (const auto& f : Fields)
    if (SameText(f.Name, Name)) return &f;
  return nullptr;
}

bool TorvRecordsetIndex::SameFields(const std::vector<std::string>& Names) const {
  if (Names.size() != layout_.Fields.size()) return false;
  for (const auto& n : Names)
    if (!layout_.FindName(n)) return false;
  return true;
}

int32_t TorvRecordsetIndex::FindRow(std::string_view Key) const {
  int32_t row = -1;
  return Find(Key, row) ? row : -1;
}

TorvKeyLayout TorvRecordset::KeyLayoutOf(const std::vector<std::string>& Names) const {
  TorvKeyLayout layout;
  int32_t position = 1;
  for (const auto& name : Names) {
    int32_t fi = FieldIndex(name);
    if (fi < 0) throw Exception("Field " + name + " not found");
    const TorvFieldInfo& f = fields_[fi];
    if (f.StorageSize == 0) throw Exception("Can not index a blob field.");
    TorvKeyField k;
    k.Name = name;
    k.FieldIndex = fi;
    k.Position = position;
    k.SlotSize = f.StorageSize;
    k.Text = f.Letter == 'A' || f.Letter == 'I';
    layout.AnyText = layout.AnyText || k.Text;
    layout.MaxSlot = std::max(layout.MaxSlot, k.SlotSize + 2);
    position += k.SlotSize + 2;
    layout.Fields.push_back(std::move(k));
  }
  layout.KeyLength = position - 1;
  return layout;
}

// The key of the row in the row buffer (loaded, calculated fields as stored).
void TorvRecordset::BuildRowKey(const TorvKeyLayout& Layout, std::string& Key) {
  Key.assign(static_cast<size_t>(Layout.KeyLength), '\0');
  for (const auto& k : Layout.Fields) {
    char* slot = Key.data() + k.Position - 1;
    if (nulls_.Bit(k.FieldIndex)) {
      slot[k.SlotSize + 1] = 1;
      continue;
    }
    std::string_view v = LoadedBytes(k.FieldIndex);
    std::memcpy(slot, v.data(), std::min(static_cast<size_t>(k.SlotSize), v.size()));
  }
}

// --- Order ---------------------------------------------------------------------------

namespace {

struct TSortCall {
  TorvRecordset* Recordset;
  const std::vector<TSortKey>* Keys;
};

// The keys of the sort running on this thread, where CompareRows finds them.
thread_local const std::vector<TSortKey>* tlsSortKeys = nullptr;

class TRunningSort {
public:
  explicit TRunningSort(const std::vector<TSortKey>* Keys) : previous_(tlsSortKeys) { tlsSortKeys = Keys; }
  ~TRunningSort() { tlsSortKeys = previous_; }

private:
  const std::vector<TSortKey>* previous_;
};

}  // namespace

int CompareSortRecords(const std::vector<TSortKey>& Keys, const uint8_t* A, const uint8_t* B, bool NullsFirst) {
  for (const auto& k : Keys) {
    bool an = A[k.Offset - 1] != 0, bn = B[k.Offset - 1] != 0;
    if (an || bn) {
      if (an && bn) continue;
      return an == NullsFirst ? -1 : 1;
    }
    int c = CompareSlots(k.Comparer, A + k.Offset, static_cast<size_t>(k.Size), B + k.Offset,
                         static_cast<size_t>(k.Size));
    if (c) return c * k.Direction;
  }
  return 0;
}

namespace {

int BuiltinCompare(void* Context, const uint8_t* A, const uint8_t* B) {
  return CompareSortRecords(*static_cast<TSortCall*>(Context)->Keys, A, B, false);
}

int RecordsetCompare(void* Context, const uint8_t* A, const uint8_t* B) {
  return static_cast<TSortCall*>(Context)->Recordset->CompareRows(A, B);
}

constexpr int64_t kMemoryKeyStoreLimit = 1048575;
// Ten million rows ordered by two short keys (a text of 12 and a number: 74
// bytes a row at most while sorted) in one run: runs on files cost about three
// times as much a row as one run in memory.
constexpr int64_t kInMemorySortLimit = int64_t(768) << 20;

// Bytes of a key's ordered form: the null flag folded into a float's eight
// bytes (no number takes the all-zero or all-one form), a flag byte before
// the other kinds.
size_t OrderedWidth(const TSortKey& Key) {
  switch (Key.Comparer) {
    case TSlotCompare::Int32: return 5;
    case TSlotCompare::Float64: return 8;
    case TSlotCompare::Boolean: return 2;
    case TSlotCompare::Text: return 1 + static_cast<size_t>(Key.Size);
    case TSlotCompare::None: break;
  }
  return 1;
}

// Writes a key's value (Length bytes at Value, of which the key's slot keeps
// what fits, a text's one byte less) in its ordered form (OrderedWidth bytes at
// Out), whose bytes order as the slots compare: false for a value that has no
// place in an order (NaN).
bool PutOrderedValue(const TSortKey& Key, bool Null, const uint8_t* Value, size_t Length, bool NullsFirst, char* Out) {
  const bool null = Null;
  const size_t size = static_cast<size_t>(Key.Size);
  const size_t kept = std::min(Length, Key.Text && size > 0 ? size - 1 : size);
  auto bigEndian = [](char* To, uint64_t V, int Bytes) {
    for (int b = Bytes - 1; b >= 0; --b) *To++ = static_cast<char>(V >> (8 * b));
  };
  if (Key.Comparer == TSlotCompare::Float64) {
    if (null) {
      std::memset(Out, NullsFirst ? 0 : 0xFF, 8);
      return true;
    }
    double v = 0;
    std::memcpy(&v, Value, std::min<size_t>(kept, 8));
    if (v != v) return false;
    if (v == 0) v = 0;  // minus zero compares equal to zero
    uint64_t u;
    std::memcpy(&u, &v, 8);
    u = (u >> 63) ? ~u : u | (uint64_t(1) << 63);
    bigEndian(Out, Key.Direction < 0 ? ~u : u, 8);
    return true;
  }
  char* start = Out;
  *Out++ = static_cast<char>(null == NullsFirst ? 0 : 1);
  switch (Key.Comparer) {
    case TSlotCompare::Int32: {
      int32_t v = 0;
      if (!null) std::memcpy(&v, Value, std::min<size_t>(kept, 4));
      bigEndian(Out, static_cast<uint32_t>(v) ^ 0x80000000u, 4);
      break;
    }
    case TSlotCompare::Boolean: {
      int16_t v = 0;
      if (!null) std::memcpy(&v, Value, std::min<size_t>(kept, 2));
      *Out = static_cast<char>(null || v != 0 ? 0 : 1);
      break;
    }
    case TSlotCompare::Text: {
      size_t i = 0;
      if (!null)
        for (; i < kept && Value[i] != 0; ++i) Out[i] = static_cast<char>(FoldAscii(Value[i]));
      std::memset(Out + i, 0, size - i);
      break;
    }
    default: break;
  }
  if (Key.Direction < 0 && !null)
    for (char* p = start + 1; p < start + OrderedWidth(Key); ++p) *p = static_cast<char>(~*p);
  return true;
}

// The same from a key slot of a sort record.
bool PutOrderedBytes(const TSortKey& Key, const uint8_t* Slot, bool NullsFirst, char* Out) {
  return PutOrderedValue(Key, Slot[-1] != 0, Slot, static_cast<size_t>(Key.Size), NullsFirst, Out);
}

constexpr int64_t kMaxPassBuffer = 3 * 1024 * 1024;

int32_t PassBufferSize(int64_t Size) { return static_cast<int32_t>(std::clamp<int64_t>(Size / 100, 8192, kMaxPassBuffer)); }

}  // namespace

TorvBufferedStream* BufferedUnder(TStream* Stream) {
  if (auto* w = dynamic_cast<TorvStream*>(Stream)) return BufferedUnder(w);
  return dynamic_cast<TorvBufferedStream*>(Stream);
}

TorvBufferedStream* BufferedUnder(TorvStream* Stream) {
  if (!Stream || Stream->BaseKind() != TorvStream::TBaseKind::Buffered) return nullptr;
  return static_cast<TorvBufferedStream*>(Stream->BaseStream());
}

// Strips a trailing " desc" (any case); the rest is then trimmed.
bool StripDescending(std::string& Name) {
  if (Name.size() < 5 || !SameText(std::string_view(Name).substr(Name.size() - 5), " desc")) return false;
  Name = Trim(std::string_view(Name).substr(0, Name.size() - 5));
  return true;
}

int TorvRecordset::CompareRows(const uint8_t* RecordA, const uint8_t* RecordB) {
  return tlsSortKeys ? CompareSortRecords(*tlsSortKeys, RecordA, RecordB, true) : 0;
}

std::vector<TSortKey> TorvRecordset::SortKeysOf(const std::vector<std::string>& Names) const {
  std::vector<TSortKey> keys;
  int32_t offset = 9;
  for (const auto& item : Names) {
    std::string name = item;
    int32_t direction = StripDescending(name) ? -1 : 1;
    int32_t fi = FieldIndex(name);
    if (fi < 0) throw Exception("Field to order " + name + " not found");
    const TorvFieldInfo& f = fields_[fi];
    TSlotCompare cmp = SlotComparerOf(f.Letter, f.Decimals);
    if (cmp == TSlotCompare::None)
      throw Exception("Unsuported field type in orvStream.TorvRecordset.Order " + std::string(1, f.Letter));
    if (!keys.empty()) offset = keys.back().Offset + keys.back().Size + 1;
    keys.push_back({fi, direction, cmp, offset, f.StorageSize, f.Letter == 'A'});
  }
  return keys;
}

namespace {

// A key's slot of a zeroed sort record from the field's bytes.
void PutSortSlot(const TSortKey& Key, bool Null, std::string_view Bytes, char* Record) {
  if (Null) {
    Record[Key.Offset - 1] = 1;
    return;
  }
  std::memcpy(Record + Key.Offset, Bytes.data(), std::min(static_cast<size_t>(Key.Size), Bytes.size()));
  if (Key.Text && Key.Size > 0) Record[Key.Offset + Key.Size - 1] = '\0';
}

}  // namespace

// The key slots of the loaded row (calculated fields evaluated) into a zeroed
// record; the first 8 bytes are left to the caller.
void TorvRecordset::FillSortRecord(const std::vector<TSortKey>& Keys, char* Record) {
  for (const auto& k : Keys) {
    if (fields_[k.Field].Calculated && !evaluated_[k.Field]) EvaluateCalculated(k.Field, true);
    PutSortSlot(k, nulls_.Bit(k.Field), nulls_.Bit(k.Field) ? std::string_view() : LoadedBytes(k.Field), Record);
  }
}

namespace {

struct TOrderItem {
  uint64_t Prefix;  // eight key bytes from the offset being sorted on, as a number
  uint64_t Row;
  // The row's index entry, carried along: taking it from the rows' entries
  // once sorted would read them in random order.
  uint64_t Entry;
};

// Sorts items stably by their rows' keys (keyLength bytes each in Keys) from
// byte Offset on: eight bytes at a time by a radix sort of byte digits, then
// each run of equal bytes by the following eight.
void SortOrderItems(const char* Keys, size_t KeyLength, TOrderItem* Items, TOrderItem* Spare, size_t N, size_t Offset) {
  const size_t take = std::min<size_t>(KeyLength - Offset, 8);
  for (size_t i = 0; i < N; ++i) {
    uint64_t v = 0;
    std::memcpy(&v, Keys + Items[i].Row * KeyLength + Offset, take);
    Items[i].Prefix = __builtin_bswap64(v);
  }
  if (N <= 32) {  // few rows: insertion sort, stable
    for (size_t i = 1; i < N; ++i) {
      TOrderItem item = Items[i];
      size_t j = i;
      for (; j > 0; --j) {
        const TOrderItem& before = Items[j - 1];
        int c = before.Prefix != item.Prefix ? (before.Prefix < item.Prefix ? -1 : 1)
                : Offset + 8 < KeyLength
                    ? std::memcmp(Keys + before.Row * KeyLength + Offset + 8, Keys + item.Row * KeyLength + Offset + 8,
                                  KeyLength - Offset - 8)
                    : 0;
        if (c <= 0) break;
        Items[j] = before;
      }
      Items[j] = item;
    }
    return;
  }
  // Byte digits: 256 counters per pass stay in the first-level cache.
  uint32_t counts[8][256] = {};
  for (size_t i = 0; i < N; ++i)
    for (int d = 0; d < 8; ++d) ++counts[d][(Items[i].Prefix >> (8 * d)) & 0xFF];
  TOrderItem* from = Items;
  TOrderItem* to = Spare;
  for (int d = 0; d < 8; ++d) {
    uint32_t* count = counts[d];
    if (count[(from[0].Prefix >> (8 * d)) & 0xFF] == N) continue;  // one digit only
    uint32_t sum = 0;
    for (size_t k = 0; k < 256; ++k) sum += std::exchange(count[k], sum);
    for (size_t i = 0; i < N; ++i) to[count[(from[i].Prefix >> (8 * d)) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != Items) std::copy(from, from + N, Items);
  if (Offset + 8 >= KeyLength) return;
  for (size_t first = 0; first < N;) {
    size_t last = first + 1;
    while (last < N && Items[last].Prefix == Items[first].Prefix) ++last;
    if (last - first > 1) SortOrderItems(Keys, KeyLength, Items + first, Spare + first, last - first, Offset + 8);
    first = last;
  }
}

// Digit d of a compact item: 0-3 the four key bytes above the row number,
// 4-11 the eight in Prefix; 11 the most significant.
inline unsigned DigitOf(const TOrderItem& Item, int D) {
  return D < 4 ? unsigned(Item.Row >> (32 + 8 * D)) & 0xFF : unsigned(Item.Prefix >> (8 * (D - 4))) & 0xFF;
}

// Items of a range this size and below are sorted by all their digits at
// once, least significant first (both arrays then stay in the caches);
// larger ranges are first split by their most significant varying digit.
constexpr size_t kLocalSortItems = size_t(1) << 17;

// Sorts Items[0..N) stably by digits Top down to 0, the result in Items
// (Spare: as many items of scratch).
void SortDigits(TOrderItem* Items, TOrderItem* Spare, size_t N, int Top) {
  if (N < 2 || Top < 0) return;
  if (N > kLocalSortItems) {
    uint32_t count[256] = {};
    for (size_t i = 0; i < N; ++i) ++count[DigitOf(Items[i], Top)];
    if (count[DigitOf(Items[0], Top)] == N) return SortDigits(Items, Spare, N, Top - 1);  // one digit only
    size_t start[257];
    start[0] = 0;
    for (size_t k = 0; k < 256; ++k) start[k + 1] = start[k] + count[k];
    size_t at[256];
    std::copy(start, start + 256, at);
    for (size_t i = 0; i < N; ++i) Spare[at[DigitOf(Items[i], Top)]++] = Items[i];
    for (size_t k = 0; k < 256; ++k) {
      const size_t first = start[k], n = start[k + 1] - first;
      if (n == 0) continue;
      SortDigits(Spare + first, Items + first, n, Top - 1);
      std::copy(Spare + first, Spare + first + n, Items + first);
    }
    return;
  }
  // Byte digits: 256 counters per pass stay in the first-level cache.
  uint32_t counts[12][256] = {};
  for (size_t i = 0; i < N; ++i)
    for (int d = 0; d <= Top; ++d) ++counts[d][DigitOf(Items[i], d)];
  TOrderItem* from = Items;
  TOrderItem* to = Spare;
  for (int d = 0; d <= Top; ++d) {
    uint32_t* count = counts[d];
    if (count[DigitOf(from[0], d)] == N) continue;  // one digit only
    uint32_t sum = 0;
    for (size_t k = 0; k < 256; ++k) sum += std::exchange(count[k], sum);
    for (size_t i = 0; i < N; ++i) to[count[DigitOf(from[i], d)]++] = from[i];
    std::swap(from, to);
  }
  if (from != Items) std::copy(from, from + N, Items);
}

// Items 0..N-1 (their Row numbering the keys; each already carries its index
// entry) for SortCompactItems when at
// most 12 byte positions of the keys differ from one row to another: the
// positions every key shares cannot change an order, so the others are
// gathered into each item (eight in Prefix, four above the row number) and
// sorted without going back to the keys. False, nothing done, for more.
bool CompactItems(const char* Keys, size_t KeyLength, TOrderItem* Items, size_t N) {
  if (N < 2 || N > 0xFFFFFFFFu) return false;
  std::vector<size_t> varying;
  {
    std::vector<uint8_t> differs(KeyLength, 0);
    for (size_t i = 1; i < N; ++i) {
      const char* key = Keys + i * KeyLength;
      for (size_t b = 0; b < KeyLength; ++b) differs[b] |= static_cast<uint8_t>(key[b] ^ Keys[b]);
    }
    for (size_t b = 0; b < KeyLength; ++b)
      if (differs[b]) varying.push_back(b);
  }
  if (varying.size() > 12) return false;
  const size_t high = std::min<size_t>(varying.size(), 8);
  for (size_t i = 0; i < N; ++i) {
    const uint8_t* key = reinterpret_cast<const uint8_t*>(Keys + i * KeyLength);
    uint64_t prefix = 0, low = 0;
    for (size_t v = 0; v < high; ++v) prefix |= uint64_t(key[varying[v]]) << (8 * (7 - v));
    for (size_t v = high; v < varying.size(); ++v) low |= uint64_t(key[varying[v]]) << (8 * (7 - (v - high)));
    Items[i].Prefix = prefix;
    Items[i].Row = low | i;
  }
  return true;
}

// Sorts the items CompactItems made stably; each is left with its row alone.
void SortCompactItems(TOrderItem* Items, TOrderItem* Spare, size_t N) {
  SortDigits(Items, Spare, N, 11);
  for (size_t i = 0; i < N; ++i) Items[i].Row &= 0xFFFFFFFFu;
}

}  // namespace

std::atomic<int64_t> OrderMemoryLimit{kInMemorySortLimit};

namespace {

// Memory a row takes while its run is sorted: its ordered key and two sort
// items (the first carries its index entry).
size_t RunBytesPerRow(size_t KeyLength) { return KeyLength + 2 * sizeof(TOrderItem); }

// One sorted run being merged: records of the ordered key and the index entry,
// read from its stream a block at a time.
struct TRunReader {
  std::unique_ptr<TStream> Stream;
  std::string Block;
  size_t At = 0;
  int64_t Left = 0;  // records not yet read from the stream
  size_t RecordLength = 0;

  bool Empty() const { return At >= Block.size(); }
  const char* Current() const { return Block.data() + At; }
  void Advance() {
    At += RecordLength;
    if (At < Block.size() || Left == 0) return;
    const int64_t take = std::min<int64_t>(Left, std::max<int64_t>(1, (1 << 20) / int64_t(RecordLength)));
    Block.resize(size_t(take) * RecordLength);
    Stream->ReadBuffer(Block.data(), static_cast<int32_t>(Block.size()));
    Left -= take;
    At = 0;
  }
};

}  // namespace

// Each row's keys from row First on (Count rows) in their ordered form at
// Ordered, their index entries at Entries, one every EntryStride words. False
// when a key has no place in an order. The current row is left to the caller
// to restore.
bool TorvRecordset::OrderedKeysOf(const std::vector<TSortKey>& Keys, bool NullsFirst, size_t First, size_t Count,
                                  size_t KeyLength, char* Ordered, uint64_t* Entries, size_t EntryStride) {
  const size_t recordSize = static_cast<size_t>(Keys.back().Offset + Keys.back().Size);
  std::string record(recordSize, '\0');
  // Stored keys are read where the rows lie, without moving the cursor; a
  // calculated or long one needs the row loaded.
  TStoredRows rows;
  const bool inPlace = std::none_of(Keys.begin(), Keys.end(),
                                    [&](const TSortKey& k) {
                                      return fields_[k.Field].Calculated || fields_[k.Field].Long;
                                    }) &&
                       StoredRows(rows) && size_t(rows.Count) >= First + Count;
  std::unique_ptr<TorvRowLocator> locator;
  std::vector<TorvRowLocator::TValue> values(Keys.size() + 1);
  if (inPlace) {
    std::vector<int32_t> fields;
    for (const auto& k : Keys) fields.push_back(k.Field);
    locator = std::make_unique<TorvRowLocator>(*this, std::move(fields));
  }
  for (size_t i = 0; i < Count; ++i) {
    const int32_t row = static_cast<int32_t>(First + i);
    char* out = Ordered + i * KeyLength;
    if (inPlace) {
      // Straight from where the values lie to their ordered form.
      locator->LocateRow(rows, row, values.data());
      for (size_t k = 0; k < Keys.size(); ++k) {
        const TSortKey& key = Keys[k];
        if (!PutOrderedValue(key, !values[k].P, values[k].P, values[k].Length, NullsFirst && !key.NullsLast, out))
          return false;
        out += OrderedWidth(key);
      }
      std::memcpy(&Entries[i * EntryStride], rows.Index + size_t(row) * 8, 8);
      continue;
    }
    std::fill(record.begin(), record.end(), '\0');
    SetRecNo(row);
    if (!loaded_) LoadRow();
    FillSortRecord(Keys, record.data());
    int32_t entry[2];
    ReadIndexEntry(row, entry[0], entry[1]);
    std::memcpy(&Entries[i * EntryStride], entry, 8);
    for (const auto& k : Keys) {
      const auto* slot = reinterpret_cast<const uint8_t*>(record.data()) + k.Offset;
      if (!PutOrderedBytes(k, slot, NullsFirst && !k.NullsLast, out)) return false;
      out += OrderedWidth(k);
    }
  }
  return true;
}

// Sorts the index by keys held in memory: each row's keys in a form whose bytes
// order as the rows do, sorted stably. Rows beyond what the memory limit holds
// are sorted the same way in runs of rows that fit, each written to a
// temporary file, and the runs merged (equal keys in row order: the earlier
// run first). False, with the index unchanged, when a key has no place in an
// order.
bool TorvRecordset::OrderInMemory(const std::vector<TSortKey>& Keys, bool NullsFirst) {
  const size_t n = static_cast<size_t>(count_);
  size_t keyLength = 0;
  for (const auto& k : Keys) keyLength += OrderedWidth(k);
  const size_t runRows =
      std::max<size_t>(1024, static_cast<size_t>(OrderMemoryLimit.load()) / RunBytesPerRow(keyLength));
  const size_t chunkRows = std::min(n, runRows);
  // Filled before they are read: no need to clear them first.
  TLargeArray<char> ordered(chunkRows * keyLength);
  TLargeArray<TOrderItem> items(chunkRows), spare;
  std::vector<TRunReader> runs;
  const size_t recordLength = keyLength + 8;
  const int32_t saved = current_;
  auto restore = [&] {
    SetRecNo(saved);
    loaded_ = false;
  };
  try {
    for (size_t first = 0; first < n; first += chunkRows) {
      const size_t m = std::min(chunkRows, n - first);
      // The index entries go straight into the items that carry them.
      if (!OrderedKeysOf(Keys, NullsFirst, first, m, keyLength, ordered.Data(), &items.Data()->Entry,
                         sizeof(TOrderItem) / 8)) {
        restore();
        return false;
      }
      // The scratch items are taken only once they are needed: a single run
      // sorted by its compact items lets its keys go first.
      if (CompactItems(ordered.Data(), keyLength, items.Data(), m)) {
        if (m == n) ordered.Release();
        if (!spare.Data()) spare.Reset(chunkRows);
        SortCompactItems(items.Data(), spare.Data(), m);
      } else {
        for (size_t i = 0; i < m; ++i) items[i].Prefix = 0, items[i].Row = i;
        if (!spare.Data()) spare.Reset(chunkRows);
        SortOrderItems(ordered.Data(), keyLength, items.Data(), spare.Data(), m, 0);
      }
      if (m == n) break;  // one run: written to the index below
      TRunReader run;
      run.Stream = std::make_unique<TTempStream>(fmOpenReadWrite | fmShareDenyNone);
      run.RecordLength = recordLength;
      run.Left = int64_t(m);
      std::string block;
      const size_t blockRecords = std::max<size_t>(1, (1 << 20) / recordLength);
      block.reserve(blockRecords * recordLength);
      for (size_t i = 0; i < m; ++i) {
        const size_t row = static_cast<size_t>(items[i].Row);
        block.append(ordered.Data() + row * keyLength, keyLength);
        block.append(reinterpret_cast<const char*>(&items[i].Entry), 8);
        if (block.size() >= blockRecords * recordLength || i + 1 == m) {
          run.Stream->WriteBuffer(block.data(), static_cast<int32_t>(block.size()));
          block.clear();
        }
      }
      run.Stream->SetPosition(0);
      runs.push_back(std::move(run));
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  ordered.Release();
  spare.Release();
  const size_t chunk = 1 << 16;
  std::unique_ptr<uint64_t[]> sorted(new uint64_t[std::min(chunk, n)]);
  index_->SetPosition(0);
  if (runs.empty()) {
    for (size_t done = 0; done < n; done += chunk) {
      const size_t m = std::min(chunk, n - done);
      for (size_t i = 0; i < m; ++i) sorted[i] = items[done + i].Entry;
      index_->WriteBuffer(sorted.get(), static_cast<int32_t>(m * 8));
    }
  } else {
    items.Release();
    for (auto& run : runs) {
      run.At = 0;
      run.Block.clear();
      run.Advance();  // reads the first block
    }
    size_t fill = 0;
    for (size_t done = 0; done < n; ++done) {
      // The least key of the runs' current records; among equal keys the earliest run.
      size_t best = runs.size();
      for (size_t r = 0; r < runs.size(); ++r) {
        if (runs[r].Empty()) continue;
        if (best == runs.size() || std::memcmp(runs[r].Current(), runs[best].Current(), keyLength) < 0) best = r;
      }
      std::memcpy(&sorted[fill++], runs[best].Current() + keyLength, 8);
      runs[best].Advance();
      if (fill == chunk || done + 1 == n) {
        index_->WriteBuffer(sorted.get(), static_cast<int32_t>(fill * 8));
        fill = 0;
      }
    }
  }
  loaded_ = false;
  IndexOrderChanged();
  return true;
}

void TorvRecordset::Order(const std::vector<std::string>& Names, bool UseRecordsetComparer) {
  DropTemporaryIndexes();
  if (Names.empty()) return;
  PostPending();

  const std::vector<TSortKey> keys = SortKeysOf(Names);
  const int32_t recordSize = keys.back().Offset + keys.back().Size;
  const int64_t total = int64_t(count_) * recordSize;
  // A derived recordset may compare rows its own way: its rows go through its
  // comparer. Otherwise rows whose keys fit in memory are sorted there.
  const bool ownComparer = UseRecordsetComparer && typeid(*this) != typeid(TorvRecordset);
  if (!ownComparer && OrderInMemory(keys, UseRecordsetComparer)) {
    order_list_ = Names;
    return;
  }

  // Key records, in index order.
  std::unique_ptr<TStream> store;
  if (total > kMemoryKeyStoreLimit)
    store = std::make_unique<TorvBufferedTempStream>(PassBufferSize(total));
  else
    store = std::make_unique<TMemoryStream>();
  const int32_t saved = current_;
  {
    std::string record(static_cast<size_t>(recordSize), '\0');
    std::string block;
    const size_t blockRecords = std::max<size_t>(1, 65536 / static_cast<size_t>(recordSize));
    block.reserve(blockRecords * static_cast<size_t>(recordSize));
    try {
      for (int32_t row = 0; row < count_; ++row) {
        SetRecNo(row);
        if (!loaded_) LoadRow();
        std::fill(record.begin(), record.end(), '\0');
        int32_t entry[2];
        ReadIndexEntry(row, entry[0], entry[1]);
        std::memcpy(record.data(), entry, 8);
        FillSortRecord(keys, record.data());
        block.append(record);
        if (block.size() >= blockRecords * static_cast<size_t>(recordSize)) {
          store->WriteBuffer(block.data(), static_cast<int32_t>(block.size()));
          block.clear();
        }
      }
      if (!block.empty()) store->WriteBuffer(block.data(), static_cast<int32_t>(block.size()));
    } catch (...) {
      SetRecNo(saved);
      loaded_ = false;
      throw;
    }
  }
  SetRecNo(saved);
  loaded_ = false;

  TFixRecSort sorter(recordSize);
  sorter.Method = 1;
  TSortCall call{this, &keys};
  std::unique_ptr<TStream> sorted;
  {
    TRunningSort running(&keys);
    sorted = sorter.Sort(store.get(), UseRecordsetComparer ? RecordsetCompare : BuiltinCompare, &call);
  }
  store.reset();

  // Rewrite the index from its start with the entries in their new order.
  TorvBufferedStream* indexBuffer = index_mem_ ? nullptr : BufferedUnder(index_.get());
  const int32_t indexBufferSize = indexBuffer ? indexBuffer->BufferSize() : 0;
  if (indexBuffer) indexBuffer->SetBufferSize(PassBufferSize(int64_t(count_) * 8));
  if (auto* b = BufferedUnder(sorted.get())) b->SetBufferSize(PassBufferSize(total));
  try {
    sorted->SetPosition(0);
    index_->SetPosition(0);
    std::string in, out;
    const int32_t chunkRecords = std::max<int32_t>(1, 1048576 / recordSize);
    for (int32_t done = 0; done < count_;) {
      int32_t n = std::min(chunkRecords, count_ - done);
      in.resize(static_cast<size_t>(n) * recordSize);
      sorted->ReadBuffer(in.data(), static_cast<int32_t>(in.size()));
      out.resize(static_cast<size_t>(n) * 8);
      for (int32_t i = 0; i < n; ++i)
        std::memcpy(out.data() + size_t(i) * 8, in.data() + size_t(i) * recordSize, 8);
      index_->WriteBuffer(out.data(), static_cast<int32_t>(out.size()));
      done += n;
    }
  } catch (...) {
    if (indexBuffer) indexBuffer->SetBufferSize(indexBufferSize);
    throw;
  }
  if (indexBuffer) indexBuffer->SetBufferSize(indexBufferSize);
  loaded_ = false;
  IndexOrderChanged();
  order_list_ = Names;
}

// --- search --------------------------------------------------------------------------

void TorvRecordset::DropTemporaryIndexes() {
  std::erase_if(search_indexes_, [](const auto& i) { return i->Temporary; });
}

// The rows behind the index changed order or membership: temporary indexes go,
// kept ones are filled again on their next use.
void TorvRecordset::IndexOrderChanged() {
  DropTemporaryIndexes();
  for (auto& i : search_indexes_) i->Stale = true;
}

TorvRecordsetIndex* TorvRecordset::FindSearchIndex(const std::vector<std::string>& Names) {
  for (auto& i : search_indexes_)
    if (i->SameFields(Names)) {
      if (i->Stale) FillSearchIndex(i.get());
      return i.get();
    }
  return nullptr;
}

TorvRecordsetIndex* TorvRecordset::GetSearchIndex(const std::vector<std::string>& Names, bool Temporary) {
  if (TorvRecordsetIndex* found = FindSearchIndex(Names)) return found;
  auto index = std::make_unique<TorvRecordsetIndex>(count_);
  index->SetLayout(KeyLayoutOf(Names));
  index->Temporary = Temporary;
  FillSearchIndex(index.get());
  search_indexes_.push_back(std::move(index));
  return search_indexes_.back().get();
}

void TorvRecordset::FillSearchIndex(TorvRecordsetIndex* Index) {
  PostPending();
  Index->Clear();
  Index->SetCapacity(count_);
  Index->DuplicatePolicy = THashList::hdIgnore;  // the first row with a key wins
  const int32_t saved = current_;
  std::string key;
  for (int32_t row = 0; row < count_; ++row) {
    SetRecNo(row);
    if (!loaded_) LoadRow();
    BuildRowKey(Index->Layout(), key);
    Index->AddRow(key, row);
  }
  SetRecNo(saved);
  loaded_ = false;
  Index->Stale = false;
}

bool TorvRecordset::LocateScan(const std::vector<std::string>& Names, const std::string& Key) {
  TorvKeyLayout layout = KeyLayoutOf(Names);
  if (static_cast<int32_t>(Key.size()) != layout.KeyLength)
    throw Exception("Search hash is not compatible with fields");
  First();
  std::string rowKey;
  for (int32_t row = 0; row < count_; ++row) {
    SetRecNo(row);
    if (!loaded_) LoadRow();
    BuildRowKey(layout, rowKey);
    if (rowKey == Key) return true;
  }
  SetRecNo(count_);
  return false;
}

bool TorvRecordset::Locate(const std::vector<std::string>& Names, bool UseIndex, int32_t KeyCount,
                           const std::vector<Variant>& Values) {
  if (count_ == 0) return false;
  BuildWriters();
  if (KeyCount < 0 || KeyCount > static_cast<int32_t>(Names.size())) KeyCount = static_cast<int32_t>(Names.size());
  // The key covers the first KeyCount names; values of further names are not used.
  std::vector<std::string> keyNames(Names.begin(), Names.begin() + KeyCount);
  TorvRecordsetIndex* index = UseIndex ? GetSearchIndex(keyNames, true) : nullptr;
  TorvKeyLayout computed;
  if (!index) computed = KeyLayoutOf(keyNames);
  const TorvKeyLayout& layout = index ? index->Layout() : computed;

  std::string key(static_cast<size_t>(layout.KeyLength), '\0');
  for (int32_t i = 0; i < KeyCount; ++i) {
    const TorvKeyField* k = layout.FindName(keyNames[i]);
    char* slot = key.data() + k->Position - 1;
    const Variant& v = i < static_cast<int32_t>(Values.size()) ? Values[i] : Unassigned;
    const std::string* text = v.StringPtr();
    if (v.IsClear() || (text && text->empty())) {
      slot[k->SlotSize + 1] = 1;
      continue;
    }
    const TorvFieldInfo& f = fields_[k->FieldIndex];
    try {
      if (f.Letter == 'N' && f.Decimals <= 0) {
        int32_t n = v.AsInteger();
        std::memcpy(slot, &n, std::min<size_t>(4, static_cast<size_t>(k->SlotSize)));
      } else {
        if (!f.Writer) throw Exception("no writer");
        work_.clear();
        f.Writer(v, work_, f, false);
        std::memcpy(slot, work_.data(), std::min(static_cast<size_t>(k->SlotSize), work_.size()));
        if (work_.capacity() > 8192) std::string().swap(work_);
      }
    } catch (const std::exception&) {
      throw Exception("Error trying to write field " + f.Name + " at " + structure_name_ + " to " +
                      std::string(1, f.Letter));
    }
  }
  if (!index) return LocateScan(keyNames, key);
  int32_t row = index->FindRow(key);
  if (row < 0) return false;
  SetRecNo(row);
  return true;
}

// --- filters -------------------------------------------------------------------------

void TorvRecordset::FilterFinished() {
  if (any_long_pos_) {
    std::fill(long_pos_.begin(), long_pos_.end(), -1);
    any_long_pos_ = false;
  }
  loaded_ = false;
  current_ = 0;
  Resync();
}

void TorvRecordset::ApplyFilter(bool FromAll, const TRowPredicate& Predicate) {
  ApplyFilterEntries(FromAll, [&Predicate](TorvRecordset* Self, std::string& Entries) {
    Self->CollectRows(Predicate, Entries);
  });
}

void TorvRecordset::CollectRows(const TRowPredicate& Predicate, std::string& Entries) {
  First();
  for (int32_t row = 0; row < count_; ++row) {
    SetRecNo(row);
    if (Predicate(this)) {
      int32_t e[2];
      ReadIndexEntry(row, e[0], e[1]);
      Entries.append(reinterpret_cast<const char*>(e), 8);
    }
    if (any_long_pos_) {
      std::fill(long_pos_.begin(), long_pos_.end(), -1);
      any_long_pos_ = false;
    }
    loaded_ = false;
  }
}

void TorvRecordset::ApplyFilterEntries(bool FromAll, const TCollectRows& Collect) {
  PostPending();
  // With FromAll every filter level comes off first; they are put back when
  // the new filter fails.
  std::vector<std::unique_ptr<TorvStream>> levels;
  if (FromAll && !unfiltered_.empty()) {
    levels = std::move(unfiltered_);
    unfiltered_.clear();
    levels.push_back(std::move(index_));
    SetStorage(nullptr, std::move(levels.front()));
    count_ = static_cast<int32_t>(index_->Size() / 8);
  }
  auto fresh = NewPrivateStorage();
  try {
    std::string entries;
    Collect(this, entries);
    fresh->WriteBuffer(entries.data(), static_cast<int32_t>(entries.size()));
  } catch (...) {
    if (!levels.empty()) {
      levels.front() = std::move(index_);
      SetStorage(nullptr, std::move(levels.back()));
      levels.pop_back();
      unfiltered_ = std::move(levels);
    }
    FilterFinished();
    throw;
  }
  unfiltered_.push_back(std::move(index_));
  SetStorage(nullptr, std::move(fresh));
  IndexOrderChanged();
  FilterFinished();
}

void TorvRecordset::RemoveFilter() {
  if (unfiltered_.empty()) return;
  PostPending();
  SetStorage(nullptr, std::move(unfiltered_.back()));
  unfiltered_.pop_back();
  IndexOrderChanged();
  FilterFinished();
}

void TorvRecordset::RemoveAllFilters() {
  if (unfiltered_.empty()) return;
  PostPending();
  SetStorage(nullptr, std::move(unfiltered_.front()));
  unfiltered_.clear();
  IndexOrderChanged();
  FilterFinished();
}

namespace {

std::vector<int32_t> IndexEntries(TStream* Index) {
  std::vector<int32_t> e(static_cast<size_t>(Index->Size() / 8 * 2));
  Index->SetPosition(0);
  if (!e.empty()) Index->ReadBuffer(e.data(), static_cast<int32_t>(e.size() * 4));
  return e;
}

void PutIndexEntries(TStream* Index, const std::vector<int32_t>& Entries) {
  Index->SetSize(static_cast<int64_t>(Entries.size()) * 4);
  Index->SetPosition(0);
  if (!Entries.empty()) Index->WriteBuffer(Entries.data(), static_cast<int32_t>(Entries.size() * 4));
}

}  // namespace

void TorvRecordset::KeptIndexesRowMoved(int32_t OldOffset, int32_t OldLength, int32_t NewOffset, int32_t NewLength,
                                        bool ShiftOthers) {
  const int64_t delta = int64_t(NewLength) - OldLength;
  for (auto& kept : unfiltered_) {
    std::vector<int32_t> e = IndexEntries(kept.get());
    for (size_t r = 0; r + 1 < e.size(); r += 2) {
      if (e[r] == OldOffset) {
        e[r] = NewOffset;
        e[r + 1] = NewLength;
      } else if (ShiftOthers && e[r] >= int64_t(OldOffset) + OldLength) {
        e[r] = static_cast<int32_t>(e[r] + delta);
      }
    }
    PutIndexEntries(kept.get(), e);
  }
}

void TorvRecordset::KeptIndexesRowDeleted(int32_t Offset, int32_t Length, bool DataMoved) {
  for (auto& kept : unfiltered_) {
    std::vector<int32_t> e = IndexEntries(kept.get()), out;
    out.reserve(e.size());
    for (size_t r = 0; r + 1 < e.size(); r += 2) {
      if (e[r] == Offset) continue;
      out.push_back(DataMoved && e[r] > Offset ? e[r] - Length : e[r]);
      out.push_back(e[r + 1]);
    }
    PutIndexEntries(kept.get(), out);
  }
}

void TorvRecordset::FilterByEvent(bool FromAll) {
  ApplyFilter(FromAll, [](TorvRecordset* Self) { return Self->AcceptRow(); });
}

void TorvRecordset::Filter(const std::string& Expression, bool FromAll) {
  if (Expression.empty()) {
    if (FromAll) {
      RemoveAllFilters();
      FilterFinished();
    }
    return;
  }
  TCalcEngine parser(this);
  parser.Parse(Expression);
  TorvFilterProgram condition;
  if (parser.Variables.Count() == 0 && condition.Build(parser)) {
    ApplyFilterEntries(FromAll, [&condition](TorvRecordset* Self, std::string& Entries) {
      if (!condition.JudgeAll(Entries)) Self->CollectRows([&condition](TorvRecordset*) { return condition.Judge(); }, Entries);
    });
    return;
  }
  ApplyFilter(FromAll, [&parser](TorvRecordset*) {
    Variant v = parser.Evaluate();
    // A row whose condition has no value cannot be judged: the filter fails.
    if (v.IsClear())
      throw EVariantError("Could not convert variant of type (" + VarTypeName(v.Type()) + ") into type (Boolean)");
    return v.AsBoolean();
  });
}

void TorvRecordset::GetExprVariable(TExprParser*, const std::string& Name, Variant& Value) {
  if (SameText(Name, "null")) {
    Value = Variant::Null();
    return;
  }
  for (const auto& [name, index] : expr_fields_)
    if (name == Name) {
      Value = FieldValueByIndex(index);
      return;
    }
  Value = FieldValue(Name);  // raises for a name that is no field
  if (expr_fields_.size() < 16) expr_fields_.emplace_back(Name, FieldIndex(Name));
}
