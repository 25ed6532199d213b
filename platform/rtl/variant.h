#pragma once
// The platform's tagged value. Empty and null are kept apart; text is
// Windows-1252. Conversions follow the platform's rules and read the
// process-wide format settings, never the C locale.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/com/interface.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/datetime.h"

enum class VarType { Empty, Null, Integer, Int64, Float, Currency, DateTime, Boolean, String, Interface, Array };

class Variant {
public:
  struct NullTag {
    // Without it, comparing two nulls converts the tags back to Variant and recurses.
    friend bool operator==(NullTag, NullTag) { return true; }
  };
  using Array = std::vector<Variant>;

  Variant() = default;
  Variant(NullTag) : v_(NullTag{}) {}
  Variant(int v) : v_(static_cast<int32_t>(v)) {}
  Variant(int64_t v) : v_(v) {}
  Variant(double v) : v_(v) {}
  Variant(bool v) : v_(v) {}
  Variant(::Currency v) : v_(v) {}
  Variant(TDateTime v) : v_(v) {}
  Variant(std::string v) : v_(std::move(v)) {}
  Variant(std::string_view v) : v_(std::string(v)) {}
  Variant(const char* v) : v_(std::string(v ? v : "")) {}
  Variant(ComPtr<IInterface> v) : v_(std::move(v)) {}
  Variant(Array v) : v_(std::make_shared<Array>(std::move(v))) {}

  static Variant Null() { return Variant(NullTag{}); }

  VarType Type() const;
  bool IsEmpty() const { return v_.index() == 0; }
  bool IsNull() const { return v_.index() == 1; }
  // Empty or null.
  bool IsClear() const { return v_.index() <= 1; }
  bool IsNumeric() const;
  bool IsString() const { return Type() == VarType::String; }

  // Conversions; raise EVariantError when impossible. Empty converts to 0/""/false;
  // null raises, as the platform does, except AsString (see VarToStr).
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsFloat() const;
  ::Currency AsCurrency() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;
  std::string AsString() const;  // null raises
  ComPtr<IInterface> AsInterface() const;
  const Array& AsArray() const;

  // Raw access for code that switches on Type().
  const std::string* StringPtr() const { return std::get_if<std::string>(&v_); }

  friend bool operator==(const Variant& a, const Variant& b);

private:
  std::variant<std::monostate, NullTag, int32_t, int64_t, double, ::Currency, TDateTime, bool, std::string,
               ComPtr<IInterface>, std::shared_ptr<Array>>
      v_;
};

inline const Variant Unassigned{};
inline const Variant Null = Variant::Null();

// Null and empty give "" (Delphi VarToStr).
std::string VarToStr(const Variant& v);
std::string VarToStrDef(const Variant& v, std::string_view def);
bool VarIsNull(const Variant& v);
bool VarIsEmpty(const Variant& v);
std::string VarTypeName(VarType t);
