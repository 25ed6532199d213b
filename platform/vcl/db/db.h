#pragma once
// Data sets, fields, data sources and data links of the client, in plain C++
// so that everything bound to them can be tested without a window system.
//
// A data set keeps a window of record buffers (as many as its widest data
// link asks for) over a cursor that its descendant implements: GetRecord
// fills a buffer with the current, next or prior row, bookmarks name rows,
// and the Internal* steps move, write and delete. The base class runs the
// state machine (browse, edit, insert, ...), the events, the notifications to
// data sources and their links, and the field objects.
//
// Native field data in a record buffer (what GetFieldData and SetFieldData
// move):
//   integer      4 bytes, signed, little-endian
//   float        8 bytes, IEEE double
//   currency     8 bytes, IEEE double
//   Boolean      2 bytes, signed 16-bit, 0 false, anything else true
//   date         4 bytes, signed: days since 0001-01-01, that day being 1
//   time         4 bytes, signed: milliseconds since midnight
//   date-time    8 bytes, IEEE double: milliseconds since 0001-01-01 (day 1)
//   string       Size + 1 bytes, text ended by a zero byte
//   memo, blob, nested data set: no bytes in the buffer (streams)
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/exception.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/variant.h"

class TDataSet;
class TDataSource;
class TDataLink;
class TField;

class EDatabaseError : public Exception {
public:
  using Exception::Exception;
};
[[noreturn]] void DatabaseError(const std::string& Message);
[[noreturn]] void Abort();

enum class TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening
};
// Edit, insert, set-key, calculation, filter, new-value and internal calculation.
bool IsWriteState(TDataSetState State);

// Data events in the platform's numbering; data sets may send their own codes
// beyond these (any int).
enum TDataEvent : int {
  deFieldChange = 0,
  deRecordChange = 1,
  deDataSetChange = 2,
  deDataSetScroll = 3,
  deLayoutChange = 4,
  deUpdateRecord = 5,
  deUpdateState = 6,
  deCheckBrowseMode = 7,
  dePropertyChange = 8,
  deFieldListChange = 9,
  deFocusControl = 10,
  deParentScroll = 11,
  deConnectChange = 12,
  deReconcileError = 13,
  deDisabledStateChange = 14,
};

enum class TFieldType {
  ftUnknown,
  ftString,
  ftInteger,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftDate,
  ftTime,
  ftDateTime,
  ftBlob,
  ftMemo,
  ftDataSet
};
enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };
enum class TGetMode { gmCurrent, gmNext, gmPrior };
enum class TGetResult { grOK, grBOF, grEOF, grError };
enum class TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };
enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };
enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = unsigned;
enum TResyncMode : unsigned { rmExact = 1, rmCenter = 2 };
using TBookmark = std::vector<uint8_t>;
using TRecordBuffer = uint8_t*;

// Native buffer conversions (see the table above).
int32_t DateTimeToNativeDate(TDateTime Value);
int32_t DateTimeToNativeTime(TDateTime Value);
double DateTimeToNativeDateTime(TDateTime Value);
TDateTime NativeDateToDateTime(int32_t Days);
TDateTime NativeTimeToDateTime(int32_t Ms);
TDateTime NativeDateTimeToDateTime(double Ms);

// --- field definitions -----------------------------------------------------------

struct TFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int32_t Size = 0;
  int32_t FieldNo = 0;
  bool Required = false;
  bool ReadOnly = false;
  bool InternalCalcField = false;
};

class TFieldDefs {
public:
  void Clear() { items_.clear(); }
  TFieldDef& Add(const std::string& Name, TFieldType Type, int32_t Size = 0, bool Required = false);
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TFieldDef& operator[](int32_t Index) { return items_[size_t(Index)]; }
  const TFieldDef& operator[](int32_t Index) const { return items_[size_t(Index)]; }
  int32_t IndexOf(std::string_view Name) const;  // ignoring case; -1 when absent
  bool Updated = false;

private:
  std::vector<TFieldDef> items_;
};

// --- fields -------------------------------------------------------------------------

class TField {
public:
  using TFieldNotifyEvent = std::function<void(TField* Sender)>;

  TField(TDataSet* DataSet, TFieldType Type, const std::string& Name, int32_t Size = 0);
  virtual ~TField();
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet* DataSet() const { return data_set_; }
  const std::string& FieldName() const { return name_; }
  // Nested fields of an object field would qualify it; ours are flat.
  const std::string& FullName() const { return name_; }
  TFieldType DataType() const { return type_; }
  TFieldKind FieldKind() const { return kind_; }
  void SetFieldKind(TFieldKind Kind) { kind_ = Kind; }
  bool Calculated() const { return kind_ == TFieldKind::fkCalculated || kind_ == TFieldKind::fkLookup; }
  int32_t FieldNo() const { return field_no_; }
  void SetFieldNo(int32_t No) { field_no_ = No; }
  int32_t Index() const;
  // Moves the field to that place of the data set's field list (clamped);
  // linked controls re-lay out their columns.
  void SetIndex(int32_t Value);
  int32_t Size() const { return size_; }
  void SetSize(int32_t Size) {
    size_ = Size;
    data_size_ = NativeSize();
  }
  // Bytes of the field in a record buffer; kept, as every read of a value asks.
  int32_t DataSize() const { return data_size_; }
  // Offset of a calculated field in the calculated area.
  int32_t Offset = 0;
  virtual bool IsBlob() const { return false; }
  bool IsNumeric() const;
  virtual std::string ClassName() const;

  std::string DisplayLabel() const { return label_.empty() ? name_ : label_; }
  void SetDisplayLabel(const std::string& Label) { label_ = Label; }
  std::string DisplayName() const { return DisplayLabel(); }
  bool Visible = true;
  bool Required = false;
  bool ReadOnly = false;
  std::string DefaultExpression;
  std::string CustomConstraint;
  std::string ConstraintErrorMessage;
  std::string EditMask;
  std::string DisplayFormat;
  std::string EditFormat;
  // Characters a numeric field accepts as typed input.
  std::string ValidChars;
  // The digits a typed number may carry, as its column's definition keeps
  // them: Precision in all, Decimals of them after the separator (trailing
  // zeros of the fraction are no digits). 0 leaves a number to its type.
  int32_t Precision = 0;
  int32_t Decimals = 0;
  // Characters the field shows (what a grid column is sized for); by default
  // the size of a string field and a fixed width for other types. 0 is a
  // width of its own; a negative width returns to the default.
  int32_t DisplayWidth() const;
  void SetDisplayWidth(int32_t Width) { display_width_ = Width < 0 ? -1 : Width; }
  // A lookup field (kind fkLookup): the values of KeyFields of its own data
  // set locate LookupKeyFields in LookupDataSet, whose LookupResultField is
  // the field's value (field lists are ";"-separated).
  TDataSet* LookupDataSet = nullptr;
  std::string LookupKeyFields, LookupResultField, KeyFields;
  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;
  // Takes what the user typed in place of the field (SetText then stores nothing itself).
  std::function<void(TField* Sender, const std::string& Text)> OnSetText;

  // Raw data of the active record; false when null.
  bool GetData(void* Buffer) const;
  // Nullptr writes null.
  void SetData(const void* Buffer);

  bool IsNull() const;
  virtual Variant Value() const;
  virtual void SetValue(const Variant& Value);
  void Clear() { SetData(nullptr); }
  std::string AsString() const;
  void SetAsString(const std::string& Text) { SetValue(Text.empty() && type_ != TFieldType::ftString ? Variant::Null() : Variant(Text)); }
  int32_t AsInteger() const;
  double AsFloat() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  // The field's text as a user sees it (and as comparisons read it): numbers
  // with the user's decimal separator.
  virtual std::string Text() const;
  // What the user typed: a number in the user's form is taken as typed, or
  // refused (EConvertError naming the field, also when its digits do not fit
  // Precision and Decimals); blank clears a number field.
  void SetText(const std::string& Typed);

  // Called by the data set after a value was written.
  void Change();

protected:
  TDataSet* data_set_;
  TFieldType type_;
  std::string name_;
  int32_t size_;
  TFieldKind kind_ = TFieldKind::fkData;
  int32_t field_no_ = 0;
  std::string label_;
  int32_t display_width_ = -1;
  bool blob_ = false;  // values in streams: no bytes in the buffer

private:
  int32_t NativeSize() const;
  // The data set's FieldDataInPlace for this field.
  bool DataInPlace(const uint8_t*& Data, int32_t& Size) const;
  int32_t data_size_ = 0;
};

// Memo and blob: values travel through blob streams.
class TBlobField : public TField {
public:
  TBlobField(TDataSet* DataSet, TFieldType Type, const std::string& Name, int32_t Size = 0);
  bool IsBlob() const override { return true; }
  Variant Value() const override;
  void SetValue(const Variant& Value) override;
};

// A nested data set stored as one value of its row.
class TDataSetField : public TBlobField {
public:
  TDataSetField(TDataSet* DataSet, const std::string& Name);
  ~TDataSetField() override;
  std::string ClassName() const override { return "TDataSetField"; }
  // The nested data set, made by the owning data set on first use.
  TDataSet* NestedDataSet();

private:
  std::unique_ptr<TDataSet> nested_;
};

// --- data sets -------------------------------------------------------------------

class TDataSet {
public:
  using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
  using TDataSetErrorEvent = std::function<void(TDataSet* DataSet, const Exception& E, bool& Retry)>;

  TDataSet();
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  virtual std::string ClassName() const { return "TDataSet"; }

  // --- state
  TDataSetState State() const { return state_; }
  bool Active() const { return state_ != TDataSetState::dsInactive && state_ != TDataSetState::dsOpening; }
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Modified() const { return modified_; }
  void SetModified(bool Value) { modified_ = Value; }
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return Active() && record_count_ == 0 && state_ != TDataSetState::dsInsert; }
  virtual bool CanModify() const { return true; }
  bool DefaultFields() const { return default_fields_; }
  bool ControlsDisabled() const { return disable_count_ != 0; }

  // --- navigation
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int32_t MoveBy(int32_t Distance);
  virtual int32_t RecordCount() const { return 0; }
  virtual int32_t RecNo() const { return -1; }
  virtual void SetRecNo(int32_t Value) { (void)Value; }
  void Refresh();
  void Resync(unsigned Mode);
  void CheckBrowseMode();

  // --- editing
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  void UpdateRecord();
  // Adding a whole record with values in one call.
  void AppendRecord(const std::vector<Variant>& Values) { InsertRecordWith(Values, true); }
  void InsertRecord(const std::vector<Variant>& Values) { InsertRecordWith(Values, false); }

  // --- bookmarks
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& Bookmark);
  virtual bool BookmarkValid(const TBookmark& Bookmark) { (void)Bookmark; return false; }
  virtual int32_t CompareBookmarks(const TBookmark& A, const TBookmark& B) { (void)A; (void)B; return 0; }
  int32_t BookmarkSize() const { return bookmark_size_; }

  // --- search
  virtual bool Locate(const std::string& KeyFields, const Variant& KeyValues, TLocateOptions Options);
  virtual Variant Lookup(const std::string& KeyFields, const Variant& KeyValues, const std::string& ResultFields);

  // --- fields
  TFieldDefs& FieldDefs() { return field_defs_; }
  int32_t FieldCount() const { return static_cast<int32_t>(fields_.size()); }
  TField* Fields(int32_t Index) const { return fields_[size_t(Index)]; }
  TField* FindField(std::string_view Name) const;
  TField* FieldByName(std::string_view Name) const;
  // Fields in a ";"-separated list; each must exist.
  std::vector<TField*> GetFieldList(const std::string& Names) const;
  // A persistent field added before opening (owned by the data set).
  TField* AddField(std::unique_ptr<TField> Field);
  void RemoveField(TField* Field);
  TField* CreateFieldOf(const TFieldDef& Def);
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);
  // Field data of the active record (calculation buffer in dsCalcFields).
  virtual bool GetFieldData(const TField* Field, void* Buffer) { (void)Field; (void)Buffer; return false; }
  // The active record's field data where the data set keeps it, for the
  // typed reads, which then need no copy: Data points at the Size bytes that
  // GetFieldData would copy out (a text may end without a zero byte), or is
  // null for no value. False when the data set keeps no such bytes: the reads
  // then copy them through GetFieldData.
  virtual bool FieldDataInPlace(const TField* Field, const uint8_t*& Data, int32_t& Size) {
    (void)Field;
    (void)Data;
    (void)Size;
    return false;
  }
  virtual void SetFieldData(TField* Field, const void* Buffer) { (void)Field; (void)Buffer; }
  // The class of the data set of nested data-set fields.
  virtual std::unique_ptr<TDataSet> CreateNestedDataSet(TDataSetField* Field);
  TDataSetField* DataSetField() const { return data_set_field_; }
  void SetDataSetFieldOwner(TDataSetField* Field) { data_set_field_ = Field; }

  // --- data sources and events
  // A source's handler may free the data set while an event sent here is told:
  // the other sources are not told and the data set is not touched again. Its
  // own operations (Next, Post, Close ...) go on after their events, so a
  // handler must not free it from those: free it once the operation returned.
  void DataEvent(int Event, intptr_t Info);
  void DisableControls();
  void EnableControls();
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // True when this data set is Source's data set or a master of it, directly
  // or through a chain of masters.
  bool IsLinkedTo(TDataSource* Source) const;
  int32_t ActiveRecord() const { return active_record_; }
  // Makes the Index-th buffered record the one fields read (a grid drawing
  // its rows) and answers the previous one; nothing is fetched or moved, and
  // the caller sets the previous one back.
  int32_t SetActiveRecord(int32_t Index);
  int32_t BufferRecordCount() const { return record_count_; }
  TRecordBuffer ActiveBuffer() const { return temp_buffer_ ? temp_buffer_ : buffers_[size_t(active_record_)]; }
  TRecordBuffer CalcBuffer() const { return calc_buffer_; }
  // The buffer of the Index-th record of the window (0 .. BufferRecordCount() - 1).
  TRecordBuffer BufferAt(int32_t Index) const { return buffers_[size_t(Index)]; }
  bool IsCursorOpen() const { return cursor_open_; }

  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
      AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll,
      AfterScroll, OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

  std::string Filter;
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool Value) { filtered_ = Value; }
  virtual void SetFilterText(const std::string& Text) { Filter = Text; }

protected:
  // --- what a descendant implements
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpenNow() const { return cursor_open_; }
  virtual void InternalInitFieldDefs() {}
  virtual int32_t RecordBufferSize() const = 0;
  virtual void InternalInitRecord(TRecordBuffer Buffer) = 0;
  virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode Mode, bool DoCheck) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalSetToRecord(TRecordBuffer Buffer) = 0;
  virtual void InternalGotoBookmark(const uint8_t* Bookmark) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) const = 0;
  virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Flag) = 0;
  virtual void GetBookmarkData(TRecordBuffer Buffer, uint8_t* Data) const = 0;
  virtual void SetBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) = 0;
  virtual void InternalPost() = 0;
  virtual void InternalDelete() = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalCancel() {}
  virtual void InternalAddRecord(const std::vector<Variant>& Values, bool Append);
  virtual void InternalRefresh() {}
  virtual void ClearCalcFields(TRecordBuffer Buffer) { (void)Buffer; }
  virtual void CalculateFields(TRecordBuffer Buffer);
  // Internally calculated fields of the row being edited, after a data field changed.
  virtual void RefreshInternalCalcFields(TRecordBuffer Buffer) { (void)Buffer; }
  virtual void DoOnNewRecord();
  virtual void DoBeforePost();
  virtual void DoAfterCancel();
  virtual void DoAfterDelete();
  virtual void DoAfterInsert();
  virtual void DoAfterOpen();
  virtual void DataEventHook(int Event, intptr_t Info) { (void)Event; (void)Info; }
  virtual void OpenCursor();
  virtual void CloseCursor();
  // Record buffers are kept for this many records (at least 1).
  void SetBufferCount(int32_t Count);

  // --- helpers for descendants
  void SetState(TDataSetState Value);
  void SetTempState(TDataSetState Value, TDataSetState& Saved);
  void RestoreState(TDataSetState Saved);
  void CheckActive() const;
  void CheckCanModify() const;
  void CursorPosChanged() { current_record_ = -1; }
  void UpdateCursorPos();
  void ClearBuffers();
  void CreateFields();
  void DestroyFields();
  void BindFields(bool Binding);
  void SetBookmarkSize(int32_t Size) { bookmark_size_ = Size; }
  void SetCursorOpen(bool Value) { cursor_open_ = Value; }
  void DoBeforeScroll();
  void DoAfterScroll();
  void GetCalcFields(TRecordBuffer Buffer);
  bool HasCalcFields() const;
  int32_t CalcFieldsSize() const { return calc_fields_size_; }
  void SetDefaultFields(bool Value) { default_fields_ = Value; }
  bool filtered_ = false;

private:
  friend class TDataSource;
  friend class TField;
  void CheckOperation(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent);
  void ActivateBuffers();
  void FieldChanged(TField* Field);
  void TellDataSources(int Event, intptr_t Info);
  void SetCurrentRecord(int32_t Index);
  bool GetNextRecord();
  bool GetPriorRecord();
  int32_t GetNextRecords();
  int32_t GetPriorRecords();
  void MoveBuffer(int32_t From, int32_t To);
  void InitRecord(TRecordBuffer Buffer);
  void BeginInsertAppend();
  void EndInsertAppend();
  void InsertRecordWith(const std::vector<Variant>& Values, bool Append);
  void UpdateBufferCount();
  void AddDataSource(TDataSource* Source);
  void RemoveDataSource(TDataSource* Source);
  void Fire(const TDataSetNotifyEvent& Event) {
    if (Event) Event(this);
  }

  TDataSetState state_ = TDataSetState::dsInactive;
  bool modified_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool cursor_open_ = false;
  bool default_fields_ = false;
  int32_t buffer_count_ = 0;
  int32_t record_count_ = 0;
  int32_t active_record_ = 0;
  int32_t current_record_ = -1;
  int32_t bookmark_size_ = 0;
  int32_t calc_fields_size_ = 0;
  int32_t disable_count_ = 0;
  TDataSetState disable_state_ = TDataSetState::dsInactive;
  int enable_event_ = deDataSetChange;
  // The record buffers lie in one block, each at the start of a cache line
  // and a whole number of lines long, so where the heap puts them never makes
  // a record straddle lines or pages. Scrolling moves the pointers.
  struct TBufferBlockFree {
    void operator()(uint8_t* P) const;
  };
  void MakeBuffers(size_t Count, size_t Size, bool Keep);
  std::unique_ptr<uint8_t[], TBufferBlockFree> buffer_block_;
  size_t buffer_size_ = 0;
  std::vector<TRecordBuffer> buffers_;  // buffer_count_ + 1: the last is the work buffer; null while of no size
  TRecordBuffer calc_buffer_ = nullptr;
  TRecordBuffer temp_buffer_ = nullptr;  // active buffer override (calculations)
  TFieldDefs field_defs_;
  std::vector<TField*> fields_;
  std::vector<std::unique_ptr<TField>> owned_fields_;
  std::vector<TDataSource*> data_sources_;
  uint64_t source_removals_ = 0;  // sources that left, counted so an event sees whether any did
  bool* freed_ = nullptr;  // while sources are told: set when this data set is freed meanwhile
  TDataSetField* data_set_field_ = nullptr;
  friend class TDataSetField;
  friend class TDataLink;
};

// --- data sources and links --------------------------------------------------------

class TDataSource {
public:
  using TDataChangeEvent = std::function<void(TDataSource* Sender, TField* Field)>;
  using TNotifyEvent = std::function<void(TDataSource* Sender)>;

  explicit TDataSource(TDataSet* DataSet = nullptr);
  ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TDataSet* DataSet() const { return data_set_; }
  void SetDataSet(TDataSet* DataSet);
  TDataSetState State() const { return state_; }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool Value);
  bool AutoEdit = true;
  void Edit();
  bool IsLinkedTo(TDataSet* DataSet) const;
  int32_t LinkCount() const { return static_cast<int32_t>(links_.size()); }

  TDataChangeEvent OnDataChange;
  TNotifyEvent OnStateChange, OnUpdateData;

private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(int Event, intptr_t Info);
  void SetState(TDataSetState Value);
  bool NotifyDataLinks(int Event, intptr_t Info);
  void AddLink(TDataLink* Link);
  void RemoveLink(TDataLink* Link);
  void UpdateState();

  TDataSet* data_set_ = nullptr;
  std::vector<TDataLink*> links_;
  uint64_t removals_ = 0;  // links that left, counted so a notification sees whether any did
  bool* freed_ = nullptr;  // while links are told: set when this source is freed meanwhile
  TDataSetState state_ = TDataSetState::dsInactive;
  bool enabled_ = true;
};

class TDataLink {
public:
  TDataLink();
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return data_source_; }
  void SetDataSource(TDataSource* Source);
  TDataSet* DataSet() const { return data_source_ ? data_source_->DataSet() : nullptr; }
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  // Controls that show data are told first; links of detail data sets after.
  bool VisualControl = false;
  int32_t BufferCount() const { return buffer_count_; }
  void SetBufferCount(int32_t Count);
  int32_t ActiveRecord() const;
  bool Edit();
  void UpdateRecord();

protected:
  friend class TDataSource;
  friend class TDataSet;
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int32_t Distance) { (void)Distance; DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* Field) { (void)Field; }
  virtual void UpdateData() {}
  virtual void DataEvent(int Event, intptr_t Info);

private:
  void SetActive(bool Value);
  void SetEditing(bool Value);
  void UpdateState();

  TDataSource* data_source_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool updating_ = false;
  int32_t buffer_count_ = 1;
};

// The link of a control that shows and edits one field of its data source's
// current record. The control learns of a new value through OnDataChange,
// of the link going into or out of editing through OnEditingChange, and is
// asked for its value through OnUpdateData, but only after it called
// Modified since the last data change.
class TFieldDataLink : public TDataLink {
public:
  using TNotifyEvent = std::function<void(TFieldDataLink* Sender)>;

  TFieldDataLink() { VisualControl = true; }
  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(const std::string& Name);
  // The bound field, null while inactive or when the data set has none of that name.
  TField* Field() const { return field_; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool Value);
  // The field can be written: a writable field of a data set that can modify.
  bool CanModify() const;
  // Editing as the control sees it: the data set edits and the field can be written.
  bool Editing() const { return editing_; }
  // Puts the data set into editing when the field can be written.
  bool Edit();
  // The control's value differs from the field's.
  void Modified() { modified_ = true; }
  bool IsModified() const { return modified_; }
  // Shows the field's value again, dropping the control's change.
  void Reset() { RecordChanged(nullptr); }

  TNotifyEvent OnDataChange, OnEditingChange, OnUpdateData, OnActiveChange;

protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void LayoutChanged() override;
  void RecordChanged(TField* Field) override;
  void UpdateData() override;

private:
  void UpdateField();
  void UpdateEditing();
  std::string field_name_;
  TField* field_ = nullptr;
  bool read_only_ = false;
  bool editing_ = false;
  bool modified_ = false;
};
