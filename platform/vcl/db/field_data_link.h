#pragma once
// The link of a data-aware control to one field of its data source: it finds
// the field by name whenever the data set opens or changes its layout, tells
// the control when the field's value or the editing state changes, and asks
// the control for its value when the record is written.
#include <functional>
#include <string>

#include "platform/vcl/db/db.h"

class TFieldDataLink : public TDataLink {
public:
  TFieldDataLink() { VisualControl = true; }

  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& Name);
  // Null when the data set is closed or holds no field of that name.
  TField* Field() const { return field_; }
  // The control may write: not read-only, a field that accepts writes, a data
  // set that can be modified.
  bool CanModify() const;
  // Puts the data set into Edit when the control may write; true when it
  // may write now.
  bool Edit();
  // The control's value differs from the field's: it is written by the next
  // record update.
  void Modified() { modified_ = true; }
  bool IsModified() const { return modified_; }
  // Drops the control's edits: it shows the field's value again.
  void Reset() { RecordChanged(nullptr); }
  bool ReadOnly = false;

  std::function<void()> OnDataChange;     // the value shown must be re-read
  std::function<void()> OnEditingChange;  // editing started or ended
  std::function<void()> OnUpdateData;     // write the control's value into the field
  std::function<void()> OnActiveChange;   // the data set opened or closed

protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void LayoutChanged() override;
  void RecordChanged(TField* Field) override;
  void UpdateData() override;

private:
  void UpdateField();
  std::string fieldName_;
  TField* field_ = nullptr;
  bool modified_ = false;
};
