/*
 * Adapts a row-based TorvRecordset to the buffer model of TDataSet, so that controls can browse,
 * edit, sort, group and filter the rows a method returns. Opening lays out one flat record buffer;
 * GetRecord fills it from the row at current_row_, and InternalPost writes it back. Bookmarks are
 * ids that TorvRowIds ties to data offsets, so code that moves row bytes must first call
 * FixBufferIds and then report the move. ExecuteRequest saves the ids by key value and
 * ResyncAfterFetch ties them to the new rows. TMVDataLink carries a master's field values into the
 * parameter row that TorvMethodView owns.
 */
#include "client/common/views/orvMethodView.h"

#include <algorithm>
#include <cstring>

#include "client/common/views/orvFieldRules.h"
#include "client/common/views/orvRecordView.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/synchronize.h"
#include "platform/rtl/text.h"
#include "platform/win/debug_output.h"
#include "server/common/catalogue/orvInterfaces.h"

namespace {

// One lock for all views while one rebuilds its field definitions.
std::mutex g_fielddefs_lock;

// Bookmark area: row id, row at fetch, data offset, epoch, a spare byte, flag.
constexpr int32_t kIdAt = 0;
constexpr int32_t kRowAt = 4;
constexpr int32_t kOffsetAt = 8;
constexpr int32_t kEpochAt = 12;
// The epoch fills bytes 12 to 15 and byte 16 is the spare one, which puts the flag at 17 and makes
// the area 18 bytes long. The area starts wherever the calculated fields end, so its numbers may
// be unaligned and are read and written with memcpy.
constexpr int32_t kFlagAt = 17;
constexpr int32_t kBookmarkArea = 18;

bool IsLong(const TORVSymbolDef* d) {
  return ((d->TypeLetter == 'A') && d->Size == 0) || d->TypeLetter == 'I' || d->TypeLetter == 'R';
}

// Bytes of the field in the data area.
int32_t NativeSize(const TORVSymbolDef* d) {
  // Must agree with the field types chosen in BuildFieldDefs: an N without decimals is a 4-byte
  // integer, and one with 2 decimals an 8-byte float. A text of size 20 takes 21 bytes, the last
  // one for its closing zero. A result of 0 means the field has no place in the data area.
  switch (d->TypeLetter) {
    case '+':
    case 'N': return d->Decimals < 1 ? 4 : 8;
    case 'A': return d->Size > 0 ? d->Size + 1 : 0;
    case 'B': return 2;
    case 'D':
    case 'T': return 4;
    case 'H':
    case 'M': return 8;
    default: return 0;
  }
}

// Copies instead of casting the pointer, because the address need not be a multiple of 4.
int32_t GetI32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// --- row ids ------------------------------------------------------------------------

void TorvRowIds::Reset(TorvRecordset* Recordset) {
  // The id counter is left alone, so a bookmark taken before the reset finds no row instead of
  // hitting another row that was given the same number. The new epoch does the same for buffers
  // that so far hold only an offset.
  rs_ = Recordset;
  by_offset_.clear();
  offset_of_.clear();
  row_of_.clear();
  original_.clear();
  showing_copy_ = false;
  NewEpoch();
}

// Carries ids handed out while a copy was shown back to the original rows. Only offsets below
// shared_end_ mean the same row in both: with a shared end of 500, the id at 120 is kept and the
// one at 500, an added row, is not. Once bytes in the copy have moved, the offsets no longer
// correspond and nothing is carried back.
void TorvRowIds::FoldCopy() {
  if (!copy_moved_)
    for (const auto& [offset, id] : by_offset_)
      if (offset < shared_end_) original_[offset] = id;
}

// Switches the ids to a grouped copy whose bytes below SharedEnd lie as in the original. If a copy
// is already shown, by_offset_ describes that copy, so it is folded into original_; assigning it
// would lose the original's map.
void TorvRowIds::ShowCopy(TorvRecordset* Copy, int32_t SharedEnd) {
  if (showing_copy_)
    FoldCopy();
  else
    original_ = by_offset_;
  showing_copy_ = true;
  shared_end_ = SharedEnd;
  copy_moved_ = false;
  rs_ = Copy;
  by_offset_.clear();
  offset_of_.clear();
  // The map is ordered by offset, so the loop can stop at the first one outside the shared part. A
  // SharedEnd of 0 takes over no ids, and bookmarks of the original rows find nothing while the
  // copy is shown.
  for (auto it = original_.begin(); it != original_.end() && it->first < SharedEnd; ++it) {
    by_offset_.emplace(it->first, it->second);
    offset_of_[it->second] = it->first;
  }
  row_of_.clear();
  NewEpoch();
}

// Without a copy on show, the ids are reset only when the recordset is a different one, so a
// repeated call keeps the bookmarks valid.
void TorvRowIds::ShowOriginal(TorvRecordset* Original) {
  if (!showing_copy_) {
    if (rs_ != Original) Reset(Original);
    return;
  }
  // Has to come before the swap, since it reads by_offset_ as the map of the copy. After the swap
  // original_ holds that map and is cleared, and the reverse map is rebuilt from the original
  // offsets.
  FoldCopy();
  showing_copy_ = false;
  rs_ = Original;
  by_offset_.swap(original_);
  original_.clear();
  offset_of_.clear();
  for (const auto& [offset, id] : by_offset_) offset_of_[id] = offset;
  row_of_.clear();
  NewEpoch();
}

// Takes a zero-based row. An id of 0 means no row, and is what a row outside the recordset gets.
uint32_t TorvRowIds::IdOfRow(int32_t Row) {
  if (!rs_ || Row < 0 || Row >= rs_->RecordCount()) return 0;
  int32_t offset, length;
  rs_->ReadIndexEntry(Row, offset, length);
  return IdOfOffset(offset);
}

uint32_t TorvRowIds::IdOfOffset(int32_t Offset) {
  auto it = by_offset_.find(Offset);
  if (it != by_offset_.end()) return it->second;
  uint32_t id = next_++;
  // When the counter wraps around it skips 0, which is reserved for "no id".
  if (next_ == 0) next_ = 1;
  by_offset_[Offset] = id;
  offset_of_[id] = Offset;
  // The row cache lists just the offsets that had ids when it was filled. Dropping it lets the
  // next RowOfId scan take in the new offset as well.
  row_of_.clear();
  return id;
}

// Tries the row number remembered at the fetch first, which is right as long as the order has not
// changed, and otherwise scans the whole index. Returns -1 when no row starts at the offset any
// more.
int32_t TorvRowIds::RowOfOffset(int32_t Offset, int32_t Hint) {
  if (!rs_) return -1;
  const int32_t count = rs_->RecordCount();
  int32_t offset, length;
  if (Hint >= 0 && Hint < count) {
    rs_->ReadIndexEntry(Hint, offset, length);
    if (offset == Offset) return Hint;
  }
  for (int32_t r = 0; r < count; ++r) {
    rs_->ReadIndexEntry(r, offset, length);
    if (offset == Offset) return r;
  }
  return -1;
}

int32_t TorvRowIds::RowOfId(uint32_t Id) {
  if (!rs_) return -1;
  auto it = offset_of_.find(Id);
  if (it == offset_of_.end()) return -1;
  const int32_t count = rs_->RecordCount();
  auto cached = row_of_.find(it->second);
  // A cached row is trusted only after its index entry has been read again. A sort that did not
  // clear the cache therefore costs a new scan and does not give a wrong row.
  if (cached != row_of_.end() && cached->second < count) {
    int32_t offset, length;
    rs_->ReadIndexEntry(cached->second, offset, length);
    if (offset == it->second) return cached->second;
  }
  // One pass records the row of each offset that has an id, so looking up many bookmarks after a
  // change needs a single scan. That is why the loop does not stop once the wanted row is found.
  row_of_.clear();
  int32_t found = -1;
  for (int32_t r = 0; r < count; ++r) {
    int32_t offset, length;
    rs_->ReadIndexEntry(r, offset, length);
    if (by_offset_.count(offset)) row_of_[offset] = r;
    if (offset == it->second) found = r;
  }
  return found;
}

// Forgets the id of the deleted row and, when the bytes behind it closed up, shifts the others.
// Deleting 40 bytes at offset 100 takes the id at 180 to 140 and leaves the one at 60 alone.
void TorvRowIds::RowDeleted(int32_t Offset, int32_t Length, bool Moved) {
  copy_moved_ = copy_moved_ || Moved;
  auto it = by_offset_.find(Offset);
  if (it != by_offset_.end()) {
    offset_of_.erase(it->second);
    by_offset_.erase(it);
  }
  if (Moved) {
    // The shifted offsets go into a second map, because map keys cannot be changed in place and a
    // new offset could meet an entry that has not been moved yet.
    std::map<int32_t, uint32_t> shifted;
    for (auto& [off, id] : by_offset_) {
      int32_t n = off > Offset ? off - Length : off;
      shifted[n] = id;
      offset_of_[id] = n;
    }
    by_offset_.swap(shifted);
  }
  row_of_.clear();
  // Buffers that hold an offset but no id become stale here. The view therefore gives its buffers
  // ids before it deletes.
  NewEpoch();
}

// Moves the id of a rewritten row to its new offset and, with ShiftOthers, moves the rows behind
// it by the change in length. A row at 100 that grows from 40 to 50 bytes gives from = 140 and
// delta = 10, so the id at 140 goes to 150.
void TorvRowIds::RowMoved(int32_t OldOffset, int32_t OldLength, int32_t NewOffset, int32_t NewLength,
                          bool ShiftOthers) {
  copy_moved_ = copy_moved_ || ShiftOthers;
  uint32_t id = 0;
  auto it = by_offset_.find(OldOffset);
  if (it != by_offset_.end()) {
    id = it->second;
    // The row's own entry is taken out before the shift, so it cannot be moved along with the
    // others; it is put back at NewOffset below.
    by_offset_.erase(it);
  }
  if (ShiftOthers) {
    const int32_t from = OldOffset + OldLength, delta = NewLength - OldLength;
    std::map<int32_t, uint32_t> shifted;
    for (auto& [off, other] : by_offset_) {
      int32_t n = off >= from ? off + delta : off;
      shifted[n] = other;
      offset_of_[other] = n;
    }
    by_offset_.swap(shifted);
  }
  if (id) {
    by_offset_[NewOffset] = id;
    offset_of_[id] = NewOffset;
  }
  row_of_.clear();
  NewEpoch();
}

// Length-prefixed stored bytes of the key fields (null: a length of -1).
std::string TorvRowIds::KeyOf(const std::vector<int32_t>& KeyFields) {
  std::string key;
  for (int32_t f : KeyFields) {
    int32_t n = -1;
    std::string bytes;
    if (!rs_->IsFieldNull(f)) {
      bytes = rs_->GetFieldData(f);
      n = static_cast<int32_t>(bytes.size());
    }
    // The length in front keeps neighbouring fields apart: "ab" with "c" and "a" with "bc" give
    // different keys although their bytes join to the same text. An empty value has length 0, so
    // it also differs from null.
    key.append(reinterpret_cast<const char*>(&n), 4);
    key += bytes;
  }
  return key;
}

// Maps the key values of the rows that have an id to those ids, for Rebind to use after a new
// fetch. Rows without an id are skipped, as no bookmark can refer to them. When two rows share a
// key, emplace keeps the first one's id.
std::map<std::string, uint32_t> TorvRowIds::KeysOfIds(const std::vector<int32_t>& KeyFields) {
  std::map<std::string, uint32_t> keys;
  if (!rs_ || KeyFields.empty() || by_offset_.empty()) return keys;
  const int32_t keep = rs_->RecNo();
  for (int32_t r = 0; r < rs_->RecordCount(); ++r) {
    int32_t offset, length;
    rs_->ReadIndexEntry(r, offset, length);
    auto it = by_offset_.find(offset);
    if (it == by_offset_.end()) continue;
    // KeyOf reads the current record, so the recordset is moved to the row first; its position is
    // put back after the loop.
    rs_->SetRecNo(r);
    keys.emplace(KeyOf(KeyFields), it->second);
  }
  rs_->SetRecNo(keep);
  return keys;
}

// Gives the rows of a new result the ids that rows with the same key had before, so that old
// bookmarks find them again. A row with an unknown key gets a fresh id only when someone asks for
// it.
void TorvRowIds::Rebind(const std::vector<int32_t>& KeyFields, const std::map<std::string, uint32_t>& Keys) {
  TorvRecordset* rs = rs_;
  Reset(rs);
  if (!rs || Keys.empty()) return;
  const int32_t keep = rs->RecNo();
  for (int32_t r = 0; r < rs->RecordCount(); ++r) {
    rs->SetRecNo(r);
    auto it = Keys.find(KeyOf(KeyFields));
    // An id may stand for one offset only. If the new result repeats a key, the first of those
    // rows gets the id.
    if (it == Keys.end() || offset_of_.count(it->second)) continue;
    int32_t offset, length;
    rs->ReadIndexEntry(r, offset, length);
    by_offset_[offset] = it->second;
    offset_of_[it->second] = offset;
  }
  rs->SetRecNo(keep);
}

// --- the view --------------------------------------------------------------------------

TorvCustomMethodView::TorvCustomMethodView() : link_(std::make_unique<TMVDataLink>(this)) {}

TorvCustomMethodView::~TorvCustomMethodView() {
  // The link holds a pointer to this view, so it is released while the view's members still exist.
  link_.reset();
  grouped_.reset();
  calc_copy_.reset();
}

bool TorvCustomMethodView::HasLastError() {
  TorvRecordset* rs = GetRecordset();
  return rs && rs->LastErrorFlag();
}

std::string TorvCustomMethodView::GetLastErrorText() {
  TorvRecordset* rs = GetRecordset();
  return rs ? rs->LastErrorMessage() : std::string();
}

// A name the view has no field for raises, so a misspelt constraint does not evaluate as if the
// value were null.
void TorvCustomMethodView::GetConstraintFieldValue(const std::string& Name, Variant& Value) {
  TField* f = FindField(Name);
  if (!f) throw Exception("Constraint error. Field not fount(" + Name + ") in " + GetTransaction());
  Value = f->Value();
}

void TorvCustomMethodView::CallConstraintFunction(const std::string& Function, const std::vector<Variant>& Arguments,
                                                  Variant& Value) {
  (void)Value;
  TorvClientRecordset call;
  call.RaiseErrors = true;
  auto params = TorvRecordset::CreateOnStream(new TMemoryStream, true);
  params->SetStructureName(Function);
  call.SetStructureName(Function);
  params->Append();
  // Arguments are matched to the method's parameters by position, and surplus ones are dropped:
  // three arguments for a method with two parameters write the first two.
  for (size_t i = 0; i < Arguments.size() && int32_t(i) < params->FieldCount(); ++i)
    params->SetFieldVariant(int32_t(i), Arguments[i]);
  params->PostAppended();
  call.Refresh(params.get());
}

void TorvCustomMethodView::CallConstraintFunction(TExprFunc* Function, Variant& Value) {
  std::vector<Variant> arguments;
  arguments.reserve(size_t(Function->ItemCount()));
  // The argument expressions are evaluated here, before the call is built, so an error in one of
  // them prevents the call.
  for (int i = 0; i < Function->ItemCount(); ++i) arguments.push_back(Function->GetItemNode(i)->Evaluate());
  CallConstraintFunction(Function->GetName(), arguments, Value);
}

void TorvCustomMethodView::SetRecordset(std::unique_ptr<TorvRecordset> Recordset) {
  AssignRecordset(std::move(Recordset));
  FieldDefs().Updated = false;
}

// Rebuilds the field definitions and the buffer layout around the rows already held. With
// ExecutionEnabled off, the ExecuteRequest that Open reaches returns without running the method.
// The scope guard restores the setting and the controls even when Close or Open raises.
void TorvCustomMethodView::Reopen() {
  const bool enabled = ExecutionEnabled;
  ExecutionEnabled = false;
  DisableControls();
  TScopeExit restore([&] {
    ExecutionEnabled = enabled;
    EnableControls();
  });
  Close();
  FieldDefs().Updated = false;
  Open();
}

void TorvCustomMethodView::ClearRows() {
  // A pending edit refers to a row that is about to go, so it is dropped before the rows are.
  if (IsWriteState(State())) Cancel();
  if (TorvRecordset* rs = GetRecordset()) {
    rs->ClearAndAppend();
    ResetRowIds();
  }
  CursorPosChanged();
  if (Active()) Resync(0);
}

int32_t TorvCustomMethodView::ViewFieldCount() {
  TorvRecordset* rs = GetRecordset();
  return rs ? rs->FieldCount() : 0;
}

TORVSymbolDef* TorvCustomMethodView::ViewFieldDef(int32_t Index) {
  TorvRecordset* rs = GetRecordset();
  return rs ? rs->FieldDef(Index) : nullptr;
}

std::string TorvCustomMethodView::GetRecordsetName() {
  TorvRecordset* rs = GetRecordset();
  return rs ? rs->StructureName() : std::string();
}

// A closed view is only opened, since InternalOpen makes the request itself; requesting here as
// well would run the method twice.
void TorvCustomMethodView::Execute() {
  if (!GetRecordset()) return;
  if (Active())
    ExecuteRequest();
  else
    Open();
}

void TorvCustomMethodView::SetDataSource(TDataSource* Value) {
  // Refuses a source that leads back to this view, which would make it its own master and let its
  // events feed themselves.
  if (Value && IsLinkedTo(Value)) DatabaseError("Circular datalinks are not allowed");
  link_->SetDataSource(Value);
}

TDataSource* TorvCustomMethodView::GetDataSource() const { return link_ ? link_->DataSource() : nullptr; }

// The names are compared without regard to case, and an equal one changes nothing. Otherwise the
// view is closed before the structure changes, because its buffers are laid out for the old
// fields.
void TorvCustomMethodView::SetTransaction(const std::string& Value) {
  if (SameText(Value, transaction_)) return;
  transaction_ = Value;
  FieldDefs().Updated = false;
  Close();
  TorvRecordset* rs = GetRecordset();
  if (rs && !Value.empty()) {
    rs->SetStructureName(Value);
    TORVInterfaces* cat = GetORVInterfaces();
    cat->Lock();
    // The catalogue stays locked to the end of the block, so the entry cannot be changed by
    // another thread that takes the lock while Kind is read.
    TScopeExit unlock([cat] { cat->Unlock(); });
    auto* client = dynamic_cast<TorvClientRecordset*>(rs);
    TORVInterface* entry = cat->GetInterface(client ? client->MethodPath : Value);
    // A method the catalogue does not know counts as kind 0. ExecuteRequest tests this value, and
    // kind 9 is not sent.
    interface_kind_ = entry ? entry->Kind : 0;
  }
}

// --- opening and the field list

void TorvCustomMethodView::BuildFieldDefs() {
  std::lock_guard guard(g_fielddefs_lock);
  FieldDefs().Clear();
  TorvRecordset* rs = GetRecordset();
  if (!rs) return;
  for (int32_t i = 0; i < rs->FieldCount(); ++i) {
    TORVSymbolDef* d = rs->FieldDef(i);
    TFieldType type;
    int32_t size = 0;
    // The types chosen here set how many bytes a TField reads and writes, so a change needs the
    // matching change in NativeSize. The letter R becomes a nested data set only with ObjectView;
    // otherwise it is a plain blob.
    switch (d->TypeLetter) {
      case '+':
      case 'N': type = d->Decimals < 1 ? TFieldType::ftInteger : TFieldType::ftFloat; break;
      case 'A':
        if (d->Size > 0) {
          type = TFieldType::ftString;
          size = d->Size;
        } else {
          type = TFieldType::ftMemo;
        }
        break;
      case 'B': type = TFieldType::ftBoolean; break;
      case 'D': type = TFieldType::ftDate; break;
      case 'H': type = TFieldType::ftDateTime; break;
      case 'T': type = TFieldType::ftTime; break;
      case 'M': type = TFieldType::ftCurrency; break;
      case 'I': type = TFieldType::ftBlob; break;
      case 'R': type = ObjectView ? TFieldType::ftDataSet : TFieldType::ftBlob; break;
      default:
        // An unknown letter stops the opening, so the layout below is not built with a field that
        // has no type.
        throw EAssertionFailed("The type of field " + d->Name + " is unknown (client\\common\\orvMethodView)");
    }
    TFieldDef& def = FieldDefs().Add(d->Name, type, size, (d->Flags & 0x10) != 0);
    // Field numbers count from 1, while the recordset's fields and places_ count from 0. This is
    // why the methods below subtract 1, and why a field without a number ends up at -1.
    def.FieldNo = i + 1;
    def.ReadOnly = (d->Flags & 0x80) != 0;
    def.InternalCalcField = !d->CalcText.empty();
  }
  FieldDefs().Updated = true;
}

// For a dynamic view the method runs first, because its result decides the fields. Otherwise the
// fields and the layout come from the known structure and the method runs at the end.
void TorvCustomMethodView::InternalOpen() {
  if (GetDynamic()) {
    // While Executing is set, ResyncAfterFetch leaves the buffers alone; they cannot be filled
    // before the opening is finished.
    Executing = true;
    TScopeExit done([this] { Executing = false; });
    ExecuteRequest();
    FieldDefs().Updated = false;
  }
  BuildFieldDefs();
  SetDefaultFields(FieldCount() == 0);
  if (DefaultFields()) {
    CreateFields();
  } else {
    for (int32_t i = 0; i < FieldCount(); ++i) {
      TField* f = Fields(i);
      int32_t d = FieldDefs().IndexOf(f->FieldName());
      // String fields that existed before the opening take the size of the definition, so that
      // their data size fits the place laid out below.
      if (f->DataType() == TFieldType::ftString && d >= 0) f->SetSize(FieldDefs()[d].Size);
    }
  }
  BindFields(true);
  if (DefaultFields()) ApplyFieldRules();

  TorvRecordset* rs = GetRecordset();
  const int32_t n = rs ? rs->FieldCount() : 0;
  // Gives each field its place in the data area, one after another without padding. A text of size
  // 20, an integer and a float get offsets 0, 21 and 25, and data_size_ becomes 33.
  places_.assign(size_t(n), TFieldPlace{});
  bool blobs = false;
  int32_t at = 0;
  for (int32_t i = 0; i < n; ++i) {
    TORVSymbolDef* d = rs->FieldDef(i);
    const int32_t size = IsLong(d) ? 0 : NativeSize(d);
    TFieldPlace& place = places_[size_t(i)];
    place = {at, size, rs->FieldInfo(i).Letter};
    // Chooses how FetchRow copies the field. T is left out of the fixed copies because its stored
    // value has 8 bytes, of which the buffer keeps the last 4; it goes through PlaceBytes, as does
    // the 2-byte B.
    if (size == 0)
      place.Copy = TFieldPlace::kNone;
    else if (place.Letter == 'A')
      place.Copy = TFieldPlace::kText;
    else if (place.Letter != 'T' && (size == 4 || size == 8))
      place.Copy = size == 4 ? TFieldPlace::kFixed4 : TFieldPlace::kFixed8;
    at += size;
    if (IsLong(d)) blobs = true;
  }
  // The rest of the buffer follows the data: calculated fields, bookmark area, one null byte per
  // field and, if there are long fields, a 4-byte blob key per field. With 33 data bytes, 3 fields
  // and neither calculated nor long fields, the bookmark area is at 33, the null flags at 51, and
  // the record has 54 bytes.
  data_size_ = at;
  calc_offset_ = at;
  bookmark_offset_ = calc_offset_ + CalcFieldsSize();
  null_offset_ = bookmark_offset_ + kBookmarkArea;
  null_count_ = n;
  stored_.assign(size_t(n), {});
  // Keys are reserved for all fields once one is long, so a field's index leads straight to its
  // key. An offset of -1 says the buffer has none.
  blob_offset_ = blobs ? null_offset_ + n : -1;
  record_size_ = null_offset_ + n + (blobs ? 4 * n : 0);
  blob_cache_.clear();
  // -1 stands for the place before the first row, from which gmNext steps to row 0.
  current_row_ = -1;
  // A bookmark is the 4-byte row id and nothing else.
  SetBookmarkSize(4);
  if (ids_.Recordset() != rs) ids_.Reset(rs);
  calc_fields_ = HasCalcFields();

  // Runs the method only now, with the buffer layout complete.
  if (!GetDynamic() && rs) {
    Executing = true;
    TScopeExit done([this] { Executing = false; });
    ExecuteRequest();
  }
  SetCursorOpen(FieldCount() > 0);
}

void TorvCustomMethodView::InternalClose() {
  blob_cache_.clear();
  SetCursorOpen(false);
}

void TorvCustomMethodView::DoAfterOpen() {
  auto* client = dynamic_cast<TorvClientRecordset*>(GetRecordset());
  // In the other execution modes the rows may still be on their way, so only the handler is called
  // here and the resync is left to RequestDone.
  if (execution_mode_ != 0 && client) {
    if (AfterOpen) AfterOpen(this);
    return;
  }
  if (ExecutionEnabled) ResyncAfterFetch();
  TDataSet::DoAfterOpen();
}

void TorvCustomMethodView::DataEventHook(int Event, intptr_t Info) {
  // The answer is kept because GetRecord needs it for each row it reads; a changed field list is
  // the moment it can become wrong.
  if (Event == deFieldListChange) calc_fields_ = HasCalcFields();
  TDataSet::DataEventHook(Event, Info);
}

void TorvCustomMethodView::ApplyFieldRules() { ApplyFieldRulesTo(this); }

// --- record buffers

bool TorvCustomMethodView::HasBlobSlots() const { return blob_offset_ >= 0; }

// A key of 0 means that no edited bytes are cached, so the value is still the one in the
// recordset.
uint32_t TorvCustomMethodView::BlobSlot(TRecordBuffer Buffer, int32_t Index) const {
  if (blob_offset_ < 0) return 0;
  uint32_t key;
  std::memcpy(&key, Buffer + blob_offset_ + 4 * Index, 4);
  return key;
}

void TorvCustomMethodView::SetBlobSlot(TRecordBuffer Buffer, int32_t Index, uint32_t Key) {
  if (blob_offset_ >= 0) std::memcpy(Buffer + blob_offset_ + 4 * Index, &Key, 4);
}

// The blob keys are read before the buffer is zeroed, or their entries would stay in blob_cache_
// with nothing left pointing to them. The new record starts with all fields null and row -1, which
// RecNo reports as 0.
void TorvCustomMethodView::InternalInitRecord(TRecordBuffer Buffer) {
  for (int32_t i = 0; i < null_count_; ++i)
    if (uint32_t slot = BlobSlot(Buffer, i)) blob_cache_.erase(slot);
  std::memset(Buffer, 0, size_t(record_size_));
  std::memset(NullFlags(Buffer), 1, size_t(null_count_));
  const int32_t none = -1;
  std::memcpy(Buffer + bookmark_offset_ + kRowAt, &none, 4);
  Buffer[bookmark_offset_ + kFlagAt] = uint8_t(TBookmarkFlag::bfBOF);
}

// Writes the buffer to a private one-row recordset, lets PostEdit work out the calculated columns
// there and copies just those columns back. FetchRow and ResyncAfterFetch drop the private copy,
// so the values of one record do not carry over to another.
void TorvCustomMethodView::RefreshInternalCalcFields(TRecordBuffer Buffer) {
  TorvRecordset* rs = GetRecordset();
  if (!rs || !Buffer || rs->CalculatedFields().empty()) return;
  // The calculated columns of the row being edited are evaluated on a copy of
  // one row, so the shown rows stay as they were until the post.
  if (!calc_copy_) {
    calc_copy_ = std::make_unique<TorvRecordset>();
    calc_copy_->AssignDefinitionsCopy(*rs->Definitions());
    calc_copy_->Append();
    calc_copy_->PostAppended();
  }
  calc_copy_->SetRecNo(0);
  WriteBufferToRow(calc_copy_.get(), Buffer);
  calc_copy_->PostEdit();
  calc_copy_->SetRecNo(0);
  for (int32_t i : calc_copy_->CalculatedFields())
    if (i >= 0 && i < null_count_) CopyStoredBytes(calc_copy_.get(), i, Buffer);
}

void TorvCustomMethodView::ClearCalcFields(TRecordBuffer Buffer) {
  // A zero in the byte before each value marks a calculated field as null, so clearing the area
  // makes them all null.
  std::memset(Buffer + calc_offset_, 0, size_t(CalcFieldsSize()));
}

void TorvCustomMethodView::CopyStoredBytes(TorvRecordset* Rs, int32_t Index, TRecordBuffer Buffer) {
  const bool isNull = Rs->IsFieldNull(Index);
  NullFlags(Buffer)[Index] = isNull ? 1 : 0;
  const TFieldPlace& place = places_[size_t(Index)];
  // The bytes of a null field are left as they were, since readers look at the null flag first. A
  // long field has no place, so only its flag is recorded.
  if (isNull || place.Size == 0) return;
  PlaceBytes(place, Rs->FieldBytes(Index), Buffer);
}

namespace {
// A text into its place of Size bytes: up to its first zero byte, at most
// Size - 1 of them, the rest of the place zero.
inline void PlaceText(uint8_t* P, size_t Size, std::string_view Bytes) {
  const size_t n = strnlen(Bytes.data(), std::min(Bytes.size(), Size - 1));
  std::memcpy(P, Bytes.data(), n);
  std::memset(P + n, 0, Size - n);
}
}  // namespace

// The stored bytes are read where they lie; whatever they leave of the
// field's place is zero, so equal values always give equal buffers.
void TorvCustomMethodView::PlaceBytes(const TFieldPlace& Place, std::string_view Bytes, TRecordBuffer Buffer) {
  const size_t size = size_t(Place.Size);
  uint8_t* p = Buffer + Place.Offset;
  size_t n;
  switch (Place.Letter) {
    case 'A':
      PlaceText(p, size, Bytes);
      return;
    case 'T':
      n = 0;
      // A stored time has the day in its first 4 bytes and the time in the last 4, and only the
      // time goes into the buffer. A shorter value leaves the place zero.
      if (Bytes.size() >= 8) {
        std::memcpy(p, Bytes.data() + 4, 4);
        n = 4;
      }
      break;
    default:
      // A date stored in 8 bytes gives its first 4, the day, because its place is 4 bytes wide.
      n = std::min(Bytes.size(), size);
      std::memcpy(p, Bytes.data(), n);
      break;
  }
  if (n < size) std::memset(p + n, 0, size - n);
}

void TorvCustomMethodView::FetchRow(TorvRecordset* Rs, TRecordBuffer Buffer) {
  // The one-row copy still holds values of the record edited before.
  calc_copy_.reset();
  // Most rows are copied straight from their stored bytes in one pass; rows
  // the recordset holds loaded, and calculated fields, field by field.
  int32_t offset, length;
  bool offsetKnown = false;
  // The quick path needs the recordset's fields to match the layout made at opening, as stored_
  // has exactly null_count_ entries.
  if (Rs->FieldCount() == null_count_ && Rs->StoredFieldsOfCurrentRow(stored_.data(), offset)) {
    // The offset read with the row is the one of the row the buffer names.
    offsetKnown = Rs->RecNo() == current_row_ && current_row_ >= 0 && current_row_ < Rs->RecordCount();
    uint8_t* nulls = NullFlags(Buffer);
    const TorvRecordset::TStoredField* stored = stored_.data();
    const TFieldPlace* places = places_.data();
    for (int32_t i = 0; i < null_count_; ++i) {
      const TorvRecordset::TStoredField& f = stored[i];
      nulls[i] = f.Null ? 1 : 0;
      if (f.Null) continue;
      const TFieldPlace& place = places[i];
      uint8_t* p = Buffer + place.Offset;
      // Numbers and dates fill their places exactly, as stored values do.
      switch (place.Copy) {
        case TFieldPlace::kNone: continue;
        case TFieldPlace::kFixed4:
          // A stored value of another length leaves the switch and goes to PlaceBytes, which cuts
          // it or fills up with zeros; copying 4 bytes regardless could read past its end.
          if (f.Bytes.size() != 4) break;
          std::memcpy(p, f.Bytes.data(), 4);
          continue;
        case TFieldPlace::kFixed8:
          if (f.Bytes.size() != 8) break;
          std::memcpy(p, f.Bytes.data(), 8);
          continue;
        case TFieldPlace::kText: PlaceText(p, size_t(place.Size), f.Bytes); continue;
        default: break;
      }
      PlaceBytes(place, f.Bytes, Buffer);
    }
  } else {
    for (int32_t i = 0; i < null_count_; ++i) CopyStoredBytes(Rs, i, Buffer);
  }
  // The buffer is being reused, and any keys in it belong to the record it held before. Keeping
  // them would show that record's blobs in this one.
  if (HasBlobSlots()) {
    for (int32_t i = 0; i < null_count_; ++i)
      if (uint32_t slot = BlobSlot(Buffer, i)) {
        blob_cache_.erase(slot);
        SetBlobSlot(Buffer, i, 0);
      }
  }
  // The row is named by its data offset; its id is made when a bookmark asks.
  if (!offsetKnown) Rs->ReadIndexEntry(current_row_, offset, length);
  // The epoch is stored with the offset so that IdOfBuffer and RowOfBuffer can tell whether the
  // offset still names the same row.
  const uint32_t none = 0, epoch = ids_.Epoch();
  uint8_t* mark = Buffer + bookmark_offset_;
  std::memcpy(mark + kIdAt, &none, 4);
  std::memcpy(mark + kRowAt, &current_row_, 4);
  std::memcpy(mark + kOffsetAt, &offset, 4);
  std::memcpy(mark + kEpochAt, &epoch, 4);
  mark[kFlagAt] = uint8_t(TBookmarkFlag::bfCurrent);
}

// Makes the id of a buffered row on first demand and writes it into the buffer. If the epoch has
// changed since the fetch, the offset may belong to another row, so the result stays 0.
uint32_t TorvCustomMethodView::IdOfBuffer(TRecordBuffer Buffer) const {
  uint8_t* mark = Buffer + bookmark_offset_;
  uint32_t id, epoch;
  std::memcpy(&id, mark + kIdAt, 4);
  std::memcpy(&epoch, mark + kEpochAt, 4);
  if (id || TBookmarkFlag(mark[kFlagAt]) != TBookmarkFlag::bfCurrent || epoch != ids_.Epoch()) return id;
  id = ids_.IdOfOffset(GetI32(mark + kOffsetAt));
  std::memcpy(mark + kIdAt, &id, 4);
  return id;
}

// Finds the present row of a buffer by its id if it has one, and otherwise by its offset with the
// old row number as a hint. No id is created, so plain scrolling does not fill the id maps. Gives
// -1 for an insert buffer without an id or for an outdated offset.
int32_t TorvCustomMethodView::RowOfBuffer(TRecordBuffer Buffer) {
  const uint8_t* mark = Buffer + bookmark_offset_;
  uint32_t id, epoch;
  std::memcpy(&id, mark + kIdAt, 4);
  std::memcpy(&epoch, mark + kEpochAt, 4);
  if (id) return ids_.RowOfId(id);
  if (TBookmarkFlag(mark[kFlagAt]) != TBookmarkFlag::bfCurrent || epoch != ids_.Epoch()) return -1;
  return ids_.RowOfOffset(GetI32(mark + kOffsetAt), GetI32(mark + kRowAt));
}

// Turns the offsets in the buffers into ids while they are still valid. It has to run before row
// bytes move: afterwards the epoch differs and the buffers would no longer find their rows.
void TorvCustomMethodView::FixBufferIds() {
  if (!Active()) return;
  for (int32_t i = 0; i < BufferRecordCount(); ++i) IdOfBuffer(BufferAt(i));
}

// current_row_ runs from -1, before the first row, to the row count, after the last. With 3 rows,
// gmNext from row 2 goes to 3 and reports grEOF, and a further gmNext stays at 3. gmPrior at row 0
// reports grBOF without moving.
TGetResult TorvCustomMethodView::GetRecord(TRecordBuffer Buffer, TGetMode Mode, bool DoCheck) {
  TorvRecordset* rs = GetRecordset();
  if (!rs || rs->RecordCount() == 0) return TGetResult::grEOF;
  // The recordset may have been replaced since the last read, and ids of the old one must not be
  // matched against the new offsets.
  if (ids_.Recordset() != rs) ids_.Reset(rs);
  const int32_t count = rs->RecordCount();
  TGetResult result = TGetResult::grOK;
  switch (Mode) {
    case TGetMode::gmNext:
      if (current_row_ < count) ++current_row_;
      break;
    case TGetMode::gmPrior:
      if (current_row_ <= 0)
        result = TGetResult::grBOF;
      else
        --current_row_;
      break;
    case TGetMode::gmCurrent:
      if (current_row_ < 0 || current_row_ >= count) result = TGetResult::grError;
      break;
  }
  if (result == TGetResult::grOK) {
    if (current_row_ >= count) return TGetResult::grEOF;
    rs->SetRecNo(current_row_);
    if (rs->Eof()) return TGetResult::grEOF;
    FetchRow(rs, Buffer);
    // Without calculated or lookup fields (or a handler) there is nothing to work out.
    if (calc_fields_ || OnCalcFields) GetCalcFields(Buffer);
  } else if (result == TGetResult::grError && DoCheck) {
    DatabaseError("No Records");
  }
  return result;
}

void TorvCustomMethodView::InternalFirst() {
  TorvRecordset* rs = GetRecordset();
  if (!rs) return;
  rs->First();
  // One before the first row, so that the following gmNext reads row 0. The lower limit keeps an
  // empty recordset at -1.
  current_row_ = std::max(rs->RecNo() - 1, -1);
}

void TorvCustomMethodView::InternalLast() {
  TorvRecordset* rs = GetRecordset();
  if (!rs) return;
  rs->Last();
  // One past the last row, so that the following gmPrior steps back onto it.
  current_row_ = rs->RecNo() + 1;
}

// Brings the recordset to the view's row. At -1 or past the end there is no such row, and the
// recordset stays where it is.
void TorvCustomMethodView::PositionRecordset() {
  if (TorvRecordset* rs = GetRecordset(); rs && current_row_ >= 0 && current_row_ < rs->RecordCount())
    rs->SetRecNo(current_row_);
}

void TorvCustomMethodView::InternalSetToRecord(TRecordBuffer Buffer) {
  // If the row is gone this becomes -1, and a later GetRecord with gmCurrent answers grError.
  current_row_ = RowOfBuffer(Buffer);
  PositionRecordset();
}

void TorvCustomMethodView::InternalGotoBookmark(const uint8_t* Bookmark) {
  uint32_t id;
  std::memcpy(&id, Bookmark, 4);
  current_row_ = ids_.RowOfId(id);
  PositionRecordset();
}

TBookmarkFlag TorvCustomMethodView::GetBookmarkFlag(TRecordBuffer Buffer) const {
  return TBookmarkFlag(Buffer[bookmark_offset_ + kFlagAt]);
}
void TorvCustomMethodView::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Flag) {
  Buffer[bookmark_offset_ + kFlagAt] = uint8_t(Flag);
}
void TorvCustomMethodView::GetBookmarkData(TRecordBuffer Buffer, uint8_t* Data) const {
  // Asking for bookmark data is what gives a fetched row its id.
  const uint32_t id = IdOfBuffer(Buffer);
  std::memcpy(Data, &id, 4);
}
void TorvCustomMethodView::SetBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) {
  // Replaces only the id. RowOfBuffer looks at a non-zero id first, so it outweighs the row and
  // offset still in the buffer.
  std::memcpy(Buffer + bookmark_offset_ + kIdAt, Data, 4);
}

int32_t TorvCustomMethodView::RowOfBookmark(const TBookmark& Bookmark) {
  if (Bookmark.size() != 4) return -1;
  TorvRecordset* rs = GetRecordset();
  if (!rs) return -1;
  // After a change of recordset the ids are reset, so older bookmarks give -1 and not some row of
  // the new data.
  if (ids_.Recordset() != rs) ids_.Reset(rs);
  uint32_t id;
  std::memcpy(&id, Bookmark.data(), 4);
  return ids_.RowOfId(id);
}

// Takes a zero-based row, unlike RecNo, and returns an empty bookmark if there is no such row.
TBookmark TorvCustomMethodView::BookmarkOfRow(int32_t Row) {
  TorvRecordset* rs = GetRecordset();
  if (!rs || Row < 0 || Row >= rs->RecordCount()) return {};
  if (ids_.Recordset() != rs) ids_.Reset(rs);
  const uint32_t id = ids_.IdOfRow(Row);
  TBookmark b(4);
  std::memcpy(b.data(), &id, 4);
  return b;
}

bool TorvCustomMethodView::BookmarkValid(const TBookmark& Bookmark) { return RowOfBookmark(Bookmark) >= 0; }

// Orders bookmarks by the rows' present positions: rows 5 and 2 give 3. An empty bookmark comes
// first, and one whose row has vanished counts as row -1, ahead of the existing rows.
int32_t TorvCustomMethodView::CompareBookmarks(const TBookmark& A, const TBookmark& B) {
  if (A.empty() || B.empty()) return A.empty() && B.empty() ? 0 : (A.empty() ? -1 : 1);
  return RowOfBookmark(A) - RowOfBookmark(B);
}

void TorvCustomMethodView::ResetRowIds() { ids_.Reset(GetRecordset()); }

// --- counts and positions

int32_t TorvCustomMethodView::RecordCount() const {
  auto* self = const_cast<TorvCustomMethodView*>(this);
  TorvRecordset* rs = self->GetRecordset();
  int32_t n = rs ? rs->RecordCount() : 0;
  // The record being inserted is not in the recordset yet, so it is added to the count.
  // InternalCancel relies on this.
  return State() == TDataSetState::dsInsert ? n + 1 : n;
}

// Counts from 1. Gives 0 without rows, and -1 when the view is closed or has no buffer. The number
// is the one stored at the fetch, not a fresh search.
int32_t TorvCustomMethodView::RecNo() const {
  auto* self = const_cast<TorvCustomMethodView*>(this);
  TorvRecordset* rs = self->GetRecordset();
  if (!rs || rs->RecordCount() == 0) return 0;
  if (!Active() || BufferRecordCount() == 0) return -1;
  return GetI32(ActiveBuffer() + bookmark_offset_ + kRowAt) + 1;
}

void TorvCustomMethodView::SetRecNo(int32_t Value) {
  CheckBrowseMode();
  if (Value == RecNo()) return;
  DoBeforeScroll();
  TorvRecordset* rs = GetRecordset();
  if (!rs || Value < 1 || Value > rs->RecordCount()) return;
  // Value counts from 1 and current_row_ from 0.
  current_row_ = Value - 1;
  rs->SetRecNo(current_row_);
  Resync(rmCenter);
  DoAfterScroll();
}

// --- reading and writing fields

inline const uint8_t* TorvCustomMethodView::FieldDataOf(const TField* Field, int32_t& Size) {
  const TDataSetState state = State();
  // While calculated fields are worked out, the record in question is in the calculation buffer,
  // which need not be the active one.
  TRecordBuffer b = state == TDataSetState::dsCalcFields && CalcBuffer() ? CalcBuffer() : nullptr;
  if (!b) {
    // Outside an insert there is a record to read when rows and buffers hold one.
    if (state != TDataSetState::dsInsert) {
      if (BufferRecordCount() == 0) return nullptr;
      TorvRecordset* rs = GetRecordset();
      if (!rs || rs->RecordCount() == 0) return nullptr;
    }
    b = ActiveBuffer();
  }
  if (Field->Calculated()) {
    const uint8_t* p = b + calc_offset_ + Field->Offset;
    // The first byte of a calculated field says whether it has a value, and the value starts one
    // byte later. SetFieldData writes the same form.
    if (!p[0]) return nullptr;
    Size = Field->DataSize();
    return p + 1;
  }
  const int32_t i = Field->FieldNo() - 1;
  if (i < 0 || i >= null_count_ || NullFlags(b)[i]) return nullptr;
  const TFieldPlace& place = places_[size_t(i)];
  // The smaller of the two sizes is used so that a read stays inside the field's place. For a long
  // field this is 0: the pointer then only says that the value is not null.
  Size = std::max(std::min(Field->DataSize(), place.Size), 0);
  return b + place.Offset;
}

// Hands out a pointer into the record buffer itself, so it is good only until that buffer is
// filled again or changed. A null Data means the field is null.
bool TorvCustomMethodView::FieldDataInPlace(const TField* Field, const uint8_t*& Data, int32_t& Size) {
  Data = FieldDataOf(Field, Size);
  return true;
}

bool TorvCustomMethodView::GetFieldData(const TField* Field, void* Buffer) {
  int32_t n = 0;
  const uint8_t* p;
  TorvCustomMethodView::FieldDataInPlace(Field, p, n);
  if (!p) return false;
  // Without a Buffer the call only tells whether the field has a value.
  if (Buffer) {
    if (n == 8)
      std::memcpy(Buffer, p, 8);
    else if (n == 4)
      std::memcpy(Buffer, p, 4);
    else if (n > 0)
      std::memcpy(Buffer, p, size_t(n));
  }
  return true;
}

// Writes into the record buffer alone; the recordset changes at the post. Apart from calculated
// fields, Buffer must hold as many bytes as the field's place, because the whole place is compared
// and copied.
void TorvCustomMethodView::SetFieldData(TField* Field, const void* Buffer) {
  if (!IsWriteState(State())) DatabaseError("Dataset not in edit or insert mode");
  TRecordBuffer b = State() == TDataSetState::dsCalcFields && CalcBuffer() ? CalcBuffer() : ActiveBuffer();
  bool changed = true;
  if (Field->Calculated()) {
    uint8_t* p = b + calc_offset_ + Field->Offset;
    p[0] = Buffer ? 1 : 0;
    if (Buffer) std::memcpy(p + 1, Buffer, size_t(Field->DataSize()));
  } else {
    const int32_t i = Field->FieldNo() - 1;
    if (i < 0 || i >= null_count_) return;
    uint8_t* nulls = NullFlags(b);
    const int32_t size = places_[size_t(i)].Size;
    const auto* in = static_cast<const uint8_t*>(Buffer);
    // An empty string is kept as null, so the two cannot be told apart once written.
    if (!in || (Field->DataType() == TFieldType::ftString && in[0] == 0)) {
      nulls[i] = 1;
    } else {
      uint8_t* p = b + places_[size_t(i)].Offset;
      // Writing the value that is already there raises no change event. A field that was null
      // counts as changed whatever bytes its place still holds.
      changed = nulls[i] || std::memcmp(p, in, size_t(size)) != 0;
      std::memcpy(p, in, size_t(size));
      nulls[i] = 0;
    }
  }
  const TDataSetState st = State();
  // No change events go out while fields are calculated, rows filtered or defaults applied, as
  // none of these is an edit by the user.
  if (changed && st != TDataSetState::dsCalcFields && st != TDataSetState::dsFilter &&
      st != TDataSetState::dsNewValue && !applying_defaults_) {
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
    if (Field->DataType() == TFieldType::ftBoolean) ExclusiveRule(Field);
  }
}

// For a Boolean field with flag bit 0x40, posts the edited row and then sets the field to false in
// the other rows. SetValue in the loop comes back here through SetFieldData, and
// exclusive_running_ ends that second call at once; without it each row would start a walk of its
// own.
void TorvCustomMethodView::ExclusiveRule(TField* Field) {
  TorvRecordset* rs = GetRecordset();
  const int32_t i = Field->FieldNo() - 1;
  if (!rs || i < 0 || i >= rs->FieldCount() || !(rs->FieldDef(i)->Flags & 0x40) || exclusive_running_) return;
  exclusive_running_ = true;
  TScopeExit done([this] { exclusive_running_ = false; });
  // The row being edited is written first so that it is one of the rows.
  Post();
  DisableControls();
  TScopeExit enable([this] { EnableControls(); });
  // Taken after the post, because a record being inserted has no row, and so no id, before it.
  TBookmark mark = GetBookmark();
  for (First(); !Eof(); Next()) {
    if (GetBookmark() == mark) continue;
    Edit();
    Fields(Field->Index())->SetValue(false);
    Post();
  }
  if (BookmarkValid(mark)) GotoBookmark(mark);
}

// --- blobs

namespace {

// Bytes written through the view's blob stream go to the buffer's cache slot
// when the stream is freed.
class TViewBlobStream : public TMemoryStream {
public:
  using TDone = std::function<void(std::string)>;
  explicit TViewBlobStream(TDone Done) : done_(std::move(Done)) {}
  ~TViewBlobStream() override {
    if (!done_) return;
    // An exception that leaves a destructor ends the program, so a failed hand-over is reported
    // and dropped.
    try {
      done_(std::string(reinterpret_cast<const char*>(Memory()), size_t(Size())));
    } catch (...) {
      OutputDroppedException("TViewBlobStream.Destroy");
    }
  }

private:
  TDone done_;
};

}  // namespace

// Serves three cases: reading without a record buffer goes to the recordset's row, writing
// collects bytes that reach the buffer when the stream is freed, and reading with a buffer prefers
// edited bytes over stored ones. Calculated fields have no field number and are refused.
std::unique_ptr<TStream> TorvCustomMethodView::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  if (Field->FieldNo() < 1) throw Exception("Blob fields can not be calculated (" + Field->FieldName() + ")");
  const int32_t i = Field->FieldNo() - 1;
  TorvRecordset* rs = GetRecordset();
  const bool haveBuffer = BufferRecordCount() > 0 || State() == TDataSetState::dsInsert;
  if (Mode != TBlobStreamMode::bmRead || !haveBuffer) {
    if (Mode == TBlobStreamMode::bmRead) {
      auto out = std::make_unique<TMemoryStream>();
      if (rs && current_row_ >= 0 && current_row_ < rs->RecordCount()) {
        rs->SetRecNo(current_row_);
        if (auto s = rs->GetBlobStream(rs->FieldInfo(i).Name, false)) out->CopyFrom(s.get(), 0);
      }
      out->SetPosition(0);
      return out;
    }
    TRecordBuffer b = ActiveBuffer();
    // The handler keeps plain pointers to the buffer and the field. The stream must therefore be
    // freed while the view is still on the same record, or the bytes land in whatever the buffer
    // holds by then.
    return std::make_unique<TViewBlobStream>([this, b, i, Field](std::string bytes) {
      if (!HasBlobSlots()) return;
      uint32_t slot = BlobSlot(b, i);
      // A second write to the same field reuses its key and replaces the cached bytes, so the
      // cache does not grow with each edit.
      if (!slot) {
        slot = next_blob_key_++;
        SetBlobSlot(b, i, slot);
      }
      NullFlags(b)[i] = bytes.empty() ? 1 : 0;
      blob_cache_[slot] = std::move(bytes);
      if (!applying_defaults_) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
    });
  }
  TRecordBuffer b = ActiveBuffer();
  auto out = std::make_unique<TMemoryStream>();
  if (uint32_t slot = BlobSlot(b, i)) {
    const std::string& bytes = blob_cache_[slot];
    if (!bytes.empty()) out->WriteBuffer(bytes.data(), int32_t(bytes.size()));
  } else if (!NullFlags(b)[i] && rs) {
    // The stored blob is read from the row the buffer came from. An insert buffer has row -1 and
    // gives an empty stream.
    const int32_t row = GetI32(b + bookmark_offset_ + kRowAt);
    if (row >= 0 && row < rs->RecordCount()) {
      rs->SetRecNo(row);
      if (auto s = rs->GetBlobStream(rs->FieldInfo(i).Name, false)) out->CopyFrom(s.get(), 0);
      // Reading the blob moved the recordset to the buffer's row, so it is put back to the view's
      // own.
      PositionRecordset();
    }
  }
  out->SetPosition(0);
  return out;
}

std::unique_ptr<TDataSet> TorvCustomMethodView::CreateNestedDataSet(TDataSetField* Field) {
  return CreateRecordViewFor(Field);
}

// --- posting and deleting

void TorvCustomMethodView::WriteBufferToRow(TorvRecordset* Rs, TRecordBuffer Buffer) {
  // Writes the buffer to the current record of Rs, which is either the view's recordset or the
  // one-row copy used for calculated columns. The caller positions Rs before and posts it after.
  const uint8_t* nulls = NullFlags(Buffer);
  const bool inserting = State() == TDataSetState::dsInsert;
  for (int32_t i = 0; i < null_count_; ++i) {
    TORVSymbolDef* d = Rs->FieldDef(i);
    if (!d->CalcText.empty()) continue;  // the recordset evaluates its calculated columns
    if (IsLong(d)) {
      // A long field is written only if it was edited. Without a key an existing row keeps its
      // stored value, while a new row gets an empty one.
      if (uint32_t slot = BlobSlot(Buffer, i))
        Rs->SetFieldBytes(i, blob_cache_[slot]);
      else if (inserting)
        Rs->SetFieldBytes(i, {});
      continue;
    }
    if (nulls[i]) {
      Rs->SetFieldBytes(i, {});
      continue;
    }
    const uint8_t* p = Buffer + places_[size_t(i)].Offset;
    const int32_t size = places_[size_t(i)].Size;
    std::string bytes;
    switch (d->TypeLetter) {
      case 'A': {
        bytes.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), size_t(size)));
        // A text equal to its edit mask with blanks for '#' is nothing typed.
        TField* f = FindField(d->Name);
        // For example, the mask "##/##" gives "  /  ", and a field holding just that is stored as
        // empty.
        if (f && !f->EditMask.empty()) {
          std::string blank = f->EditMask;
          std::replace(blank.begin(), blank.end(), '#', ' ');
          if (bytes == blank) bytes.clear();
        }
        break;
      }
      case 'D': {
        // A date is stored in 8 bytes with the day in the first 4 and zeros in the rest, though
        // the buffer keeps only the day.
        bytes.assign(8, '\0');
        std::memcpy(bytes.data(), p, 4);
        break;
      }
      case 'T': {
        bytes.assign(8, '\0');
        // A time is stored behind a fixed day number. PlaceBytes skips these 4 bytes when it reads
        // the value back.
        const int32_t day = 693594;
        std::memcpy(bytes.data(), &day, 4);
        std::memcpy(bytes.data() + 4, p, 4);
        break;
      }
      default: bytes.assign(reinterpret_cast<const char*>(p), size_t(size)); break;
    }
    Rs->SetFieldBytes(i, std::move(bytes));
  }
}

void TorvCustomMethodView::InternalPost() {
  TorvRecordset* rs = GetRecordset();
  if (!rs) return;
  const bool inserting = State() == TDataSetState::dsInsert;
  if (!inserting && current_row_ >= 0) rs->SetRecNo(current_row_);
  // Sent before the buffer is read: views linked to this one answer by applying their pending
  // changes, which can still alter this record.
  DataEvent(deViewPosting, 0);
  rs->SetAppendOnly(SoftUpdates);
  TRecordBuffer b = ActiveBuffer();
  if (inserting) {
    rs->Append();
    WriteBufferToRow(rs, b);
    rs->PostAppended();
  } else {
    FixBufferIds();  // the write may move other rows' bytes
    if (rs->FieldCount() > 0) rs->IsFieldNull(0);  // the row is loaded before it is rewritten
    int32_t oldOffset, oldLength;
    // The old place has to be read before the write, since the index entry names the new one
    // afterwards.
    rs->ReadIndexEntry(rs->RecNo(), oldOffset, oldLength);
    const int64_t dataSize = rs->DataStream() ? rs->DataStream()->Size() : 0;
    WriteBufferToRow(rs, b);
    rs->PostEdit();
    int32_t newOffset, newLength;
    rs->ReadIndexEntry(rs->RecNo(), newOffset, newLength);
    // True when the old bytes lie wholly inside the data stream: offset 100 with length 40 does so
    // in a stream of 500 bytes. Rows behind are shifted only if the row kept its offset and
    // changed its length; with soft updates, an equal length or a new offset they stay where they
    // are.
    const bool inPlace = oldOffset >= 0 && oldLength >= 1 && int64_t(oldOffset) + oldLength <= dataSize;
    ids_.RowMoved(oldOffset, oldLength, newOffset, newLength,
                  inPlace && !SoftUpdates && newOffset == oldOffset && newLength != oldLength);
  }
  // The buffer gets the final row and id at once, because RowMoved started a new epoch and the
  // offset from the fetch no longer counts. An inserted record had neither until now.
  current_row_ = rs->RecNo();
  const uint32_t id = ids_.IdOfRow(current_row_);
  std::memcpy(b + bookmark_offset_ + kIdAt, &id, 4);
  std::memcpy(b + bookmark_offset_ + kRowAt, &current_row_, 4);
}

void TorvCustomMethodView::InternalDelete() {
  if (current_row_ == -1) return;
  TorvRecordset* rs = GetRecordset();
  if (!rs) return;
  // The recordset's cursor may be away from the active record, and current_row_ must name that
  // record before its place is read.
  UpdateCursorPos();
  rs->SetAppendOnly(SoftUpdates);
  rs->SetRecNo(current_row_);
  int32_t offset, length;
  rs->ReadIndexEntry(current_row_, offset, length);
  const int64_t dataSize = rs->DataStream() ? rs->DataStream()->Size() : 0;
  // The rows behind close up only if the bytes are really taken out of the stream, which soft
  // updates do not do.
  const bool moved = !SoftUpdates && offset >= 0 && length >= 1 && int64_t(offset) + length <= dataSize;
  // Must come before the delete, while the offsets in the buffers still lead to their rows.
  FixBufferIds();
  rs->Delete();
  ids_.RowDeleted(offset, length, moved);
  current_row_ = rs->RecNo();
}

// During an insert RecordCount() includes the new record, so the last stored row is RecordCount()
// - 2: with 3 rows stored the count is 4 and the limit is row 2.
void TorvCustomMethodView::InternalCancel() {
  // The cancelled insert row is gone.
  if (State() == TDataSetState::dsInsert && current_row_ > RecordCount() - 2) current_row_ = RecordCount() - 2;
}

// Adding a record straight from a list of values is not supported; Abort raises an exception that
// shows no message.
void TorvCustomMethodView::InternalAddRecord(const std::vector<Variant>&, bool) { Abort(); }

void TorvCustomMethodView::DoAfterCancel() {
  TDataSet::DoAfterCancel();
  // Linked views answer by taking their parameters from the record that is now current.
  // TMVDataLink only assigns them here and does not run the method.
  DataEvent(deViewReparam, 0);
}
void TorvCustomMethodView::DoAfterDelete() {
  TDataSet::DoAfterDelete();
  DataEvent(deViewReparam, 0);
}
void TorvCustomMethodView::DoAfterInsert() {
  TDataSet::DoAfterInsert();
  DataEvent(deViewReparam, 0);
}

void TorvCustomMethodView::DoOnNewRecord() {
  if (ApplyRequired) {
    // Keeps SetFieldData and the blob streams from reporting each default as a change. The guard
    // clears the flag even if a default cannot be evaluated.
    applying_defaults_ = true;
    TScopeExit done([this] { applying_defaults_ = false; });
    ApplyDefaults(this, false, DefaultsContext(this));
  }
  // Comes after the defaults, so an OnNewRecord handler sees them and can replace them.
  TDataSet::DoOnNewRecord();
}

void TorvCustomMethodView::DoBeforePost() {
  // A failed check raises, so neither the BeforePost handler nor the write is reached and the
  // record stays in edit.
  CheckBeforePost(this);
  TDataSet::DoBeforePost();
}

// --- running the method

void TorvCustomMethodView::ExecuteRequest() {
  // Switched off by Reopen, so that opening does not fetch again.
  if (!ExecutionEnabled) return;
  // The rows are about to be replaced, so an unposted edit is given up and not written.
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) Cancel();
  TorvRecordset* rs = GetRecordset();
  if (!rs) return;
  auto* client = dynamic_cast<TorvClientRecordset*>(rs);
  if (client) {
    client->SetAsync(execution_mode_ == 1);
    client->WorkerPump = execution_mode_ == 2;
    client->SetQueueName(ExecutionQueue);
    client->RowLimit = RowLimit;
    client->RaiseErrors = RaiseErrors;
    // The handler is needed when the run ends later or when an open view must show the new rows.
    // During a direct first opening it is cleared, and DoAfterOpen does the resync.
    if (client->Async() || Active())
      client->OnAfterExecute = [this](TorvClientRecordset* Sender) { RequestDone(Sender); };
    else
      client->OnAfterExecute = nullptr;
  } else if (Active()) {
    // A recordset that is not a client one has nothing to request, so an open view just shows its
    // present rows.
    ResyncAfterFetch();
  }
  if (interface_kind_ == 9 || !client) return;
  // Records keep their bookmarks across the run when they have key fields.
  std::vector<int32_t> keys;
  for (int32_t i = 0; i < rs->FieldCount(); ++i)
    if (rs->FieldDef(i)->Flags & 0x04) keys.push_back(i);
  if (ids_.Recordset() == rs) {
    // The buffered rows get ids first, so that they are among the rows whose keys are saved.
    FixBufferIds();
    pending_keys_ = ids_.KeysOfIds(keys);
  }
  // Set even if no keys were found: the ids must be reset after the fetch in any case, because the
  // new rows may reuse old offsets.
  keys_pending_ = true;
  try {
    client->Refresh(GetParamsRecordset());
  } catch (...) {
    // The keys are dropped so that a later, unrelated resync does not take itself for the end of
    // this run.
    keys_pending_ = false;
    pending_keys_.clear();
    throw;
  }
}

void TorvCustomMethodView::RequestDone(TorvClientRecordset* Sender) {
  // Only a queued run is treated as failed here. After a direct one the rows are resynchronised in
  // any case.
  const bool failed = Sender->Async() && Sender->LastErrorFlag();
  if (!failed) {
    ResyncAfterFetch();
    return;
  }
  // A queued run that failed is an error, not a finished refresh.
  keys_pending_ = false;
  pending_keys_.clear();
  // Offsets from before the run cannot be relied on any more, so all bookmarks are given up.
  ResetRowIds();
  if (Active() && State() == TDataSetState::dsBrowse) {
    CursorPosChanged();
    // The failed run may have left fewer rows; with none left the cursor goes to -1.
    current_row_ = std::min(current_row_, Sender->RecordCount() - 1);
    Resync(0);
    DataEvent(deViewRefreshed, 0);
  }
  // Called last, when the view already agrees with the rows that are left.
  if (OnRefreshError) OnRefreshError(this, Sender->LastErrorMessage());
}

// Brings ids, cursor and buffers in line with rows that were fetched, sorted, grouped or filtered,
// and then tells the listeners. On a closed view the saved keys stay pending until the resync
// after the opening.
void TorvCustomMethodView::ResyncAfterFetch() {
  calc_copy_.reset();
  if (!Active()) return;
  TorvRecordset* rs = GetRecordset();
  if (!rs) return;
  if (keys_pending_) {
    keys_pending_ = false;
    std::vector<int32_t> keys;
    for (int32_t i = 0; i < rs->FieldCount(); ++i)
      if (rs->FieldDef(i)->Flags & 0x04) keys.push_back(i);
    ids_.Reset(rs);
    ids_.Rebind(keys, pending_keys_);
    pending_keys_.clear();
  } else if (ids_.Recordset() != rs) {
    ids_.Reset(rs);
  }
  if (!FirstRowOnReload) {
    // The view keeps its place in the new rows, whereas FirstRowOnReload sends it to row 0.
    UpdateCursorPos();
    rs->Resync();
  } else if (current_row_ >= 0) {
    current_row_ = 0;
  }
  // With the cursor at row 7 and 4 rows left it moves to row 3; with none left it moves to -1.
  if (rs->RecordCount() <= current_row_) current_row_ = rs->RecordCount() - 1;
  if (current_row_ >= 0) rs->SetRecNo(current_row_);
  if (!Executing && FieldCount() > 0) {
    // With no row to hold on to, a loose resync fills the buffers from whatever there is.
    if (current_row_ == -1 || rs->RecordCount() == 0 || State() == TDataSetState::dsInsert) {
      Resync(rmCenter);
    } else {
      try {
        Resync(rmExact);
      } catch (...) {
        // rmExact raises if the current record cannot be read. The looser resync leaves usable
        // buffers behind before the error goes on to the caller.
        Resync(rmCenter);
        throw;
      }
    }
  }
  DataEvent(deViewRefreshed, 0);
  if (OnRefreshDone) OnRefreshDone(this);
}

// --- sorting, grouping, filtering

void TorvCustomMethodView::Sort(const std::vector<std::string>& FieldNames, bool ByCompareRows) {
  TorvRecordset* rs = GetRecordset();
  if (!rs) return;
  // The cursor is first set to the active record, so that the sort starts from the row the user
  // sees.
  UpdateCursorPos();
  rs->Order(FieldNames, ByCompareRows);
  CursorPosChanged();
  // The cursor follows its record to its new place.
  if (Active() && BufferRecordCount() > 0 && State() == TDataSetState::dsBrowse) {
    // The buffer finds its row by id or offset and not by number, so the record is found wherever
    // the new order has put it.
    int32_t row = RowOfBuffer(ActiveBuffer());
    if (row >= 0) current_row_ = row;
  }
  ResyncAfterFetch();
  DoAfterScroll();
}

void TorvCustomMethodView::Group(const std::vector<std::string>& FieldNames, bool Option) {
  // From here until ShowGroupedRows, ids_ may still point to the freed copy, so no id may be
  // looked up in between.
  grouped_.reset();
  TorvRecordset* rs = GetViewRecordset();
  // Groups the view's own rows, not an earlier grouping. If there are none, grouped_ stays empty
  // and the ungrouped rows are shown.
  if (rs && rs->RecordCount() > 0) grouped_ = rs->Group(FieldNames, {}, {}, {.IgnoreFilter = Option});
  // One row per group: none of them is a record of the view.
  ShowGroupedRows(0);
  ResyncAfterFetch();
}

void TorvCustomMethodView::SetLevelField(const std::string& Expression, int32_t Level) {
  grouped_.reset();
  TorvRecordset* rs = GetViewRecordset();
  if (rs && rs->RecordCount() > 0 && Level >= 0) {
    std::vector<std::string> names;
    std::string name;
    // The added ";" closes the last name, so "Region; City" gives "Region" and "City". Commas
    // separate as well, and empty names are skipped.
    for (char c : Expression + ";") {
      if (c == ';' || c == ',') {
        name = Trim(name);
        if (!name.empty()) names.push_back(name);
        name.clear();
      } else {
        name += c;
      }
    }
    grouped_ =
        rs->Group(names, {}, {}, {.KeepStructure = true, .WithLevelRows = true, .WithLevel = true, .KeepDetail = true});
  }
  // The detail rows are copied byte for byte, so they lie where they lay in the
  // view's rows; the level rows are added after them.
  ShowGroupedRows(rs && rs->DataStream() ? int32_t(rs->DataStream()->Size()) : 0);
  if (Active()) {
    ResyncAfterFetch();
    return;
  }
  // A closed view that already has fields needs "_level" added or removed to match the rows.
  // Without fields this is left out, because opening creates them from the structure.
  if (FieldCount() > 0) {
    TorvRecordset* shown = GetRecordset();
    const bool hasLevel = shown && shown->FieldIndex("_level") >= 0;
    TField* level = FindField("_level");
    if (!level && hasLevel)
      AddField(std::make_unique<TField>(this, TFieldType::ftInteger, "_level"));
    else if (level && !hasLevel)
      RemoveField(level);
  }
  Reopen();
}

void TorvCustomMethodView::Ungroup() {
  // The level grouping's column goes with the grouped copy: the view's rows
  // come back without its field.
  TField* level = FindField("_level");
  if (level && Active()) {
    Close();
    // Level -1 builds no grouping. As the view is closed by now, the call also removes the
    // "_level" field and reopens over the plain rows, with a layout that has no place for it.
    SetLevelField("", -1);
    return;
  }
  if (level) RemoveField(level);
  grouped_.reset();
  ShowGroupedRows(0);
  ResyncAfterFetch();
}

void TorvCustomMethodView::ShowGroupedRows(int32_t SharedEnd) {
  if (grouped_)
    ids_.ShowCopy(grouped_.get(), SharedEnd);
  else
    ids_.ShowOriginal(GetViewRecordset());
}

void TorvCustomMethodView::ApplyFilter(const std::string& Expression, bool Active) {
  TorvRecordset* rs = GetRecordset();
  if (!rs) return;
  UpdateCursorPos();
  rs->Filter(Active ? Expression : std::string(), true);
  // The filter may leave fewer rows than the cursor's position; with none left the cursor becomes
  // -1.
  current_row_ = std::min(current_row_, rs->RecordCount() - 1);
  ResyncAfterFetch();
}

void TorvCustomMethodView::ApplyFilter(const TorvRecordset::TRowPredicate& Predicate, bool Active) {
  TorvRecordset* rs = GetRecordset();
  if (!rs) return;
  UpdateCursorPos();
  while (rs->Filtered()) rs->RemoveFilter();
  // The loop above has removed the filters that were in force, so the predicate is tested against
  // the unfiltered rows. With Active false or an empty predicate they stay unfiltered.
  if (Active && Predicate) rs->ApplyFilter(true, Predicate);
  current_row_ = std::min(current_row_, rs->RecordCount() - 1);
  ResyncAfterFetch();
}

void TorvCustomMethodView::SetFilterText(const std::string& Text) {
  if (Text == Filter) return;
  Filter = Text;
  // While the filter is off, the text is only remembered until SetFiltered turns it on.
  if (filtered_) ApplyFilter(Filter, true);
}

void TorvCustomMethodView::SetFiltered(bool Value) {
  if (Value == filtered_) return;
  filtered_ = Value;
  ApplyFilter(Filter, Value);
}

// --- search

bool TorvCustomMethodView::Locate(const std::string& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  if (!Active()) return false;
  CheckBrowseMode();
  std::vector<TField*> fields = GetFieldList(KeyFields);
  std::vector<Variant> keys;
  // A single key field may get a plain value; several fields need an array with a value for each.
  // Fewer values than fields find nothing, and surplus ones are not looked at.
  if (fields.size() == 1 && !(KeyValues.Type() == VarType::Array))
    keys.push_back(KeyValues);
  else
    keys = KeyValues.AsArray();
  TorvRecordset* rs = GetRecordset();
  if (!rs || keys.size() < fields.size()) return false;
  const bool partial = Options & loPartialKey, noCase = Options & loCaseInsensitive;

  auto matches = [&]() {
    for (size_t k = 0; k < fields.size(); ++k) {
      const int32_t i = fields[k]->FieldNo() - 1;
      if (i < 0 || i >= rs->FieldCount()) return false;
      const bool fieldNull = rs->IsFieldNull(i);
      const bool keyNull = keys[k].IsClear();
      if (fieldNull || keyNull) {
        // Null matches only null, so a null key finds records where the field is empty and no
        // others.
        if (fieldNull != keyNull) return false;
        continue;
      }
      Variant value = rs->FieldValueByIndex(i);
      std::string text, key = VarToStr(keys[k]);
      // Both sides are brought to "1" or "0", so a text key such as "5" matches a true value.
      if (fields[k]->DataType() == TFieldType::ftBoolean) {
        text = value.AsBoolean() ? "1" : "0";
        if (keys[k].IsString()) key = StrToInt(key) != 0 ? "1" : "0";
        else key = keys[k].AsBoolean() ? "1" : "0";
      } else {
        text = VarToStr(value);
      }
      // The value is cut to the length of the key: "Lisboa" matches the key "Lis". This applies to
      // each key field, and numbers are compared as text too, so 120 matches "12".
      if (partial && text.size() > key.size()) text.resize(key.size());
      if (noCase ? AnsiCompareText(text, key) != 0 : text != key) return false;
    }
    return true;
  };

  const int32_t keepRow = current_row_, keepRec = rs->RecNo();
  int32_t found = -1;
  // A cursor that is already on a full match stays there, even if an earlier row matches as well.
  // A partial search begins at the first row.
  if (!partial && current_row_ >= 0 && current_row_ < rs->RecordCount()) {
    rs->SetRecNo(current_row_);
    if (matches()) found = current_row_;
  }
  for (int32_t r = 0; found < 0 && r < rs->RecordCount(); ++r) {
    rs->SetRecNo(r);
    if (rs->Eof()) break;
    if (matches()) found = r;
  }
  // The search moved only the recordset. Both positions are restored first, so a miss changes
  // nothing and SetRecNo starts from the true place.
  current_row_ = keepRow;
  if (keepRec >= 0) rs->SetRecNo(keepRec);
  if (found < 0) return false;
  SetRecNo(found + 1);
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
  return true;
}

Variant TorvCustomMethodView::Lookup(const std::string& KeyFields, const Variant& KeyValues,
                                     const std::string& ResultFields) {
  TorvRecordset* rs = GetRecordset();
  if (!rs) return Variant::Null();
  std::vector<std::string> names;
  for (TField* f : GetFieldList(KeyFields)) names.push_back(f->FieldName());
  std::vector<Variant> values = names.size() == 1 && KeyValues.Type() != VarType::Array
                                    ? std::vector<Variant>{KeyValues}
                                    : KeyValues.AsArray();
  const int32_t keep = rs->RecNo();
  // The view's cursor does not move; the guard returns the recordset to its row on each way out,
  // also when an error is raised.
  TScopeExit restore([&] {
    if (keep >= 0) rs->SetRecNo(keep);
  });
  if (!rs->Locate(names, false, -1, values)) return Variant::Null();
  std::vector<TField*> results = GetFieldList(ResultFields);
  auto valueOf = [&](TField* f) -> Variant {
    const int32_t i = f->FieldNo() - 1;
    if (i < 0 || rs->IsFieldNull(i)) return Variant::Null();
    TORVSymbolDef* d = rs->FieldDef(i);
    // Fields without a size are returned as their stored bytes and do not pass through the typed
    // conversion.
    if ((d->TypeLetter == 'A' || d->TypeLetter == 'I') && d->Size == 0) return Variant(rs->GetFieldData(i));
    return rs->FieldValueByIndex(i);
  };
  // One result field gives the plain value, several give an array in the order they were named.
  if (results.size() == 1) return valueOf(results[0]);
  Variant::Array out;
  for (TField* f : results) out.push_back(valueOf(f));
  return Variant(std::move(out));
}

// --- the master link --------------------------------------------------------------------

void TMVDataLink::ActiveChanged() {
  TDataSet* master = DataSet();
  if (master && master->Active()) {
    // An empty master has no values to offer, so the parameters keep what they had.
    if (!master->Eof() || !master->IsEmpty()) view_->AssignParamsFrom(this);
  }
  if (view_->FollowMasterActive) {
    // An open view runs again when its master is active, a closed one is opened only if the master
    // has records, and it is closed along with the master.
    const bool masterActive = master && master->Active();
    if (masterActive && view_->Active()) {
      view_->Execute();
    } else if (masterActive) {
      if (!master->IsEmpty()) view_->Open();
    } else {
      view_->Close();
    }
  }
}

void TMVDataLink::DataEvent(int Event, intptr_t Info) {
  // Pending changes of this view are applied before the event is passed on, so the master posts a
  // record that already includes them.
  if (Event == deUpdateRecord || Event == deViewPosting)
    view_->ApplyChanges();
  else if (Event == deViewReparam)
    view_->AssignParamsFrom(this);
  TDataLink::DataEvent(Event, Info);
}

void TMVDataLink::RecordChanged(TField* Field) {
  if (DataSource() && DataSet() && Active()) view_->ExecuteFrom(this, Field);
}

// --- TorvMethodView --------------------------------------------------------------------

TorvMethodView::TorvMethodView() { own_rows_ = &view_rs_; }

TorvMethodView::~TorvMethodView() {
  own_rows_ = nullptr;  // the rows go before the base is destroyed
  // Works on a copy of the list, because detaching a view may take it out of the list being
  // walked.
  for (TorvParamsView* p : std::vector<TorvParamsView*>(ParamsViews)) DetachParamsView(p, this);
  if (Active()) {
    try {
      Close();
    } catch (...) {
      OutputDroppedException("TorvMethodView.Destroy");
    }
  }
  // The handler refers to this view and must not be called once the view is gone.
  if (auto* client = dynamic_cast<TorvClientRecordset*>(view_rs_.get())) client->OnAfterExecute = nullptr;
}

// The settings are put on the recordset before the inherited call, because that call starts the
// run; later changes would first count for the next one.
void TorvMethodView::ExecuteRequest() {
  TorvRecordset* rs = GetViewRecordset();
  if (rs) {
    TorvTagBag& tags = rs->Tags();
    tags.SetTagValue("SERVER_FILTER", ServerFilter);
    tags.SetTagValue("ORVRESULT/DYNAMIC/1.0", GetDynamic() ? "1" : "0");
    tags.SetTagValue("ORVREQUEST/CACHETYPE/1.0", std::to_string(int(CacheType)));
    tags.SetTagValue("ORVREQUEST/CACHETAG/1.0", CacheTag);
    tags.SetTagValue("ORVREQUEST/DESCRIPTION/1.0", Description);
    tags.SetTagValue("ORVREQUEST/INTENT/1.0", std::to_string(int(Intent)));
    if (auto* client = dynamic_cast<TorvClientRecordset*>(rs)) {
      client->Server = ServerName;
      client->DataSource = DataSourceName;
    }
  }
  TorvCustomMethodView::ExecuteRequest();
}

void TorvMethodView::SetTransaction(const std::string& Value) {
  if (SameText(Value, transaction_)) return;
  // The parameter views show the structure that is replaced below, so they are closed first and
  // reopened on the new one.
  for (TorvParamsView* p : ParamsViews) CloseParamsView(p);
  TorvCustomMethodView::SetTransaction(Value);
  if (!params_) params_ = TorvRecordset::CreateOnStream(new TMemoryStream, true);
  params_->SetStructureName(Value);
  params_->Clear();
  params_->OnStructureChanged = nullptr;
  for (TorvParamsView* p : ParamsViews) OpenParamsView(p);
}

void TorvMethodView::AssignRecordset(std::unique_ptr<TorvRecordset> Recordset) {
  Close();
  std::string name = Recordset ? Recordset->StructureName() : std::string();
  view_rs_ = std::move(Recordset);
  ResetRowIds();
  // SetTransaction ignores a name equal to the present one. Clearing it makes the call go through
  // even if the new recordset has the same structure.
  transaction_.clear();
  SetTransaction(name);
}

TorvRecordset* TorvMethodView::GetViewRecordset() {
  // Created on first use as a client recordset, so callers do not get a null pointer.
  if (!view_rs_) view_rs_ = std::make_unique<TorvClientRecordset>();
  return view_rs_.get();
}

void TorvMethodView::ExecuteFrom(TMVDataLink* Link, TField* Field) {
  // A change to a single field of the master does not run the method; only a change of the whole
  // record, reported without a field, does.
  if (Field) return;
  AssignParamsFrom(Link);
  Execute();
}

// Parameters and master fields are matched by name. A parameter without a matching field keeps its
// value.
void TorvMethodView::AssignParamsFrom(TMVDataLink* Link) {
  TDataSet* master = Link->DataSet();
  if (!master || !params_) return;
  for (int32_t i = 0; i < params_->FieldCount(); ++i)
    if (TField* f = master->FindField(params_->FieldInfo(i).Name)) SetParamValue(i, f->Value());
}

// The new view belongs to this one and lives as long as it does; the caller must not delete the
// pointer.
TorvMethodView* TorvMethodView::NewMethodView(const std::string& Path) {
  made_.push_back(std::make_unique<TorvMethodView>());
  made_.back()->SetTransaction(Path);
  return made_.back().get();
}

bool TorvMethodView::IsExecuting() {
  auto* client = dynamic_cast<TorvClientRecordset*>(view_rs_.get());
  return client && client->Executing;
}

int32_t TorvMethodView::ParamCount() { return params_ ? params_->FieldCount() : 0; }

TORVSymbolDef* TorvMethodView::ParamDef(int32_t Index) { return params_ ? params_->FieldDef(Index) : nullptr; }

void TorvMethodView::GetParamValue(int32_t Index, Variant& Value) {
  Value = Variant::Null();
  // Without a parameter row no value has been set yet, which reads as null.
  if (!params_ || params_->RecordCount() == 0) return;
  params_->SetRecNo(0);
  if (params_->IsFieldNull(Index)) return;
  TORVSymbolDef* d = params_->FieldDef(Index);
  if (((d->TypeLetter == 'A' || d->TypeLetter == 'I' || d->TypeLetter == 'R') && d->Size == 0))
    Value = Variant(params_->GetFieldData(Index));
  else
    Value = params_->FieldValueByIndex(Index);
}

void TorvMethodView::SetParamValue(int32_t Index, const Variant& Value) {
  if (!params_) return;
  // There is a single parameter row, made when the first value is set.
  if (params_->RecordCount() == 0) {
    params_->Append();
    params_->PostAppended();
  }
  params_->SetRecNo(0);
  params_->SetFieldVariant(Index, Value);
  params_->PostEdit();
  ParamsChanged();
}

void TorvMethodView::GetParamValueByName(const std::string& Name, Variant& Value) {
  int32_t i = params_ ? params_->FieldIndex(Name) : -1;
  if (i < 0) {
    Value = Variant::Null();
    return;
  }
  GetParamValue(i, Value);
}

void TorvMethodView::SetParamValueByName(const std::string& Name, const Variant& Value) {
  int32_t i = params_ ? params_->FieldIndex(Name) : -1;
  // Writing to an unknown parameter raises, whereas reading one gives null.
  if (i < 0) throw Exception("N\xE3o existe um campo chamado \"" + Name + "\" em " + transaction_);
  SetParamValue(i, Value);
}

void TorvMethodView::CancelExecution(bool Wait) {
  auto* client = dynamic_cast<TorvClientRecordset*>(view_rs_.get());
  if (!client) return;
  client->CancelPending();
  if (!Wait) return;
  // The run may need the main thread to finish, so calls queued for it are carried out while
  // waiting; merely sleeping could wait for ever. It sleeps 2 milliseconds only when there was
  // nothing to carry out.
  while (IsExecuting())
    if (!CheckSynchronize()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void TorvMethodView::ParamsChanged() {
  // Walks a copy, since refreshing a view may change the list.
  for (TorvParamsView* p : std::vector<TorvParamsView*>(ParamsViews)) RefreshParamsView(p);
}
