/*
 * Supplies the lookup side of the record editor, which Build and the view events call into;
 * BuildLookupFields decides which fields of the shown view go into ColumnFields.
 */
#include "client/common/frame/record_lookups.h"

#include "client/common/frame/record_editor.h"
#include "client/common/views/orvMethodView.h"

TFilteredLookupField::TFilteredLookupField(TDataSet* data_set, const std::string& name, int32_t size)
    : TField(data_set, TFieldType::ftString, name, size) {}

TRecordLookups::TRecordLookups(TRecordEditor& editor) : editor_(editor) {}

TRecordLookups::~TRecordLookups() = default;

void TRecordLookups::Clear() {}

// Needs ShownView chosen and FieldInfos filled. Names the view lacks are skipped, and ColumnFields
// follows the order of FieldInfos. It only appends, so Build clears the list beforehand.
void TRecordLookups::BuildLookupFields() {
  // Until lookup columns exist every field shows itself.
  for (const TFieldInfo& info : editor_.FieldInfos)
    if (TField* f = editor_.ShownView->FindField(info.Name)) editor_.ColumnFields.push_back(f);
}

void TRecordLookups::RefreshLookups() {}

void TRecordLookups::CalcLookupValues(TDataSet* data_set) { (void)data_set; }

bool TRecordLookups::SetLookupText(TField* field, const std::string& text) {
  (void)field;
  (void)text;
  return false;
}

void TRecordLookups::TakeLookupRow(TCrack_orvMethodView* view) { (void)view; }

void TRecordLookups::LookupButton(TField* field) { (void)field; }

void TRecordLookups::UpdateLookupDependencies(TField* changed) { (void)changed; }
