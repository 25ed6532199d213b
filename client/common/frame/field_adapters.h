#pragma once
// What extension modules of a method frame see of its fields: one field with a
// copy of its description (IFieldAdapter), or all fields of the frame's view
// (IFieldsAdapter). The modules never see the frame's classes; the operation
// order below is what modules built elsewhere rely on. Strings cross as wide
// (UTF-16) strings, Booleans as one byte, integers as 32 bits, currency as a
// 64-bit integer scaled by 10000.
#include <cstdint>
#include <string>
#include <vector>

#include "client/common/frame/field_info.h"
#include "platform/com/interface.h"

class TDataSet;
class TField;
class TorvField;

// The description members reachable through the interface, in getter order:
// X(kind, member) with kind B (Boolean), S (string), I (integer), K (a byte
// kind, as an integer), C (the type letter).
#define ORV_FIELD_INFO_GETTERS(X)                                                                         \
  X(B, VisibleOriginal) X(B, VisibleByCondition) X(B, EnabledByCondition) X(B, Visible) X(B, Hidden)       \
  X(B, Required) X(S, Caption) X(C, TypeLetter) X(I, Size) X(I, Decimals) X(S, LookupSpec)                \
  X(S, LookupKeyField) X(S, LookupCodeField) X(S, LookupListField) X(B, HasLookup) X(I, CodeWidth)         \
  X(I, ListWidth) X(S, Group) X(B, ReadOnly) X(K, EditorKind) X(K, GroupKind) X(B, HasLookupButton)         \
  X(B, NoContextLinks) X(B, HasLabel) X(B, IsHintText) X(B, IsDefaultExpression) X(B, SpareFlag2)          \
  X(S, VisibleCondition) X(S, EnabledCondition) X(S, DefaultText) X(S, DefaultExpression) X(I, Order)      \
  X(B, HasCustomEditor) X(B, SpareFlag3) X(B, IsListLookup) X(S, Options) X(S, Name)
// The same members in setter order.
#define ORV_FIELD_INFO_SETTERS(X)                                                                         \
  X(B, SpareFlag3) X(S, Caption) X(C, TypeLetter) X(B, HasLookupButton) X(I, Decimals)                     \
  X(B, IsDefaultExpression) X(B, IsHintText) X(B, EnabledByCondition) X(S, EnabledCondition)               \
  X(S, DefaultExpression) X(S, Group) X(B, Hidden) X(K, GroupKind) X(B, HasLabel) X(S, DefaultText)         \
  X(B, SpareFlag2) X(B, HasCustomEditor) X(B, NoContextLinks) X(B, HasLookup) X(S, LookupListField)         \
  X(I, ListWidth) X(S, LookupCodeField) X(S, LookupKeyField) X(S, LookupSpec) X(I, CodeWidth)              \
  X(B, Required) X(S, Name) X(I, Order) X(B, VisibleOriginal) X(B, ReadOnly) X(B, VisibleByCondition)       \
  X(I, Size) X(K, EditorKind) X(S, Options) X(B, IsListLookup) X(B, Visible) X(S, VisibleCondition)

namespace field_adapter_types {
using B = bool;
using I = int32_t;
using K = int32_t;
using C = char;
}  // namespace field_adapter_types

class IFieldAdapter : public IInterface {
public:
  static constexpr TGUID IID{0xAF6BDC11, 0x8F1F, 0x447B, {0x86, 0xCB, 0x1B, 0x31, 0xBC, 0x60, 0x2D, 0x4B}};
  virtual void GetFieldName(std::u16string& out) = 0;  // 1
  virtual void SetAsBoolean(bool value) = 0;
  virtual void SetAsCurrency(int64_t value) = 0;
  virtual void SetAsDateTime(double value) = 0;
  virtual void SetAsFloat(double value) = 0;
  virtual void SetAsInteger(int32_t value) = 0;
  virtual void SetAsString(const char16_t* value) = 0;
  virtual bool GetAsBoolean() = 0;  // 8
  virtual int64_t GetAsCurrency() = 0;
  virtual double GetAsDateTime() = 0;
  virtual double GetAsFloat() = 0;
  virtual int32_t GetAsInteger() = 0;
  virtual void GetAsString(std::u16string& out) = 0;  // 13
#define ORV_GETTER_B(name) virtual bool Get##name() = 0;
#define ORV_GETTER_I(name) virtual int32_t Get##name() = 0;
#define ORV_GETTER_K(name) virtual int32_t Get##name() = 0;
#define ORV_GETTER_C(name) virtual char Get##name() = 0;
#define ORV_GETTER_S(name) virtual void Get##name(std::u16string& out) = 0;
#define ORV_GETTER(kind, name) ORV_GETTER_##kind(name)
  ORV_FIELD_INFO_GETTERS(ORV_GETTER)  // 14-50
#define ORV_SETTER_B(name) virtual void Set##name(bool value) = 0;
#define ORV_SETTER_I(name) virtual void Set##name(int32_t value) = 0;
#define ORV_SETTER_K(name) virtual void Set##name(int32_t value) = 0;
#define ORV_SETTER_C(name) virtual void Set##name(char value) = 0;
#define ORV_SETTER_S(name) virtual void Set##name(const char16_t* value) = 0;
#define ORV_SETTER(kind, name) ORV_SETTER_##kind(name)
  ORV_FIELD_INFO_SETTERS(ORV_SETTER)  // 51-87

protected:
  ~IFieldAdapter() = default;
};

class IFieldsAdapter : public IInterface {
public:
  static constexpr TGUID IID{0xA947FD98, 0xBAFD, 0x48BA, {0xA4, 0x8E, 0x7C, 0xA3, 0x94, 0x97, 0x22, 0x8E}};
  virtual int32_t GetCount() = 0;
  virtual void GetField(int32_t index, ComPtr<IFieldAdapter>& out) = 0;
  // Raises "Field " + name + " not found" when no field has the name.
  virtual void FieldByName(const char16_t* name, ComPtr<IFieldAdapter>& out) = 0;

protected:
  ~IFieldsAdapter() = default;
};

// Windows-1252 text to and from the interfaces' wide strings (a character
// outside the code page becomes "?").
std::u16string ToWide(const std::string& text);
std::string FromWide(std::u16string_view text);

class TFieldAdapter : public IFieldAdapter, public TInterfacedObject {
public:
  // Takes a copy of `info`; `field` (not owned) may be null.
  TFieldAdapter(TField* field, const TFieldInfo& info) : info_(info), field_(field) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IFieldAdapter)
  ORV_IMPLEMENT_IUNKNOWN_END(IFieldAdapter)

  // The description as the extensions left it.
  TFieldInfo GetFieldInfo() const { return info_; }
  TField* Field() const { return field_; }

  void GetFieldName(std::u16string& out) override;
  void SetAsBoolean(bool value) override;
  void SetAsCurrency(int64_t value) override;
  void SetAsDateTime(double value) override;
  void SetAsFloat(double value) override;
  void SetAsInteger(int32_t value) override;
  void SetAsString(const char16_t* value) override;
  bool GetAsBoolean() override;
  int64_t GetAsCurrency() override;
  double GetAsDateTime() override;
  double GetAsFloat() override;
  int32_t GetAsInteger() override;
  void GetAsString(std::u16string& out) override;
#undef ORV_GETTER_B
#undef ORV_GETTER_I
#undef ORV_GETTER_K
#undef ORV_GETTER_C
#undef ORV_GETTER_S
#define ORV_GETTER_B(name) bool Get##name() override { return info_.name; }
#define ORV_GETTER_I(name) int32_t Get##name() override { return info_.name; }
#define ORV_GETTER_K(name) int32_t Get##name() override { return info_.name; }
#define ORV_GETTER_C(name) char Get##name() override { return info_.name; }
#define ORV_GETTER_S(name) void Get##name(std::u16string& out) override { out = ToWide(info_.name); }
  ORV_FIELD_INFO_GETTERS(ORV_GETTER)
#undef ORV_SETTER_B
#undef ORV_SETTER_I
#undef ORV_SETTER_K
#undef ORV_SETTER_C
#undef ORV_SETTER_S
#define ORV_SETTER_B(name) void Set##name(bool value) override;
#define ORV_SETTER_I(name) void Set##name(int32_t value) override;
#define ORV_SETTER_K(name) void Set##name(int32_t value) override;
#define ORV_SETTER_C(name) void Set##name(char value) override;
#define ORV_SETTER_S(name) void Set##name(const char16_t* value) override;
  ORV_FIELD_INFO_SETTERS(ORV_SETTER)

private:
  TField& Target() const;
  void Stored(const void* member);
  TFieldInfo info_;
  TField* field_;
};

class TFieldsAdapter : public IFieldsAdapter, public TInterfacedObject {
public:
  // Neither the data set nor the field list is owned.
  TFieldsAdapter(TDataSet* data_set, std::vector<TorvField*> field_list)
      : data_set_(data_set), fields_(std::move(field_list)) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IFieldsAdapter)
  ORV_IMPLEMENT_IUNKNOWN_END(IFieldsAdapter)

  int32_t GetCount() override;
  void GetField(int32_t index, ComPtr<IFieldAdapter>& out) override;
  void FieldByName(const char16_t* name, ComPtr<IFieldAdapter>& out) override;

private:
  TDataSet* data_set_;
  std::vector<TorvField*> fields_;
};

#undef ORV_GETTER_B
#undef ORV_GETTER_I
#undef ORV_GETTER_K
#undef ORV_GETTER_C
#undef ORV_GETTER_S
#undef ORV_GETTER
#undef ORV_SETTER_B
#undef ORV_SETTER_I
#undef ORV_SETTER_K
#undef ORV_SETTER_C
#undef ORV_SETTER_S
#undef ORV_SETTER
