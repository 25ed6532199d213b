/*
 * Two data-set views over rows that belong to another view. The record view copies one master
 * field or parameter into its own recordset, lets it be edited there, and writes the whole rowset
 * back as one value. Edits, posts and deletes mark the rows as pending and, for a field, put the
 * master in edit; PostToMaster does the writing and clears the mark. Flags raised during a
 * write-back, an own post and the master's switch to edit stop reloads meanwhile. The parameter
 * view shows its method view's parameter recordset directly.
 */
#include "client/common/views/orvRecordView.h"

#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"
#include "platform/win/debug_output.h"

// --- record views -----------------------------------------------------------------

TorvRecordView::TorvRecordView(TField* OwnerField) : rows_(std::make_unique<TorvRecordset>()) {
  FirstRowOnReload = true;
  FollowMasterActive = false;
  if (!OwnerField) return;
  auto* nested = dynamic_cast<TDataSetField*>(OwnerField);
  if (!nested) throw Exception("Can\xB4t create a TorvRecordView for a " + OwnerField->ClassName() + " field");
  // The field name is still empty when SetDataSource runs, so the structure is bound only by
  // SetFieldName after it.
  own_data_source_ = std::make_unique<TDataSource>(nested->DataSet());
  SetDataSource(own_data_source_.get());
  SetFieldName(nested->FieldName());
}

TorvRecordView::~TorvRecordView() {
  if (Active()) {
    try {
      Close();
    } catch (...) {
      OutputDroppedException("TorvRecordView.Destroy");
    }
  }
  // The link outlives own_data_source_, which is freed with this class's members, so it has to let
  // go of the source first.
  link_->SetDataSource(nullptr);
}

TDataSet* TorvRecordView::Master() const { return link_->DataSet(); }
TorvCustomMethodView* TorvRecordView::MasterView() const { return dynamic_cast<TorvCustomMethodView*>(Master()); }

void TorvRecordView::SetFieldName(const std::string& Value) {
  if (Value == field_name_) return;
  // Setting one name clears the other, so the view is bound to a field or to a parameter. An equal
  // name returns earlier: an empty field name given to a parameter-bound view leaves the parameter
  // in place.
  field_name_ = Value;
  param_name_.clear();
  BindStructure();
}

void TorvRecordView::SetParamName(const std::string& Value) {
  if (Value == param_name_) return;
  param_name_ = Value;
  field_name_.clear();
  BindStructure();
}

void TorvRecordView::SetDataSource(TDataSource* Value) {
  TorvCustomMethodView::SetDataSource(Value);
  BindStructure();
}

std::string TorvRecordView::GetTransaction() { return rows_ ? rows_->StructureName() : std::string(); }

void TorvRecordView::BindStructure() {
  // Once the recordset has fields it is left alone, so a later change of name or source does not
  // retype it. An unknown name leaves the type empty and binds nothing.
  if (!rows_ || rows_->FieldCount() > 0) return;
  TorvCustomMethodView* master = MasterView();
  std::string type;
  if (master && !param_name_.empty() && master->GetParamsRecordset()) {
    TorvRecordset* params = master->GetParamsRecordset();
    int32_t i = params->FieldIndex(param_name_);
    if (i >= 0) type = params->FieldDef(i)->RecordType;
  } else if (master && !field_name_.empty() && master->GetRecordset() && master->GetRecordset()->FieldCount() > 0) {
    TorvRecordset* rs = master->GetRecordset();
    int32_t i = rs->FieldIndex(field_name_);
    if (i >= 0) type = rs->FieldDef(i)->RecordType;
  }
  if (!type.empty()) {
    transaction_ = type;
    rows_->SetStructureName(type);
  }
}

TorvRecordset* TorvRecordView::GetViewRecordset() {
  BindStructure();
  return rows_.get();
}

void TorvRecordView::InternalOpen() {
  TDataSetField* owner = DataSetField();
  // Columns not yet bound come from the owner field's nested definitions, or failing that from
  // loading the master's value.
  if (owner && rows_->FieldCount() == 0) {
    if (auto* master = dynamic_cast<TorvCustomMethodView*>(owner->DataSet()); master && master->GetRecordset()) {
      TorvRecordset* rs = master->GetRecordset();
      int32_t i = rs->FieldIndex(owner->FieldName());
      if (i >= 0)
        if (TORVSymbolDefs* nested = rs->FieldDef(i)->NestedDefinitions()) rows_->AssignDefinitionsCopy(*nested);
    }
  }
  if (rows_->FieldCount() == 0) LoadFromMaster();
  TorvCustomMethodView::InternalOpen();
}

void TorvRecordView::LoadFromMaster() {
  TorvCustomMethodView* master = MasterView();
  // Both branches clear the rows before reading, so a null value, an unknown name or an empty
  // master gives an empty view. A parameter is read from the first row, which moves the cursor of
  // the master's parameter recordset.
  if (master && !param_name_.empty() && master->GetParamsRecordset()) {
    TorvRecordset* params = master->GetParamsRecordset();
    int32_t i = params->FieldIndex(param_name_);
    rows_->Clear();
    if (i >= 0 && params->RecordCount() > 0) {
      params->SetRecNo(0);
      if (!params->IsFieldNull(i)) rows_->LoadFromString(params->GetFieldData(i));
    }
  } else if (Master() && !field_name_.empty()) {
    rows_->Clear();
    TField* f = Master()->FindField(field_name_);
    if (f && Master()->Active() && !Master()->IsEmpty()) {
      auto blob = Master()->CreateBlobStream(f, TBlobStreamMode::bmRead);
      if (blob && blob->Size() > 0) {
        blob->SetPosition(0);
        rows_->LoadFromStream(blob.get(), master ? master->GetDynamic() : false);
      }
    }
  } else {
    rows_->Clear();
  }
  ResetRowIds();
}

void TorvRecordView::ExecuteRequest() {
  if (!Active() && !Executing) return;
  // Posting or editing the master can call back into this method; a reload at that point would
  // replace the rows being written or edited.
  if (writing_back_ || in_own_post_ || putting_master_in_edit_) return;
  const TDataSetState st = State();
  // A modified row is posted before the reload. While Executing it is cancelled instead, like an
  // untouched one.
  if (Modified() && (st == TDataSetState::dsEdit || st == TDataSetState::dsInsert) && !Executing)
    Post();
  else if (st == TDataSetState::dsEdit || st == TDataSetState::dsInsert)
    Cancel();
  if (Master() && Master()->Active()) LoadFromMaster();
  if (rows_->RecordCount() > 0 && FirstRowOnReload) current_row_ = 0;
  if (AfterLoadRecordset) AfterLoadRecordset(this);
  if (Active()) {
    CursorPosChanged();
    ResyncAfterFetch();
  }
}

void TorvRecordView::ExecuteFrom(TMVDataLink*, TField* Field) {
  if (putting_master_in_edit_) return;
  // A null Field passes and reloads. With a field name of LINES, a change of NAME stops here.
  if (Field && !SameText(Field->FullName(), field_name_) && !SameText(Field->FullName(), param_name_)) return;
  if (FieldCount() == 0) {
    Close();
    Open();
  } else {
    ExecuteRequest();
  }
}

void TorvRecordView::ApplyChanges() {
  if (BeforePostRecordset) BeforePostRecordset(this);
  PostToMaster();
  TorvCustomMethodView::ApplyChanges();
}

void TorvRecordView::Execute() {
  if (writing_back_) return;
  TorvCustomMethodView::Execute();
}

TorvMethodView* TorvRecordView::NewMethodView(const std::string& Path) {
  TorvCustomMethodView* master = MasterView();
  return master ? master->NewMethodView(Path) : nullptr;
}

bool TorvRecordView::GetDynamic() {
  TorvCustomMethodView* master = MasterView();
  return master ? master->GetDynamic() : false;
}

bool TorvRecordView::GetTypedRecordsets() {
  TorvCustomMethodView* master = MasterView();
  return master ? master->TypedRecordsets : false;
}

void TorvRecordView::InternalDelete() {
  // The master goes into edit before the row is touched, so if its Edit throws, the row is not
  // deleted. InternalEdit and InternalInsert keep the same order.
  FlagChange(true);
  TorvCustomMethodView::InternalDelete();
}

void TorvRecordView::InternalEdit() {
  FlagChange(true);
  TorvCustomMethodView::InternalEdit();
}

void TorvRecordView::InternalInsert() {
  FlagChange(true);
  TorvCustomMethodView::InternalInsert();
}

void TorvRecordView::InternalPost() {
  in_own_post_ = true;
  TScopeExit done([this] { in_own_post_ = false; });
  TorvCustomMethodView::InternalPost();
  // Marked again although InternalEdit did so: a write-back during an edit with nothing modified
  // yet clears the mark, and the row posted later would otherwise not be written.
  FlagChange(true);
}

void TorvRecordView::DataEventHook(int Event, intptr_t Info) {
  TorvCustomMethodView::DataEventHook(Event, Info);
  // The master counts as modified from the first field change here, though its own field is
  // written only at write-back.
  if (Event == deFieldChange && Modified() && Master()) Master()->SetModified(true);
}

void TorvRecordView::FlagChange(bool Value) {
  changes_pending_ = Value;
  TDataSet* master = Master();
  if (!Value || !master || !master->Active()) return;
  const TDataSetState st = master->State();
  if (st == TDataSetState::dsEdit || st == TDataSetState::dsInsert) return;
  if (!param_name_.empty()) return;  // the parameter row is not a record of the master
  // The master announces its new state as a changed record: that must not
  // reload these rows, which would drop the row being edited or inserted here
  // and leave the edit on the first row.
  putting_master_in_edit_ = true;
  TScopeExit done([this] { putting_master_in_edit_ = false; });
  // An empty master has no record to edit, so it gets a new one.
  if (master->IsEmpty())
    master->Append();
  else
    master->Edit();
}

void TorvRecordView::PostToMaster() {
  if (IsWriteState(State()) && !in_own_post_) {
    // What the controls hold and have not written yet counts first: a value
    // a field refuses stops the write-back, never leaving the row behind
    // without it.
    UpdateRecord();
    // Post runs InternalPost, which marks the change, so the pending test below passes for this
    // row.
    if (Modified()) Post();
  }
  // Without pending changes the master is neither put in edit nor written.
  if (writing_back_ || !changes_pending_) return;
  writing_back_ = true;
  TScopeExit done([this] { writing_back_ = false; });
  TDataSet* master = Master();
  TorvCustomMethodView* mv = MasterView();
  if (master && master->Active()) {
    if (mv && !param_name_.empty() && mv->GetParamsRecordset()) {
      std::string text = rows_->SaveToString();
      if (auto* m = dynamic_cast<TorvMethodView*>(mv))
        m->SetParamValueByName(param_name_, text.empty() ? Variant::Null() : Variant(text));
    } else if (!field_name_.empty()) {
      // The master may have left its edit since the row was changed here, so the state is checked
      // again.
      if (master->State() != TDataSetState::dsEdit && master->State() != TDataSetState::dsInsert) {
        if (master->IsEmpty())
          master->Append();
        else
          master->Edit();
      }
      TField* f = master->FieldByName(field_name_);
      std::string text;
      if (GetTypedRecordsets())
        rows_->SaveToStringWithDefinitions(text);
      else
        text = rows_->SaveToString();
      auto blob = master->CreateBlobStream(f, TBlobStreamMode::bmWrite);
      if (blob && !text.empty()) blob->WriteBuffer(text.data(), int32_t(text.size()));
    }
  }
  // An exception above skips this line, so the changes stay pending for the next write-back, while
  // the scope exit still drops writing_back_.
  FlagChange(false);
}

std::unique_ptr<TDataSet> CreateRecordViewFor(TDataSetField* Field) {
  auto view = std::make_unique<TorvRecordView>(Field);
  view->SetDataSetFieldOwner(Field);
  return view;
}

// --- parameter views ----------------------------------------------------------------

TorvParamsView::TorvParamsView() = default;

TorvParamsView::~TorvParamsView() {
  // Leaves the method view's list first, so that no pointer to this view stays there after it is
  // freed.
  if (auto* mv = dynamic_cast<TorvMethodView*>(method_view_)) std::erase(mv->ParamsViews, this);
  method_view_ = nullptr;
  if (Active()) {
    try {
      Close();
    } catch (...) {
      OutputDroppedException("TorvParamsView.MethodViewDetached");
    }
  }
}

void TorvParamsView::SetMethodView(TorvCustomMethodView* Value) {
  if (Value == method_view_ || Value == this) return;
  if (auto* old = dynamic_cast<TorvMethodView*>(method_view_)) std::erase(old->ParamsViews, this);
  Close();
  method_view_ = Value;
  if (auto* mv = dynamic_cast<TorvMethodView*>(method_view_)) mv->ParamsViews.push_back(this);
  Close();
  // Another method view can have other parameters, so the field definitions have to be built again
  // at the next open.
  FieldDefs().Updated = false;
  ResetRowIds();
}

void TorvParamsView::MethodViewDestroyed() {
  if (auto* mv = dynamic_cast<TorvMethodView*>(method_view_)) std::erase(mv->ParamsViews, this);
  // A failing close is only reported, so the pointer below is cleared in either case and the
  // method view's teardown goes on.
  try {
    Close();
  } catch (...) {
    OutputDroppedException("TorvParamsView.MethodViewDestroyed");
  }
  method_view_ = nullptr;
}

TorvRecordset* TorvParamsView::GetViewRecordset() {
  if (method_view_) return method_view_->GetParamsRecordset();
  if (!own_rows_) own_rows_ = TorvRecordset::CreateOnStream(new TMemoryStream, true);
  // The name is set only when it differs, ignoring case, so repeated calls leave the recordset as
  // it is.
  if (!SameText(own_rows_->StructureName(), own_transaction_)) own_rows_->SetStructureName(own_transaction_);
  return own_rows_.get();
}

std::string TorvParamsView::GetTransaction() { return method_view_ ? method_view_->GetTransaction() : std::string(); }
bool TorvParamsView::GetTypedRecordsets() { return method_view_ ? method_view_->TypedRecordsets : false; }
TorvMethodView* TorvParamsView::NewMethodView(const std::string& Path) {
  return method_view_ ? method_view_->NewMethodView(Path) : nullptr;
}

void DetachParamsView(TorvParamsView* View, TorvMethodView*) { View->MethodViewDestroyed(); }

void CloseParamsView(TorvParamsView* View) {
  View->Close();
  View->FieldDefs().Updated = false;
}

void OpenParamsView(TorvParamsView* View) { View->Open(); }

void RefreshParamsView(TorvParamsView* View) {
  // A closed view stays closed, and one that is executing is not reopened under its own call.
  if (!View->Active() || View->Executing) return;
  if (IsWriteState(View->State())) return;  // the user's own edit of the row is under way
  View->Close();
  View->Open();
}
