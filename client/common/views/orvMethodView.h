#pragma once
// Method views: data sets over the rows of one server method. Every row lives
// in a TorvRecordset that the client call layer fills; a record buffer holds
// one row's stored bytes, fetched when the data set asks for it.
//
// Record buffer, in this order:
//   data area        each recordset field at its offset, as many bytes as its
//                    native size (string: size + 1, zero-ended; long values,
//                    blobs and nested rows: none)
//   calculated area  the data set's calculated fields (a null byte, then data)
//   bookmark area    18 bytes: row id (32-bit, 0 while none was asked for),
//                    row at fetch (32-bit), the row's data offset (32-bit),
//                    the id table's epoch at fetch (32-bit), a spare byte,
//                    the bookmark flag
//   null flags       one byte per recordset field (1 = null)
//   blob cache       4 bytes per recordset field when any field is a blob:
//                    a key into the view's cache of bytes written through a
//                    blob stream (0 = none)
// The bookmark is the 4-byte row id: it names a record, not a position, so it
// stays on the same record across sorting, filtering and grouping, and a
// refresh keeps it on the record with the same key fields (or invalidates it).
// A row gets its id when a bookmark asks for it; until then its buffer names
// it by data offset, which holds while the id table's epoch is unchanged.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/common/calls/orvclient.h"
#include "platform/vcl/db/db.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvConstraints.h"
#include "server/common/recordset/orvRecordset.h"

class TorvCustomMethodView;
class TorvMethodView;
class TorvParamsView;
class TMVDataLink;

// Data events of method views beyond the platform's.
enum : int {
  deViewPosting = 100,    // linked record views write their rows back first
  deViewRefreshed = 101,  // the rows were re-read
  deViewReparam = 110,    // linked detail views copy their parameters again
};

enum class TCacheType { ctNone, ctInvalidade, ctUseCache };

// Stable ids of the rows of one recordset, kept by the rows' data offsets
// (which sorting and filtering never change) and moved along when a write of
// the view moves bytes. Ids are made on demand. The epoch changes whenever a
// data offset may stop naming the row it named (new rows, moved bytes), so
// an offset noted under an older epoch is worth nothing.
class TorvRowIds {
public:
  void Reset(TorvRecordset* Recordset);
  TorvRecordset* Recordset() const { return rs_; }
  uint32_t Epoch() const { return epoch_; }
  uint32_t IdOfRow(int32_t Row);
  // The id of the row whose bytes start at Offset, made when it has none.
  uint32_t IdOfOffset(int32_t Offset);
  // -1 when no row of the recordset carries the id.
  int32_t RowOfId(uint32_t Id);
  // The row whose bytes start at Offset (Hint: where it was last seen); -1 when none.
  int32_t RowOfOffset(int32_t Offset, int32_t Hint);
  // The row at Offset was deleted; bytes after it moved by -Length when Moved.
  void RowDeleted(int32_t Offset, int32_t Length, bool Moved);
  // A rewritten row went from (OldOffset, OldLength) to (NewOffset, NewLength);
  // ShiftOthers: the rows after the old bytes moved by the length change.
  void RowMoved(int32_t OldOffset, int32_t OldLength, int32_t NewOffset, int32_t NewLength, bool ShiftOthers);
  // Key of each handed-out id, taken before the rows are replaced.
  std::map<std::string, uint32_t> KeysOfIds(const std::vector<int32_t>& KeyFields);
  // After a refresh: rows whose key was known get their old ids back.
  void Rebind(const std::vector<int32_t>& KeyFields, const std::map<std::string, uint32_t>& Keys);
  bool Empty() const { return by_offset_.empty(); }
  // The rows are shown through a copy (grouping): the copy's rows whose bytes
  // start below SharedEnd are the shown rows' own at the same offsets and keep
  // their ids; its other rows get ids never handed out before.
  void ShowCopy(TorvRecordset* Copy, int32_t SharedEnd);
  // Back to the rows the copy was made of; ids the copy's shared rows got
  // meanwhile stay theirs.
  void ShowOriginal(TorvRecordset* Original);

private:
  void FoldCopy();
  // While a copy is shown: the original's ids, the bound of the shared rows,
  // and whether a write in the copy moved bytes (its offsets then no longer
  // name the original's rows).
  std::map<int32_t, uint32_t> original_;
  bool showing_copy_ = false;
  int32_t shared_end_ = 0;
  bool copy_moved_ = false;
  std::string KeyOf(const std::vector<int32_t>& KeyFields);
  TorvRecordset* rs_ = nullptr;
  std::map<int32_t, uint32_t> by_offset_;
  std::unordered_map<uint32_t, int32_t> offset_of_;
  std::unordered_map<int32_t, int32_t> row_of_;  // offset -> row, built on demand
  uint32_t next_ = 1;
  uint32_t epoch_ = 1;  // 0 never names one
  void NewEpoch() {
    if (++epoch_ == 0) epoch_ = 1;
  }
};

class TorvCustomMethodView : public TDataSet {
public:
  using TNotifyEvent = std::function<void(TorvCustomMethodView* Sender)>;
  using TRefreshErrorEvent = std::function<void(TorvCustomMethodView* Sender, const std::string& Message)>;

  TorvCustomMethodView();
  ~TorvCustomMethodView() override;
  std::string ClassName() const override { return "TorvCustomMethodView"; }

  TNotifyEvent OnRefreshDone;
  // A queued run that failed on the server: its message (the rows of the run
  // are not taken as a finished refresh).
  TRefreshErrorEvent OnRefreshError;
  bool SoftUpdates = false;
  TCacheType CacheType = TCacheType::ctNone;
  std::string CacheTag;
  int32_t RowLimit = 0;
  bool RaiseErrors = true;
  std::string Description;
  bool ReadOnly = false;
  std::string ExecutionQueue;
  bool ObjectView = false;
  bool TypedRecordsets = false;
  uint8_t ExecutionMode() const { return execution_mode_; }
  void SetExecutionMode(uint8_t Mode) { execution_mode_ = Mode; }
  int32_t CurrentRow() const { return current_row_; }
  int InterfaceKind() const { return interface_kind_; }
  bool ExecutionEnabled = true;
  bool Executing = false;
  bool FirstRowOnReload = false;
  bool FollowMasterActive = true;
  // Defaults of new rows are filled unless cleared.
  bool ApplyRequired = true;

  // --- virtual operations
  virtual bool GetDynamic() { return dynamic_; }
  virtual void SetDynamic(bool Value) { dynamic_ = Value; }
  virtual bool HasLastError();
  virtual std::string GetLastErrorText();
  virtual void GetConstraintFieldValue(const std::string& Name, Variant& Value);
  virtual void CallConstraintFunction(const std::string& Function, const std::vector<Variant>& Arguments,
                                      Variant& Value);
  // A function call of a constraint: its arguments are evaluated in order and
  // handed to the server method of the function's name; Value stays as it is.
  virtual void CallConstraintFunction(TExprFunc* Function, Variant& Value);
  virtual void ResyncAfterFetch();
  virtual void ExecuteRequest();
  virtual void SetDataSource(TDataSource* Value);
  virtual void SetTransaction(const std::string& Value);
  virtual std::string GetTransaction() { return transaction_; }
  virtual bool GetTypedRecordsets() { return TypedRecordsets; }
  virtual void AssignRecordset(std::unique_ptr<TorvRecordset> Recordset) { (void)Recordset; }
  virtual TorvRecordset* GetViewRecordset() { return nullptr; }
  virtual TorvRecordset* GetParamsRecordset() { return nullptr; }
  virtual void ExecuteFrom(TMVDataLink* Link, TField* Field) { (void)Link; (void)Field; }
  virtual void AssignParamsFrom(TMVDataLink* Link) { (void)Link; }
  virtual void ApplyChanges() {}
  virtual void Execute();
  virtual TorvMethodView* NewMethodView(const std::string& Path) { (void)Path; return nullptr; }

  // --- operations
  TorvRecordset* GetRecordset() {
    TorvRecordset* rs = grouped_ ? grouped_.get() : own_rows_ ? own_rows_->get() : nullptr;
    return rs ? rs : GetViewRecordset();
  }
  void SetRecordset(std::unique_ptr<TorvRecordset> Recordset);
  void Reopen();
  void ClearRows();
  int32_t ViewFieldCount();
  TORVSymbolDef* ViewFieldDef(int32_t Index);
  std::string GetRecordsetName();
  void Sort(const std::vector<std::string>& FieldNames, bool ByCompareRows);
  void Group(const std::vector<std::string>& FieldNames, bool Option);
  void Ungroup();
  // Shows the rows with their tree level in the integer column "_level"
  // (grouped by the fields of Expression, separated by ";" or ","); Level < 0
  // shows them as they are.
  void SetLevelField(const std::string& Expression, int32_t Level);
  void ApplyFilter(const std::string& Expression, bool Active);
  // The filter of a user's values: a typed test of each row, never text.
  void ApplyFilter(const TorvRecordset::TRowPredicate& Predicate, bool Active);
  void SetFilterText(const std::string& Text) override;
  void SetFiltered(bool Value) override;
  TDataSource* GetDataSource() const override;
  TMVDataLink* DataLink() const { return link_.get(); }

  // --- the data set's contract
  int32_t RecordCount() const override;
  int32_t RecNo() const override;
  void SetRecNo(int32_t Value) override;
  bool CanModify() const override { return !ReadOnly; }
  bool BookmarkValid(const TBookmark& Bookmark) override;
  int32_t CompareBookmarks(const TBookmark& A, const TBookmark& B) override;
  bool Locate(const std::string& KeyFields, const Variant& KeyValues, TLocateOptions Options) override;
  Variant Lookup(const std::string& KeyFields, const Variant& KeyValues, const std::string& ResultFields) override;
  bool GetFieldData(const TField* Field, void* Buffer) override;
  bool FieldDataInPlace(const TField* Field, const uint8_t*& Data, int32_t& Size) override;
  void SetFieldData(TField* Field, const void* Buffer) override;
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  std::unique_ptr<TDataSet> CreateNestedDataSet(TDataSetField* Field) override;
  // Row index of a bookmark (-1 when it names no record of the rows shown).
  int32_t RowOfBookmark(const TBookmark& Bookmark);
  // The bookmark of a row shown (by index), without moving to it; empty outside the rows.
  TBookmark BookmarkOfRow(int32_t Row);

protected:
  void InternalOpen() override;
  void InternalClose() override;
  int32_t RecordBufferSize() const override { return record_size_; }
  void InternalInitRecord(TRecordBuffer Buffer) override;
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode Mode, bool DoCheck) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  void InternalGotoBookmark(const uint8_t* Bookmark) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) const override;
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Flag) override;
  void GetBookmarkData(TRecordBuffer Buffer, uint8_t* Data) const override;
  void SetBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalCancel() override;
  void InternalAddRecord(const std::vector<Variant>& Values, bool Append) override;
  void ClearCalcFields(TRecordBuffer Buffer) override;
  void RefreshInternalCalcFields(TRecordBuffer Buffer) override;
  void DoOnNewRecord() override;
  void DoBeforePost() override;
  void DoAfterCancel() override;
  void DoAfterDelete() override;
  void DoAfterInsert() override;
  void DoAfterOpen() override;
  // Keeps the note of calculated fields with fields added or removed while open.
  void DataEventHook(int Event, intptr_t Info) override;
  // The run's end on the main thread (done callback of queued runs).
  void RequestDone(TorvClientRecordset* Sender);
  // Field rules of the created fields (defaults, checks: orvFieldRules).
  virtual void ApplyFieldRules();
  void BuildFieldDefs();
  // The rows shown were replaced: every bookmark handed out is void.
  void ResetRowIds();
  // The rows shown became the grouped copy or went back to the view's rows:
  // the records keep their ids (SharedEnd: the copy's rows whose bytes start
  // below it are the view's rows at the same offsets).
  void ShowGroupedRows(int32_t SharedEnd);

  std::string transaction_;
  bool dynamic_ = false;
  uint8_t execution_mode_ = 0;
  int interface_kind_ = 0;
  int32_t current_row_ = -1;
  bool applying_defaults_ = false;
  bool exclusive_running_ = false;
  std::unique_ptr<TorvRecordset> grouped_;
  // One row on which the calculated columns of the row being edited are evaluated.
  std::unique_ptr<TorvRecordset> calc_copy_;
  std::unique_ptr<TMVDataLink> link_;
  // Set by a descendant whose view recordset is always the one held here
  // once made: every field read asks for the rows, and this way needs no
  // virtual call (GetViewRecordset still makes them).
  const std::unique_ptr<TorvRecordset>* own_rows_ = nullptr;

private:
  friend class TMVDataLink;
  uint8_t* NullFlags(TRecordBuffer Buffer) const { return Buffer + null_offset_; }
  // Where the active record (the calculation buffer while calculating) holds
  // the field's data, Size bytes of it as a read copies them; null for no value.
  const uint8_t* FieldDataOf(const TField* Field, int32_t& Size);
  bool HasBlobSlots() const;
  uint32_t BlobSlot(TRecordBuffer Buffer, int32_t Index) const;
  void SetBlobSlot(TRecordBuffer Buffer, int32_t Index, uint32_t Key);
  void FetchRow(TorvRecordset* Rs, TRecordBuffer Buffer);
  // The id of the row a buffer holds, made now when the row has none yet; 0
  // when the buffer's row can no longer be told.
  uint32_t IdOfBuffer(TRecordBuffer Buffer) const;
  int32_t RowOfBuffer(TRecordBuffer Buffer);
  // Every buffer held gets its row's id: before offsets move or ids are rebound.
  void FixBufferIds();
  // One field of the recordset's current row into the buffer (null flag and bytes).
  void CopyStoredBytes(TorvRecordset* Rs, int32_t Index, TRecordBuffer Buffer);
  void WriteBufferToRow(TorvRecordset* Rs, TRecordBuffer Buffer);
  void ExclusiveRule(TField* Field);
  void PositionRecordset();

  // Per recordset field, what a fetch needs together: its place in the data
  // area and the letter of its stored form.
  struct TFieldPlace {
    int32_t Offset = 0;
    int32_t Size = 0;
    char Letter = 0;
    // How a fetch copies a stored value: a number or date of 4 or 8 bytes,
    // which fills its place exactly; a sized text; no bytes; any other way.
    enum : uint8_t { kOther, kFixed4, kFixed8, kText, kNone } Copy = kOther;
  };
  std::vector<TFieldPlace> places_;
  // A field's stored bytes into its place in a buffer.
  static void PlaceBytes(const TFieldPlace& Place, std::string_view Bytes, TRecordBuffer Buffer);
  // Scratch of FetchRow: the fields of one stored row.
  std::vector<TorvRecordset::TStoredField> stored_;
  bool calc_fields_ = false;  // calculated or lookup fields among the fields
  int32_t data_size_ = 0;
  int32_t calc_offset_ = 0;
  int32_t bookmark_offset_ = 0;
  int32_t null_offset_ = 0;
  int32_t blob_offset_ = -1;
  int32_t record_size_ = 0;
  int32_t null_count_ = 0;
  std::unordered_map<uint32_t, std::string> blob_cache_;
  uint32_t next_blob_key_ = 1;
  // Mutable: asking a buffer for its bookmark may hand out the row's id.
  mutable TorvRowIds ids_;
  std::map<std::string, uint32_t> pending_keys_;
  bool keys_pending_ = false;
};

// The link of every method view to its master data source.
class TMVDataLink : public TDataLink {
public:
  explicit TMVDataLink(TorvCustomMethodView* View) : view_(View) {}
  TorvCustomMethodView* View() const { return view_; }

protected:
  void ActiveChanged() override;
  void DataEvent(int Event, intptr_t Info) override;
  void DataSetChanged() override { RecordChanged(nullptr); }
  void RecordChanged(TField* Field) override;

private:
  TorvCustomMethodView* view_;
};

class TorvMethodView : public TorvCustomMethodView {
public:
  TorvMethodView();
  ~TorvMethodView() override;
  std::string ClassName() const override { return "TorvMethodView"; }

  std::string ServerFilter;
  uint8_t Intent = 0;
  std::string ServerName;
  std::string DataSourceName;
  std::vector<TorvParamsView*> ParamsViews;

  void ExecuteRequest() override;
  void SetTransaction(const std::string& Value) override;
  void AssignRecordset(std::unique_ptr<TorvRecordset> Recordset) override;
  TorvRecordset* GetViewRecordset() final;
  TorvRecordset* GetParamsRecordset() override { return params_.get(); }
  void ExecuteFrom(TMVDataLink* Link, TField* Field) override;
  void AssignParamsFrom(TMVDataLink* Link) override;
  TorvMethodView* NewMethodView(const std::string& Path) override;
  virtual bool IsExecuting();

  int32_t ParamCount();
  TORVSymbolDef* ParamDef(int32_t Index);
  void GetParamValue(int32_t Index, Variant& Value);
  void SetParamValue(int32_t Index, const Variant& Value);
  void GetParamValueByName(const std::string& Name, Variant& Value);
  void SetParamValueByName(const std::string& Name, const Variant& Value);
  void CancelExecution(bool Wait);
  // Reopens the registered parameter views after the parameters changed.
  void ParamsChanged();

private:
  std::unique_ptr<TorvRecordset> view_rs_;
  std::unique_ptr<TorvRecordset> params_;
  std::vector<std::unique_ptr<TorvMethodView>> made_;
};
