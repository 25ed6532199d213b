/*
 * Turns a tagged value into the type a caller asks for, names its tag and tests two values for
 * strict equality. Conversions switch on the tag; those with no direct answer go through AsFloat,
 * and Rounded brings the double back to an integer within range. AsInteger narrows what AsInt64
 * gives, so both round and refuse alike. What cannot be converted ends in CastError, while a
 * number too large for its target raises an overflow message instead.
 */
#include "platform/rtl/variant.h"

#include <cmath>

#include "platform/rtl/exception.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/text.h"

namespace {
[[noreturn]] void CastError(VarType from, const char* to) {
  throw EVariantError("Could not convert variant of type (" + VarTypeName(from) + ") into type (" + to + ")");
}

// A value of 2.0 gives the date alone, 0.5 the time alone and 2.5 both. Zero has neither part and
// gives a date, because the test for no time part comes first.
std::string DateTimeText(TDateTime dt) {
  // Date only when there is no time part, time only when there is no date part.
  double days = std::trunc(dt.Value);
  double frac = std::fabs(dt.Value - days);
  auto s = CurrentFormatSettings();
  if (frac == 0) return FormatDateTime(s.ShortDateFormat, dt);
  if (days == 0) return FormatDateTime(s.LongTimeFormat, dt);
  return FormatDateTime(s.ShortDateFormat + " " + s.LongTimeFormat, dt);
}

template <class T>
T Rounded(double d, const char* to, VarType from) {
  // Infinities and NaN are refused here: a NaN would pass both range comparisons below, and
  // casting it to an integer is undefined.
  if (!std::isfinite(d)) CastError(from, to);
  // With the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  double r = std::nearbyint(d);  // banker's rounding, as the platform rounds
  // The bounds as doubles: T's maximum is 2^digits - 1, which a double holds
  // only for narrow T (for 64 bits it rounds up to 2^63, itself out of range).
  static const double above = std::ldexp(1.0, std::numeric_limits<T>::digits);
  if (r < static_cast<double>(std::numeric_limits<T>::min()) || r >= above)
    throw EVariantError("Arithmetic overflow converting variant to " + std::string(to));
  return static_cast<T>(r);
}
}  // namespace

std::string VarTypeName(VarType t) {
  switch (t) {
    case VarType::Empty: return "Empty";
    case VarType::Null: return "Null";
    case VarType::Integer: return "Integer";
    case VarType::Int64: return "Int64";
    case VarType::Float: return "Double";
    case VarType::Currency: return "Currency";
    case VarType::DateTime: return "Date";
    case VarType::Boolean: return "Boolean";
    case VarType::String: return "String";
    case VarType::Interface: return "Unknown";
    case VarType::Array: return "Array";
  }
  return "?";
}

// The tag is the index of the alternative held, so VarType must list its names in the same order
// as the alternatives of v_. A type added to one needs the same place in the other.
VarType Variant::Type() const { return static_cast<VarType>(v_.index()); }

bool Variant::IsNumeric() const {
  switch (Type()) {
    case VarType::Integer:
    case VarType::Int64:
    case VarType::Float:
    case VarType::Currency:
      return true;
    default:
      return false;
  }
}

double Variant::AsFloat() const {
  switch (Type()) {
    case VarType::Empty: return 0;
    case VarType::Integer: return std::get<int32_t>(v_);
    case VarType::Int64: return static_cast<double>(std::get<int64_t>(v_));
    case VarType::Float: return std::get<double>(v_);
    case VarType::Currency: return std::get<::Currency>(v_).ToDouble();
    case VarType::DateTime: return std::get<TDateTime>(v_).Value;
    // True is -1, all bits set, so numeric and bitwise uses of a boolean agree.
    case VarType::Boolean: return std::get<bool>(v_) ? -1 : 0;
    case VarType::String: {
      auto d = TryStrToFloat(std::get<std::string>(v_));
      if (!d) CastError(VarType::String, "Double");
      return *d;
    }
    default: CastError(Type(), "Double");
  }
}

int64_t Variant::AsInt64() const {
  switch (Type()) {
    case VarType::Empty: return 0;
    case VarType::Integer: return std::get<int32_t>(v_);
    case VarType::Int64: return std::get<int64_t>(v_);
    case VarType::Boolean: return std::get<bool>(v_) ? -1 : 0;
    case VarType::String: {
      const auto& s = std::get<std::string>(v_);
      // The integer reading comes first because a double holds whole numbers exactly only up to
      // 2^53; a longer number would lose its last digits. Text it does not accept is read as a
      // float and rounded.
      if (auto i = TryStrToInt64(s)) return *i;
      auto d = TryStrToFloat(s);
      if (!d) CastError(VarType::String, "Int64");
      return Rounded<int64_t>(*d, "Int64", VarType::String);
    }
    case VarType::Float:
    case VarType::Currency:
    case VarType::DateTime:
      return Rounded<int64_t>(AsFloat(), "Int64", Type());
    default: CastError(Type(), "Int64");
  }
}

int32_t Variant::AsInteger() const {
  int64_t v = AsInt64();
  // The check follows the rounding: 2147483647.4 becomes 2147483647 and passes, 2147483647.5
  // becomes 2147483648 and raises.
  if (v < INT32_MIN || v > INT32_MAX) throw EVariantError("Arithmetic overflow converting variant to Integer");
  return static_cast<int32_t>(v);
}

::Currency Variant::AsCurrency() const {
  if (Type() == VarType::Currency) return std::get<::Currency>(v_);
  // Past the currency range the overflow error, as for the integer types.
  if (Type() == VarType::Integer || Type() == VarType::Int64) {
    // Integers are scaled without passing through a double, so large ones stay exact: 3 becomes
    // the raw value 30000.
    int64_t raw;
    if (__builtin_mul_overflow(AsInt64(), int64_t{10000}, &raw))
      throw EVariantError("Arithmetic overflow converting variant to Currency");
    return ::Currency::FromRaw(raw);
  }
  // Raw counts ten-thousandths, so 1.5 becomes 15000, and a fifth decimal is rounded away here.
  return ::Currency::FromRaw(Rounded<int64_t>(AsFloat() * 10000.0, "Currency", Type()));
}

TDateTime Variant::AsDateTime() const {
  if (Type() == VarType::DateTime) return std::get<TDateTime>(v_);
  if (Type() == VarType::String) {
    TDateTime dt;
    if (!TryStrToDateTime(std::get<std::string>(v_), dt)) CastError(VarType::String, "Date");
    return dt;
  }
  // A number is taken as a count of days with the time as its fraction; empty gives day 0.
  return TDateTime(AsFloat());
}

bool Variant::AsBoolean() const {
  switch (Type()) {
    case VarType::Empty: return false;
    case VarType::Boolean: return std::get<bool>(v_);
    case VarType::String: {
      const auto& s = std::get<std::string>(v_);
      if (SameText(s, "True")) return true;
      if (SameText(s, "False")) return false;
      // Text other than the two words must be a number: "0" is false, "2" is true, and the rest
      // raises.
      auto d = TryStrToFloat(s);
      if (!d) CastError(VarType::String, "Boolean");
      return *d != 0;
    }
    case VarType::Integer:
    case VarType::Int64:
    case VarType::Float:
    case VarType::Currency:
    case VarType::DateTime:
      return AsFloat() != 0;
    default: CastError(Type(), "Boolean");
  }
}

std::string Variant::AsString() const {
  switch (Type()) {
    case VarType::Empty: return "";
    case VarType::Integer: return IntToStr(std::get<int32_t>(v_));
    case VarType::Int64: return IntToStr(std::get<int64_t>(v_));
    case VarType::Float: return FloatToStr(std::get<double>(v_));
    case VarType::Currency: return FloatToStr(std::get<::Currency>(v_).ToDouble());
    case VarType::DateTime: return DateTimeText(std::get<TDateTime>(v_));
    case VarType::Boolean: return std::get<bool>(v_) ? "True" : "False";
    case VarType::String: return std::get<std::string>(v_);
    default: CastError(Type(), "String");
  }
}

ComPtr<IInterface> Variant::AsInterface() const {
  if (Type() == VarType::Interface) return std::get<ComPtr<IInterface>>(v_);
  // Null gives an empty pointer here, though the numeric conversions raise for it.
  if (IsClear()) return {};
  CastError(Type(), "Unknown");
}

const Variant::Array& Variant::AsArray() const {
  if (Type() != VarType::Array) CastError(Type(), "Array");
  // The reference points into a vector that copies of the Variant share, and lives only as long as
  // one of them holds it.
  return *std::get<std::shared_ptr<Array>>(v_);
}

// Types must match before values count: Integer 1 and Double 1.0 differ here, though
// VarCompareValue finds them equal. Arrays are compared element by element, since comparing the
// shared pointers would only tell whether both hold the same vector.
bool operator==(const Variant& a, const Variant& b) {
  if (a.Type() != b.Type()) return false;
  if (a.Type() == VarType::Array) return a.AsArray() == b.AsArray();
  return a.v_ == b.v_;
}

std::string VarToStr(const Variant& v) { return v.IsClear() ? std::string() : v.AsString(); }
// The default replaces only empty and null; a Variant holding a zero-length string returns that
// string.
std::string VarToStrDef(const Variant& v, std::string_view def) {
  return v.IsClear() ? std::string(def) : v.AsString();
}
bool VarIsNull(const Variant& v) { return v.IsNull(); }
bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
