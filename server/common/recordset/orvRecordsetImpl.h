#pragma once
// The host data interfaces over the framework's recordset: the adapter that
// hands a recordset across the library boundary, its retained form for data
// sets taken from another one (nested records, shared copies, long values),
// and the lookup join of two data sets.
#include <string>
#include <vector>

#include "platform/com/interface.h"
#include "platform/rtl/variant.h"
#include "server/common/base/orvServerObjs.h"
#include "server/common/recordset/orvRecordset.h"
#include "server/common/streams/com_istream.h"
#include "server/common/streams/orvStream.h"

// A copy of a data set that shares its rows until either side changes them.
class IorvDataClone : public IInterface {
public:
  static constexpr TGUID IID{0x34572957, 0x3289, 0x11D2, {0xA6, 0xAD, 0x00, 0xC0, 0xDF, 0x46, 0xC8, 0xB6}};
  virtual ComPtr<IorvData> CloneData() = 0;

protected:
  ~IorvDataClone() = default;
};

// Attributes of a field definition, by field index.
class IorvFieldAttributes : public IInterface {
public:
  static constexpr TGUID IID{0xE8E742EC, 0xC6C4, 0x4A92, {0x84, 0xC8, 0x3A, 0xA8, 0xD0, 0xAC, 0xA0, 0x0A}};
  virtual std::string GetEditCondition(int index) = 0;
  virtual std::string GetCaption(int index) = 0;            // the caption, or the name
  virtual int GetFlags(int index) = 0;
  virtual int GetCrosstabRole(int index) = 0;  // the crosstab role byte
  virtual int GetMatrixRole(int index) = 0;  // the matrix role byte

protected:
  ~IorvFieldAttributes() = default;
};

class TorvRecordsetAdapter : public IorvWriteData,
                             public IorvDataClone,
                             public IorvFieldAttributes,
                             public TInterfacedObject {
public:
  // The recordset becomes append-only; with Owns it is freed with the adapter.
  TorvRecordsetAdapter(TorvRecordset* Recordset, bool Owns);
  ~TorvRecordsetAdapter() override;

  ORV_IMPLEMENT_IUNKNOWN_BEGIN
  if (iid == IStream::IID) return NewStream(obj);
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvWriteData)
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvData)
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvDataClone)
  ORV_IMPLEMENT_IUNKNOWN_ENTRY(IorvFieldAttributes)
  ORV_IMPLEMENT_IUNKNOWN_END(IorvWriteData)

  TorvRecordset* Recordset() const { return recordset_; }

  // IorvData
  int FieldCount() override;
  int FieldType(int index) override;
  ComPtr<IorvData> GetDataField(const std::string& name) override;
  Variant GetValue(int index) override;
  Variant GetValueByName(const std::string& name) override;
  std::string GetText(const std::string& name) override;
  void First() override;
  std::string GetBookmark() override;
  void GotoBookmark(const std::string& bookmark) override;
  std::string FieldName(int index) override;
  int FieldIndex(const std::string& name) override;
  bool Eof() override;
  void Next() override;
  int FieldSize(int index) override;
  bool IsDataField(int index) override;
  void SetValueByName(const std::string& name, const Variant& value) override;
  void SetValue(int index, const Variant& value) override;
  void Append() override;
  void Post() override;

  // IorvWriteData
  void Delete() override;
  void PostNew() override;
  int RecordCount() override;
  std::string GetName() override;
  std::string SaveToString() override;
  void SetOrder(const std::string& fields) override;
  void SetGroup(const std::string& fields) override;
  void AppendFrom(IorvData* source) override;
  void Clear() override;
  bool Locate(const std::vector<std::string>& fields, const std::vector<Variant>& values, int option) override;
  void LoadFromStream(IInterface* source) override;
  std::string GetFilter() override { return filter_; }
  void SetFilter(const std::string& expression) override;
  ComPtr<IorvWriteData> Join(IorvWriteData* other, const std::string& left_fields, bool inner_only,
                             const std::string& right_fields) override;
  ComPtr<IorvWriteData> JoinOn(IorvWriteData* other, const std::string& fields, bool inner_only) override;
  ComPtr<IorvWriteData> AppendData(IorvData* source) override;
  ComPtr<IorvWriteData> Where(const std::string& expression) override;
  ComPtr<IorvWriteData> OrderBy(const std::string& fields) override;
  ComPtr<IorvWriteData> GroupBy(const std::string& fields) override;
  void SetOrderText(const std::string& fields) override { SetOrder(fields); }
  void SetGroupText(const std::string& fields) override { SetGroup(fields); }
  void AddField(const std::string& name, const std::string& expression, int size, int type_code) override;
  ComPtr<IorvWriteData> Clone() override;

  // IorvDataClone
  ComPtr<IorvData> CloneData() override;

  // IorvFieldAttributes
  std::string GetEditCondition(int index) override;
  std::string GetCaption(int index) override;
  int GetFlags(int index) override;
  int GetCrosstabRole(int index) override;
  int GetMatrixRole(int index) override;

protected:
  // The stream form handed out as the standard IStream.
  virtual std::string StreamForm();
  // Frees an owned recordset now (derived classes release what they hold after it).
  void FreeRecordset();

private:
  HRESULT NewStream(void** obj);
  IorvWriteData* Self() { return this; }
  Variant ReadValue(int index);
  Variant ReadValueByName(const std::string& name);
  std::string ReadErrorText(const std::string& name, const std::string& message);

  TorvRecordset* recordset_;
  bool owns_;
  std::string filter_;
};

namespace orv_detail {
// Holds the parent of a retained object; as its first base it is released
// after everything the object frees.
struct TParentHolder {
  explicit TParentHolder(ComPtr<IInterface> Parent) : parent(std::move(Parent)) {}
  ComPtr<IInterface> parent;
};
}  // namespace orv_detail

// A recordset taken from another data set, which it keeps alive.
class TorvRetainedRecordsetAdapter : private orv_detail::TParentHolder, public TorvRecordsetAdapter {
public:
  TorvRetainedRecordsetAdapter(ComPtr<IInterface> Parent, bool Owns, TorvRecordset* Recordset)
      : TParentHolder(std::move(Parent)), TorvRecordsetAdapter(Recordset, Owns) {}
  ~TorvRetainedRecordsetAdapter() override { FreeRecordset(); }

protected:
  std::string StreamForm() override;
};

// A stream over a long value that keeps the data set it was read from alive.
class TorvRetainedStreamAdapter : private orv_detail::TParentHolder, public TorvStreamAdapter {
public:
  TorvRetainedStreamAdapter(ComPtr<IInterface> Parent, TStream* Stream)
      : TParentHolder(std::move(Parent)), TorvStreamAdapter(Stream, true) {}
};

// One side of a join key pair.
struct TJoinMap {
  IorvWriteData* Data = nullptr;
  int FieldIndex = -1;
  Variant Value;
};
struct TJoinMapTouple {
  TJoinMap Left, Right;
};
using TJoinMapArray = std::vector<TJoinMapTouple>;
// One column of a join result.
struct TSelectMap {
  IorvWriteData* Data = nullptr;
  int FieldIndex = -1;
};
using TSelectMapArray = std::vector<TSelectMap>;

// Field names separated by ";", leading blanks of each skipped, empty ones dropped.
std::vector<std::string> SplitFieldNames(const std::string& Fields);

// The adapter over Recordset as a data interface (Owns as for the adapter).
ComPtr<IorvWriteData> RecordsetData(TorvRecordset* Recordset, bool Owns);
