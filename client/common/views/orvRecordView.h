#pragma once
// Views over a nested rowset value of a master (TorvRecordView) and over the
// parameter row of a method view (TorvParamsView).
#include <memory>
#include <string>

#include "client/common/views/orvMethodView.h"

class TorvRecordView : public TorvCustomMethodView {
public:
  // OwnerField: the nested data-set field the view is made for (or none).
  explicit TorvRecordView(TField* OwnerField = nullptr);
  ~TorvRecordView() override;
  std::string ClassName() const override { return "TorvRecordView"; }

  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(const std::string& Value);
  const std::string& ParamName() const { return param_name_; }
  void SetParamName(const std::string& Value);
  TNotifyEvent BeforePostRecordset, AfterLoadRecordset;
  bool WritingBack() const { return writing_back_; }
  bool ChangesPending() const { return changes_pending_; }
  TorvRecordset* Rows() const { return rows_.get(); }

  TorvRecordset* GetViewRecordset() override;
  void SetDataSource(TDataSource* Value) override;
  std::string GetTransaction() override;
  void ExecuteRequest() override;
  void ExecuteFrom(TMVDataLink* Link, TField* Field) override;
  void AssignParamsFrom(TMVDataLink* Link) override { (void)Link; ExecuteRequest(); }
  void ApplyChanges() override;
  void Execute() override;
  TorvMethodView* NewMethodView(const std::string& Path) override;
  bool GetDynamic() override;
  bool GetTypedRecordsets() override;
  void PostToMaster();
  void LoadFromMaster();
  // Rows were written into Rows() past the data set (a fill): they go back to
  // the master with the next write-back, as posted rows do.
  void RowsWritten() { FlagChange(true); }

protected:
  void InternalOpen() override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalEdit() override;
  void InternalInsert() override;
  void DataEventHook(int Event, intptr_t Info) override;

private:
  void BindStructure();
  void FlagChange(bool Value);
  TorvCustomMethodView* MasterView() const;
  TDataSet* Master() const;

  std::unique_ptr<TorvRecordset> rows_;
  std::unique_ptr<TDataSource> own_data_source_;
  std::string field_name_, param_name_;
  bool writing_back_ = false;
  bool changes_pending_ = false;
  bool in_own_post_ = false;
  bool putting_master_in_edit_ = false;  // the master's edit, entered for a change here, reloads nothing
};

class TorvParamsView : public TorvCustomMethodView {
public:
  TorvParamsView();
  ~TorvParamsView() override;
  std::string ClassName() const override { return "TorvParamsView"; }

  TorvCustomMethodView* MethodView() const { return method_view_; }
  void SetMethodView(TorvCustomMethodView* Value);
  // Own parameters of a method when no method view is set.
  void SetTransaction(const std::string& Value) override {
    own_transaction_ = Value;
    FieldDefs().Updated = false;
  }
  TorvRecordset* GetViewRecordset() override;
  std::string GetTransaction() override;
  bool GetTypedRecordsets() override;
  TorvMethodView* NewMethodView(const std::string& Path) override;
  void ExecuteRequest() override {}
  // The method view is going away.
  void MethodViewDestroyed();

private:
  TorvCustomMethodView* method_view_ = nullptr;
  std::unique_ptr<TorvRecordset> own_rows_;
  std::string own_transaction_;
};

// Used by the method views.
std::unique_ptr<TDataSet> CreateRecordViewFor(TDataSetField* Field);
void DetachParamsView(TorvParamsView* View, TorvMethodView* From);
void CloseParamsView(TorvParamsView* View);
void OpenParamsView(TorvParamsView* View);
void RefreshParamsView(TorvParamsView* View);
