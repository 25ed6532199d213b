#pragma once
// The record editor's lookup columns: a field whose definition names a lookup
// stays the stored key in the rowset, and its column shows a text found
// through a lookup view (filtered lookups, "list:" lookups, method lookups).
// The editor keeps the views' parameters in step with the row and the master,
// lets the user type a code into a filtered lookup column and fills dependent
// fields from a lookup that answers one row.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/common/record_editor/record_host.h"
#include "client/common/views/orvMethodView.h"
#include "platform/vcl/db/db.h"

struct TFieldInfo;

// The string field of a filtered lookup (editor kind 5): the lookup's code field.
class TFilteredLookupField : public TField {
public:
  TFilteredLookupField(TDataSet* data_set, const std::string& name, int32_t size);
  std::string ClassName() const override { return "TFilteredLookupField"; }
  std::string CodeField;
};

// A lookup view of the editor: the name of the lookup field it serves.
class TCrack_orvMethodView : public TorvMethodView {
public:
  std::string ClassName() const override { return "TorvMethodView"; }
  std::string LookupFieldName;
  // A "list:" view: its rows come from the definition, it has no method.
  bool ListView = false;
};

struct TLookupValue {
  Variant Value;
};

// The display values of filtered lookups, by the parameter row they were
// found with. The row's checksum only picks a bucket: two rows are the same
// entry when their structure and their bytes are the same, so two parameter
// rows sharing a checksum keep their own texts.
class TLookupValueCache {
public:
  using TChecksum = std::function<uint32_t(std::string_view key)>;
  // The checksum of a key (CRC-32); tests replace it to force collisions.
  TChecksum Checksum;

  TLookupValueCache();
  // The key of a parameter recordset's current row: its structure name and
  // each field's null state and stored bytes, every part length-prefixed.
  static std::string KeyOf(TorvRecordset* params);
  const TLookupValue* Find(const std::string& key) const;
  void Add(const std::string& key, const Variant& value);
  size_t Size() const;
  void Clear() { buckets_.clear(); }

private:
  std::map<uint32_t, std::vector<std::pair<std::string, TLookupValue>>> buckets_;
};

// How the editor asks the user to pick a lookup row; tests stand in for the user.
struct TLookupDialogs {
  // The method filter over the view (its parameters, then its rows): true
  // when a row was chosen. clear_field: the parameter the filter clears
  // before it runs (empty: none).
  std::function<bool(TorvMethodView* view, const std::string& clear_field, int left, int top, int width)> Filter;
  // The rows the view holds, to choose one: true on OK.
  std::function<bool(TorvMethodView* view)> Choose;
};

class TRecordLookups {
public:
  explicit TRecordLookups(TRecordHost& editor);
  ~TRecordLookups();
  TRecordLookups(const TRecordLookups&) = delete;
  TRecordLookups& operator=(const TRecordLookups&) = delete;

  // The method lookup views (walked by RefreshLookups).
  std::vector<TCrack_orvMethodView*> LookupViews;
  // Every lookup view the editor made (freed on a rebuild and with the editor).
  std::vector<std::unique_ptr<TCrack_orvMethodView>> OwnedViews;
  std::vector<TField*> FilteredLookupFields;
  std::vector<TField*> MethodLookupFields;
  // Display values of filtered lookups by their parameters; survives rebuilds.
  TLookupValueCache LookupValueCache;
  // The method filter by default.
  TLookupDialogs Dialogs;

  // Drops the views and fields of the last build (before ShownView's fields are recreated).
  void Clear();
  // Build step 4, after FieldInfos: the lookup fields on ShownView and ColumnFields.
  void BuildLookupFields();
  void RefreshLookups();
  // ShownView's calculated-fields event.
  void CalcLookupValues(TDataSet* data_set);
  // Text typed into the column of a lookup field (or a field of ButtonFields);
  // true when it was taken here (the caller then writes nothing itself).
  bool SetLookupText(TField* field, const std::string& text);
  void TakeLookupRow(TCrack_orvMethodView* view);
  // The grid's edit button on a filtered lookup column (editor kind 5).
  void LookupButton(TField* field);
  // Step 1 of the editor's data change: the lookups depending on `changed`.
  void UpdateLookupDependencies(TField* changed);

  // The lookup view that serves a field of ShownView (its lookup field or its key field).
  TCrack_orvMethodView* ViewOf(TField* field) const;

private:
  TCrack_orvMethodView* NewView(const TFieldInfo& info);
  // The method a field's lookup text runs: the text itself when the
  // catalogue knows it as a method, else the method of that object for the
  // record type shown.
  std::string MethodPathOf(const std::string& spec) const;
  TField* AddLookupField(const TFieldInfo& info, TField* key, std::unique_ptr<TField> field,
                         TCrack_orvMethodView* view);
  TField* BuildFilteredLookup(const TFieldInfo& info, TField* key);
  TField* BuildListLookup(const TFieldInfo& info, TField* key);
  TField* BuildMethodLookup(const TFieldInfo& info, TField* key);
  void CalcFilteredLookup(TDataSet* data_set, TField* field);
  void CalcMethodLookup(TDataSet* data_set, TField* field);
  bool IsMatrixField(const std::string& name) const;
  TLookupDialogs DefaultDialogs();
  // Where a lookup's filter drops: under the grid's current cell (screen),
  // at least the filter's own width wide.
  struct TDropPlace {
    int Left, Top, Width;
  };
  TDropPlace CellDropPlace() const;

  TRecordHost& editor_;
  // The data set the lookup fields were added to, and the fields.
  TDataSet* fields_owner_ = nullptr;
  std::vector<TField*> created_;
  // Set while the dependencies of one change are brought up to date: the
  // fields that change fills belong to the same change.
  bool updating_ = false;
};
