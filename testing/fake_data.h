#pragma once
// A host data set in memory (what the application server hands a handler):
// fields with names, type codes and sizes, rows of values, a cursor, appending,
// nested record fields made on first use, and a Locate over the values' text.
// Values are kept exactly as set: the host's own conversions are not modelled.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/text.h"
#include "server/common/base/orvServerObjs.h"
#include "server/common/streams/field_type_code.h"

struct TFakeSchema;
using PFakeSchema = std::shared_ptr<TFakeSchema>;

struct TFakeField {
  TFakeField(std::string name, int type, int size = 0) : Name(std::move(name)), Type(type), Size(size) {}
  TFakeField(std::string name, TFieldTypeCode type, int size = 0)
      : Name(std::move(name)), Type(static_cast<int>(type)), Size(size) {}
  // With `nested`: a nested record field whose records have that type.
  TFakeField(std::string name, int type, PFakeSchema nested)
      : Name(std::move(name)), Type(type), Nested(std::move(nested)) {}

  std::string Name;
  int Type = static_cast<int>(TFieldTypeCode::Memo);
  int Size = 0;
  PFakeSchema Nested;
};

// A record type: its name and fields.
struct TFakeSchema {
  std::string TypeName;
  std::vector<TFakeField> Fields;
};

inline PFakeSchema FakeSchema(std::string name, std::vector<TFakeField> fields) {
  return std::make_shared<TFakeSchema>(TFakeSchema{std::move(name), std::move(fields)});
}

class TFakeData final : public IorvWriteData, public TInterfacedObject {
public:
  explicit TFakeData(PFakeSchema schema) : schema_(std::move(schema)) {}
  // A data set of the type "FAKE" over fixed rows.
  TFakeData(std::vector<TFakeField> fields, std::vector<std::vector<Variant>> rows)
      : Rows(std::move(rows)), schema_(FakeSchema("FAKE", std::move(fields))) {}
  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvWriteData)
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvData)
  ORV_IMPLEMENT_IUNKNOWN_END(IorvWriteData)

  std::vector<std::vector<Variant>> Rows;
  int Appends = 0;
  int Locates = 0;

  int FieldCount() override { return static_cast<int>(schema_->Fields.size()); }
  int FieldType(int i) override {
    return Field(i).Nested ? static_cast<int>(TFieldTypeCode::Blob) : Field(i).Type;
  }
  int FieldSize(int i) override { return Field(i).Size; }
  ComPtr<IorvData> GetDataField(const std::string& name) override {
    int i = FieldIndex(name);
    if (i < 0 || !Field(i).Nested) throw Exception("Field " + name + " not found on recordset or is not a recordset");
    Variant& slot = Row().at(static_cast<size_t>(i));
    if (slot.Type() != VarType::Interface) slot = Variant(ComPtr<IInterface>(new TFakeData(Field(i).Nested)));
    return Supports<IorvData>(slot.AsInterface());
  }
  Variant GetValue(int i) override { return Row().at(static_cast<size_t>(i)); }
  Variant GetValueByName(const std::string& name) override {
    int i = FieldIndex(name);
    if (i < 0) throw Exception("Error reading field " + name);
    return GetValue(i);
  }
  std::string GetText(const std::string& name) override {
    Variant v = GetValueByName(name);
    return v.Type() == VarType::Interface ? "" : VarToStr(v);
  }
  void First() override { cur_ = 0; }
  std::string FieldName(int i) override { return Field(i).Name; }
  int FieldIndex(const std::string& name) override {
    for (size_t i = 0; i < schema_->Fields.size(); ++i)
      if (SameText(schema_->Fields[i].Name, name)) return static_cast<int>(i);
    return -1;
  }
  bool Eof() override { return !appending_ && cur_ >= Rows.size(); }
  void Next() override { ++cur_; }
  bool IsDataField(int i) override { return Field(i).Nested != nullptr; }
  void SetValueByName(const std::string& name, const Variant& value) override {
    int i = FieldIndex(name);
    if (i < 0) throw Exception("no field " + name);
    SetValue(i, value);
  }
  void SetValue(int i, const Variant& value) override { Row().at(static_cast<size_t>(i)) = value; }
  void Append() override {
    ++Appends;
    if (appending_) return;
    appending_ = true;
    buffer_.assign(schema_->Fields.size(), Variant::Null());
  }
  void Post() override {}
  void PostNew() override {
    Rows.push_back(buffer_);
    appending_ = false;
    cur_ = Rows.size() - 1;
  }
  int RecordCount() override { return static_cast<int>(Rows.size()); }
  std::string GetName() override { return schema_->TypeName; }
  std::string SaveToString() override { return {}; }
  void AppendFrom(IorvData*) override {}
  void Clear() override { Rows.clear(); }
  bool Locate(const std::vector<std::string>& fields, const std::vector<Variant>& values, int) override {
    ++Locates;
    for (size_t r = 0; r < Rows.size(); ++r) {
      bool match = true;
      for (size_t k = 0; k < fields.size() && match; ++k)
        match = VarToStr(Rows[r].at(static_cast<size_t>(FieldIndex(fields[k])))) == VarToStr(values.at(k));
      if (match) {
        cur_ = r;
        return true;
      }
    }
    return false;
  }
  void SetOrderText(const std::string&) override {}

  // Test helpers.
  void AddRow(std::vector<Variant> values) {
    values.resize(schema_->Fields.size(), Variant::Null());
    Rows.push_back(std::move(values));
  }
  Variant At(size_t row, const std::string& name) { return Rows.at(row).at(static_cast<size_t>(FieldIndex(name))); }
  // The data set of a nested record field of a row, or null when it has none.
  ComPtr<TFakeData> NestedAt(size_t row, const std::string& name) {
    Variant v = At(row, name);
    if (v.Type() != VarType::Interface) return {};
    return ComPtr<TFakeData>(static_cast<TFakeData*>(Supports<IorvWriteData>(v.AsInterface()).get()));
  }
  size_t Cursor() const { return cur_; }

private:
  const TFakeField& Field(int i) const { return schema_->Fields.at(static_cast<size_t>(i)); }
  std::vector<Variant>& Row() { return appending_ ? buffer_ : Rows.at(cur_); }

  PFakeSchema schema_;
  size_t cur_ = 0;
  bool appending_ = false;
  std::vector<Variant> buffer_;
};
