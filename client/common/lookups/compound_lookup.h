#pragma once
// The editor of a frame field with a lookup: an edit for the code, a list for
// the description and a button for the lookup's filter, in one control. The
// rows come from a "list:" / "prnlist:" lookup (a local list view) or from a
// server method run through a lookup method view; the key of the row taken
// is written into the frame's data field. The filter of a lookup with
// parameters is kept per field in the user's registry.
#include <memory>
#include <string>
#include <vector>

#include "client/common/frame/frame_editors.h"
#include "client/common/lookups/lookup_editors.h"
#include "platform/rtl/variant.h"
#include "platform/vcl/controls.h"

class TDataSource;
class TFlatButtonLookup;
class TFlatEdit;
class TMethodFilter;
class TorvCustomMethodView;
class TorvMethodView;
class TorvRecordset;

class TCompoundLookup : public TWinControl, public IFrameLookupReload {
public:
  explicit TCompoundLookup(TComponent* owner);
  ~TCompoundLookup() override;
  std::string ClassName() const override { return "TCompoundLookup"; }

  static constexpr int kSearchMinChars = 3;
  static constexpr int32_t kSearchRowLimit = 50;

  // --- set up by the frame, the lookup text last
  void SetDataSource(TDataSource* source) { data_source_ = source; }
  void SetDataField(const std::string& name) { data_field_ = name; }
  void SetKeyField(const std::string& name) { key_field_ = name; }
  void SetListField(const std::string& name) { list_field_ = name; }
  void SetCodeField(const std::string& name) { code_field_ = name; }
  void SetReadOnly(bool v) { read_only_ = v; }
  void SetListBoxForm(bool v) { list_box_form_ = v; }
  void SetCodeSearchable(bool v) { code_searchable_ = v; }
  // Pixels of the rows dropped down: 7 per character of the field's list and code widths.
  void SetDropDownWidth(int pixels) { drop_down_width_ = pixels; }
  int DropDownWidth() const { return drop_down_width_; }
  // A different lookup text rebuilds the parts; a method lookup's view comes from
  // `owner_view` (the frame's view) when given.
  void SetLookupSpec(const std::string& spec, TorvCustomMethodView* owner_view = nullptr);
  const std::string& LookupSpec() const { return spec_; }
  bool IsMethodLookup() const { return !spec_.empty() && !list_lookup_; }

  // --- state
  TorvMethodView* LookupView() const { return lookup_view_; }
  TFlatDBLookupComboBox* Combo() const { return combo_; }
  TFlatDBLookupListBox* ListBox() const { return list_box_; }
  TFlatEdit* CodeEdit() const { return code_edit_; }
  TFlatButtonLookup* LookupButton() const { return button_; }
  bool HasParameters() const { return has_params_; }
  bool AutoFilter() const { return auto_filter_; }
  bool Loaded() const { return loaded_; }
  bool Searching() const { return searching_; }
  bool RefreshPending() const { return refresh_pending_; }
  const std::string& SearchedText() const { return searched_text_; }
  int RunCount() const { return run_count_; }
  bool HasLinkedParameters() const { return linked_; }
  // The look while the lookup waits for the server: busy cursors, the code
  // edit read-only and the lookup button disabled.
  bool Busy() const { return busy_; }
  // Pixels of the code edit: 7 per character of the code field, at most 100;
  // 0 hides the edit.
  int CodeWidth() const;

  // --- operations
  void LoadList();
  // Text typed into the list part of a lookup with parameters: 3 or more
  // characters search the server (50 rows at most), an empty text brings
  // back the rows shown before.
  void IncrementalSearch(const std::string& text);
  // The row of the key becomes the data field's value (the frame's data set
  // goes into Edit, or Append when it holds no record).
  void ChooseKey(const Variant& key);
  // The method filter under the lookup button (the button, Alt+End).
  void OpenFilter();
  TMethodFilter* Filter() const { return filter_; }
  static bool FilterOpen();
  // The frame's deep refresh: the list flagged for a refresh and run again
  // now (loaded first when it was not yet).
  void ReloadFrameLookups(bool deep) override;
  void SaveFilter(const std::string& reg_key);
  void LoadFilter(const std::string& reg_key);
  // The display follows the data field.
  void SyncDisplay();

  void WndProc(TMessage& message) override;
  void SetFocus() override;

protected:
  void resizeEvent(QResizeEvent* e) override;

private:
  TField* DataField() const;
  bool DataFieldIsNull() const;
  bool ListFieldIsParameter() const;
  bool KeyFieldIsParameter() const;
  void BuildParts();
  void FreeParts();
  void Execute(bool data_field_null, bool async);
  void LoadFinished();
  void RefreshError();
  void FieldChanged(TField* field);
  // The frame's record changed: linked parameters that changed empty or run the list.
  void LinkedDataChanged();
  // Copies the linked parameters again; true when one changed.
  bool CopyLinked();
  bool KeyFieldIsUnlinkedParameter() const;
  // Result fields flagged as linked of the key's row go into the frame's fields.
  void CopyLinkedResults(const Variant& key);
  void ClearStaleDataField();
  void RunPendingRefresh();
  void LayoutParts();
  void SetBusy(bool busy);
  // Fresh parameters: cleared, then the view's field rules again.
  void ResetParams();
  void FilterClosed(TMethodFilter* filter);
  void CodeEntered();
  bool ListKey(uint16_t key, TShiftState shift);
  std::string FilterKey(const std::string& reg_key) const;

  TDataSource* data_source_ = nullptr;
  std::string data_field_, key_field_, list_field_, code_field_, spec_;
  bool read_only_ = false, list_box_form_ = false, code_searchable_ = false;
  bool list_lookup_ = false;
  // The local rows of a list lookup text, or the lookup view made for the lookup text.
  std::unique_ptr<TorvMethodView> own_view_;
  TorvMethodView* lookup_view_ = nullptr;
  std::unique_ptr<TDataSource> lookup_source_;
  TFlatDBLookupComboBox* combo_ = nullptr;
  TFlatDBLookupListBox* list_box_ = nullptr;
  TFlatEdit* code_edit_ = nullptr;
  TFlatButtonLookup* button_ = nullptr;

  TMethodFilter* filter_ = nullptr;
  bool has_params_ = false;
  bool auto_filter_ = false;
  bool loaded_ = false;
  bool refresh_pending_ = false;
  bool writing_ = false;  // the lookup writes the data field itself
  bool last_run_null_ = false;
  bool last_run_failed_ = false;
  bool run_again_ = false;
  bool filter_applied_ = false;
  bool linked_ = false;                  // a linked parameter follows a frame field
  std::vector<std::string> linked_names_;
  bool linked_results_ = false;          // some result field is flagged as linked
  bool laying_out_ = false;
  bool first_layout_done_ = false;
  bool busy_ = false;
  int drop_down_width_ = 0;
  int run_count_ = 0;

  // Incremental search.
  bool searching_ = false;    // a search runs now
  bool search_state_ = false; // the rows shown are those of a search
  std::string typed_text_, searched_text_;
  std::unique_ptr<TorvRecordset> kept_rows_;

  // A saved filter read before the lookup view existed.
  bool has_pending_filter_ = false;
  std::string pending_filter_;
  int pending_version_ = -1;
};

struct TEditorField;
// The editor of the kinds "LookupComboBox" and "LookupListBox" for a frame field.
TControl* NewLookupEditor(TWinControl* parent, const TEditorField& field, bool list_box);
// Registers the frame's "LookupComboBox" and "LookupListBox" editor kinds.
void RegisterLookupEditors();
