/*
 * Lets extension modules read and write a frame's fields through interfaces that use wide strings.
 * Value calls go straight to the data-set field, while description setters change only the
 * adapter's own copy, which the frame can fetch afterwards. The fields adapter looks a field up by
 * index or name and makes a new adapter for each request.
 */
#include "client/common/frame/field_adapters.h"

#include "client/common/frame/field_info.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"
#include "platform/vcl/db/db.h"

std::u16string ToWide(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  // The loop variable is unsigned because bytes above 127 could otherwise turn negative: 0x80 must
  // reach the table as 128 to become the euro sign U+20AC.
  for (unsigned char b : text) out.push_back(static_cast<char16_t>(Cp1252ToUnicode(b)));
  return out;
}

std::string FromWide(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // Joins a surrogate pair into one character, so it yields a single "?" instead of two: D83D
    // DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    const int b = UnicodeToCp1252(cp);
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
  }
  return out;
}

namespace {
// A null pointer counts as empty text.
std::string Narrow(const char16_t* value) { return value ? FromWide(value) : std::string(); }
}  // namespace

// --- TFieldAdapter --------------------------------------------------------------------------------

TField& TFieldAdapter::Target() const {
  // An adapter made without a data-set field has nothing to read or write.
  if (!field_) throw Exception("Field " + info_.Name + " not found");
  return *field_;
}

void TFieldAdapter::GetFieldName(std::u16string& out) {
  out = ToWide(field_ ? field_->FieldName() : info_.Name);
}

void TFieldAdapter::SetAsBoolean(bool value) { Target().SetValue(Variant(value)); }
// The integer is scaled by 10000, so 12.5 arrives as 125000.
void TFieldAdapter::SetAsCurrency(int64_t value) { Target().SetValue(Variant(Currency::FromRaw(value))); }
void TFieldAdapter::SetAsDateTime(double value) { Target().SetValue(Variant(TDateTime(value))); }
void TFieldAdapter::SetAsFloat(double value) { Target().SetValue(Variant(value)); }
void TFieldAdapter::SetAsInteger(int32_t value) { Target().SetValue(Variant(static_cast<int>(value))); }
void TFieldAdapter::SetAsString(const char16_t* value) { Target().SetAsString(Narrow(value)); }
bool TFieldAdapter::GetAsBoolean() { return Target().AsBoolean(); }
int64_t TFieldAdapter::GetAsCurrency() {
  // Read as a variant so that a null value can be told apart and returned as 0.
  const Variant v = Target().Value();
  return v.IsNull() ? 0 : v.AsCurrency().Raw;
}
double TFieldAdapter::GetAsDateTime() { return Target().AsDateTime().Value; }
double TFieldAdapter::GetAsFloat() { return Target().AsFloat(); }
int32_t TFieldAdapter::GetAsInteger() { return Target().AsInteger(); }
void TFieldAdapter::GetAsString(std::u16string& out) { out = ToWide(Target().AsString()); }

// Every setter changes the adapter's copy only. A field governed by a
// visibility condition stays visible: its condition decides, not a hook.
void TFieldAdapter::Stored(const void* member) {
  // The setters pass the address of the member just assigned. With a condition set,
  // SetVisible(false) therefore ends as true; clearing the condition leaves Visible as it was.
  if ((member == &info_.Visible || member == &info_.VisibleCondition) && !info_.VisibleCondition.empty())
    info_.Visible = true;
}

// The header undefines these macro names at its end, so they can be defined again here to produce
// the setter bodies.
#define ORV_SETTER_B(name) \
  void TFieldAdapter::Set##name(bool value) { info_.name = value; Stored(&info_.name); }
#define ORV_SETTER_I(name) \
  void TFieldAdapter::Set##name(int32_t value) { info_.name = value; Stored(&info_.name); }
// Narrowed to one byte, so 256 would be stored as 0.
#define ORV_SETTER_K(name) \
  void TFieldAdapter::Set##name(int32_t value) { info_.name = static_cast<uint8_t>(value); Stored(&info_.name); }
#define ORV_SETTER_C(name) \
  void TFieldAdapter::Set##name(char value) { info_.name = value; Stored(&info_.name); }
#define ORV_SETTER_S(name) \
  void TFieldAdapter::Set##name(const char16_t* value) { info_.name = Narrow(value); Stored(&info_.name); }
#define ORV_SETTER(kind, name) ORV_SETTER_##kind(name)
// One body per entry of the header's list, so a member added there gets its setter here.
ORV_FIELD_INFO_SETTERS(ORV_SETTER)

// --- TFieldsAdapter -------------------------------------------------------------------------------

int32_t TFieldsAdapter::GetCount() { return data_set_ ? data_set_->FieldCount() : 0; }

void TFieldsAdapter::GetField(int32_t index, ComPtr<IFieldAdapter>& out) {
  // The negative test must come before the cast, which would turn -1 into a huge index.
  if (index < 0 || size_t(index) >= fields_.size()) throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  const TFieldInfo& info = fields_[size_t(index)]->Info;
  // A field missing from the data set still gets an adapter, which can describe it but not read or
  // write its value.
  TField* field = data_set_ ? data_set_->FindField(info.Name) : nullptr;
  out = ComPtr<IFieldAdapter>(new TFieldAdapter(field, info));
}

void TFieldsAdapter::FieldByName(const char16_t* name, ComPtr<IFieldAdapter>& out) {
  const std::string wanted = Narrow(name);
  // The first match wins, with case ignored.
  for (size_t i = 0; i < fields_.size(); ++i)
    if (SameText(fields_[i]->Info.Name, wanted)) return GetField(static_cast<int32_t>(i), out);
  throw Exception("Field " + wanted + " not found");
}
