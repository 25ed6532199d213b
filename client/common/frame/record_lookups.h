#pragma once
// The record editor's lookup columns: a field whose definition names a lookup
// stays the stored key in the rowset, and its column shows a text found
// through a lookup view (filtered lookups, "list:" lookups, method lookups).
// The editor keeps the views' parameters in step with the row and the master,
// lets the user type a code into a filtered lookup column and fills dependent
// fields from a lookup that answers one row.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/common/views/orvMethodView.h"
#include "platform/vcl/db/db.h"

class TRecordEditor;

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
};

struct TLookupValue {
  Variant Value;
};

class TRecordLookups {
public:
  explicit TRecordLookups(TRecordEditor& editor);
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
  std::map<std::string, TLookupValue> LookupValueCache;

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

private:
  TRecordEditor& editor_;
};
