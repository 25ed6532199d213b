#pragma once
// Check-list editors of a field that holds a set of keys chosen from a lookup
// list: the flat list (an extended grid in multi-select mode whose ticked
// rows are the field's keys) and the popup form (the ticked items as tags,
// the list dropped down on demand, filtered by typed text).
//
// The field holds the keys either as a typed array record (stringarray,
// integerarray, floatarray, datearray) or as a text list in parentheses:
// (1,3) for numbers, ('a','c') for texts, a quote inside a text doubled
// ('O''Brien, Jr'), so every key reads back as it was written.
//
// Keys the field holds that the list does not show stay in the field until
// the list was loaded completely (all rows, unfiltered, without an error);
// only then are they dropped.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/common/frame/frame_editors.h"
#include "client/common/gridex/PalDBGrid.h"
#include "platform/vcl/db/db.h"

class TorvMethodView;
class TorvCustomMethodView;
class TDBGridSelectionPanel;
class TDropDownForm;
class TFlatEdit;
class TFlatButtonLookup;
class TTimer;

// The items of a text list value: "(1,3)", "('a','c')"; a quote doubled
// inside a quoted item is one quote, and an item in double quotes is read
// the same way. Empty for a value of two characters or less.
std::vector<std::string> SplitCheckListText(const std::string& text);
// One key as the text list writes it: quoted (inner quotes doubled) for a text key.
std::string CheckListKeyText(const std::string& key, bool quoted);

// The record type a key field's type letter calls for (empty when none).
std::string CheckListArrayType(char type_letter, int decimals);

class TDBFlatCheckListBox : public TDBGridEx {
public:
  using TListEvent = std::function<void(TDBFlatCheckListBox* sender)>;

  explicit TDBFlatCheckListBox(TComponent* owner);
  ~TDBFlatCheckListBox() override;
  std::string ClassName() const override { return "TDBFlatCheckListBox"; }

  // --- published properties
  // The master's data source (the grid's own data source is the list's).
  TDataSource* FieldDataSource() const;
  void SetFieldDataSource(TDataSource* value);
  const std::string& DataField() const;
  void SetDataField(const std::string& value);
  // A method path, or a list literal ("list:" / "prnlist:").
  std::string LookupTrans;
  std::string KeyField, DisplayField, DisplayCode;
  bool DelayLoad = true;
  bool AsyncLists = false;
  bool AlwaysLoad = false;
  bool HideSelection() const;
  void SetHideSelection(bool value);
  TListEvent OnRefreshed;
  TListEvent OnSelectionChanged;

  // --- state
  TorvCustomMethodView* ListView() const { return list_view_; }
  // Shows the rows of a view the caller keeps (not owned) instead of
  // making one from LookupTrans.
  void SetListView(TorvCustomMethodView* view);
  bool ParamsBound() const { return params_bound_; }
  bool LoadPending = false;
  bool Loading() const { return loading_; }
  const std::string& CodesText() const { return codes_text_; }
  const std::string& NamesText() const { return names_text_; }
  // Keys of the field that no row of the list holds (kept while the list is partial).
  const std::vector<Variant>& MissingKeys() const { return missing_; }
  // The list holds every row of its lookup: loaded, unfiltered, without error.
  bool ListComplete() const;

  // --- operations
  void LoadList();
  void RefreshList();
  void SelectFromField();
  void UpdateFieldFromSelection();
  void WriteSelection();
  // The ticked keys joined by ",", text keys quoted, in the grid's selection order.
  std::string GetKeyList();
  std::string GetSummaryText(bool force);
  // Ticks (or unticks) the current row of the list.
  void ToggleCurrentRow();

  void SelectionChanged() override;
  void ApplyColumnsConfig() override {}  // a check list never takes stored columns

protected:
  void WndProc(TMessage& message) override;
  void VisibleChanged() override;
  void DoExit() override;
  void resizeEvent(QResizeEvent* e) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;

private:
  void ListRefreshed(TorvCustomMethodView* view);
  void AttachList();
  bool BindParams(bool& changed);
  TField* EditedField() const;
  TorvCustomMethodView* MasterView() const;
  // The ticks of the keys, in one pass over the list's rows.
  void TickKeys(const std::vector<Variant>& keys);
  std::vector<Variant> SelectedKeys();
  char KeyTypeLetter(int* decimals = nullptr) const;
  // A key of the text list as a value of the key field's type.
  static Variant KeyFromText(const std::string& text, char type_letter, int decimals);
  std::string KeyFieldName() const;
  void Layout();

  std::unique_ptr<TFieldDataLink> field_link_;
  std::unique_ptr<TDataSource> list_source_;
  std::unique_ptr<TorvMethodView> own_view_;
  TorvCustomMethodView* list_view_ = nullptr;
  bool params_bound_ = false;
  bool reload_after_refresh_ = false;
  bool loading_ = false;
  bool layouting_ = false;
  bool failed_ = false;  // the last run of the list ended in an error
  int selection_changes_ = 0;
  std::string codes_text_, names_text_;
  std::vector<Variant> missing_;
};

class TDBPopupCheckListBox : public TWinControl {
public:
  explicit TDBPopupCheckListBox(TComponent* owner);
  ~TDBPopupCheckListBox() override;
  std::string ClassName() const override { return "TDBPopupCheckListBox"; }

  // --- published properties (held by the main list)
  TDataSource* DataSource() const { return list_->FieldDataSource(); }
  void SetDataSource(TDataSource* value) { list_->SetFieldDataSource(value); }
  const std::string& DataField() const { return list_->DataField(); }
  void SetDataField(const std::string& value) { list_->SetDataField(value); }
  const std::string& LookupTrans() const { return list_->LookupTrans; }
  void SetLookupTrans(const std::string& value) { list_->LookupTrans = value; }
  const std::string& KeyField() const { return list_->KeyField; }
  void SetKeyField(const std::string& value) { list_->KeyField = value; }
  const std::string& DisplayField() const { return list_->DisplayField; }
  void SetDisplayField(const std::string& value) { list_->DisplayField = value; }
  // Reading gives the main list's selection summary; writing sets its code field.
  std::string DisplayCode() const { return list_->GetSummaryText(false); }
  void SetDisplayCode(const std::string& value) { list_->DisplayCode = value; }
  bool AsyncLists() const { return async_lists_; }
  void SetAsyncLists(bool value);

  TDBFlatCheckListBox* MainList() const { return list_; }
  TDBFlatCheckListBox* FilterList() const { return filter_list_; }
  TDBGridSelectionPanel* ItemPanel() const { return panel_; }
  TFlatEdit* FilterEdit() const { return edit_; }
  TTimer* FilterTimer() const { return timer_.get(); }
  // The list shown in the drop-down (main or filter list).
  TDBFlatCheckListBox* ShownList() const { return shown_; }
  bool DroppedDown() const;

  void ShowList();
  void CloseList();
  // The filter text typed so far is applied now (the timer's tick).
  void FilterTick();

protected:
  void WndProc(TMessage& message) override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;

private:
  void PrepareFilterList();
  void ApplyFilter(const std::string& text);
  void EditKeyDown(uint16_t& key);
  void TakeFilterRow();
  void ItemsChanged();
  void LayoutPanel();
  // The list shown goes back into the control, hidden (the drop-down closed).
  void ReturnList();
  static TDropDownForm*& SharedDropDown();

  TDBFlatCheckListBox* list_ = nullptr;
  TDBFlatCheckListBox* filter_list_ = nullptr;
  std::unique_ptr<TorvMethodView> filter_view_;
  std::unique_ptr<TDataSource> filter_source_;
  TDBGridSelectionPanel* panel_ = nullptr;
  TFlatEdit* edit_ = nullptr;
  std::unique_ptr<TTimer> timer_;
  TDBFlatCheckListBox* shown_ = nullptr;
  bool async_lists_ = false;
  bool sizing_ = false;
};

// Registers the frame's "CheckList" and "CheckListPopup" editor kinds.
void RegisterCheckListEditors();
