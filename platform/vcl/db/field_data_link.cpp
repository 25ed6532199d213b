/*
 * Ties a control to a field found by name: opening, closing and layout changes repeat the lookup,
 * and each lookup ends in a change notice that drops pending edits.
 */
#include "platform/vcl/db/field_data_link.h"

void TFieldDataLink::SetFieldName(const std::string& Name) {
  if (Name == fieldName_) return;
  fieldName_ = Name;
  UpdateField();
}

bool TFieldDataLink::CanModify() const {
  return !ReadOnly && field_ && !field_->ReadOnly && !field_->Calculated() && field_->DataSet() &&
         field_->DataSet()->CanModify();
}

bool TFieldDataLink::Edit() {
  if (!CanModify()) return false;
  TDataLink::Edit();
  return Editing();
}

void TFieldDataLink::UpdateField() {
  TDataSet* ds = DataSet();
  field_ = Active() && ds && !fieldName_.empty() ? ds->FindField(fieldName_) : nullptr;
  RecordChanged(nullptr);
}

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange();
}

void TFieldDataLink::EditingChanged() {
  if (OnEditingChange) OnEditingChange();
}

void TFieldDataLink::LayoutChanged() { UpdateField(); }

void TFieldDataLink::RecordChanged(TField* Field) {
  // Null means the whole record may have changed; a change to another field must not discard this
  // control's edit.
  if (Field && Field != field_) return;
  modified_ = false;
  if (OnDataChange) OnDataChange();
}

void TFieldDataLink::UpdateData() {
  if (!modified_) return;
  if (field_ && OnUpdateData) OnUpdateData();
  // Cleared last, so a handler that throws before changing the field leaves the edit pending.
  modified_ = false;
}
