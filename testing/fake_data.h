#pragma once
// The host's in-memory data set (server/common/recordset/mem_data.h) as tests
// build it: fields declared with their type codes and sizes, nested record
// fields by record type, and counts of the appends and look-ups the code under
// test made.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/common/recordset/mem_data.h"

using PFakeSchema = std::shared_ptr<const TMemSchema>;

struct TFakeField {
  TFakeField(std::string name, int type, int size = 0)
      : Column{std::move(name), static_cast<TFieldTypeCode>(type), size} {}
  TFakeField(std::string name, TFieldTypeCode type, int size = 0) : Column{std::move(name), type, size} {}
  // With `nested`: a nested record field whose records have that type.
  TFakeField(std::string name, int type, PFakeSchema nested)
      : Column{std::move(name), static_cast<TFieldTypeCode>(type), 0, std::move(nested)} {}
  TMemColumn Column;
};

inline std::vector<TMemColumn> FakeColumns(std::vector<TFakeField> fields) {
  std::vector<TMemColumn> columns;
  for (TFakeField& f : fields) columns.push_back(std::move(f.Column));
  return columns;
}

inline PFakeSchema FakeSchema(std::string name, std::vector<TFakeField> fields) {
  return std::make_shared<const TMemSchema>(TMemSchema{std::move(name), FakeColumns(std::move(fields))});
}

class TFakeData final : public TMemData {
public:
  explicit TFakeData(const PFakeSchema& schema) : TMemData(*schema) {}
  explicit TFakeData(const TMemSchema& schema) : TMemData(schema) {}
  // A data set of the type "FAKE" over fixed rows.
  TFakeData(std::vector<TFakeField> fields, std::vector<std::vector<Variant>> rows)
      : TMemData("FAKE", FakeColumns(std::move(fields))) {
    Rows() = std::move(rows);
  }

  int Appends = 0;
  int Locates = 0;

  // The declared sizes, as the host answers them for its own records.
  int FieldSize(int i) override { return Fields().at(static_cast<size_t>(i)).Size; }
  void Append() override {
    ++Appends;
    TMemData::Append();
  }
  bool Locate(const std::vector<std::string>& fields, const std::vector<Variant>& values, int option) override {
    ++Locates;
    return TMemData::Locate(fields, values, option);
  }

  void AddRow(std::vector<Variant> values) {
    values.resize(Fields().size(), Variant::Null());
    Rows().push_back(std::move(values));
  }
  Variant At(size_t row, const std::string& name) { return Rows().at(row).at(static_cast<size_t>(FieldIndex(name))); }
  // The data set of a nested record field of a row, or null when it has none.
  ComPtr<TFakeData> NestedAt(size_t row, const std::string& name) {
    Variant v = At(row, name);
    if (v.Type() != VarType::Interface) return {};
    return ComPtr<TFakeData>(dynamic_cast<TFakeData*>(Supports<IorvWriteData>(v.AsInterface()).get()));
  }
  size_t Cursor() const { return Position(); }

protected:
  ComPtr<TMemData> NewRecord(const TMemSchema& schema) const override {
    return ComPtr<TMemData>(new TFakeData(schema));
  }
};
