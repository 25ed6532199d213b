/*
 * Keeps a window of record buffers over a cursor and connects it to controls through a chain of
 * events. Field objects turn the native bytes of the active buffer into variants, numbers or text
 * and back. A data set moves the window and walks through browse, edit, insert and post, leaving
 * the storage work to Internal... calls and GetRecord(). State and data changes run from the data
 * set to its sources, then to their links, and edits come back when a link is asked to update the
 * record. Moves and edits first settle pending changes through CheckBrowseMode().
 */
#include "platform/vcl/db/db.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "platform/rtl/format_settings.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"
#include "platform/rtl/variant_ops.h"

namespace {
// Watches an object that tells others of an event and may be freed by one of
// them: its destructor sets the flag its slot points at. The slot is put back
// on the way out (no error can leave here, so none is asked about) only while
// the object lives; an event told from within another hands a freeing on to
// the outer one's watch.
class TFreedWatch {
public:
  // The slot holds this watch's flag only while the watch lives: the
  // destructor puts the outer one back (or the object is gone).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
  explicit TFreedWatch(bool*& Slot) : slot_(Slot), outer_(Slot) { Slot = &freed_; }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  TFreedWatch(const TFreedWatch&) = delete;
  TFreedWatch& operator=(const TFreedWatch&) = delete;
  // After the object is freed, slot_ refers into memory that is gone, so only outer_, the flag of
  // the enclosing watch, may be written.
  ~TFreedWatch() {
    if (!freed_) slot_ = outer_;
    else if (outer_) *outer_ = true;
  }
  bool Freed() const { return freed_; }

private:
  bool*& slot_;  // inside the object: touched only while it lives
  bool* const outer_;
  bool freed_ = false;
};
}  // namespace

void DatabaseError(const std::string& Message) { throw EDatabaseError(Message); }
// CheckOperation() rethrows this exception without offering it to the error event, so a handler
// can stop an operation with no retry.
void Abort() { throw EAbort(); }

// Gate for field writes: TField::SetData(), TBlobField::SetValue() and TDataSet::UpdateRecord()
// raise when it answers false. Browsing and closed sets fall to the default, while the calculating
// states count as writable so that handlers can fill calculated fields.
bool IsWriteState(TDataSetState State) {
  switch (State) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsSetKey:
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsFilter:
    case TDataSetState::dsNewValue:
    case TDataSetState::dsInternalCalc: return true;
    default: return false;
  }
}

// Day 1 is 0001-01-01; 693594 days separate it from 1899-12-30.
constexpr int32_t kDateDelta = 693594;
constexpr double kMsPerDay = 86400000.0;

int32_t DateTimeToNativeDate(TDateTime Value) { return static_cast<int32_t>(std::trunc(Value.Value)) + kDateDelta; }
// The fraction is taken without its sign, because a negative value still counts its time forward
// within the day: 2.75 and -2.75 both give 0.75 * 86400000 = 64800000. The modulo keeps the result
// below a full day when rounding reaches 86400000.
int32_t DateTimeToNativeTime(TDateTime Value) {
  double frac = std::fabs(Value.Value - std::trunc(Value.Value));
  return static_cast<int32_t>(std::llround(frac * kMsPerDay)) % 86400000;
}
// Milliseconds since the native day zero, held in a double because the count is far beyond 32
// bits: 2.75 becomes 693596 * 86400000 + 64800000.
double DateTimeToNativeDateTime(TDateTime Value) {
  return double(DateTimeToNativeDate(Value)) * kMsPerDay + DateTimeToNativeTime(Value);
}
TDateTime NativeDateToDateTime(int32_t Days) { return TDateTime(double(Days - kDateDelta)); }
TDateTime NativeTimeToDateTime(int32_t Ms) { return TDateTime(Ms / kMsPerDay); }
// Undoes DateTimeToNativeDateTime(). Before the zero day the time is subtracted, since the
// fraction there grows away from zero: day 693593 with a quarter day gives d = -1 and a result of
// -1.25, not -0.75.
TDateTime NativeDateTimeToDateTime(double Ms) {
  double days = std::trunc(Ms / kMsPerDay);
  double time = (Ms - days * kMsPerDay) / kMsPerDay;
  double d = days - kDateDelta;
  return TDateTime(d < 0 ? d - time : d + time);
}

// --- field definitions -------------------------------------------------------------

TFieldDef& TFieldDefs::Add(const std::string& Name, TFieldType Type, int32_t Size, bool Required) {
  TFieldDef d;
  d.Name = Name;
  d.DataType = Type;
  d.Size = Size;
  d.Required = Required;
  // Numbers start at 1, and the count is read before the definition is appended, so the first one
  // gets 1.
  d.FieldNo = Count() + 1;
  items_.push_back(std::move(d));
  return items_.back();
}

int32_t TFieldDefs::IndexOf(std::string_view Name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameText(items_[i].Name, Name)) return static_cast<int32_t>(i);
  return -1;
}

// --- fields --------------------------------------------------------------------------

TField::TField(TDataSet* DataSet, TFieldType Type, const std::string& Name, int32_t Size)
    : data_set_(DataSet), type_(Type), name_(Name), size_(Size), data_size_(NativeSize()) {
  if (IsNumeric()) ValidChars = "+-0123456789.,Ee";
}

TField::~TField() = default;

int32_t TField::Index() const {
  if (!data_set_) return -1;
  for (int32_t i = 0; i < data_set_->FieldCount(); ++i)
    if (data_set_->Fields(i) == this) return i;
  return -1;
}

// Out-of-range places are clamped to the ends, and a field that is not in its data set's list is
// left alone. The field is taken out before it is put back, so Value is its final place: moving A
// to 2 in A B C D gives B C A D. Only the order list changes, not the ownership list.
void TField::SetIndex(int32_t Value) {
  const int32_t from = Index();
  if (from < 0) return;
  auto& list = data_set_->fields_;
  const int32_t to = std::clamp<int32_t>(Value, 0, static_cast<int32_t>(list.size()) - 1);
  if (to == from) return;
  list.erase(list.begin() + from);
  list.insert(list.begin() + to, this);
  if (data_set_->Active()) data_set_->DataEvent(deLayoutChange, 0);
}

// Bytes a value takes in native form. A string has one more than its size for the end byte, dates
// and times are 32-bit counts, and a blob takes none because its contents go through a stream.
int32_t TField::NativeSize() const {
  if (blob_) return 0;
  switch (type_) {
    case TFieldType::ftString: return size_ + 1;
    case TFieldType::ftInteger:
    case TFieldType::ftDate:
    case TFieldType::ftTime: return 4;
    case TFieldType::ftBoolean: return 2;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftDateTime: return 8;
    default: return 0;
  }
}

bool TField::IsNumeric() const {
  return type_ == TFieldType::ftInteger || type_ == TFieldType::ftFloat || type_ == TFieldType::ftCurrency;
}

int32_t TField::DisplayWidth() const {
  // A negative stored width means none was set, and the default for the type applies; an explicit
  // 0 is kept.
  if (display_width_ >= 0) return display_width_;
  switch (type_) {
    case TFieldType::ftString: return size_ > 0 ? size_ : 20;
    case TFieldType::ftInteger: return 11;
    case TFieldType::ftBoolean: return 5;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftDate:
    case TFieldType::ftTime: return 10;
    case TFieldType::ftDateTime: return 18;
    default: return 10;
  }
}

std::string TField::ClassName() const {
  switch (type_) {
    case TFieldType::ftString: return "TStringField";
    case TFieldType::ftInteger: return "TIntegerField";
    case TFieldType::ftBoolean: return "TBooleanField";
    case TFieldType::ftFloat: return "TFloatField";
    case TFieldType::ftCurrency: return "TCurrencyField";
    case TFieldType::ftDate: return "TDateField";
    case TFieldType::ftTime: return "TTimeField";
    case TFieldType::ftDateTime: return "TDateTimeField";
    case TFieldType::ftMemo: return "TMemoField";
    case TFieldType::ftBlob: return "TBlobField";
    case TFieldType::ftDataSet: return "TDataSetField";
    default: return "TField";
  }
}

// False means null, or a field without a data set; the typed reads turn both into an empty or zero
// result.
bool TField::GetData(void* Buffer) const { return data_set_ && data_set_->GetFieldData(this, Buffer); }

namespace {

// A zeroed buffer for one field's native data, on the stack unless the field
// is a long text; one byte more than the field needs, so a text always ends.
class TNativeData {
public:
  // At least 8 bytes are reserved so a double can be read whatever the field's size. An integer
  // field of 4 bytes gets 9; a string of size 300 has 301 native bytes, needs 302 and so goes to
  // the heap.
  explicit TNativeData(int32_t DataSize) : size_(size_t(std::max(DataSize, 8)) + 1) {
    if (size_ <= sizeof(small_)) {
      std::memset(small_, 0, size_);
      p_ = small_;
    } else {
      large_.assign(size_, 0);
      p_ = large_.data();
    }
  }
  // Not copyable because p_ may point into this object's own small_ array, which a copied pointer
  // would still refer to.
  TNativeData(const TNativeData&) = delete;
  TNativeData& operator=(const TNativeData&) = delete;
  uint8_t* Data() { return p_; }
  const char* Text() const { return reinterpret_cast<const char*>(p_); }

private:
  size_t size_;
  alignas(8) uint8_t small_[264];
  std::vector<uint8_t> large_;
  uint8_t* p_ = nullptr;
};

// A copy of a list of pointers taken before its members are told something
// (a member may leave the list meanwhile); on the stack while the list is short,
// as the lists of sources and links are, so a scroll allocates nothing.
template <class T>
class TSnapshot {
public:
  explicit TSnapshot(const std::vector<T*>& Items) : n_(Items.size()) {
    if (n_ <= kShort) {
      std::copy(Items.begin(), Items.end(), short_);
      p_ = short_;
    } else {
      long_ = Items;
      p_ = long_.data();
    }
  }
  // As with TNativeData, p_ may point inside the object itself, so a member-by-member copy would
  // read the first object's array.
  TSnapshot(const TSnapshot&) = delete;
  TSnapshot& operator=(const TSnapshot&) = delete;
  T* const* begin() const { return p_; }
  T* const* end() const { return p_ + n_; }
  size_t size() const { return n_; }
  T* operator[](size_t I) const { return p_[I]; }

private:
  static constexpr size_t kShort = 8;
  size_t n_;
  T* short_[kShort];
  std::vector<T*> long_;
  T** p_ = nullptr;
};

template <class T>
T Native(const uint8_t* P) {
  // Copied rather than cast, because record bytes need not be aligned for T.
  T v;
  std::memcpy(&v, P, sizeof v);
  return v;
}

// A value of Size bytes read in place: what a copy into a zeroed buffer gives.
template <class T>
T NativeIn(const uint8_t* P, int32_t Size) {
  if (Size >= int32_t(sizeof(T))) return Native<T>(P);
  alignas(8) uint8_t b[sizeof(T)] = {};
  if (Size > 0) std::memcpy(b, P, size_t(Size));
  return Native<T>(b);
}

// A text of Size bytes read in place: it ends at its first zero byte, or with
// the bytes (a data set may fill them all and write no end byte).
std::string TextIn(const uint8_t* P, int32_t Size) {
  const char* text = reinterpret_cast<const char*>(P);
  return std::string(text, strnlen(text, size_t(std::max(Size, 0))));
}

}  // namespace

// Two answers are given: false means the data set offers no direct access and the caller must copy
// through GetData(), while true with a null Data means the field is null. The bytes belong to the
// data set, so callers convert them at once and do not keep the pointer.
bool TField::DataInPlace(const uint8_t*& Data, int32_t& Size) const {
  return data_set_ && data_set_->FieldDataInPlace(this, Data, Size);
}

// Common path for non-blob writes; a null Buffer stores null. The state is checked first, then
// ReadOnly, which binds plain data fields only and is lifted while setting keys, calculating or
// handling new values. OnValidate runs before the store, so an exception from it leaves the record
// as it was.
void TField::SetData(const void* Buffer) {
  if (!data_set_) DatabaseError("Field '" + name_ + "' has no dataset");
  TDataSetState st = data_set_->State();
  if (!IsWriteState(st)) DatabaseError("Dataset not in edit or insert mode");
  if (ReadOnly && kind_ == TFieldKind::fkData && st != TDataSetState::dsSetKey &&
      st != TDataSetState::dsCalcFields && st != TDataSetState::dsNewValue)
    DatabaseError("Field '" + DisplayName() + "' cannot be modified");
  if (OnValidate) OnValidate(this);
  data_set_->SetFieldData(this, Buffer);
}

// Called last by TDataSet::FieldChanged(), after dependent calculated fields have been refreshed,
// so an OnChange handler reads their new values.
void TField::Change() {
  if (OnChange) OnChange(this);
}

bool TField::IsNull() const {
  if (IsBlob()) {
    // For a blob, null and empty are the same: no data set, no stream and a stream of size 0 all
    // count as null.
    auto s = data_set_ ? data_set_->CreateBlobStream(const_cast<TField*>(this), TBlobStreamMode::bmRead) : nullptr;
    return !s || s->Size() == 0;
  }
  const uint8_t* p;
  int32_t n;
  if (DataInPlace(p, n)) return !p;
  TNativeData b(DataSize());
  return !GetData(b.Data());
}

Variant TField::Value() const {
  const uint8_t* p;
  int32_t n;
  // Reading in place avoids a copy; the conversions below must stay in step with the ones after
  // the GetData() fallback, or a field's value would depend on which way its data set hands out
  // data.
  if (DataInPlace(p, n)) {
    if (!p) return Variant::Null();
    switch (type_) {
      case TFieldType::ftString: return Variant(TextIn(p, n));
      case TFieldType::ftInteger: return Variant(int(NativeIn<int32_t>(p, n)));
      case TFieldType::ftBoolean: return Variant(NativeIn<int16_t>(p, n) != 0);
      case TFieldType::ftFloat: return Variant(NativeIn<double>(p, n));
      case TFieldType::ftCurrency: return Variant(Currency::FromDouble(NativeIn<double>(p, n)));
      case TFieldType::ftDate: return Variant(NativeDateToDateTime(NativeIn<int32_t>(p, n)));
      case TFieldType::ftTime: return Variant(NativeTimeToDateTime(NativeIn<int32_t>(p, n)));
      case TFieldType::ftDateTime: return Variant(NativeDateTimeToDateTime(NativeIn<double>(p, n)));
      default: return Variant::Null();
    }
  }
  TNativeData b(DataSize());
  if (!GetData(b.Data())) return Variant::Null();
  p = b.Data();
  switch (type_) {
    case TFieldType::ftString: return Variant(std::string(b.Text()));
    case TFieldType::ftInteger: return Variant(int(Native<int32_t>(p)));
    case TFieldType::ftBoolean: return Variant(Native<int16_t>(p) != 0);
    case TFieldType::ftFloat: return Variant(Native<double>(p));
    case TFieldType::ftCurrency: return Variant(Currency::FromDouble(Native<double>(p)));
    case TFieldType::ftDate: return Variant(NativeDateToDateTime(Native<int32_t>(p)));
    case TFieldType::ftTime: return Variant(NativeTimeToDateTime(Native<int32_t>(p)));
    case TFieldType::ftDateTime: return Variant(NativeDateTimeToDateTime(Native<double>(p)));
    default: return Variant::Null();
  }
}

void TField::SetValue(const Variant& Value) {
  // A cleared variant still goes through SetData(), so the state, read-only and validation checks
  // apply to nulls as well.
  if (Value.IsClear()) {
    SetData(nullptr);
    return;
  }
  std::vector<uint8_t> b(size_t(std::max(DataSize(), 8)), 0);
  uint8_t* p = b.data();
  switch (type_) {
    case TFieldType::ftString: {
      std::string s = VarToStr(Value);
      // Text longer than the field is cut, not refused: with size 5, abcdefg is stored as abcde.
      // The buffer is zeroed and one byte longer than size_, so the text always has its end byte.
      if (s.size() > size_t(size_)) s.resize(size_t(size_));
      std::memcpy(p, s.data(), s.size());
      break;
    }
    case TFieldType::ftInteger: {
      int32_t v = Value.IsString() ? StrToInt(Value.AsString()) : Value.AsInteger();
      std::memcpy(p, &v, 4);
      break;
    }
    case TFieldType::ftBoolean: {
      // True is stored as -1, all bits set; the reads accept any nonzero value as true.
      int16_t v = Value.AsBoolean() ? -1 : 0;
      std::memcpy(p, &v, 2);
      break;
    }
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency: {
      double v = Value.IsString() ? StrToFloat(Value.AsString()) : Value.AsFloat();
      std::memcpy(p, &v, 8);
      break;
    }
    case TFieldType::ftDate: {
      int32_t v = DateTimeToNativeDate(Value.AsDateTime());
      std::memcpy(p, &v, 4);
      break;
    }
    case TFieldType::ftTime: {
      int32_t v = DateTimeToNativeTime(Value.AsDateTime());
      std::memcpy(p, &v, 4);
      break;
    }
    case TFieldType::ftDateTime: {
      double v = DateTimeToNativeDateTime(Value.AsDateTime());
      std::memcpy(p, &v, 8);
      break;
    }
    // DatabaseError() throws, so SetData() below is never reached with an unfilled buffer.
    default: DatabaseError("Field '" + name_ + "' is of an unknown type");
  }
  SetData(p);
}

// The typed reads take the native bytes straight when the field's own type
// is the one asked for (only blob fields read their value otherwise, and
// their types never match here); every other pair goes through the variant.
std::string TField::Text() const {
  // Real numbers are shown in the user's notation, which SetText() turns back through
  // TryUserTextToNumber(); the other types show the same text as AsString().
  if (type_ == TFieldType::ftFloat || type_ == TFieldType::ftCurrency) return NumberToUserText(AsString());
  return AsString();
}


// Entry point for typed text. An OnSetText handler takes over completely, so none of the number
// checks below run when one is set; non-numeric fields pass their text on unchanged, and blank
// text clears a numeric field.
void TField::SetText(const std::string& Typed) {
  if (OnSetText) {
    OnSetText(this, Typed);
    return;
  }
  const bool integer = type_ == TFieldType::ftInteger;
  if (!integer && type_ != TFieldType::ftFloat && type_ != TFieldType::ftCurrency) {
    SetAsString(Typed);
    return;
  }
  // A number is taken as typed or refused, naming the field: never another number.
  if (Trim(Typed).empty()) {
    Clear();
    return;
  }
  auto refuse = [&] {
    throw EConvertError((integer ? InvalidIntegerText(Typed) : InvalidFloatText(Typed)) + " para o campo " +
                        DisplayLabel() + ".");
  };
  std::optional<std::string> fixed = TryUserTextToNumber(Typed);
  if (!fixed) refuse();
  // Precision 0 or less means no limit. With Precision 5 and Decimals 2, three whole digits and
  // two decimals fit: 123.45 passes, while 1234.5 is refused for its four whole digits even though
  // it has only five digits in all.
  if (Precision > 0) {
    int64_t whole = 0, fraction = 0;
    CountNumberDigits(*fixed, whole, fraction);
    // Decimals is clamped to 0..Precision, which keeps the whole-digit allowance from going
    // negative.
    const int32_t places = std::clamp(Decimals, 0, Precision);
    if (whole > Precision - places || fraction > places)
      throw EConvertError("'" + Trim(Typed) + "' n\xE3o cabe no campo " + DisplayLabel() + ": no m\xE1ximo " +
                          IntToStr(Precision - places) + " d\xEDgitos inteiros" +
                          (places > 0 ? " e " + IntToStr(places) + " decimais." : ", sem decimais."));
  }
  // A conversion error from the store is replaced by the message that names the field, so the user
  // sees the same wording whether the text failed here or in the first parse.
  try {
    SetAsString(*fixed);
  } catch (const EConvertError&) {
    refuse();
  }
}

// Null gives an empty string, so callers that must tell null from empty text have to ask IsNull().
// Boolean values use fixed words instead of the variant's own text.
std::string TField::AsString() const {
  if (type_ == TFieldType::ftString) {
    const uint8_t* p;
    int32_t n;
    if (DataInPlace(p, n)) return p ? TextIn(p, n) : std::string();
    TNativeData b(size_ + 1);  // a string field's native size
    if (!GetData(b.Data())) return {};
    const char* text = b.Text();
    return std::string(text, std::strlen(text));
  }
  Variant v = Value();
  if (v.IsClear()) return {};
  if (type_ == TFieldType::ftBoolean) return v.AsBoolean() ? "True" : "False";
  return VarToStr(v);
}
// Null reads as 0, as it does in AsFloat(); IsNull() tells the two apart.
int32_t TField::AsInteger() const {
  if (type_ == TFieldType::ftInteger) {
    const uint8_t* p;
    int32_t n;
    if (DataInPlace(p, n)) return p ? NativeIn<int32_t>(p, n) : 0;
    alignas(8) uint8_t b[8] = {};  // DataSize() of an integer field, 4, with room to spare
    return GetData(b) ? Native<int32_t>(b) : 0;
  }
  Variant v = Value();
  return v.IsClear() ? 0 : v.AsInteger();
}
double TField::AsFloat() const {
  // Currency fields are left to the variant path on purpose: Value() passes them through
  // Currency::FromDouble(), and a direct read of the double would skip that step.
  if (type_ == TFieldType::ftFloat || type_ == TFieldType::ftInteger) {
    const uint8_t* p;
    int32_t n;
    if (DataInPlace(p, n)) {
      if (!p) return 0;
      return type_ == TFieldType::ftFloat ? NativeIn<double>(p, n) : double(NativeIn<int32_t>(p, n));
    }
    alignas(8) uint8_t b[16] = {};  // DataSize() of these fields, 8 or 4, with room to spare
    if (!GetData(b)) return 0;
    return type_ == TFieldType::ftFloat ? Native<double>(b) : double(Native<int32_t>(b));
  }
  Variant v = Value();
  return v.IsClear() ? 0 : v.AsFloat();
}
bool TField::AsBoolean() const {
  if (type_ == TFieldType::ftBoolean) {
    const uint8_t* p;
    int32_t n;
    if (DataInPlace(p, n)) return p && NativeIn<int16_t>(p, n) != 0;
    TNativeData b(DataSize());
    return GetData(b.Data()) && Native<int16_t>(b.Data()) != 0;
  }
  Variant v = Value();
  return !v.IsClear() && v.AsBoolean();
}
TDateTime TField::AsDateTime() const {
  Variant v = Value();
  return v.IsClear() ? TDateTime() : v.AsDateTime();
}

// Reads the whole stream into one string. An empty stream is reported as null, matching
// TField::IsNull().
Variant TBlobField::Value() const {
  auto s = data_set_->CreateBlobStream(const_cast<TBlobField*>(this), TBlobStreamMode::bmRead);
  if (!s || s->Size() == 0) return Variant::Null();
  std::string bytes(size_t(s->Size()), '\0');
  // The read must cover the contents from the start, wherever the stream stood when it was handed
  // out.
  s->SetPosition(0);
  s->ReadBuffer(bytes.data(), int32_t(bytes.size()));
  return Variant(std::move(bytes));
}

// Blob data does not pass through SetData(), so the state and read-only checks are repeated here.
// ReadOnly has no exempt states on this path, and OnValidate is not raised by it.
void TBlobField::SetValue(const Variant& Value) {
  if (!IsWriteState(data_set_->State())) DatabaseError("Dataset not in edit or insert mode");
  if (ReadOnly) DatabaseError("Field '" + DisplayName() + "' cannot be modified");
  auto s = data_set_->CreateBlobStream(this, TBlobStreamMode::bmWrite);
  if (!s) return;
  std::string bytes = Value.IsClear() ? std::string() : VarToStr(Value);
  // Truncated before writing so that a shorter value leaves no tail of the old one; a cleared
  // value writes nothing more, and the empty stream then reads as null.
  s->SetSize(0);
  if (!bytes.empty()) s->WriteBuffer(bytes.data(), int32_t(bytes.size()));
}

TBlobField::TBlobField(TDataSet* DataSet, TFieldType Type, const std::string& Name, int32_t Size)
    : TField(DataSet, Type, Name, Size) {
  // Set before the size is given because NativeSize() tests this flag.
  blob_ = true;
  SetSize(Size);
}

TDataSetField::TDataSetField(TDataSet* DataSet, const std::string& Name)
    : TBlobField(DataSet, TFieldType::ftDataSet, Name) {}

TDataSetField::~TDataSetField() {
  // The nested set drops its pointer to this field before it is destroyed, since its own
  // destruction runs while the field is already being torn down.
  if (nested_) nested_->SetDataSetFieldOwner(nullptr);
  nested_.reset();
}

// Created on first request and owned by the field. When the data set returns none, nothing is
// remembered and the next call asks again.
TDataSet* TDataSetField::NestedDataSet() {
  if (!nested_ && data_set_) nested_ = data_set_->CreateNestedDataSet(this);
  return nested_.get();
}

// --- data sets ---------------------------------------------------------------------

TDataSet::TDataSet() { SetBufferCount(1); }

TDataSet::~TDataSet() {
  // Tells a TellDataSources() still running further up the stack that this object is gone, so it
  // stops without touching a member.
  if (freed_) *freed_ = true;
  // Sources keep no pointer to a data set that is gone.
  for (TDataSource* s : std::vector<TDataSource*>(data_sources_)) s->data_set_ = nullptr;
  data_sources_.clear();
}

// Only moves the index within the window and returns the old one, so a caller can visit a row and
// then restore it. No cursor moves and no event is sent. An index outside the rows held is
// ignored; 0 is accepted even when the window is empty.
int32_t TDataSet::SetActiveRecord(int32_t Index) {
  const int32_t old = active_record_;
  if (Index >= 0 && Index < std::max(record_count_, 1)) active_record_ = Index;
  return old;
}

namespace {
constexpr size_t kBufferAlign = 64;
#if defined(__SANITIZE_ADDRESS__)
// A poisoned gap after each buffer, so a write past a record's end is caught
// as it was when every buffer was an allocation of its own.
constexpr size_t kBufferGuard = kBufferAlign;
#else
constexpr size_t kBufferGuard = 0;
#endif
}  // namespace

// Memory from the aligned operator new[] has to be returned through the delete of the same
// alignment, which the default deleter would not do.
void TDataSet::TBufferBlockFree::operator()(uint8_t* P) const {
  ::operator delete[](P, std::align_val_t(kBufferAlign));
}

// Count buffers of Size bytes each, zeroed; with Keep, each keeps what the
// buffer at its place held, as far as both reach.
void TDataSet::MakeBuffers(size_t Count, size_t Size, bool Keep) {
  // Each buffer starts on an alignment boundary: a Size of 100 is rounded up to 128 and 64 stays
  // 64. A Size of 0 gives a stride of 0, so no block is made and all the pointers stay null, as
  // before the first open.
  const size_t stride = (Size + kBufferAlign - 1) / kBufferAlign * kBufferAlign + (Size ? kBufferGuard : 0);
  std::unique_ptr<uint8_t[], TBufferBlockFree> block;
  if (stride > 0 && Count > 0) {
    block.reset(static_cast<uint8_t*>(::operator new[](Count * stride, std::align_val_t(kBufferAlign))));
    std::memset(block.get(), 0, Count * stride);
  }
  std::vector<TRecordBuffer> buffers(Count, nullptr);
  for (size_t i = 0; i < Count && block; ++i) {
    buffers[i] = block.get() + i * stride;
    // Copied by place, not by address: MoveBuffer() permutes the pointers, so the old block may
    // hold the rows in another order than the window does.
    if (Keep && i < buffers_.size() && buffers_[i]) std::memcpy(buffers[i], buffers_[i], std::min(Size, buffer_size_));
  }
#if defined(__SANITIZE_ADDRESS__)
  for (size_t i = 0; i < Count && block; ++i) ASAN_POISON_MEMORY_REGION(buffers[i] + Size, stride - Size);
#endif
  // The members are replaced only after the allocations and copies are done, so running out of
  // memory leaves the old buffers in use. Assigning the block frees the old one, and record
  // pointers taken earlier become invalid.
  buffers_ = std::move(buffers);
  buffer_block_ = std::move(block);
  buffer_size_ = Size;
}

void TDataSet::SetBufferCount(int32_t Count) {
  Count = std::max(Count, 1);
  if (Count == buffer_count_) return;
  // Fewer buffers keep the active record: the rows held before it go, as
  // in a scroll, so that it is still among the rows kept (a grid letting go
  // of the data set leaves the cursor where the grid put it).
  if (const int32_t drop = active_record_ - (Count - 1); drop > 0 && record_count_ > 0) {
    for (int32_t i = 0; i < drop; ++i) MoveBuffer(0, buffer_count_);
    active_record_ -= drop;
    record_count_ -= drop;
    if (current_record_ >= 0) current_record_ = current_record_ >= drop ? current_record_ - drop : -1;
  }
  // One buffer more than the window has rows. The slot at record_count_ is the spare into which
  // fetches, Insert() and Resync() load a record before it is rotated into place.
  MakeBuffers(size_t(Count) + 1, buffer_size_, true);
  buffer_count_ = Count;
  if (record_count_ > Count) record_count_ = Count;
  if (active_record_ >= record_count_ && record_count_ > 0) active_record_ = record_count_ - 1;
  if (current_record_ >= Count) current_record_ = -1;
  if (Active() && state_ == TDataSetState::dsBrowse) {
    UpdateCursorPos();
    if (record_count_ > 0) {
      GetNextRecords();
      if (record_count_ < buffer_count_) {
        active_record_ += GetPriorRecords();
      }
    }
  }
}

// The window is as large as the most demanding link of any attached source asks for, and never
// below one row. It has to be called whenever a source, a link or a link's wish changes.
void TDataSet::UpdateBufferCount() {
  int32_t wanted = 1;
  for (TDataSource* s : data_sources_)
    for (TDataLink* l : s->links_) wanted = std::max(wanted, l->buffer_count_);
  SetBufferCount(wanted);
}

void TDataSet::SetActive(bool Value) {
  if (Value == Active()) return;
  if (Value) {
    Fire(BeforeOpen);
    // Set directly, without SetState(), so sources and links hear nothing until the cursor is open
    // and the first rows are loaded.
    state_ = TDataSetState::dsOpening;
    try {
      OpenCursor();
    } catch (...) {
      // The state is put back before the close is tried, so a failing open always leaves the data
      // set inactive and can be tried again.
      state_ = TDataSetState::dsInactive;
      try {
        CloseCursor();
      } catch (...) {
        // The open's own error is rethrown below; a close failing on a half-open cursor adds
        // nothing to it.
      }
      throw;
    }
    state_ = TDataSetState::dsInactive;
    SetState(TDataSetState::dsBrowse);
    DoAfterOpen();
  } else {
    Fire(BeforeClose);
    // Links are told while the fields and buffers still exist, so they can let go of them before
    // CloseCursor() may destroy the fields.
    SetState(TDataSetState::dsInactive);
    CloseCursor();
    Fire(AfterClose);
  }
}

void TDataSet::OpenCursor() {
  field_defs_.Updated = false;
  InternalOpen();
  // The record size is asked for only after InternalOpen(). Old contents are not kept, because
  // they may follow the layout of an earlier open.
  const int32_t size = RecordBufferSize();
  MakeBuffers(buffers_.size(), size_t(std::max(size, 0)), false);
  ClearBuffers();
  UpdateBufferCount();
  // First rows of the window.
  InternalFirst();
  GetNextRecords();
  if (record_count_ > 0) {
    active_record_ = 0;
  }
  // Set after the fetch because ActivateBuffers() clears both flags when the first row arrives.
  bof_ = true;
  eof_ = record_count_ == 0;
}

void TDataSet::CloseCursor() {
  BindFields(false);
  InternalClose();
  // Only default fields are destroyed; otherwise the field objects stay for the next open.
  if (default_fields_) DestroyFields();
  ClearBuffers();
  cursor_open_ = false;
}

void TDataSet::DoAfterOpen() {
  Fire(AfterOpen);
  // An empty set has no record to arrive at, so no scroll event follows its opening.
  if (!IsEmpty()) DoAfterScroll();
}

// Setting the same state again is silent and keeps modified_. A real change clears modified_
// before the event goes out, so each edit starts unmodified.
void TDataSet::SetState(TDataSetState Value) {
  if (state_ != Value) {
    state_ = Value;
    modified_ = false;
    DataEvent(deUpdateState, 0);
  }
}

// Switches state_ without an event and raises disable_count_, so what happens meanwhile does not
// reach the sources. It must be paired with RestoreState(), which, unlike EnableControls(), sends
// no event to catch up.
void TDataSet::SetTempState(TDataSetState Value, TDataSetState& Saved) {
  Saved = state_;
  state_ = Value;
  ++disable_count_;
}

void TDataSet::RestoreState(TDataSetState Saved) {
  state_ = Saved;
  --disable_count_;
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
}

// Forgets the rows but keeps the memory. Both end flags true together mark an empty set, and
// current_record_ -1 says the cursor is not known to stand on any window row.
void TDataSet::ClearBuffers() {
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = -1;
  bof_ = true;
  eof_ = true;
}

// Makes buffer 0 the only row; the caller must have loaded it already. Both end flags are cleared,
// so a caller that knows it stands at an end sets its flag afterwards.
void TDataSet::ActivateBuffers() {
  record_count_ = 1;
  active_record_ = 0;
  current_record_ = 0;
  bof_ = false;
  eof_ = false;
}

// Puts the storage cursor on a window row, skipping the work if it is already there. A new row
// without a record of its own carries a BOF or EOF flag, which sends the cursor to that end
// instead. Index must name an existing buffer.
void TDataSet::SetCurrentRecord(int32_t Index) {
  if (current_record_ == Index) return;
  TRecordBuffer b = buffers_[size_t(Index)];
  switch (GetBookmarkFlag(b)) {
    case TBookmarkFlag::bfCurrent:
    case TBookmarkFlag::bfInserted: InternalSetToRecord(b); break;
    case TBookmarkFlag::bfBOF: InternalFirst(); break;
    case TBookmarkFlag::bfEOF: InternalLast(); break;
  }
  current_record_ = Index;
}

void TDataSet::UpdateCursorPos() {
  if (record_count_ > 0) SetCurrentRecord(active_record_);
}

// Only pointers move, never record bytes. Moving 3 to 0 turns a b c d into d a b c, which brings a
// freshly loaded spare to the front; moving 0 to 3 gives b c d a, which turns the oldest row into
// the new spare.
void TDataSet::MoveBuffer(int32_t From, int32_t To) {
  // The buffers between the two places shift by one: a rotation, which swaps
  // them in place instead of freeing and making a slot.
  auto at = [this](int32_t I) { return buffers_.begin() + I; };
  if (From - To == 1 || To - From == 1)
    std::swap(buffers_[size_t(From)], buffers_[size_t(To)]);  // a window of one row scrolls this way every step
  else if (From < To)
    std::rotate(at(From), at(From + 1), at(To + 1));
  else if (From > To)
    std::rotate(at(To), at(From), at(From + 1));
}

// Loads the record after the last row into the spare buffer, so a failed fetch damages no visible
// row. While the window has room the row count grows; once it is full, row 0 becomes the spare and
// the rest shift up. active_record_ is not touched, so in a full window it then names the next
// record.
bool TDataSet::GetNextRecord() {
  TGetMode mode = TGetMode::gmNext;
  if (record_count_ > 0) {
    SetCurrentRecord(record_count_ - 1);
    // When the last row is the one being inserted and its flag is bfCurrent, the record under the
    // cursor has not been shown yet; stepping with gmNext would skip it.
    if (state_ == TDataSetState::dsInsert && current_record_ == active_record_ &&
        GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent)
      mode = TGetMode::gmCurrent;
  }
  bool ok = GetRecord(buffers_[size_t(record_count_)], mode, true) == TGetResult::grOK;
  if (ok) {
    if (record_count_ == 0)
      ActivateBuffers();
    else if (record_count_ < buffer_count_)
      ++record_count_;
    else
      MoveBuffer(0, record_count_);
    current_record_ = record_count_ - 1;
  } else {
    CursorPosChanged();
  }
  return ok;
}

// Counterpart of GetNextRecord(): the record is read into the spare and rotated to the front.
// While the window grows, active_record_ moves along and stays on the same record; in a full
// window the last row drops out and the unchanged index names the record before.
bool TDataSet::GetPriorRecord() {
  if (record_count_ > 0) SetCurrentRecord(0);
  bool ok = GetRecord(buffers_[size_t(record_count_)], TGetMode::gmPrior, true) == TGetResult::grOK;
  if (ok) {
    if (record_count_ == 0) {
      ActivateBuffers();
    } else {
      MoveBuffer(record_count_, 0);
      if (record_count_ < buffer_count_) {
        ++record_count_;
        ++active_record_;
      }
    }
    current_record_ = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

int32_t TDataSet::GetNextRecords() {
  int32_t n = 0;
  while (record_count_ < buffer_count_ && GetNextRecord()) ++n;
  return n;
}

int32_t TDataSet::GetPriorRecords() {
  int32_t n = 0;
  while (record_count_ < buffer_count_ && GetPriorRecord()) ++n;
  return n;
}

void TDataSet::DoBeforeScroll() { Fire(BeforeScroll); }
void TDataSet::DoAfterScroll() { Fire(AfterScroll); }

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  RunThenCleanUp(
      [&] {
        InternalFirst();
        GetNextRecord();
        GetNextRecords();
      },
      [&] {
        // Must follow the fetch, since ActivateBuffers() clears bof_ with the first row loaded.
        bof_ = true;
        DataEvent(deDataSetChange, 0);
        DoAfterScroll();
      });
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  RunThenCleanUp(
      [&] {
        InternalLast();
        // The window is filled backwards from the end, and each row put in front pushes
        // active_record_ down by one, so it ends on the last record: three rows leave it at 2.
        GetPriorRecord();
        GetPriorRecords();
      },
      [&] {
        eof_ = true;
        DataEvent(deDataSetChange, 0);
        DoAfterScroll();
      });
}

// Returns the signed number of steps made, which is smaller than Distance when an end is reached.
// Steps inside the window only change active_record_. At the edge of a full window a fetch shifts
// the rows instead: with five rows and active_record_ 4, MoveBy(2) fetches twice, the index stays
// 4 and scroll ends at -2.
int32_t TDataSet::MoveBy(int32_t Distance) {
  CheckBrowseMode();
  int32_t result = 0;
  DoBeforeScroll();
  if ((Distance > 0 && !eof_) || (Distance < 0 && !bof_)) {
    // An end flag is set only by a failed fetch past that end, so standing on the last record does
    // not yet make eof_ true.
    bof_ = eof_ = false;
    const int32_t oldCount = record_count_;
    int32_t scroll = 0;
    RunThenCleanUp(
        [&] {
          while (Distance > 0) {
            if (active_record_ < record_count_ - 1) {
              ++active_record_;
            } else {
              // Taken before the fetch, because GetNextRecord() may change record_count_; only a
              // fetch into a full window shifts the rows already shown.
              int32_t i = record_count_ < buffer_count_ ? 0 : 1;
              if (GetNextRecord()) {
                scroll -= i;
              } else {
                eof_ = true;
                break;
              }
            }
            --Distance;
            ++result;
          }
          while (Distance < 0) {
            if (active_record_ > 0) {
              --active_record_;
            } else {
              int32_t i = record_count_ < buffer_count_ ? 0 : 1;
              if (GetPriorRecord()) {
                scroll += i;
              } else {
                bof_ = true;
                break;
              }
            }
            ++Distance;
            --result;
          }
        },
        // Links and handlers learn of the move however far it got, also when a fetch failed.
        [&] {
          if (record_count_ != oldCount)
            DataEvent(deDataSetChange, 0);
          else
            DataEvent(deDataSetScroll, scroll);
          DoAfterScroll();
        });
  }
  return result;
}

// Rebuilds the window around the cursor's record. With rmExact a missing record raises; otherwise
// the next and then the previous one stand in for it, and if neither exists the set is shown as
// empty.
void TDataSet::Resync(unsigned Mode) {
  TRecordBuffer work = buffers_[size_t(record_count_)];
  if (Mode & rmExact) {
    CursorPosChanged();
    if (GetRecord(work, TGetMode::gmCurrent, true) != TGetResult::grOK) DatabaseError("Record not found");
  } else if (GetRecord(work, TGetMode::gmCurrent, false) != TGetResult::grOK &&
             GetRecord(work, TGetMode::gmNext, false) != TGetResult::grOK &&
             GetRecord(work, TGetMode::gmPrior, false) != TGetResult::grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // Number of rows wanted above the record: half of the others when centring, 2 for a window of 5,
  // or as many as before so that the row stays at its place on the screen.
  int32_t count = (Mode & rmCenter) ? (buffer_count_ - 1) / 2 : active_record_;
  MoveBuffer(record_count_, 0);
  ActivateBuffers();
  RunThenCleanUp(
      [&] {
        while (count > 0 && GetPriorRecord()) --count;
        GetNextRecords();
        GetPriorRecords();
      },
      [&] { DataEvent(deDataSetChange, 0); });
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  // The cursor may stand on another window row after earlier fetches; it is put on the active one
  // so that Resync() comes back to it.
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
}

// Leaves edit or insert before a move. Links write their pending input first, which may set
// modified_, so the flag is tested only afterwards. A changed record is posted and an untouched
// one cancelled, so an insert nobody filled in disappears.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (state_) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      UpdateRecord();
      if (modified_)
        Post();
      else
        Cancel();
      break;
    case TDataSetState::dsSetKey: Post(); break;
    default: break;
  }
}

void TDataSet::UpdateRecord() {
  if (!IsWriteState(state_)) DatabaseError("Dataset not in edit or insert mode");
  DataEvent(deUpdateRecord, 0);
}

// Runs a storage operation on the active record and, if it fails, lets the error event ask for
// another try. The cursor is placed again before each attempt, as a failed one may have moved it.
// Without a handler, or without a request to retry, the original exception reaches the caller.
void TDataSet::CheckOperation(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent) {
  for (;;) {
    try {
      UpdateCursorPos();
      Operation();
      return;
    } catch (const EAbort&) {
      throw;
    } catch (const Exception& e) {
      bool retry = false;
      if (!ErrorEvent) throw;
      ErrorEvent(this, e, retry);
      if (!retry) throw;
    }
  }
}

// Editing an empty set starts an insert, since there is no record to change. The state changes
// only after InternalEdit() has succeeded, so a refused edit leaves the set browsing.
void TDataSet::Edit() {
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
  if (record_count_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeEdit);
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(TDataSetState::dsEdit);
  DataEvent(deRecordChange, 0);
  Fire(AfterEdit);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  // Fired before any buffer changes, so a handler that raises stops the insert with the window
  // intact.
  Fire(BeforeInsert);
  DoBeforeScroll();
}

void TDataSet::InitRecord(TRecordBuffer Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  SetBookmarkFlag(Buffer, TBookmarkFlag::bfInserted);
}

// Opens a row at the active place. With rows A B C and active_record_ 1, the spare x is rotated in
// to give A x B C, and B is pushed down. In a full window the last row becomes the spare, so
// record_count_ stays.
void TDataSet::Insert() {
  BeginInsertAppend();
  TBookmark old(size_t(std::max(bookmark_size_, 1)), 0);
  if (record_count_ > 0) GetBookmarkData(ActiveBuffer(), old.data());
  MoveBuffer(record_count_, active_record_);
  TRecordBuffer b = ActiveBuffer();
  InitRecord(b);
  // In an empty set there is no neighbour to remember, so the row is tied to the start; otherwise
  // it takes the bookmark of the row it was put before, which tells the cursor where it belongs.
  if (record_count_ == 0)
    SetBookmarkFlag(b, TBookmarkFlag::bfBOF);
  else
    SetBookmarkData(b, old.data());
  if (record_count_ < buffer_count_) ++record_count_;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer b = buffers_[0];
  InitRecord(b);
  // The EOF flag makes SetCurrentRecord() go to the end when GetPriorRecords() asks for the rows
  // above, so the window fills with the last records and the new row stays at the bottom. eof_
  // remains true from ClearBuffers().
  SetBookmarkFlag(b, TBookmarkFlag::bfEOF);
  record_count_ = 1;
  bof_ = false;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::EndInsertAppend() {
  // The state is set before OnNewRecord, because default values can be written only in a write
  // state. If the handler fails, the new row is dropped and the window rebuilt.
  SetState(TDataSetState::dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    UpdateCursorPos();
    SetState(TDataSetState::dsBrowse);
    Resync(0);
    throw;
  }
  // Defaults written by OnNewRecord do not count as a change, so CheckBrowseMode() cancels a new
  // row in which nothing else was entered.
  modified_ = false;
  DataEvent(deDataSetChange, 0);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord); }
void TDataSet::DoBeforePost() { Fire(BeforePost); }
void TDataSet::DoAfterCancel() { Fire(AfterCancel); }
void TDataSet::DoAfterDelete() { Fire(AfterDelete); }
void TDataSet::DoAfterInsert() { Fire(AfterInsert); }

void TDataSet::InsertRecordWith(const std::vector<Variant>& Values, bool Append) {
  BeginInsertAppend();
  if (!Append) UpdateCursorPos();
  DisableControls();
  // Events are held back while the row is added, and the guard enables them again even when adding
  // fails, which keeps disable_count_ balanced.
  TScopeExit enable([this] { EnableControls(); });
  InternalAddRecord(Values, Append);
  Resync(0);
  Fire(AfterPost);
  DoAfterScroll();
}

void TDataSet::InternalAddRecord(const std::vector<Variant>& Values, bool Append) {
  if (Append)
    this->Append();
  else
    Insert();
  // Values go to fields by position in the field list. Surplus values are ignored, fields beyond
  // the list keep what the new record gave them, and a null value clears its field.
  for (size_t i = 0; i < Values.size() && i < fields_.size(); ++i) fields_[i]->SetValue(Values[i]);
  Post();
}

// Links hand over their input before BeforePost runs, so the handler sees the final values. If
// InternalPost() fails, the state has not changed yet and the user's edit stays open. In other
// write states only the handover takes place.
void TDataSet::Post() {
  UpdateRecord();
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforePost();
  CheckOperation([this] { InternalPost(); }, OnPostError);
  SetState(TDataSetState::dsBrowse);
  Resync(0);
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeCancel);
  // Remembered before the state changes: dropping a new row lands on another record, which counts
  // as a scroll, while cancelling an edit stays on the same one.
  const bool scrollEvents = state_ == TDataSetState::dsInsert;
  if (scrollEvents) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  SetState(TDataSetState::dsBrowse);
  Resync(0);
  DoAfterCancel();
  if (scrollEvents) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // A row that was never posted has nothing in storage to delete, so cancelling it is enough.
  if (state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsSetKey) {
    Cancel();
    return;
  }
  if (record_count_ == 0) DatabaseError("Cannot perform this operation on an empty dataset");
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeDelete);
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  SetState(TDataSetState::dsBrowse);
  // With the record gone, Resync() settles on the one now found at the cursor, then the next, then
  // the previous, and clears the window when none is left.
  Resync(0);
  DoAfterDelete();
  DoAfterScroll();
}

// Empty when the set is closed, has no rows or keeps no bookmarks, or when the active row is not a
// stored record, such as a new one. GotoBookmark() ignores an empty bookmark, so the result can be
// handed back without a test.
TBookmark TDataSet::GetBookmark() {
  TBookmark b;
  if (Active() && record_count_ > 0 && bookmark_size_ > 0 &&
      GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent) {
    b.resize(size_t(bookmark_size_));
    GetBookmarkData(ActiveBuffer(), b.data());
  }
  return b;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  if (Bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(Bookmark.data());
  // A bookmarked record that no longer exists raises instead of landing on a neighbour; when
  // found, it is shown in the middle of the window.
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

bool TDataSet::Locate(const std::string&, const Variant&, TLocateOptions) { return false; }
// A null result makes CalculateFields() leave a lookup field empty, so data sets that do not
// override this simply show no lookup values.
Variant TDataSet::Lookup(const std::string&, const Variant&, const std::string&) { return Variant::Null(); }

TField* TDataSet::FindField(std::string_view Name) const {
  for (TField* f : fields_)
    if (SameText(f->FieldName(), Name)) return f;
  return nullptr;
}

TField* TDataSet::FieldByName(std::string_view Name) const {
  TField* f = FindField(Name);
  if (!f) DatabaseError("Field '" + std::string(Name) + "' not found");
  return f;
}

// An unknown name raises through FieldByName(), so the list has no null entries and follows the
// order of the names.
std::vector<TField*> TDataSet::GetFieldList(const std::string& Names) const {
  std::vector<TField*> out;
  for (const std::string& name : SplitNameList(Names)) out.push_back(FieldByName(name));
  return out;
}

// Two lists are kept: owned_fields_ holds ownership, and fields_ holds the order that SetIndex()
// may change. The returned pointer is valid until the field is removed or the fields are
// destroyed.
TField* TDataSet::AddField(std::unique_ptr<TField> Field) {
  TField* f = Field.get();
  owned_fields_.push_back(std::move(Field));
  fields_.push_back(f);
  DataEvent(deFieldListChange, 0);
  return f;
}

// The field leaves the order list before the owner destroys it, so the list never holds a dead
// pointer. Field must not be used by the caller afterwards.
void TDataSet::RemoveField(TField* Field) {
  fields_.erase(std::remove(fields_.begin(), fields_.end(), Field), fields_.end());
  owned_fields_.erase(std::remove_if(owned_fields_.begin(), owned_fields_.end(),
                                     [&](const std::unique_ptr<TField>& p) { return p.get() == Field; }),
                      owned_fields_.end());
  DataEvent(deFieldListChange, 0);
}

TField* TDataSet::CreateFieldOf(const TFieldDef& Def) {
  std::unique_ptr<TField> f;
  switch (Def.DataType) {
    case TFieldType::ftMemo:
    case TFieldType::ftBlob: f = std::make_unique<TBlobField>(this, Def.DataType, Def.Name); break;
    case TFieldType::ftDataSet: f = std::make_unique<TDataSetField>(this, Def.Name); break;
    default: f = std::make_unique<TField>(this, Def.DataType, Def.Name, Def.Size); break;
  }
  f->SetFieldNo(Def.FieldNo);
  f->Required = Def.Required;
  f->ReadOnly = Def.ReadOnly;
  if (Def.InternalCalcField) f->SetFieldKind(TFieldKind::fkInternalCalc);
  return AddField(std::move(f));
}

void TDataSet::CreateFields() {
  for (int32_t i = 0; i < field_defs_.Count(); ++i) CreateFieldOf(field_defs_[i]);
}

void TDataSet::DestroyFields() {
  fields_.clear();
  owned_fields_.clear();
}

// Lays out the calculated fields one after another and ties data fields to their definitions by
// name, raising for one without a definition. A string of size 10 takes 11 + 1 bytes at offset 0,
// an integer after it 4 + 1 at offset 12, for a total of 17. Unbinding resets the total to 0.
void TDataSet::BindFields(bool Binding) {
  calc_fields_size_ = 0;
  if (!Binding) return;
  for (TField* f : fields_) {
    if (f->Calculated()) {
      f->Offset = calc_fields_size_;
      calc_fields_size_ += f->DataSize() + 1;  // a null flag byte before the data
    } else if (f->FieldKind() == TFieldKind::fkData) {
      int32_t i = field_defs_.IndexOf(f->FieldName());
      if (i < 0) DatabaseError("Field '" + f->FieldName() + "' not found");
      f->SetFieldNo(field_defs_[i].FieldNo);
    }
  }
}

bool TDataSet::HasCalcFields() const {
  return std::any_of(fields_.begin(), fields_.end(), [](TField* f) { return f->Calculated(); });
}

// Recomputes the calculated fields of one buffer. The temporary state permits the writes, even to
// read-only fields, and keeps their events from the sources. The former calc_buffer_ is saved
// because one calculation may run inside another, and the guard restores everything when a handler
// raises.
void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
  if (!HasCalcFields() && !OnCalcFields) return;
  TDataSetState saved;
  SetTempState(TDataSetState::dsCalcFields, saved);
  TRecordBuffer oldCalc = calc_buffer_;
  calc_buffer_ = Buffer;
  TScopeExit restore([&] {
    calc_buffer_ = oldCalc;
    RestoreState(saved);
  });
  CalculateFields(Buffer);
}

void TDataSet::CalculateFields(TRecordBuffer Buffer) {
  ClearCalcFields(Buffer);
  // Lookup fields first, so that OnCalcFields may read them.
  for (TField* f : fields_) {
    // A lookup field whose data set is absent or closed stays as ClearCalcFields() left it, rather
    // than raising.
    if (f->FieldKind() != TFieldKind::fkLookup || !f->LookupDataSet || !f->LookupDataSet->Active()) continue;
    std::vector<TField*> keys = GetFieldList(f->KeyFields);
    if (keys.empty()) continue;
    Variant values;
    // A single key is passed as a plain value and several as an array in the order of KeyFields,
    // which has to match LookupKeyFields.
    if (keys.size() == 1) {
      values = keys[0]->Value();
    } else {
      Variant::Array parts;
      for (TField* k : keys) parts.push_back(k->Value());
      values = Variant(std::move(parts));
    }
    // The search is skipped only when all the keys are null; a partly filled key is still looked
    // up.
    if (std::all_of(keys.begin(), keys.end(), [](TField* k) { return k->IsNull(); })) continue;
    Variant found = f->LookupDataSet->Lookup(f->LookupKeyFields, values, f->LookupResultField);
    if (!found.IsNull()) f->SetValue(found);
  }
  Fire(OnCalcFields);
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) { return nullptr; }

std::unique_ptr<TDataSet> TDataSet::CreateNestedDataSet(TDataSetField*) { return nullptr; }

// Every scroll sends two events: the common path stays short, the field
// change and the telling of the sources are out of line.
void TDataSet::DataEvent(int Event, intptr_t Info) {
  // Handled ahead of the disable check, so modified_ and the calculated fields stay right while
  // controls are disabled.
  if (Event == deFieldChange) FieldChanged(reinterpret_cast<TField*>(Info));
  DataEventHook(Event, Info);
  if (disable_count_ == 0) {
    if (!data_sources_.empty()) TellDataSources(Event, Info);
  } else if ((Event == deUpdateState && state_ == TDataSetState::dsInactive) || Event == deLayoutChange) {
    // Dropped events are not queued. Only the need for a layout change is remembered, because it
    // outweighs the plain data change that EnableControls() would otherwise send.
    enable_event_ = deLayoutChange;
  }
}

[[gnu::noinline]] void TDataSet::FieldChanged(TField* f) {
  // Changes to calculated and lookup fields do not count as edits, so recomputing them never
  // causes a post.
  if (f && (f->FieldKind() == TFieldKind::fkData || f->FieldKind() == TFieldKind::fkInternalCalc)) modified_ = true;
  if (f && f->FieldKind() == TFieldKind::fkData && state_ != TDataSetState::dsSetKey &&
      std::any_of(fields_.begin(), fields_.end(), [](TField* x) { return x->FieldKind() == TFieldKind::fkInternalCalc; }))
    RefreshInternalCalcFields(ActiveBuffer());
  // A changed key changes what its calculated and lookup fields show.
  else if (f && f->FieldKind() == TFieldKind::fkData && state_ != TDataSetState::dsSetKey && calc_fields_size_ != 0)
    GetCalcFields(ActiveBuffer());
  if (f) f->Change();
}

[[gnu::noinline]] void TDataSet::TellDataSources(int Event, intptr_t Info) {
  if (data_sources_.size() == 1) {
    data_sources_[0]->DataEvent(Event, Info);  // no other source to look up afterwards
    return;
  }
  // A source told may free or detach others (a form it closes may own
  // another source of this data set): until one leaves, every source of
  // the snapshot is still attached, and only then is each one looked up.
  // One may also free this data set (a form owning it): the rest are not told
  // and nothing of it is touched again.
  TFreedWatch freed(freed_);  // not const: a freeing writes its flag
  const uint64_t removals = source_removals_;
  for (TDataSource* s : TSnapshot<TDataSource>(data_sources_)) {
    if (source_removals_ == removals || std::find(data_sources_.begin(), data_sources_.end(), s) != data_sources_.end())
      s->DataEvent(Event, Info);
    if (freed.Freed()) return;
  }
}

// Calls nest, and only the outermost one records the state to compare with when the last
// EnableControls() arrives.
void TDataSet::DisableControls() {
  if (disable_count_ == 0) {
    disable_state_ = state_;
    enable_event_ = deDataSetChange;
  }
  ++disable_count_;
}

// Surplus calls are ignored. When the count returns to zero, a changed state is announced first,
// so that links are active before they are told to reload; the single data or layout event follows
// only if the set was open at both ends.
void TDataSet::EnableControls() {
  if (disable_count_ == 0) return;
  if (--disable_count_ == 0) {
    if (disable_state_ != state_) DataEvent(deUpdateState, 0);
    if (disable_state_ != TDataSetState::dsInactive && state_ != TDataSetState::dsInactive) DataEvent(enable_event_, 0);
  }
}

// Walks from a source to its data set and on to that set's master source. The walk ends because
// TDataSource::SetDataSet() refuses circles.
bool TDataSet::IsLinkedTo(TDataSource* Source) const {
  while (Source) {
    TDataSet* ds = Source->DataSet();
    if (!ds) return false;
    if (ds == this) return true;
    Source = ds->GetDataSource();
  }
  return false;
}

void TDataSet::AddDataSource(TDataSource* Source) {
  data_sources_.push_back(Source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* Source) {
  // Counted only when an entry really left; a TellDataSources() under way then starts checking
  // each remaining source before calling it.
  if (std::erase(data_sources_, Source) != 0) ++source_removals_;
  UpdateBufferCount();
}

// --- data sources ----------------------------------------------------------------

TDataSource::TDataSource(TDataSet* DataSet) { SetDataSet(DataSet); }

TDataSource::~TDataSource() {
  // Lets a NotifyDataLinks() still running return false instead of touching the destroyed source.
  if (freed_) *freed_ = true;
  // A link told may free others (a frame its nested frames): those are not told.
  for (TDataLink* l : std::vector<TDataLink*>(links_)) {
    if (std::find(links_.begin(), links_.end(), l) == links_.end()) continue;
    try {
      l->SetDataSource(nullptr);
    } catch (...) {
      // The link was detached before it was told; one that raises on hearing of it cannot
      // keep the source alive, and a destructor has no caller to hand the error to.
    }
  }
  try {
    SetDataSet(nullptr);
  } catch (...) {
    // As above: the data set forgets this source before anything it tells can raise.
  }
}

// The circle check comes before any change, so a refused data set leaves the source attached to
// its former one. The links are told only when both sides know of each other.
void TDataSource::SetDataSet(TDataSet* DataSet) {
  if (DataSet == data_set_) return;
  // The new data set may not follow this source, directly or through masters.
  for (TDataSource* s = DataSet ? DataSet->GetDataSource() : nullptr; s;
       s = s->data_set_ ? s->data_set_->GetDataSource() : nullptr)
    if (s == this) DatabaseError("Circular datalinks are not allowed");
  if (data_set_) data_set_->RemoveDataSource(this);
  data_set_ = DataSet;
  if (data_set_) data_set_->AddDataSource(this);
  UpdateState();
}

bool TDataSource::IsLinkedTo(TDataSet* DataSet) const {
  const TDataSource* s = this;
  while (s && s->data_set_) {
    if (s->data_set_ == DataSet) return true;
    s = s->data_set_->GetDataSource();
  }
  return false;
}

void TDataSource::SetEnabled(bool Value) {
  enabled_ = Value;
  UpdateState();
}

// A disabled source, or one without a data set, reports itself as inactive, so its links behave
// exactly as if the data set were closed.
void TDataSource::UpdateState() { SetState(enabled_ && data_set_ ? data_set_->State() : TDataSetState::dsInactive); }

void TDataSource::Edit() {
  if (AutoEdit && data_set_ && data_set_->State() == TDataSetState::dsBrowse) data_set_->Edit();
}

void TDataSource::SetState(TDataSetState Value) {
  if (state_ == Value) return;
  TDataSetState prior = state_;
  // Stored before the links are told, because each link reads State() back from this source
  // instead of taking it from the event.
  state_ = Value;
  // False means that this source no longer exists, so not even OnStateChange may be read.
  if (!NotifyDataLinks(deUpdateState, static_cast<intptr_t>(prior))) return;
  if (OnStateChange) OnStateChange(this);
}

// Controls that show data first, then the links of detail data sets; each
// group from the most recently attached link back. False when a link told
// freed this source (a control closing the form that owns it).
bool TDataSource::NotifyDataLinks(int Event, intptr_t Info) {
  if (links_.empty()) return true;
  TFreedWatch freed(freed_);  // not const: a freeing writes its flag
  for (bool visual : {true, false}) {
    // Taken anew for each group, so a link attached while the controls are being told can still be
    // reached in the second pass.
    TSnapshot<TDataLink> links(links_);
    // Until a link leaves, every link of the snapshot is still attached: only
    // then is it worth looking each one up.
    const uint64_t removals = removals_;
    for (size_t i = links.size(); i-- > 0;) {
      TDataLink* link = links[i];
      if (removals_ != removals && std::find(links_.begin(), links_.end(), link) == links_.end())
        continue;  // gone meanwhile
      if (link->VisualControl != visual) continue;
      link->DataEvent(Event, Info);
      if (freed.Freed()) return false;
    }
  }
  return true;
}

void TDataSource::DataEvent(int Event, intptr_t Info) {
  // Not passed on as it is: UpdateState() works out the state seen through enabled_ and tells the
  // links only when it differs from the last one.
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == TDataSetState::dsInactive) return;
  if (!NotifyDataLinks(Event, Info)) return;
  // The source's own handlers run after the links, so controls already show the new data. A field
  // is named only for a single field change; null stands for the whole record.
  if (Event == deFieldChange) {
    if (OnDataChange) OnDataChange(this, reinterpret_cast<TField*>(Info));
  } else if (Event == deRecordChange || Event == deDataSetChange || Event == deDataSetScroll ||
             Event == deLayoutChange) {
    if (OnDataChange) OnDataChange(this, nullptr);
  } else if (Event == deUpdateRecord) {
    if (OnUpdateData) OnUpdateData(this);
  }
}

void TDataSource::AddLink(TDataLink* Link) {
  links_.push_back(Link);
  if (data_set_) data_set_->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink* Link) {
  if (std::erase(links_, Link) != 0) ++removals_;
  if (data_set_) data_set_->UpdateBufferCount();
}

// --- data links -----------------------------------------------------------------------

TDataLink::TDataLink() = default;

TDataLink::~TDataLink() {
  // Leaves the source's list without sending a state change, since the derived parts that would
  // react to it are already destroyed.
  if (data_source_) data_source_->RemoveLink(this);
  data_source_ = nullptr;
}

// The link is attached before UpdateState() runs, so the handlers it triggers already see the new
// source and its data set. A null Source detaches the link and makes it inactive.
void TDataLink::SetDataSource(TDataSource* Source) {
  if (Source == data_source_) return;
  if (data_source_) data_source_->RemoveLink(this);
  data_source_ = Source;
  if (data_source_) data_source_->AddLink(this);
  UpdateState();
}

void TDataLink::SetBufferCount(int32_t Count) {
  // Remembered even without a source; AddLink() makes the data set take it into account later.
  buffer_count_ = std::max(Count, 1);
  if (DataSet()) DataSet()->UpdateBufferCount();
}

int32_t TDataLink::ActiveRecord() const {
  TDataSet* ds = DataSet();
  return ds ? ds->ActiveRecord() : 0;
}

// The result arrives by way of events: the source starts the edit, the data set announces its new
// state, and UpdateState() sets editing_ before the call returns. It stays false when AutoEdit is
// off or the data set is not browsing.
bool TDataLink::Edit() {
  if (data_source_ && !editing_) data_source_->Edit();
  return editing_;
}

void TDataLink::UpdateRecord() {
  // While the control writes its value, the resulting field change comes back to this link; the
  // flag makes DataEvent() ignore it, so the control is not reloaded in the middle of the
  // handover. The guard clears it on an exception too.
  updating_ = true;
  TScopeExit done([this] { updating_ = false; });
  UpdateData();
}

void TDataLink::SetActive(bool Value) {
  if (active_ == Value) return;
  active_ = Value;
  ActiveChanged();
}

void TDataLink::SetEditing(bool Value) {
  if (editing_ == Value) return;
  editing_ = Value;
  EditingChanged();
}

void TDataLink::UpdateState() {
  const TDataSetState st = data_source_ ? data_source_->State() : TDataSetState::dsInactive;
  // Activity is settled before editing, because a field link finds its field when it becomes
  // active and needs it to judge whether it may edit.
  SetActive(st != TDataSetState::dsInactive);
  SetEditing(st == TDataSetState::dsEdit || st == TDataSetState::dsInsert);
}

void TDataLink::DataEvent(int Event, intptr_t Info) {
  switch (Event) {
    case deUpdateState: UpdateState(); break;
    case deFieldChange:
    case deRecordChange:
      // A record change carries 0, which becomes a null field and means that any field may have
      // changed.
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(Info));
      break;
    case deDataSetChange: DataSetChanged(); break;
    case deDataSetScroll: DataSetScrolled(static_cast<int32_t>(Info)); break;
    case deLayoutChange: LayoutChanged(); break;
    case deUpdateRecord: UpdateRecord(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    default: break;
  }
}

// --- field data link ---------------------------------------------------------------

void TFieldDataLink::SetFieldName(const std::string& Name) {
  if (field_name_ == Name) return;
  field_name_ = Name;
  UpdateField();
}

void TFieldDataLink::SetReadOnly(bool Value) {
  if (read_only_ == Value) return;
  read_only_ = Value;
  UpdateEditing();
}

// Needs a field that was found, is not read-only and is not calculated, and a data set that
// accepts changes; the link's own read-only flag overrules all of these.
bool TFieldDataLink::CanModify() const {
  return !read_only_ && field_ && !field_->ReadOnly && !field_->Calculated() && DataSet() && DataSet()->CanModify();
}

bool TFieldDataLink::Edit() {
  if (CanModify()) TDataLink::Edit();
  return editing_;
}

void TFieldDataLink::UpdateField() {
  TDataSet* ds = DataSet();
  // Looked up by name each time and dropped when the link goes inactive, so no pointer is kept to
  // fields that a closing data set destroys. An unknown name gives null instead of raising.
  field_ = Active() && ds && !field_name_.empty() ? ds->FindField(field_name_) : nullptr;
  UpdateEditing();
  RecordChanged(nullptr);
}

// Here editing means that the data set is editing and that this field may be changed, so a link to
// a read-only field stays out of edit mode while its neighbours enter it.
void TFieldDataLink::UpdateEditing() {
  bool now = TDataLink::Editing() && CanModify();
  if (now == editing_) return;
  editing_ = now;
  modified_ = false;
  if (OnEditingChange) OnEditingChange(this);
}

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange(this);
}

void TFieldDataLink::EditingChanged() { UpdateEditing(); }

void TFieldDataLink::LayoutChanged() { UpdateField(); }

// Changes of other fields are ignored; null stands for the whole record. The control has just been
// given the stored value, so whatever it had pending no longer counts as modified.
void TFieldDataLink::RecordChanged(TField* Field) {
  if (Field && Field != field_) return;
  if (OnDataChange) OnDataChange(this);
  modified_ = false;
}

// Writes only when the control reported a change, so untouched controls do not mark the record as
// modified. If the handler raises, modified_ stays set and the next update tries again.
void TFieldDataLink::UpdateData() {
  if (!modified_) return;
  if (field_ && OnUpdateData) OnUpdateData(this);
  modified_ = false;
}
