#pragma once
// A writable host data set held in memory: the rows of a statement's result,
// the answer of a #CALL and the records the application server hands a
// handler (tests hand the same). Nested records are IorvData values of their
// fields; a field whose column names a record type makes its record on first use.
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/variant.h"
#include "server/common/base/orvServerObjs.h"
#include "server/common/streams/field_type_code.h"

struct TMemSchema;

struct TMemColumn {
  std::string Name;
  TFieldTypeCode TypeCode = TFieldTypeCode::Memo;
  int Size = 0;
  // The record type of a nested record field (none for the others).
  std::shared_ptr<const TMemSchema> Nested = nullptr;
};

// A record type: its name and fields.
struct TMemSchema {
  std::string TypeName;
  std::vector<TMemColumn> Fields;
};

class TMemData : public IorvWriteData, public TInterfacedObject {
public:
  TMemData() = default;
  TMemData(std::string name, std::vector<TMemColumn> fields);
  explicit TMemData(const TMemSchema& schema) : TMemData(schema.TypeName, schema.Fields) {}
  static ComPtr<TMemData> FromRows(std::vector<TMemColumn> fields, std::vector<std::vector<Variant>> rows,
                                   std::string name = {});

  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvWriteData)
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvData)
  ORV_IMPLEMENT_IUNKNOWN_END(IorvWriteData)

  // IorvData
  int FieldCount() override { return static_cast<int>(fields_.size()); }
  int FieldType(int index) override;
  ComPtr<IorvData> GetDataField(const std::string& name) override;
  Variant GetValue(int index) override;
  Variant GetValueByName(const std::string& name) override;
  std::string GetText(const std::string& name) override;
  void First() override;
  std::string FieldName(int index) override;
  int FieldIndex(const std::string& name) override;
  bool Eof() override;
  void Next() override;
  bool IsDataField(int index) override;
  void SetValueByName(const std::string& name, const Variant& value) override;
  void SetValue(int index, const Variant& value) override;
  void Append() override;
  void Post() override;
  // IorvWriteData
  void PostNew() override { Post(); }
  int RecordCount() override { return static_cast<int>(rows_.size()); }
  std::string GetName() override { return name_; }
  std::string SaveToString() override;
  void AppendFrom(IorvData* source) override;
  void Clear() override;
  bool Locate(const std::vector<std::string>& fields, const std::vector<Variant>& values, int option) override;
  void SetOrderText(const std::string& fields) override;

  // Host side.
  const std::vector<TMemColumn>& Fields() const { return fields_; }
  std::vector<std::vector<Variant>>& Rows() { return rows_; }
  int AddColumn(const std::string& name, TFieldTypeCode type_code);  // index of the (new) field
  void SetFieldType(int index, TFieldTypeCode type_code) { fields_.at(static_cast<size_t>(index)).TypeCode = type_code; }
  size_t Position() const { return pos_; }

protected:
  // The record of a nested record field, made on its first use.
  virtual ComPtr<TMemData> NewRecord(const TMemSchema& schema) const { return ComPtr<TMemData>(new TMemData(schema)); }

private:
  const Variant& Cell(int index);
  Variant& WritableCell(int index);
  int Require(const std::string& name);

  std::string name_;
  std::vector<TMemColumn> fields_;
  std::vector<std::vector<Variant>> rows_;
  size_t pos_ = 0;
  bool appending_ = false;
  std::vector<Variant> pending_;
};
