// Rows, row buffer, cursor, editing and sharing of TorvRecordset; the null bitmap
// and the tag bag.
//
// One row in the data stream (little-endian):
//
//   bytes      | content
//   -----------+------------------------------------------------------------------
//   1          | n: bytes of the null bitmap, a multiple of 4 (at most 252)
//   n          | n/4 u32 words; bit i (bit i%32 of word i/32) set: field i is null
//   per field  | the value of each field whose null bit is clear, in definition order:
//              |   N, + decimals 0   int32
//              |   N, + decimals > 0 float64
//              |   M                 float64 amount (read back rounded to 4 places)
//              |   D                 int32 day number (1 = 0001-01-01), int32 0
//              |   T                 int32 0, int32 milliseconds since midnight
//              |   H                 float64: day number x 86400000 + milliseconds
//              |   B                 int16: -1 true, 0 false
//              |   A, I, R           int32 length + bytes (sized text stops at its
//              |                     first zero byte; R: a nested recordset stream
//              |                     without definitions)
#include "server/common/recordset/orvRecordset.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/rtl/text.h"
#include "platform/win/debug_output.h"
#include "server/common/base/orvServerObjs.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/held_rows.h"
#include "server/common/recordset/orvConstraints.h"
#include "server/common/recordset/orvRecordsetStorage.h"

namespace {

const char kBitsError[] = "Bit index out of bounds";

// The value is copied out rather than read through a cast pointer, because values in a row follow
// one another without padding and so may start at an odd address.
int32_t GetI32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void PutI32(std::string& out, int32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

// Bytes of a non-null value with no length prefix; 0 for the prefixed kinds.
bool IsFixedLetter(const TorvFieldInfo& f) { return !f.Long && !f.Sized; }

}  // namespace

[[noreturn]] void RaiseRecordsetError(const std::string& Message) { throw EorvRecordsetError(Message); }

namespace orv_detail {

// P must have eight readable bytes for T and H, and four for D. D uses the day number with a zero
// time, T takes its milliseconds from the second int32, and H splits one float64 into days and the
// milliseconds left over: 172801000 gives day 2 and 1000 ms.
bool StoredDateTimeInGeneral(char Letter, const uint8_t* P, TDateTime& Out) {
  if (Letter == 'D') {
    Out = TimeStampToDateTime({GetI32(P), 0});
  } else if (Letter == 'T') {
    Out = TimeStampToDateTime({693594, GetI32(P + 4)});
  } else {
    double ms;
    std::memcpy(&ms, P, 8);
    double days = std::trunc(ms / 86400000.0);
    // Written as a negated "less than" so that a NaN, for which each comparison is false, raises
    // as well. The bound also keeps the cast of days to int32 below within range.
    if (!(std::fabs(days) < 2147483647.0)) throw EConvertError("Invalid date-time value");
    Out = TimeStampToDateTime({static_cast<int32_t>(days), static_cast<int32_t>(ms - days * 86400000.0)});
  }
  return true;
}

void RaiseInvalidCurrency() { throw EConvertError("Invalid currency value"); }

}  // namespace orv_detail

using orv_detail::StoredCurrency;
using orv_detail::StoredDateTime;
using orv_detail::TextLength;

// Every change of data_ or index_ comes here before the next read: the notes
// below point into the streams they were worked out for.
void TorvRecordset::StorageChanged() {
  // Works out once how each stream can be reached, so that row reads need not ask again. For the
  // data and for the index alike, direct memory is tried first and a buffered stream's view only
  // when that fails; when both fail, reads go through the stream itself.
  data_memory_ = data_ ? TorvMemoryView(data_.get()) : TorvMemoryView();
  const uint8_t* p;
  int64_t n;
  data_in_memory_ = data_memory_.View(p, n);
  if (!data_in_memory_) data_memory_ = TorvMemoryView();
  index_mem_ = index_ ? MemoryOf(index_.get()) : nullptr;
  data_buffered_ = data_ && !data_in_memory_ ? BufferedUnder(data_.get()) : nullptr;
  index_buffered_ = index_ && !index_mem_ ? BufferedUnder(index_.get()) : nullptr;
}

// --- TBits -------------------------------------------------------------------------

void TBits::SetSize(int32_t Size) {
  // Sizes are kept in whole 32-bit words: 32 bits take one word, 33 take two. Bits inside a word
  // that was already there keep their value when the size grows.
  if (Size < 0 || Size > MaxBits) throw EBitsError(kBitsError);
  size_t words = (static_cast<size_t>(Size) + 31) / 32;
  // Added words start with their bits set, so in the null bitmap a field that was not covered
  // before reads as null until a value is written for it.
  if (words != words_.size()) words_.resize(words, 0xFFFFFFFFu);
  size_ = Size;
}

// Writing past the end grows the set, while GetBit raises for the same index. Only a negative
// index, or one that SetSize refuses, raises here.
void TBits::SetBit(int32_t Index, bool Value) {
  if (Index < 0) throw EBitsError(kBitsError);
  if (Index >= size_) SetSize(Index + 1);
  PutBit(Index, Value);
}

bool TBits::GetBit(int32_t Index) const {
  if (Index < 0 || Index >= size_) throw EBitsError(kBitsError);
  return Bit(Index);
}

void TBits::Fill(bool Value) { std::fill(words_.begin(), words_.end(), Value ? 0xFFFFFFFFu : 0u); }

void TBits::SaveToStream(TStream* Stream) const {
  std::string s;
  AppendTo(s);
  Stream->WriteBuffer(s.data(), static_cast<int32_t>(s.size()));
}

void TBits::LoadFromStream(TStream* Stream) {
  uint8_t c = 0;
  Stream->ReadBuffer(&c, 1);
  // The count is a single byte, so 256 bytes hold it and the longest bitmap it can announce. It is
  // put back in front of the words because LoadFromBytes expects the stored form, count first.
  uint8_t buf[256];
  if (c) Stream->ReadBuffer(buf + 1, c);
  buf[0] = c;
  LoadFromBytes(buf, 1u + c);
}

void TBits::AppendTo(std::string& Out) const {
  Out.push_back(static_cast<char>(ByteCount()));
  if (!words_.empty()) Out.append(reinterpret_cast<const char*>(words_.data()), words_.size() * 4);
}

// --- TorvTagBag --------------------------------------------------------------------

size_t TorvTagBag::Find(std::string_view Name, bool& Found) const {
  // Binary search over tags_, which is kept sorted by AnsiCompareText. When the name is missing,
  // the result is the place where it has to be inserted; Add and SetTagValue rely on that to keep
  // the order, and a tag inserted elsewhere could no longer be found.
  size_t lo = 0, hi = tags_.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = AnsiCompareText(tags_[mid].first, Name);
    if (c == 0) {
      Found = true;
      return mid;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  Found = false;
  return lo;
}

// An existing name keeps its value and gives false; SetTagValue is the one that overwrites.
bool TorvTagBag::Add(const std::string& Name, const std::string& Value) {
  bool found;
  size_t at = Find(Name, found);
  if (found) return false;
  tags_.insert(tags_.begin() + static_cast<ptrdiff_t>(at), {Name, Value});
  return true;
}

// A missing tag and a tag with an empty value give the same result here; Find tells them apart.
std::string TorvTagBag::TagValue(std::string_view Name) const {
  bool found;
  size_t at = Find(Name, found);
  return found ? tags_[at].second : std::string();
}

void TorvTagBag::SetTagValue(const std::string& Name, const std::string& Value) {
  bool found;
  size_t at = Find(Name, found);
  if (found)
    tags_[at].second = Value;
  else
    tags_.insert(tags_.begin() + static_cast<ptrdiff_t>(at), {Name, Value});
}

void TorvTagBag::SaveToStream(TStream* Stream) const {
  TorvStream s(Stream, false);
  s.WriteInteger(Count());
  for (const auto& [name, value] : tags_) {
    s.WriteString(name);
    s.WriteDataString(value);
  }
}

void TorvTagBag::LoadFromStream(TStream* Stream) {
  // The present tags are dropped first. Going through Add sorts the names as they arrive, whatever
  // their order in the stream, and of two equal names the first one's value stays.
  Clear();
  TorvStream s(Stream, false);
  int32_t n = s.ReadInteger();
  for (int32_t i = 0; i < n; ++i) {
    std::string name = s.ReadString();
    std::string value = s.ReadString();
    Add(name, value);
  }
}

// --- construction ------------------------------------------------------------------

void TorvRecordset::Init() {
  // The bag must exist before a structure name is set, since SetStructureName calls Clear, which
  // empties the tags through this pointer.
  tags_ = std::make_unique<TorvTagBag>();
  defs_version_ = 2;
  current_ = -1;
}

TorvRecordset::TorvRecordset() {
  Init();
  SetStorage(NewPrivateStorage(), NewPrivateStorage());
}

TorvRecordset::TorvRecordset(const std::string& FileName, const std::string& StructureName, int32_t Mode,
                             bool IsInput) {
  Init();
  // Set before the structure name, because SetStructureName passes a different argument to the
  // catalogue for an input structure.
  is_input_ = IsInput;
  SetStorage(NewPrivateStorage(), NewPrivateStorage());
  if (!StructureName.empty()) SetStructureName(StructureName);
  // Mode 1 reads an existing file in place and lets others read it but not write to it. In the
  // other modes a file name puts data and index on files, and an empty name leaves the private
  // storage set above.
  if (Mode == 1) {
    OpenOwnedInPlace(std::make_unique<TFileStream>(FileName, fmOpenRead | fmShareDenyWrite));
  } else if (!FileName.empty()) {
    CreateOnFiles(FileName);
  }
}

TorvRecordset::TorvRecordset(TStream* Stream, bool OpenInPlace, bool IsInput, const std::string& StructureName,
                             bool OwnsStream) {
  // Owned from the first statement: whatever fails below frees it. Rows written
  // into the stream always take it over.
  std::unique_ptr<TStream> owned(OwnsStream || !OpenInPlace ? Stream : nullptr);
  Init();
  is_input_ = IsInput;
  // Rows written into the stream need no storage of their own first, unless
  // a structure is cleared into it before the stream takes over.
  if (OpenInPlace || !StructureName.empty()) SetStorage(NewPrivateStorage(), NewPrivateStorage());
  if (!StructureName.empty()) SetStructureName(StructureName);
  if (OpenInPlace) {
    // With ownership the stream moves into this recordset; without it the caller keeps the stream
    // and must let it outlive the reads made from it.
    if (owned)
      OpenOwnedInPlace(std::move(owned));
    else
      OpenReadOnly(Stream);
  } else {
    // The index is made first and the stream is released from its holder only after its wrapper
    // exists. If either allocation throws, the holder still frees the stream, and it is never
    // freed twice.
    auto index = std::make_unique<TorvStream>(new TMemoryStream, true);
    auto data = std::make_unique<TorvStream>(owned.get(), true);
    owned.release();
    SetStorage(std::move(data), std::move(index));
    is_input_ = false;
  }
}

void TorvRecordset::OpenOwnedInPlace(std::unique_ptr<TStream> Stream) {
  // The owner is set before the rows are opened, so that a failure in OpenReadOnly still leaves
  // the stream with someone to free it.
  source_ = Stream.get();
  owned_source_ = std::move(Stream);
  OpenReadOnly(source_);
}

std::unique_ptr<TorvRecordset> TorvRecordset::CreateOnStream(TStream* Stream, bool IsInput) {
  auto rs = std::make_unique<TorvRecordset>(Stream, false, IsInput, std::string(), true);
  // The constructor ends by clearing is_input_ for a stream that rows are written into, so the
  // caller's choice is put back here.
  rs->is_input_ = IsInput;
  return rs;
}

void TorvRecordset::CreateOnFiles(const std::string& FileName) {
  std::string index = FileName;
  // The search takes the last dot or slash, so a dot in a directory name is not mistaken for an
  // extension: "rows.dat" gives "rows.fdx", and "a.b/rows" gives "a.b/rows.fdx".
  size_t dot = index.find_last_of("./");
  if (dot != std::string::npos && index[dot] == '.')
    index.replace(dot, std::string::npos, ".fdx");
  else
    index += ".fdx";
  SetStorage(OpenStorageFile(FileName), OpenStorageFile(index));
}

TorvRecordset::~TorvRecordset() {
  // Recordsets that share this one's data copy it now, while data_ still exists. An exception must
  // not leave a destructor, so a failed copy is only reported and the teardown goes on.
  try {
    ReleaseDependents();
  } catch (...) {
    OutputDroppedException("TorvRecordset.Destroy");
  }
  LeaveSource();
  // Detaches the blob streams that remain if ReleaseDependents stopped early. The loop runs over a
  // copy of the list, so it holds even if detaching changes blobs_.
  for (auto* b : std::vector<TorvBlobStream*>(blobs_)) b->Detach();
  // The two streams go before owned_source_, on which the rows of a recordset opened in place are
  // read.
  data_.reset();
  index_.reset();
  owned_source_.reset();
}

void TorvRecordset::SetStorage(std::unique_ptr<TorvStream> Data, std::unique_ptr<TorvStream> Index) {
  // A null argument keeps the stream in use. Before the data is replaced, the values of the
  // current row that are still only spans are copied out, and dependents take their own copies,
  // since both refer to the old stream.
  if (Data) {
    MaterializeRow();
    if (data_) ReleaseDependents();
    data_ = std::move(Data);
  }
  if (Index) index_ = std::move(Index);
  StorageChanged();
}

// --- structure -----------------------------------------------------------------------

void TorvRecordset::SetStructureName(const std::string& Name) {
  // "p:name" is split at the first colon into the prefix "p" and the name. The prefix is replaced
  // even when the name turns out to be the same one as before.
  structure_prefix_.clear();
  std::string name = Name;
  size_t colon = name.find(':');
  if (colon != std::string::npos) {
    structure_prefix_ = name.substr(0, colon);
    name = name.substr(colon + 1);
  }
  // Setting the same name again, in whatever case, keeps the rows and the definitions. A different
  // name empties the recordset, because stored rows can be read only with the fields they were
  // written with.
  if (SameText(name, structure_name_)) return;
  structure_name_ = name;
  Clear();
  defs_.reset();
  if (!name.empty()) defs_ = TORVSymbolDefs::CreateFromCatalog(name, is_input_ ? 0 : 1, 1);
  PrepareFields();
  StructureChanged();
}

void TorvRecordset::SetDefinitions(std::unique_ptr<TORVSymbolDefs> Definitions) {
  // The rows go first, while the old definitions still describe them. The new object belongs to
  // this recordset afterwards, and the structure name and the input flag are taken from it.
  Clear();
  defs_ = std::move(Definitions);
  if (defs_) {
    structure_name_ = defs_->GetTypeName();
    is_input_ = defs_->GetTypeByte() != 1;
  }
  KeepCalculatedDefinitions();
  PrepareFields();
  StructureChanged();
}

void TorvRecordset::AssignDefinitionsCopy(const TORVSymbolDefs& Definitions) {
  auto copy = std::make_unique<TORVSymbolDefs>();
  copy->Assign(Definitions);
  SetDefinitions(std::move(copy));
}

void TorvRecordset::StructureChanged() {
  if (OnStructureChanged) OnStructureChanged(this);
}

int32_t TorvRecordset::FieldIndex(std::string_view Name) const {
  if (!defs_) return -1;
  // An index at or beyond the prepared fields counts as not found, since the arrays kept by field
  // end at FieldCount.
  int32_t i = defs_->IndexOf(Name);
  return i < FieldCount() ? i : -1;
}

TORVSymbolDef* TorvRecordset::FieldDef(int32_t Index) const {
  if (Index < 0 || Index >= FieldCount()) RaiseRecordsetError("Field index out of bounds (" + IntToStr(Index) + ")");
  return fields_[Index].Def;
}

void TorvRecordset::PrepareFields() {
  // Rebuilds what is kept by field and drops the row in the buffer. It has to run after each
  // change of defs_: fields_ holds plain pointers into the definitions, and ParseRow steps through
  // a row by the layout worked out here.
  MergeExtraDefinitions();
  int32_t n = defs_ ? defs_->Count() : 0;
  // The null bitmap's byte count is one byte: more fields could not be stored.
  if (n > TBits::MaxBits)
    RaiseRecordsetError("A recordset holds at most " + IntToStr(TBits::MaxBits) + " fields; " + structure_name_ +
                        " has " + IntToStr(n));
  fields_.assign(n, {});
  any_long_ = false;
  for (int32_t i = 0; i < n; ++i) {
    TORVSymbolDef* d = defs_->GetItem(i);
    TorvFieldInfo& f = fields_[i];
    f.Def = d;
    f.Name = d->Name;
    f.Letter = d->TypeLetter;
    f.Size = d->Size;
    f.Decimals = d->Decimals;
    f.StorageSize = StorageSizeOfLetter(f.Letter, f.Size, f.Decimals);
    f.Long = IsLongValueLetter(f.Letter, f.Size);
    any_long_ = any_long_ || f.Long;
    f.Sized = !f.Long && (f.Letter == 'A' || f.Letter == 'I' || f.Letter == 'R');
    f.Calculated = !d->CalcText.empty();
    f.RecordType = d->RecordType;
  }
  values_.assign(n, std::string());
  spans_.assign(n, {});
  pending_.assign(n, 0);
  any_pending_ = false;
  row_layout_.assign(n, 0);
  for (int32_t i = 0; i < n; ++i) {
    const TorvFieldInfo& f = fields_[i];
    // Fixed-size slots get their full size at once, so that SetFieldVariant can write numbers in
    // place and WriteRowBuffer finds the size it checks for.
    if (IsFixedLetter(f)) values_[i].assign(f.StorageSize, '\0');
    // One number per field steers the row walk: zero or more is the number of bytes to step over,
    // and the codes for long and sized values are negative. ParseRow and LocateRowFields depend on
    // that sign.
    row_layout_[i] = f.Long ? kLongValue : f.Sized ? kSizedValue : f.StorageSize;
  }
  nulls_.SetSize(n);
  // Starts with each field null, so the zero bytes put into the fixed slots above are not taken
  // for values.
  nulls_.Fill(true);
  long_pos_.assign(n, -1);
  any_long_pos_ = false;
  evaluated_.assign(n, 0);
  // The writers were wiped together with fields_, and BuildWriters chooses them again on the next
  // write.
  writers_built_ = false;
  loaded_ = false;
  PrepareCalculations();
  // Calculated and long fields, as well as letters not listed below, keep kReadOther, because
  // their stored bytes alone do not give the value in one of the typed forms.
  read_kinds_.assign(n, kReadOther);
  for (int32_t i = 0; i < n; ++i) {
    const TorvFieldInfo& f = fields_[i];
    if (f.Calculated || f.Long) continue;
    switch (f.Letter) {
      case 'N':
      case '+': read_kinds_[i] = f.Decimals > 0 ? kReadFloat : kReadInteger; break;
      case 'D':
      case 'T':
      case 'H': read_kinds_[i] = kReadDateTime; break;
      case 'B': read_kinds_[i] = kReadBoolean; break;
      case 'M': read_kinds_[i] = kReadCurrency; break;
      case 'A': read_kinds_[i] = kReadText; break;
      default: break;
    }
  }
}

void TorvRecordset::SetKeepLongValues(bool Value) {
  // A loaded row with stored long values was read under the old setting, with those values either
  // copied or left out, so it has to be read again.
  if (Value != keep_long_ && any_long_pos_) loaded_ = false;
  keep_long_ = Value;
}

void TorvRecordset::BuildWriters() {
  if (writers_built_) return;
  for (auto& f : fields_) f.Writer = ChooseValueWriter(f.Letter, f.Size, f.Decimals);
  writers_built_ = true;
}

// --- cursor ----------------------------------------------------------------------------

void TorvRecordset::SetRecNo(int32_t Index) {
  // Index is not checked against the row count: a position outside the rows is allowed, and
  // LoadRow then gives a row of nulls. Moving to the current position does nothing, so it does not
  // post a row begun with Append either.
  if (Index == current_) return;
  // Posting sets current_ to the new row, so it has to come before the assignment below, which
  // would otherwise be overwritten.
  PostPending();
  current_ = Index;
  loaded_ = false;
  if (any_long_pos_) {
    std::fill(long_pos_.begin(), long_pos_.end(), -1);
    any_long_pos_ = false;
  }
}

void TorvRecordset::PostPending() {
  // A row begun with Append but never written to is dropped without a trace; one with changes goes
  // into the data.
  if (appending_ && modified_) PostAppended();
  appending_ = false;
}

void TorvRecordset::First() {
  SetRecNo(0);
  // Without rows the cursor stands at -1, the same place that Last gives for a count of 0.
  if (count_ == 0) current_ = -1;
}

void TorvRecordset::Last() { SetRecNo(count_ - 1); }
// From the last row this moves to count_, one past the end, where the fields read as null.
void TorvRecordset::Next() { SetRecNo(current_ + 1); }
void TorvRecordset::Prior() { SetRecNo(current_ - 1); }

void TorvRecordset::Refresh() {
  last_error_ = false;
  last_error_message_.clear();
  Resync();
}

void TorvRecordset::Resync() {
  // Takes the row count from the index, at eight bytes an entry; a partial entry at the end is not
  // counted, so 20 bytes give two rows. The cursor is pulled back into range: with three rows
  // left, position 5 becomes 2, and with none it becomes -1.
  loaded_ = false;
  int64_t n = index_->Size() / 8;
  count_ = static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
  if (current_ > count_ - 1) current_ = count_ - 1;
  if (count_ > 0 && current_ == -1) First();
  RefreshEndOfData();
}

// Without rows the next one is written at position 0, whatever bytes the data stream still holds.
void TorvRecordset::RefreshEndOfData() { data_end_ = count_ == 0 ? 0 : data_->Size(); }

// --- reading ---------------------------------------------------------------------------

void TorvRecordset::RaiseReadError() const {
  RaiseRecordsetError("EOF error trying to read a " + structure_name_ + " recordset");
}

void TorvRecordset::ClearRow() {
  // Only long values are emptied. The other slots keep their old bytes, which mean nothing while
  // the null bit is set; the fixed ones also keep their size, which later writes in place depend
  // on.
  nulls_.Fill(true);
  if (any_pending_) {
    std::fill(pending_.begin(), pending_.end(), 0);
    any_pending_ = false;
  }
  for (int32_t i = 0; i < FieldCount(); ++i)
    if (fields_[i].Long) values_[i].clear();
  if (any_long_pos_) {
    std::fill(long_pos_.begin(), long_pos_.end(), -1);
    any_long_pos_ = false;
  }
  loaded_ = false;
  modified_ = false;
}

void TorvRecordset::ReadIndexEntrySlow(int32_t Row, int32_t& Offset, int32_t& Length) {
  // An entry is two int32, offset and then length. A row before the first gives 0 and 0, and the
  // callers take a length below 1 as a row without bytes.
  Offset = Length = 0;
  if (Row < 0) return;
  int64_t at = int64_t(Row) * 8;
  const uint8_t* base = nullptr;
  int64_t size = 0;
  if (index_mem_) {
    base = index_mem_->Memory();
    size = index_mem_->Size();
  }
  if (base || (index_buffered_ && index_buffered_->View(base, size))) {
    // Reads from memory bypass the stream's own end check, so an entry beyond the index raises
    // here in the same way.
    if (at + 8 > size) throw EReadError();
    Offset = GetI32(base + at);
    Length = GetI32(base + at + 4);
    return;
  }
  index_->SetPosition(at);
  uint8_t b[8];
  index_->ReadBuffer(b, 8);
  Offset = GetI32(b);
  Length = GetI32(b + 4);
}

void TorvRecordset::AppendIndexEntry(int32_t Offset, int32_t Length) {
  index_->Seek(0, soEnd);
  int32_t e[2] = {Offset, Length};
  index_->WriteBuffer(e, 8);
}

void TorvRecordset::WriteIndexEntry(int32_t Row, int32_t Offset, int32_t Length) {
  index_->SetPosition(int64_t(Row) * 8);
  int32_t e[2] = {Offset, Length};
  index_->WriteBuffer(e, 8);
}

// Finds the row through its index entry and splits it into spans; the bytes of short values stay
// where they are until Materialize copies them. Long positions of the previous row are dropped
// first, since they would point into another row's bytes.
void TorvRecordset::LoadRow() {
  if (any_long_pos_) {
    std::fill(long_pos_.begin(), long_pos_.end(), -1);
    any_long_pos_ = false;
  }
  int32_t offset = 0, length = 0;
  try {
    if (current_ >= 0 && current_ < count_) {
      const uint8_t* base;
      int64_t size;
      const int64_t at = int64_t(current_) * 8;
      // The index in a buffered stream's memory, as it mostly is, read in place.
      if (index_buffered_ && index_buffered_->View(base, size) && at + 8 <= size) {
        offset = GetI32(base + at);
        length = GetI32(base + at + 4);
      } else {
        ReadIndexEntry(current_, offset, length);
      }
    }
    // Covers a cursor outside the rows, for which both numbers are still 0, and an entry that has
    // no bytes: both give a row of nulls instead of an error.
    if (offset < 0 || length < 1) {
      ClearRow();
    } else {
      const uint8_t* p;
      int64_t size;
      if (DataView(p, size)) {
        // The sum is made in 64 bits, since two large int32 values could wrap and pass the check.
        if (int64_t(offset) + length > size) RaiseReadError();
        // With the data in memory only the row's offset is noted and the values are read from the
        // stream's memory. Otherwise the row is copied into row_bytes_, and the spans count from
        // the start of that copy.
        row_in_buffer_ = false;
        row_offset_ = offset;
        ParseRow(p + offset, static_cast<size_t>(length), offset);
      } else {
        if (int64_t(offset) + length > data_->Size()) RaiseReadError();
        row_bytes_.resize(static_cast<size_t>(length));
        data_->SetPosition(offset);
        if (data_->Read(row_bytes_.data(), length) != length) RaiseReadError();
        row_in_buffer_ = true;
        ParseRow(reinterpret_cast<const uint8_t*>(row_bytes_.data()), row_bytes_.size(), offset);
      }
    }
  } catch (const EorvRecordsetError&) {
    // Recordset errors pass with their own message; other standard exceptions from the streams or
    // from memory become the one read error that callers know.
    throw;
  } catch (const std::exception&) {
    RaiseReadError();
  }
  // Only calculated fields are evaluated.
  if (!calc_fields_.empty()) std::fill(evaluated_.begin(), evaluated_.end(), 0);
  loaded_ = true;
}

void TorvRecordset::ParseRow(const uint8_t* P, size_t Length, int64_t RowOffset) {
  // Records where each value lies and copies only the kept long ones. For an int32 field and a
  // text "AB", the 15-byte row has its bitmap in bytes 0 to 4, the number at 5 and the text's
  // length at 9, so the spans are {5, 4} and {13, 2}.
  const int32_t n = FieldCount();
  // Every field's mark is set below; a row that cannot be read leaves none.
  any_pending_ = false;
  auto fail = [this] {
    std::fill(pending_.begin(), pending_.end(), 0);
    any_pending_ = false;
    RaiseReadError();
  };
  int32_t used = nulls_.LoadFromBytes(P, Length);
  // A row with fewer bitmap words than fields cannot say which fields it holds.
  if (used < 0 || nulls_.Size() < n) {
    // The bitmap is made wide enough for the fields and set to null before raising, so that a
    // later look at a field's bit stays inside the words.
    nulls_.SetSize(std::max(nulls_.Size(), n));
    nulls_.Fill(true);
    fail();
  }
  size_t at = static_cast<size_t>(used);
  // Locals, which the byte stores below cannot be taken to change.
  const int32_t* layout = row_layout_.data();
  const uint32_t* nullWords = nulls_.Words();
  TRowSpan* spans = spans_.data();
  uint8_t* pending = pending_.data();
  bool any = false;
  for (int32_t i = 0; i < n; ++i) {
    pending[i] = 0;
    // The word is i / 32 and the bit i % 32: field 35 is bit 3 of word 1. A null field takes no
    // bytes in the row, so the position does not move.
    if ((nullWords[i >> 5] >> (i & 31)) & 1u) continue;
    any = true;
    const int32_t fixed = layout[i];
    if (fixed >= 0) {
      size_t k = static_cast<size_t>(fixed);
      // Compared as bytes left rather than as an end position. Each advance is checked first, so
      // the subtraction cannot go below zero, and a huge size cannot wrap around.
      if (Length - at < k) fail();
      spans[i] = {static_cast<uint32_t>(at), static_cast<uint32_t>(k)};
      pending[i] = 1;
      at += k;
      continue;
    }
    if (Length - at < 4) fail();
    int32_t len = GetI32(P + at);
    // The sign is tested before the cast, which would turn a negative length into a very large
    // one.
    if (len < 0 || static_cast<size_t>(len) > Length - at - 4) fail();
    if (fixed == kLongValue) {
      std::string& slot = values_[i];
      // The position noted is that of the length prefix in the data stream, not of the value or
      // within the row. ReadStoredValue starts from the prefix, and PostEdit notes the same kind
      // of position.
      long_pos_[i] = RowOffset + static_cast<int64_t>(at);
      any_long_pos_ = true;
      any_pending_ = any;  // should the copy fail
      if (keep_long_)
        slot.assign(reinterpret_cast<const char*>(P + at + 4), static_cast<size_t>(len));
      else
        slot.clear();
    } else {
      spans[i] = {static_cast<uint32_t>(at + 4), static_cast<uint32_t>(len)};
      pending[i] = 1;
    }
    at += 4 + static_cast<size_t>(len);
  }
  any_pending_ = any;
}

const uint8_t* TorvRecordset::RowBaseSlow() {
  const uint8_t* p;
  int64_t size;
  // The view is asked for each time instead of keeping a pointer with the row, because the
  // stream's memory may have moved since the row was parsed.
  if (!DataView(p, size) || row_offset_ > size) RaiseReadError();
  return p + row_offset_;
}

void TorvRecordset::MaterializeSlow(int32_t Index) {
  // Copies the value out of the row's bytes. Clearing the mark makes values_ the one source from
  // then on, so a later call cannot overwrite a value set in the meantime.
  const TRowSpan& s = spans_[Index];
  std::string& slot = values_[Index];
  slot.assign(reinterpret_cast<const char*>(RowBase() + s.At), s.Length);
  // A text is kept with a closing zero byte, so that it ends even when stored without one.
  if (fields_[Index].Letter == 'A' && !IsFixedLetter(fields_[Index])) slot.push_back('\0');
  pending_[Index] = 0;
}

void TorvRecordset::MaterializeRow() {
  // Has to run before the data stream is changed or replaced: pending spans are only positions,
  // and they would afterwards give other bytes.
  if (!any_pending_) return;
  for (int32_t i = 0; i < FieldCount(); ++i) Materialize(i);
  any_pending_ = false;
}

std::string_view TorvRecordset::FieldBytesSlow(int32_t Index) {
  if (Index < 0 || Index >= FieldCount()) RaiseRecordsetError("Field index out of bounds (" + IntToStr(Index) + ")");
  // The order matters: calculated fields are computed from the loaded row, and LoadRow clears
  // their marks.
  if (!loaded_) LoadRow();
  EnsureEvaluated(Index);
  return LoadedBytes(Index);
}

void TorvRecordset::EnsureLoaded() {
  // A row begun with Append has no stored bytes to read, and loading would replace the values
  // already written to it.
  if (!loaded_ && !appending_) {
    LoadRow();
    if (FieldCount() > 0) EnsureEvaluated(0);
  }
}

void TorvRecordset::EnsureEvaluated(int32_t Index) {
  if (fields_[Index].Calculated && !evaluated_[Index]) EvaluateCalculated(Index, false);
}

void TorvRecordset::InvalidateCalculated() {
  // A changed field can alter the result of a formula, so the marks are cleared and each
  // calculated field is worked out again when it is next read.
  for (int32_t i = 0; i < FieldCount(); ++i)
    if (fields_[i].Calculated) evaluated_[i] = 0;
}

const std::string& TorvRecordset::GetFieldData(int32_t Index) {
  if (Index < 0 || Index >= FieldCount()) RaiseRecordsetError("Field index out of bounds (" + IntToStr(Index) + ")");
  if (!loaded_) LoadRow();
  EnsureEvaluated(Index);
  Materialize(Index);
  // The reference is to the slot itself and says nothing about null: a null field gives whatever
  // bytes the slot held before. Callers that care have to ask for the null bit.
  return values_[Index];
}

bool TorvRecordset::IsFieldNullSlow(int32_t Index) {
  if (Index < 0 || Index >= FieldCount()) RaiseRecordsetError("Field index out of bounds (" + IntToStr(Index) + ")");
  EnsureLoaded();
  EnsureEvaluated(Index);
  return nulls_.Bit(Index);
}

int32_t TorvRecordset::CheckedFieldIndex(std::string_view Name) const {
  int32_t i = FieldIndex(Name);
  if (i < 0)
    throw Exception("N\xE3o existe um campo chamado \"" + std::string(Name) + "\" em " + structure_name_);
  return i;
}

Variant TorvRecordset::FieldValue(std::string_view Name) { return FieldValueByIndex(CheckedFieldIndex(Name)); }

Variant TorvRecordset::FieldValueByIndex(int32_t Index) {
  // Must come before the null bit is looked at, since this call loads the row and evaluates the
  // field.
  std::string_view bytes = FieldBytes(Index);
  if (nulls_.Bit(Index)) return Variant();
  const TorvFieldInfo& f = fields_[Index];
  if (f.Long) {
    // A stored long value that was not kept reads as a clear value although the field is not null;
    // GetBlobStream gives its bytes. One set in the row buffer has no stored position and is
    // returned below.
    if (long_pos_[Index] >= 0 && !keep_long_) return Variant();
    return Variant(std::string(bytes));
  }
  return DataToVariant(bytes, Index);
}

Variant TorvRecordset::DataToVariant(std::string_view Bytes, int32_t Index) const {
  const TorvFieldInfo& f = fields_[Index];
  const auto* p = reinterpret_cast<const uint8_t*>(Bytes.data());
  const size_t n = Bytes.size();
  switch (f.Letter) {
    case 'N':
    case '+':
      if (f.Decimals > 0) {
        if (n < 8) return Variant();
        double d;
        std::memcpy(&d, p, 8);
        return Variant(d);
      }
      if (n < 4) return Variant();
      return Variant(static_cast<int>(GetI32(p)));
    case 'A':
    case 'I':
    case 'R':
      if (f.Letter == 'A') return Variant(std::string(Bytes.substr(0, Bytes.find('\0'))));
      return Variant(std::string(Bytes));
    case 'B': {
      if (n < 2) return Variant();
      int16_t b;
      std::memcpy(&b, p, 2);
      return Variant(b != 0);
    }
    case 'D':
    case 'T':
    case 'H': {
      TDateTime t;
      if (!StoredDateTime(f.Letter, p, n, t)) return Variant();
      return Variant(t);
    }
    case 'M': {
      Currency c;
      if (!StoredCurrency(p, n, c)) return Variant();
      return Variant(c);
    }
    default: return Variant();
  }
}

// --- typed reads ---------------------------------------------------------------------

int32_t TorvRecordset::IntegerOfValue(int32_t Index) { return FieldValueByIndex(Index).AsInteger(); }
double TorvRecordset::FloatOfValue(int32_t Index) { return FieldValueByIndex(Index).AsFloat(); }
TDateTime TorvRecordset::DateTimeOfValue(int32_t Index) { return FieldValueByIndex(Index).AsDateTime(); }
bool TorvRecordset::BooleanOfValue(int32_t Index) { return FieldValueByIndex(Index).AsBoolean(); }
Currency TorvRecordset::CurrencyOfValue(int32_t Index) { return FieldValueByIndex(Index).AsCurrency(); }

std::string_view TorvRecordset::TextOfValue(int32_t Index) {
  std::string_view bytes = FieldBytes(Index);
  // A null's text is "", whether stored or calculated.
  if (nulls_.Bit(Index)) return {};
  const TorvFieldInfo& f = fields_[Index];
  if (!f.Calculated && !f.Long && f.Letter == 'A')
    return bytes.substr(0, TextLength(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  // Long values read as FieldValueByIndex gives them: in full when kept.
  if (!f.Calculated && f.Long && (long_pos_[Index] < 0 || keep_long_)) return bytes;
  // The view returned points into the scratch string, which the next call that gets here
  // overwrites; a caller that needs the text for longer has to copy it.
  text_scratch_ = VarToStr(FieldValueByIndex(Index));
  return text_scratch_;
}

std::unique_ptr<TorvBlobStream> TorvRecordset::GetBlobStream(std::string_view Name, bool ForWriting) {
  int32_t i = CheckedFieldIndex(Name);
  // For writing the stream is given the field's index. For reading it is given the position of the
  // stored value when there is one, else the index of the value in the row buffer; a null without
  // a stored position gives no stream.
  if (ForWriting) return std::make_unique<TorvBlobStream>(this, false, 1, i);
  EnsureLoaded();
  if (long_pos_[i] >= 0) return std::make_unique<TorvBlobStream>(this, false, 0, long_pos_[i]);
  if (nulls_.Bit(i)) return nullptr;
  return std::make_unique<TorvBlobStream>(this, true, 0, i);
}

std::unique_ptr<TorvRecordset> TorvRecordset::NestedRecordset(std::string_view Name) {
  // Builds a separate recordset from the field's bytes. A null or empty field gives one with the
  // nested structure and no rows, so callers need not test for a missing result.
  int32_t i = FieldIndex(Name);
  if (i < 0) throw Exception("Field " + std::string(Name) + " not found");
  auto rs = std::make_unique<TorvRecordset>();
  rs->SetDefsVersion(defs_version_);
  rs->SetKeepLongValues(true);
  TORVSymbolDefs* nested = fields_[i].Def->NestedDefinitions();  // raises for a field that is not R
  if (nested) rs->AssignDefinitionsCopy(*nested);
  bool compact = nested && nested->Compact;
  auto blob = GetBlobStream(Name, false);
  if (blob && blob->Size() > 0) rs->LoadFromStream(blob.get(), !compact);
  return rs;
}

// --- writing ---------------------------------------------------------------------------

void TorvRecordset::SetFieldValue(std::string_view Name, const Variant& Value) {
  int32_t i = CheckedFieldIndex(Name);
  SetFieldVariant(i, Value);
  modified_ = true;
}

void TorvRecordset::SetFieldVariant(int32_t Index, const Variant& Value) {
  if (Index < 0 || Index >= FieldCount()) RaiseRecordsetError("Field index out of bounds (" + IntToStr(Index) + ")");
  EnsureLoaded();
  // Setting a clear value, or an empty string below, only sets the null bit, whatever the field's
  // type. The slot's old bytes stay behind it.
  if (Value.IsClear()) {
    nulls_.PutBit(Index, true);
    return;
  }
  if (const std::string* s = Value.StringPtr(); s && s->empty()) {
    nulls_.PutBit(Index, true);
    return;
  }
  BuildWriters();
  const TorvFieldInfo& f = fields_[Index];
  // A value still pending has to be copied out before the slot is written; otherwise a later
  // Materialize would put the stored bytes over the new value.
  Materialize(Index);
  std::string& slot = values_[Index];
  // Numbers are written over the slot in place, without going through a writer. The size is
  // checked because SetFieldBytes can have put a value of another size there.
  if (f.Letter == 'N' && f.Decimals <= 0 && slot.size() == 4) {
    int32_t v = Value.AsInteger();
    std::memcpy(slot.data(), &v, 4);
    nulls_.PutBit(Index, false);
  } else if (f.Letter == 'N' && f.Decimals > 0 && slot.size() == 8) {
    double v = Value.AsFloat();
    std::memcpy(slot.data(), &v, 8);
    nulls_.PutBit(Index, false);
  } else {
    work_.clear();
    // The last argument false asks for the value without its length prefix, which WriteRowBuffer
    // adds; AppendRecord passes true because the writer's output goes straight into the row. A
    // field without a writer leaves work_ empty, and SetFieldBytes stores that as null.
    if (f.Writer) f.Writer(Value, work_, f, false);
    SetFieldBytes(Index, work_);
  }
  InvalidateCalculated();
  modified_ = true;
  loaded_ = true;
}

void TorvRecordset::SetFieldBytes(int32_t Index, std::string Bytes) {
  if (Index < 0 || Index >= FieldCount()) RaiseRecordsetError("Field index out of bounds (" + IntToStr(Index) + ")");
  // No bytes means null here. The row has to be loaded already, or begun with Append: loaded_ is
  // set below, so the other fields would not be read from the stream afterwards.
  nulls_.PutBit(Index, Bytes.empty());
  values_[Index] = std::move(Bytes);
  pending_[Index] = 0;
  // A position of -1 says that the value is in the row buffer, so that WriteRowBuffer does not
  // fetch the old one from the data.
  long_pos_[Index] = -1;
  modified_ = true;
  loaded_ = true;
  InvalidateCalculated();
}

void TorvRecordset::WriteFieldStream(int32_t Index, IStream* Stream) {
  if (Index < 0 || Index >= FieldCount()) RaiseRecordsetError("Field index out of bounds (" + IntToStr(Index) + ")");
  EnsureLoaded();
  TStringStream buf;
  CopyFromIStream(Stream, &buf, 0, false);
  values_[Index] = buf.DataString();
  pending_[Index] = 0;
  // Unlike SetFieldBytes, an empty stream is kept as a present value of length 0.
  nulls_.PutBit(Index, false);
  long_pos_[Index] = -1;
  modified_ = true;
  loaded_ = true;
  InvalidateCalculated();
}

void TorvRecordset::SetFieldNull(int32_t Index) {
  if (Index < 0 || Index >= FieldCount()) RaiseRecordsetError("Field index out of bounds (" + IntToStr(Index) + ")");
  EnsureLoaded();
  nulls_.PutBit(Index, true);
}

namespace {

// Rows of a host data set as a recordset of record type T, in stream form
// without definitions.
std::string DataToRecordType(IorvData* Data, const TorvFieldInfo& Field) {
  const std::string& type = Field.RecordType;
  if (SameText(type, "orvsystem.internaltypes.void")) {
    // For this type a host that can write itself supplies the bytes directly; one that cannot is
    // copied row by row below.
    ComPtr<IInterface> unk(static_cast<IInterface*>(Data));
    if (auto w = Supports<IorvWriteData>(unk)) return w->SaveToString();
  }
  TorvRecordset rs;
  if (!type.empty())
    rs.SetStructureName(type);
  else if (Field.Def && Field.Def->StoredNested())
    rs.AssignDefinitionsCopy(*Field.Def->StoredNested());
  // Fields are matched by name once, ahead of the rows. A target field that the host lacks has -1
  // and is written as null, and host fields without a counterpart are left out. The host's cursor
  // ends up past its last row.
  std::vector<int> map(rs.FieldCount());
  for (int32_t i = 0; i < rs.FieldCount(); ++i) map[i] = Data->FieldIndex(rs.FieldInfo(i).Name);
  Data->First();
  while (!Data->Eof()) {
    rs.Append();
    for (int32_t i = 0; i < rs.FieldCount(); ++i)
      rs.WriteField(i, map[i] >= 0 ? Data->GetValue(map[i]) : Variant::Null());
    rs.PostAppended();
    Data->Next();
  }
  return rs.SaveToString();
}

// A recordset in stream form converted to record type T, in stream form
// without definitions; the text itself when it already is of that type.
std::string StreamFormToRecordType(const std::string& Text, const TorvFieldInfo& Field) {
  if (Text.empty()) return Text;
  const std::string& type = Field.RecordType;
  TorvRecordset loaded;
  if (!type.empty()) loaded.SetStructureName(type);
  loaded.LoadFromString(Text);
  TorvRecordset target;
  if (!type.empty()) target.SetStructureName(type);
  // The text is returned unchanged when no type is asked for, or when its own structure has the
  // same name and kind. Otherwise its rows are copied field by field into the wanted structure,
  // with null for names it does not have.
  int loadedKind = loaded.Definitions() ? loaded.Definitions()->Kind : 0;
  int targetKind = target.Definitions() ? target.Definitions()->Kind : 0;
  if (type.empty() || (SameText(loaded.StructureName(), target.StructureName()) && loadedKind == targetKind))
    return Text;
  std::vector<int32_t> map(target.FieldCount());
  for (int32_t i = 0; i < target.FieldCount(); ++i) map[i] = loaded.FieldIndex(target.FieldInfo(i).Name);
  ForEachHeldRow(loaded, [&] {
    target.Append();
    for (int32_t i = 0; i < target.FieldCount(); ++i)
      target.WriteField(i, map[i] >= 0 ? loaded.FieldValueByIndex(map[i]) : Variant::Null());
    target.PostAppended();
  });
  return target.SaveToString();
}

}  // namespace

void TorvRecordset::WriteField(int32_t Index, const Variant& Value) {
  if (Index < 0 || Index >= FieldCount())
    throw Exception("Field index out of bounds (" + IntToStr(Index) + ") in TorvRecordset.WriteField at " +
                    structure_name_);
  // While a row is being appended there is nothing stored to load; in an existing row the other
  // fields must be in the buffer before one of them changes.
  if (!appending_) EnsureLoaded();
  const TorvFieldInfo& f = fields_[Index];
  if (Value.IsClear()) {
    nulls_.PutBit(Index, true);
  } else if (f.Letter == 'A' || f.Letter == 'I') {
    if (Value.Type() == VarType::Interface) {
      auto stream = Supports<IStream>(Value.AsInterface());
      if (!stream) throw Exception("Unsupported interface for recordsets in TorvRecordset.WriteField");
      WriteFieldStream(Index, stream.get());
    } else {
      SetFieldBytes(Index, Value.AsString());
    }
  } else if (f.Letter == 'R') {
    if (Value.Type() == VarType::Interface) {
      ComPtr<IInterface> unk = Value.AsInterface();
      // An object may offer both interfaces: a data set is preferred, since its rows can be
      // matched to the record type by name, and a stream is taken to hold a recordset in stream
      // form.
      if (auto data = Supports<IorvData>(unk)) {
        SetFieldBytes(Index, DataToRecordType(data.get(), f));
      } else if (auto stream = Supports<IStream>(unk)) {
        TStringStream buf;
        CopyFromIStream(stream.get(), &buf, 0, false);
        SetFieldBytes(Index, StreamFormToRecordType(buf.DataString(), f));
      } else {
        throw Exception("Unsupported interface for recordsets in TorvRecordset.WriteField");
      }
    } else if (const std::string* s = Value.StringPtr()) {
      SetFieldBytes(Index, StreamFormToRecordType(*s, f));
    }
  } else {
    SetFieldVariant(Index, Value);
  }
  modified_ = true;
}

// --- rows --------------------------------------------------------------------------------

void TorvRecordset::Append() {
  // A second Append before posting goes on with the same row, so values already written to it
  // stay. The cursor moves only once the row is posted.
  if (appending_) return;
  ClearRow();
  appending_ = true;
  modified_ = false;
  // Marks the empty buffer as the row, so that a read does not load the stored row at current_
  // over it.
  loaded_ = true;
  InvalidateCalculated();
}

void TorvRecordset::CheckWritable() const {
  if (read_only_) throw Exception("Can not write to a ReadOnly recordset");
}

void TorvRecordset::ReadStoredValue(int64_t Position, std::string& Out) {
  const uint8_t* p;
  int64_t size;
  if (DataView(p, size)) {
    // Position is that of the length prefix. Prefix and value are both checked against the end of
    // the data before bytes are appended to Out, which keeps what it already held.
    if (Position < 0 || Position + 4 > size) RaiseReadError();
    int32_t n = GetI32(p + Position);
    if (n < 0 || Position + 4 + n > size) RaiseReadError();
    Out.append(reinterpret_cast<const char*>(p + Position + 4), static_cast<size_t>(n));
    return;
  }
  data_->SetPosition(Position);
  int32_t n = TorvStream(data_.get(), false).ReadInteger();
  if (n < 0 || Position + 4 + n > data_->Size()) RaiseReadError();
  size_t at = Out.size();
  Out.resize(at + static_cast<size_t>(n));
  data_->ReadBuffer(Out.data() + at, n);
}

// The row image of the row buffer: the null bitmap, then every present value.
// A value that cannot be written (a fixed-size slot of the wrong size, a long
// value whose stored bytes are gone) is written as null rather than as a
// present value with no bytes behind it.
void TorvRecordset::WriteRowBuffer(std::string& Out, std::vector<std::pair<int32_t, int64_t>>* Positions) {
  MaterializeRow();
  const int32_t n = FieldCount();
  if (nulls_.Size() < n) nulls_.SetSize(n);
  // A pass of its own, since the bitmap is written ahead of the values: whether a field is null
  // has to be settled before its first byte goes out.
  for (int32_t i = 0; i < n; ++i) {
    if (nulls_.Bit(i)) continue;
    const TorvFieldInfo& f = fields_[i];
    if (IsFixedLetter(f) && values_[i].size() != static_cast<size_t>(f.StorageSize)) nulls_.PutBit(i, true);
  }
  size_t base = Out.size();
  nulls_.AppendTo(Out);
  for (int32_t i = 0; i < n; ++i) {
    if (nulls_.Bit(i)) continue;
    const TorvFieldInfo& f = fields_[i];
    const std::string& v = values_[i];
    if (IsFixedLetter(f)) {
      Out.append(v);
    } else if (f.Long) {
      // Counted from the start of this row's image, as the row's place in the data is not known
      // yet; PostEdit adds it.
      int64_t at = static_cast<int64_t>(Out.size() - base);
      if (long_pos_[i] >= 0 && !keep_long_) {
        // The length is unknown until the value has been read, so a zero holds its place and is
        // patched after. The place is kept as an index, because a pointer would not survive the
        // string growing.
        size_t mark = Out.size();
        PutI32(Out, 0);
        std::string stored;
        ReadStoredValue(long_pos_[i], stored);
        int32_t len = static_cast<int32_t>(stored.size());
        std::memcpy(Out.data() + mark, &len, 4);
        Out.append(stored);
      } else {
        if (v.size() > INT32_MAX) RaiseRecordsetError("Field " + f.Name + " is too large");
        PutI32(Out, static_cast<int32_t>(v.size()));
        Out.append(v);
      }
      if (Positions) Positions->emplace_back(i, at);
    } else if (f.Letter == 'A') {
      // Stops at the first zero byte, so the closing zero that MaterializeSlow adds is not stored.
      // "AB" goes out as the length 2 and two bytes.
      size_t len = std::strlen(v.c_str());
      PutI32(Out, static_cast<int32_t>(len));
      Out.append(v.data(), len);
    } else {
      PutI32(Out, static_cast<int32_t>(v.size()));
      Out.append(v);
    }
  }
}

// The rows' offsets and lengths are 32-bit.
static void CheckDataLimit(int64_t End) {
  if (End > INT32_MAX) RaiseRecordsetError("Recordset data exceeds 2 GB");
}

void TorvRecordset::PrepareWrite() {
  // Has to come before each change of the rows. A read-only recordset is refused first, then those
  // that share this data copy it while it is unchanged, and last a recordset that itself borrows
  // data takes its own copy.
  CheckWritable();
  ReleaseDependents();
  if (source_rs_) Unshare();
}

void TorvRecordset::PostAppended() {
  PrepareWrite();
  work_.clear();
  WriteRowBuffer(work_, nullptr);
  // Checked before the write, so that a row that would pass the limit leaves data and index as
  // they were.
  CheckDataLimit(data_end_ + static_cast<int64_t>(work_.size()));
  data_->SetPosition(data_end_);
  data_->WriteBuffer(work_.data(), static_cast<int32_t>(work_.size()));
  FinishRow(data_end_ + static_cast<int64_t>(work_.size()));
  if (any_long_pos_) {
    std::fill(long_pos_.begin(), long_pos_.end(), -1);
    any_long_pos_ = false;
  }
}

void TorvRecordset::FinishRow(int64_t DataEnd) {
  // The row's bytes are already written, so a failed write leaves no index entry behind. data_end_
  // is still the start of the row here and moves on below: a start of 100 and a new end of 115
  // give the entry (100, 15).
  AppendIndexEntry(static_cast<int32_t>(data_end_), static_cast<int32_t>(DataEnd - data_end_));
  current_ = count_;
  loaded_ = true;
  appending_ = false;
  data_end_ = DataEnd;
  ++count_;
  modified_ = false;
}

void TorvRecordset::AppendRecord(const std::vector<Variant>& Values) {
  // Writes a row straight from the values, by position, without going through the field slots.
  // Missing values at the end become null and surplus ones are ignored.
  PrepareWrite();
  BuildWriters();
  const int32_t n = FieldCount();
  if (nulls_.Size() < n) nulls_.SetSize(n);
  const int32_t given = static_cast<int32_t>(std::min<size_t>(Values.size(), static_cast<size_t>(n)));
  // With a value for each field the loop below sets each bit; otherwise the fields beyond the
  // given values would keep the bits of an earlier row.
  if (static_cast<int32_t>(Values.size()) != n) nulls_.Fill(true);
  for (int32_t i = 0; i < given; ++i)
    nulls_.PutBit(i, Values[i].IsClear() || fields_[i].Writer == nullptr);
  work_.clear();
  nulls_.AppendTo(work_);
  for (int32_t i = 0; i < given; ++i) {
    if (nulls_.Bit(i)) continue;
    const TorvFieldInfo& f = fields_[i];
    try {
      f.Writer(Values[i], work_, f, true);
    } catch (const std::exception&) {
      throw Exception("Error trying to write field " + f.Name + " at " + structure_name_ + " to " +
                      std::string(1, f.Letter));
    }
  }
  CheckDataLimit(data_end_ + static_cast<int64_t>(work_.size()));
  if (reserve_rows_ > 0) {
    // Rows of a bulk load differ in their texts' lengths: a quarter more room
    // than this row's size times the rows spares most late growths.
    const int64_t rows = std::exchange(reserve_rows_, 0);
    if (TMemoryStream* mem = MemoryOf(data_.get()))
      ReserveFilled(mem, data_end_ + static_cast<int64_t>(work_.size()) * rows * 5 / 4,
                    data_end_ + static_cast<int64_t>(work_.size()) * rows);
  }
  data_->SetPosition(data_end_);
  data_->WriteBuffer(work_.data(), static_cast<int32_t>(work_.size()));
  FinishRow(data_end_ + static_cast<int64_t>(work_.size()));
  // The field slots never received this row, so the next read has to load it from the data.
  loaded_ = false;
}

void TorvRecordset::ReserveRows(int32_t Rows) {
  if (Rows <= 0) return;
  // An index entry is always eight bytes, so its room can be reserved now. The data's room waits
  // for the first AppendRecord, which shows how long a row is.
  if (TMemoryStream* mem = MemoryOf(index_.get())) mem->Reserve((static_cast<int64_t>(count_) + Rows) * 8);
  reserve_rows_ = Rows;
}

// Moves the bytes after Start + OldSize so that exactly NewSize bytes are free
// at Start. The stream is changed only after the tail has been read.
static void MoveTail(TStream* Stream, int64_t Start, int64_t OldSize, int64_t NewSize) {
  if (OldSize == NewSize) return;
  int64_t size = Stream->Size();
  // With a stream of 20 bytes, Start 10, OldSize 4 and NewSize 6, the tail is the 6 bytes from 14
  // on; it moves to 16 and the stream ends at 22.
  int64_t tailAt = Start + OldSize;
  int64_t tail = size - tailAt;
  if (TMemoryStream* mem = MemoryOf(Stream)) {
    // The stream grows before the move and shrinks after it, so that both places of the tail lie
    // inside it. Memory() is asked for after growing, since the block may have moved, and the two
    // ranges can overlap.
    if (NewSize > OldSize) mem->SetSize(size - OldSize + NewSize);
    if (tail > 0) std::memmove(mem->Memory() + Start + NewSize, mem->Memory() + tailAt, static_cast<size_t>(tail));
    if (NewSize < OldSize) mem->SetSize(size - OldSize + NewSize);
    return;
  }
  std::string buf(static_cast<size_t>(std::max<int64_t>(tail, 0)), '\0');
  if (tail > 0) {
    Stream->SetPosition(tailAt);
    Stream->ReadBuffer(buf.data(), static_cast<int32_t>(tail));
  }
  if (NewSize > OldSize) Stream->SetSize(size - OldSize + NewSize);
  if (tail > 0) {
    Stream->SetPosition(Start + NewSize);
    Stream->WriteBuffer(buf.data(), static_cast<int32_t>(tail));
  }
  if (NewSize < OldSize) Stream->SetSize(size - OldSize + NewSize);
}

// Every entry whose offset is at or beyond From moves by Delta.
static void ShiftOffsets(std::vector<int32_t>& Entries, int64_t From, int64_t Delta, size_t Skip) {
  for (size_t r = 0; r * 2 < Entries.size(); ++r) {
    // Skip is the row whose entry the caller sets itself; Delete passes SIZE_MAX, which matches no
    // row.
    if (r == Skip) continue;
    int32_t& off = Entries[r * 2];
    if (off >= From) off = static_cast<int32_t>(off + Delta);
  }
}

static std::vector<int32_t> ReadWholeIndex(TStream* Index) {
  // Rounded down to whole entries. The result has two numbers per row: the offset at r * 2 and the
  // length right after it.
  int64_t size = Index->Size() / 8 * 8;
  std::vector<int32_t> e(static_cast<size_t>(size / 4));
  Index->SetPosition(0);
  if (size) Index->ReadBuffer(e.data(), static_cast<int32_t>(size));
  return e;
}

static void WriteWholeIndex(TStream* Index, const std::vector<int32_t>& Entries) {
  // Setting the size first cuts off the entry left over when there are fewer rows than before.
  Index->SetSize(static_cast<int64_t>(Entries.size()) * 4);
  Index->SetPosition(0);
  if (!Entries.empty()) Index->WriteBuffer(Entries.data(), static_cast<int32_t>(Entries.size() * 4));
}

void TorvRecordset::PostEdit() {
  if (appending_) {
    // The row begun with Append is not in the data yet: posting writes it.
    PostPending();
    return;
  }
  // A row that is not in the buffer cannot have been changed, so there is nothing to write.
  if (!loaded_) return;
  if (current_ < 0 || current_ >= count_) return;
  PrepareWrite();
  std::string image;
  std::vector<std::pair<int32_t, int64_t>> positions;
  // The image has to be complete before the data is touched: long values that were not kept are
  // read from the row's old bytes.
  WriteRowBuffer(image, &positions);
  const int64_t size = static_cast<int64_t>(image.size());
  int32_t offset, oldLength;
  ReadIndexEntry(current_, offset, oldLength);
  int64_t at = offset;
  const int64_t dataSize = data_->Size();
  if (offset < 0 || oldLength < 1 || int64_t(offset) + oldLength > dataSize) {
    // A row without bytes of its own: the image goes to the end.
    at = dataSize;
    CheckDataLimit(at + size);
    data_->SetPosition(at);
    data_->WriteBuffer(image.data(), static_cast<int32_t>(size));
    WriteIndexEntry(current_, static_cast<int32_t>(at), static_cast<int32_t>(size));
  } else if (append_only_) {
    // In this mode the bytes of other rows never move. A row that still fits is written over its
    // old place, and a longer one goes to the end, with its old bytes left unused.
    if (oldLength < size) at = dataSize;
    CheckDataLimit(at + size);
    data_->SetPosition(at);
    data_->WriteBuffer(image.data(), static_cast<int32_t>(size));
    if (at != offset || size != oldLength)
      WriteIndexEntry(current_, static_cast<int32_t>(at), static_cast<int32_t>(size));
  } else if (size == oldLength) {
    data_->SetPosition(at);
    data_->WriteBuffer(image.data(), static_cast<int32_t>(size));
  } else {
    // A row at 100 that grows from 20 to 26 bytes has a delta of 6, and the row that began at 120
    // then begins at 126.
    const int64_t delta = size - oldLength;
    CheckDataLimit(dataSize + delta);
    // The new index is prepared first, so that a failure below leaves the
    // stored index untouched.
    std::vector<int32_t> entries;
    if (!index_mem_) entries = ReadWholeIndex(index_.get());
    MoveTail(data_.get(), at, oldLength, size);
    data_->SetPosition(at);
    data_->WriteBuffer(image.data(), static_cast<int32_t>(size));
    if (index_mem_) {
      auto* e = reinterpret_cast<int32_t*>(index_mem_->Memory());
      size_t rows = static_cast<size_t>(index_mem_->Size() / 8);
      // The end of the old row. Entries are compared by offset and not by position, because the
      // index may list rows in another order than the data holds them.
      const int64_t from = int64_t(offset) + oldLength;
      for (size_t r = 0; r < rows; ++r)
        if (r != static_cast<size_t>(current_) && e[r * 2] >= from) e[r * 2] = static_cast<int32_t>(e[r * 2] + delta);
      e[current_ * 2 + 1] = static_cast<int32_t>(size);
    } else {
      ShiftOffsets(entries, int64_t(offset) + oldLength, delta, static_cast<size_t>(current_));
      entries[current_ * 2 + 1] = static_cast<int32_t>(size);
      WriteWholeIndex(index_.get(), entries);
    }
  }
  // The kept indexes have entries for the same rows, so they need the move too; the last argument
  // tells whether the bytes behind the row were shifted.
  if (!unfiltered_.empty() && offset >= 0 && oldLength >= 1)
    KeptIndexesRowMoved(offset, oldLength, static_cast<int32_t>(at), static_cast<int32_t>(size),
                        !append_only_ && size != oldLength);
  // The old positions no longer hold. The new ones are the image's positions plus the row's start,
  // and without kept long values the copies in the buffer go, as they would after loading the row.
  std::fill(long_pos_.begin(), long_pos_.end(), -1);
  any_long_pos_ = false;
  for (auto& [field, pos] : positions) {
    long_pos_[field] = at + pos;
    any_long_pos_ = true;
    if (!keep_long_) values_[field].clear();
  }
  loaded_ = true;
  appending_ = false;
  modified_ = false;
  // The data may have grown or shrunk, and PostAppended writes at data_end_.
  RefreshEndOfData();
}

void TorvRecordset::Delete() {
  CheckWritable();
  if (index_->Size() == 0) {
    current_ = -1;
    return;
  }
  if (current_ < 0 || current_ >= count_) return;
  PrepareWrite();
  int32_t offset, length;
  ReadIndexEntry(current_, offset, length);
  // The bytes are closed up only when the entry names a range that lies inside the data, and not
  // in append-only mode, where just the index entry goes.
  const bool moveData = !append_only_ && offset >= 0 && length >= 1 && int64_t(offset) + length <= data_->Size();
  // Read before the data is touched, so that a failed read of the index leaves both streams as
  // they were.
  std::vector<int32_t> entries = index_mem_ ? std::vector<int32_t>() : ReadWholeIndex(index_.get());
  if (moveData) MoveTail(data_.get(), offset, length, 0);
  if (index_mem_) {
    MoveTail(index_.get(), int64_t(current_) * 8, 8, 0);
    if (moveData) {
      auto* e = reinterpret_cast<int32_t*>(index_mem_->Memory());
      size_t rows = static_cast<size_t>(index_mem_->Size() / 8);
      // Offsets beyond the deleted row go down by its length: with 20 bytes removed at 100, the
      // row at 120 is now at 100. The other branch says the same with "offset + 1 or more".
      for (size_t r = 0; r < rows; ++r)
        if (e[r * 2] > offset) e[r * 2] -= length;
    }
  } else {
    entries.erase(entries.begin() + current_ * 2, entries.begin() + current_ * 2 + 2);
    if (moveData) ShiftOffsets(entries, int64_t(offset) + 1, -length, SIZE_MAX);
    WriteWholeIndex(index_.get(), entries);
  }
  if (!unfiltered_.empty() && offset >= 0 && length >= 1) KeptIndexesRowDeleted(offset, length, moveData);
  // The cursor stays where it is and now names the row that followed. Only when the last one was
  // deleted does it go back by one, to -1 if none is left. appending_ is cleared before that move,
  // so it posts nothing.
  --count_;
  loaded_ = false;
  appending_ = false;
  if (current_ >= count_) SetRecNo(count_ - 1);
  RefreshEndOfData();
}

void TorvRecordset::Clear() {
  // Goes further than EmptyData, which leaves the tags and the order list alone and does not check
  // for read-only.
  ReleaseDependents();
  CheckWritable();
  tags_->Clear();
  EmptyData();
  appending_ = modified_ = loaded_ = false;
  data_end_ = 0;
  order_list_.clear();
}

void TorvRecordset::EmptyData() {
  ReleaseDependents();
  // Rows shared with another recordset, or opened from files of a hand-over,
  // are never truncated: this recordset takes fresh storage of its own.
  if (source_rs_ || !OwnsWritableStorage(data_.get())) {
    // The link to the source goes first, then the borrowed stream is replaced; the source's own
    // rows are not touched.
    LeaveSource();
    SetStorage(NewPrivateStorage(), nullptr);
  }
  if (!OwnsWritableStorage(index_.get())) SetStorage(nullptr, NewPrivateStorage());
  unfiltered_.clear();  // the kept indexes point into the data that goes
  ClearRow();
  // The index is emptied before the data, so that no entry points past the end of the data in
  // between.
  index_->SetSize(0);
  data_->SetSize(0);
  index_->SetPosition(0);
  data_->SetPosition(0);
  count_ = 0;
  current_ = -1;
  data_end_ = 0;
}

// --- sharing ----------------------------------------------------------------------------

void TorvRecordset::LeaveSource() {
  // Only takes this recordset off the source's list. data_ still reads the source's stream
  // afterwards, so the caller has to replace it or be done with it.
  if (!source_rs_) return;
  auto& deps = source_rs_->dependents_;
  deps.erase(std::remove(deps.begin(), deps.end(), this), deps.end());
  source_rs_ = nullptr;
}

void TorvRecordset::ReleaseDependents() {
  // The values still pending point into data that is about to change, so they are copied out
  // first.
  MaterializeRow();
  IndexOrderChanged();
  for (auto* b : std::vector<TorvBlobStream*>(blobs_)) b->Detach();
  // Runs over a copy of the list, because Unshare goes through LeaveSource, which removes the
  // entry from dependents_ during the loop.
  for (auto* d : std::vector<TorvRecordset*>(dependents_)) d->Unshare();
  dependents_.clear();
}

// Takes a private copy of the shared data; index, cursor and row buffer stay.
void TorvRecordset::Unshare() {
  if (!source_rs_) return;
  MaterializeRow();
  auto copy = NewPrivateStorage();
  // The copy is finished before the link is cut, so a failure here leaves the recordset sharing as
  // before.
  CopyStreams(source_rs_->data_.get(), copy.get(), 0);
  LeaveSource();
  // Recordsets sharing this one's data, and its blob streams, read the stream
  // that is about to go.
  ReleaseDependents();
  data_ = std::move(copy);
  StorageChanged();
}

void TorvRecordset::Assign(TorvRecordset* Source, bool Share, bool WithDefinitions) {
  if (Source == this) return;
  ReleaseDependents();
  if (source_rs_) {
    LeaveSource();
    // Fresh storage comes before Clear, so that what is emptied is never the former source's data.
    SetStorage(NewPrivateStorage(), nullptr);
  }
  Clear();
  AssignTags(Source);
  if (WithDefinitions) AssignDefinitions(Source);
  index_->SetPosition(0);
  // The index is copied even when the data is shared, so each of the two recordsets has its own
  // row order and cursor.
  CopyStreams(Source->index_.get(), index_.get(), 0);
  if (Share) {
    // The wrapper does not own the stream, which stays with Source. That is why Source has to know
    // of this recordset, through dependents_, before it changes or frees its data.
    SetStorage(std::make_unique<TorvStream>(Source->data_.get(), false), nullptr);
  } else {
    data_->SetPosition(0);
    CopyStreams(Source->data_.get(), data_.get(), 0);
  }
  PrepareFields();
  Resync();
  if (Share) {
    source_rs_ = Source;
    Source->dependents_.push_back(this);
  }
}

void TorvRecordset::CopyRowsInFront(TorvRecordset& Source) {
  ReleaseDependents();
  if (source_rs_) Unshare();
  // The rows are joined as raw bytes, so both recordsets must have the same field layout. The own
  // data and index are read out completely before either stream is cut.
  const int64_t ownSize = data_->Size();
  const int64_t sourceSize = Source.data_->Size();
  CheckDataLimit(sourceSize + ownSize);
  std::string own(static_cast<size_t>(ownSize), '\0');
  std::string entries(static_cast<size_t>(index_->Size()), '\0');
  data_->SetPosition(0);
  if (!own.empty()) data_->ReadBuffer(own.data(), static_cast<int32_t>(own.size()));
  index_->SetPosition(0);
  if (!entries.empty()) index_->ReadBuffer(entries.data(), static_cast<int32_t>(entries.size()));
  for (size_t at = 0; at + 8 <= entries.size(); at += 8) {
    int32_t offset;
    std::memcpy(&offset, entries.data() + at, 4);
    // The own rows now lie behind the source's: with 500 bytes from the source, an entry at 40
    // becomes 540.
    offset += static_cast<int32_t>(sourceSize);
    std::memcpy(entries.data() + at, &offset, 4);
  }
  // Room for both parts before the first byte is written: the copy never
  // moves, and no page is cleared only to be overwritten.
  auto copy = [](TorvStream* From, TorvStream* To, const std::string& Tail) {
    To->SetSize(0);
    const int64_t size = From->Size();
    if (TMemoryStream* mem = MemoryOf(To)) {
      const int64_t all = size + static_cast<int64_t>(Tail.size());
      ReserveFilled(mem, all, all);
    }
    To->SetPosition(0);
    if (TMemoryStream* from = MemoryOf(From); from && size > 0)
      To->WriteBuffer(from->Memory(), static_cast<int32_t>(size));
    else if (size > 0)
      CopyStreams(From, To, 0);
    if (!Tail.empty()) To->WriteBuffer(Tail.data(), static_cast<int32_t>(Tail.size()));
  };
  copy(Source.data_.get(), data_.get(), own);
  copy(Source.index_.get(), index_.get(), entries);
  AssignTags(&Source);
  ClearRow();
  // Resync goes to the first row only from -1.
  current_ = -1;
  Resync();
}

void TorvRecordset::Get(TorvRecordset* Source) {
  if (!Source || !Source->data_ || !Source->index_ || !Source->defs_)
    throw Exception("Invalid source in TorvRecordset.Get");
  ReleaseDependents();
  // Whoever shares Source's data has to copy it while Source still has the stream. If Source is
  // itself borrowing, it takes a copy first; otherwise the stream moved below would still belong
  // to a third recordset.
  Source->ReleaseDependents();
  if (Source->source_rs_) Source->Unshare();
  LeaveSource();
  data_ = std::move(Source->data_);
  index_ = std::move(Source->index_);
  StorageChanged();
  Source->StorageChanged();  // its notes point into the streams it no longer has
  tags_ = std::move(Source->tags_);
  defs_ = std::move(Source->defs_);
  read_only_ = Source->read_only_;
  // A stream owned by Source moves along, since the streams taken above may still read from it.
  if (Source->owned_source_) {
    source_ = std::exchange(Source->source_, nullptr);
    owned_source_ = std::move(Source->owned_source_);
  }
  Source->tags_ = std::make_unique<TorvTagBag>();
  // Source is left without rows and fields but usable, with storage and a tag bag of its own.
  Source->SetStorage(NewPrivateStorage(), NewPrivateStorage());
  Source->read_only_ = false;
  Source->PrepareFields();
  Source->count_ = 0;
  Source->current_ = -1;
  Source->data_end_ = 0;
  PrepareFields();
  StructureChanged();
  Resync();
}

void TorvRecordset::AssignTags(const TorvRecordset* Source) { tags_->Assign(*Source->tags_); }

void TorvRecordset::AssignDefinitions(const TorvRecordset* Source) {
  if (!defs_) defs_ = std::make_unique<TORVSymbolDefs>();
  if (Source->defs_)
    defs_->Assign(*Source->defs_);
  else
    defs_->Clear();
  // Assigning changes the definitions that fields_ points to, so the prepared fields have to be
  // rebuilt before the next access.
  PrepareFields();
  StructureChanged();
}

void TorvRecordset::SetLastError(bool Flag, const std::string& Message) {
  last_error_ = Flag;
  last_error_message_ = Message;
}

namespace {

// Order is negative, zero or positive as the left side is less, equal or greater. A code not
// listed is judged as "less or equal", so callers pass only comparison codes.
bool Decide(uint8_t Code, int Order) {
  switch (Code) {
    case eoEqual: return Order == 0;
    case eoNotEqual: return Order != 0;
    case eoLess: return Order < 0;
    case eoGreater: return Order > 0;
    case eoGreaterEqual: return Order >= 0;
    default: return Order <= 0;
  }
}

}  // namespace

int TorvRecordset::CompareFieldWith(int32_t Index, uint8_t Code, const Variant& Literal, bool PropagateNulls) {
  // Gives 1 for true, 0 for false and -1 when the outcome cannot be told here, in which case the
  // caller has to evaluate the expression itself; a bad index counts as that too.
  if (Index < 0 || Index >= FieldCount()) return -1;
  const TorvFieldInfo& f = fields_[Index];
  if (f.Long || !(f.Letter == 'N' || f.Letter == '+' || f.Letter == 'A')) return -1;
  // Loads the row if need be, so it has to precede the look at the null bit.
  std::string_view bytes = FieldBytes(Index);
  return CompareStoredWith(f, {nulls_.Bit(Index), bytes}, Code, Literal, PropagateNulls);
}

bool TorvRecordset::LocateStoredFields(TStoredField* Out) {
  int32_t offset;
  return LocateStoredFields(Out, offset);
}

bool TorvRecordset::LocateStoredFields(TStoredField* Out, int32_t& Offset) {
  int32_t& offset = Offset;
  int32_t length = 0;
  offset = 0;
  if (current_ >= 0 && current_ < count_) {
    try {
      ReadIndexEntry(current_, offset, length);
    } catch (const EorvRecordsetError&) {
      throw;
    } catch (const std::exception&) {
      RaiseReadError();
    }
  }
  TStoredRows rows;
  // A row without bytes needs no view of the data and comes out as nulls. Otherwise false says
  // that the data cannot be seen in memory, and Out is not filled.
  if (offset >= 0 && length >= 1 && !DataView(rows.Data, rows.Size)) return false;
  LocateRowFields(rows, offset, length, Out);
  return true;
}

bool TorvRecordset::StoredFieldsOfCurrentRow(TStoredField* Out, int32_t& Offset) {
  // Refused once the row is in the buffer, where it may have unsaved changes, and when there are
  // calculated fields, whose values are not in the stored bytes.
  if (loaded_ || appending_ || !calc_fields_.empty()) return false;
  if (!LocateStoredFields(Out, Offset)) return false;
  // A long value is in the row buffer only when long values are kept.
  if (any_long_ && !keep_long_)
    for (int32_t i = 0; i < FieldCount(); ++i)
      if (fields_[i].Long) Out[i].Bytes = {};
  return true;
}

bool TorvRecordset::StoredRows(TStoredRows& Out) {
  Out = {};
  int64_t size = 0;
  if (index_mem_) {
    Out.Index = index_mem_->Memory();
    size = index_mem_->Size();
  } else if (!index_buffered_ || !index_buffered_->View(Out.Index, size)) {
    return false;
  }
  // An index shorter than the row count would be read past its end by a walk over Count entries.
  if (size / 8 < count_) return false;
  Out.Count = count_;
  return count_ == 0 || DataView(Out.Data, Out.Size);
}

void TorvRecordset::LocateStoredRow(const TStoredRows& Rows, int32_t Row, TStoredField* Out) const {
  // Row is not checked: it has to be from 0 to Rows.Count - 1.
  const uint8_t* e = Rows.Index + size_t(Row) * 8;
  LocateRowFields(Rows, GetI32(e), GetI32(e + 4), Out);
}

void TorvRecordset::LocateRowFields(const TStoredRows& Rows, int32_t Offset, int32_t Length,
                                    TStoredField* Out) const {
  const int32_t n = FieldCount();
  if (Offset < 0 || Length < 1) {
    for (int32_t i = 0; i < n; ++i) Out[i] = {};
    return;
  }
  if (int64_t(Offset) + Length > Rows.Size) RaiseReadError();
  // As ParseRow steps, without keeping anything but the spans.
  const uint8_t* p = Rows.Data + Offset;
  const size_t avail = static_cast<size_t>(Length);
  const size_t c = p[0];
  // The bitmap has to lie inside the row and have a bit for each field: 4 bytes give 32 bits,
  // enough for 32 fields but not for 40. Length is at least 1 here, so the count byte itself can
  // be read.
  if (avail < 1 + c || static_cast<int64_t>(c / 4) * 32 < n) RaiseReadError();
  const uint8_t* nullWords = p + 1;
  const int32_t* layout = row_layout_.data();
  size_t at = 1 + c;
  uint32_t word = 0;
  for (int32_t i = 0; i < n; ++i) {
    // A new word is fetched at fields 0, 32, 64 and so on. It is copied, because the words start
    // one byte into the row and may lie at an odd address.
    if ((i & 31) == 0) std::memcpy(&word, nullWords + (i >> 5) * 4, 4);
    if ((word >> (i & 31)) & 1u) {
      Out[i] = {};
      continue;
    }
    const int32_t fixed = layout[i];
    if (fixed >= 0) {
      const size_t k = static_cast<size_t>(fixed);
      if (avail - at < k) RaiseReadError();
      Out[i] = {false, {reinterpret_cast<const char*>(p + at), k}};
      at += k;
      continue;
    }
    if (avail - at < 4) RaiseReadError();
    const int32_t len = GetI32(p + at);
    if (len < 0 || static_cast<size_t>(len) > avail - at - 4) RaiseReadError();
    Out[i] = {false, {reinterpret_cast<const char*>(p + at + 4), static_cast<size_t>(len)}};
    at += 4 + static_cast<size_t>(len);
  }
}

int TorvRecordset::CompareStoredWith(const TorvFieldInfo& f, const TStoredField& Stored, uint8_t Code,
                                     const Variant& Literal, bool PropagateNulls) {
  const bool numeric = f.Letter == 'N' || f.Letter == '+';
  if (f.Long || !(numeric || f.Letter == 'A')) return -1;
  const std::string_view bytes = Stored.Bytes;
  const VarType lt = Literal.Type();
  const bool equality = Code == eoEqual || Code == eoNotEqual;
  // A short value reads as empty, as a null does.
  bool clear = Stored.Null || (numeric && bytes.size() < (f.Decimals > 0 ? 8u : 4u));
  if (clear) {
    // An order comparison with a null is false when nulls propagate; otherwise the caller's
    // expression has to decide.
    if (!equality) return PropagateNulls ? 0 : -1;
    // Only an empty text equals a null.
    bool equal;
    if (lt == VarType::String) equal = Literal.StringPtr()->empty();
    else if (lt == VarType::Integer || lt == VarType::Float) equal = false;
    else return -1;
    // One line serves both codes: "=" is true when the sides are equal, "<>" when they are not.
    // For a null field and "<> 'X'", equal is false and the code is not eoEqual, so the result is
    // true.
    return (Code == eoEqual) == equal;
  }
  if (!numeric) {
    // Text fields end at their first zero byte; texts are equal byte for byte.
    if (!equality || lt != VarType::String) return -1;
    bool equal = bytes.substr(0, bytes.find('\0')) == *Literal.StringPtr();
    return (Code == eoEqual) == equal;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (f.Decimals == 0 && lt == VarType::Integer) {
    int32_t a = GetI32(p), b = Literal.AsInteger();
    return Decide(Code, a < b ? -1 : (a > b ? 1 : 0));
  }
  if (lt != VarType::Integer && lt != VarType::Float) return -1;
  double a, b = Literal.AsFloat();
  if (f.Decimals > 0) std::memcpy(&a, p, 8);
  else a = GetI32(p);
  // With a NaN neither side is less or greater, so the order comes out as 0 and the value counts
  // as equal.
  if (!equality) return Decide(Code, a < b ? -1 : (a > b ? 1 : 0));
  // "=" with a float compares the two values' texts of 15 significant digits:
  // equal doubles give equal texts, and doubles further apart than one unit of
  // the 15th digit give different ones; the rest is left to the texts.
  if (!std::isfinite(a) || !std::isfinite(b)) return -1;
  bool equal;
  // 100 and 100.5 differ by far more than 2e-14 of their size and are unequal. 0.1 + 0.2 and 0.3
  // differ by about 5.6e-17, which is too close to tell here and gives -1; two zeros also end
  // there.
  if (a == b && a != 0) equal = true;
  else if (std::fabs(a - b) > 2e-14 * std::max(std::fabs(a), std::fabs(b))) equal = false;
  else return -1;
  return (Code == eoEqual) == equal;
}
