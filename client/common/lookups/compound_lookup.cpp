/*
 * Lets a data field be edited by picking a key from a lookup list, shown as a combo or a list box,
 * with an optional code edit and filter button. SetLookupSpec makes the view that supplies the
 * rows and builds the controls, so the other settings must be in place before it. LoadList
 * prepares the parameters, Execute runs the method, and LoadFinished or RefreshError ends an
 * asynchronous run. A choice from the list, a typed code or the filter dialog ends in ChooseKey,
 * which writes the field, copies linked results and refreshes the display. The state flags decide
 * whether rows are reused, run again or awaited, and writing_ keeps the lookup from reacting to
 * its own writes.
 */
#include "client/common/lookups/compound_lookup.h"

#include <algorithm>

#include <QApplication>
#include <QTimer>

#include "client/common/controls/flat_editors.h"
#include "client/common/controls/hint_controls.h"
#include "client/common/frame/field_info.h"
#include "client/common/frame/frame_editors.h"
#include "client/common/frame/linked_params.h"
#include "client/common/frame/lookup_lists.h"
#include "client/common/frame/method_frame.h"
#include "client/common/lookups/method_filter.h"
#include "client/common/views/orvFieldRules.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/text.h"
#include "platform/vcl/db/db.h"
#include "platform/win/registry.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvRecordset.h"

namespace {

// Bits of a definition's Flags: the first is tested on the method's parameters and gives the
// lookup its filter button, the second on result fields that are copied into the edited record.
constexpr uint16_t kParamEntered = 0x0001, kLinked = 0x0002;
constexpr int kButtonWidth = 18;
constexpr int kFilterMinWidth = 300;
constexpr int kCodeMaxWidth = 100;
constexpr int kEditHeight = 21;

// The hourglass for the length of a synchronous run.
struct TWaitCursor {
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

// False for a null view, a view without parameters or an empty name, so callers need not test
// these first.
bool IsParameterOf(TorvMethodView* view, const std::string& name) {
  TorvRecordset* params = view ? view->GetParamsRecordset() : nullptr;
  return params && !name.empty() && params->FieldIndex(name) >= 0;
}

// Saved beside a filter's data and compared before that data is loaded again, so values stored for
// one parameter layout are not read into another. It is -1 when there are no definitions.
int ParamsVersion(TorvMethodView* view) {
  TorvRecordset* params = view ? view->GetParamsRecordset() : nullptr;
  return params && params->Definitions() ? params->Definitions()->Kind : -1;
}

void ClearParams(TorvMethodView* view) {
  for (int32_t i = 0; i < view->ParamCount(); ++i) view->SetParamValue(i, Variant::Null());
}

}  // namespace

TCompoundLookup::TCompoundLookup(TComponent* owner) : TWinControl(owner) { SetHeight(21); }

// The dialog's callbacks capture this object, so they are cut before the parts go. FilterClosed
// will then not run for it, which is why the shared open flag is reset here.
TCompoundLookup::~TCompoundLookup() {
  if (filter_) {
    filter_->OnFilterClosed = nullptr;
    filter_->OnCloseNotify = nullptr;
    LookupFilterDialogOpen() = false;
  }
  FreeParts();
}

// Null while there is no data source, no data set, a closed data set or no such field; callers
// must test the result.
TField* TCompoundLookup::DataField() const {
  TDataSet* ds = data_source_ ? data_source_->DataSet() : nullptr;
  return ds && ds->Active() ? ds->FindField(data_field_) : nullptr;
}

// A field that cannot be found counts as null, so Execute then opens an empty list instead of
// running the method.
bool TCompoundLookup::DataFieldIsNull() const {
  TField* f = DataField();
  return !f || f->IsNull();
}

bool TCompoundLookup::ListFieldIsParameter() const {
  return IsMethodLookup() && has_params_ && IsParameterOf(lookup_view_, list_field_);
}

bool TCompoundLookup::KeyFieldIsParameter() const {
  return IsMethodLookup() && has_params_ && IsParameterOf(lookup_view_, key_field_);
}

// The order matters: callbacks are cut and the lists let go of the source before the controls are
// deleted, and the source goes before the view it points to. A view obtained from the owner view
// is only forgotten here, while own_view_ is destroyed.
void TCompoundLookup::FreeParts() {
  if (lookup_view_) {
    lookup_view_->OnRefreshDone = nullptr;
    lookup_view_->OnRefreshError = nullptr;
  }
  if (combo_) combo_->SetListSource(nullptr);
  if (list_box_) list_box_->SetListSource(nullptr);
  delete combo_;
  delete list_box_;
  delete code_edit_;
  delete button_;
  combo_ = nullptr;
  list_box_ = nullptr;
  code_edit_ = nullptr;
  button_ = nullptr;
  lookup_source_.reset();
  own_view_.reset();
  lookup_view_ = nullptr;
  kept_rows_.reset();
}

// Setting the same spec again keeps the parts and the loaded rows. A new one discards both, and an
// empty one leaves the control without parts.
void TCompoundLookup::SetLookupSpec(const std::string& spec, TorvCustomMethodView* owner_view) {
  if (spec == spec_) return;
  FreeParts();
  spec_ = spec;
  list_lookup_ = IsLookupListSpec(spec);
  loaded_ = false;
  search_state_ = searching_ = false;
  has_params_ = false;
  linked_ = false;
  linked_names_.clear();
  if (spec.empty()) return;
  // A list literal has fixed rows and fixed field names, so it needs no callbacks or parameters
  // and replaces whatever key and list fields were set before.
  if (list_lookup_) {
    own_view_ = NewLookupListView(spec);
    lookup_view_ = own_view_.get();
    key_field_ = "KEY";
    list_field_ = "VALUE";
    auto_filter_ = true;
  } else {
    try {
      lookup_view_ = owner_view ? owner_view->NewMethodView(spec) : nullptr;
      if (!lookup_view_) {
        own_view_ = std::make_unique<TorvMethodView>();
        own_view_->SetTransaction(spec);
        lookup_view_ = own_view_.get();
      }
    } catch (const std::exception&) {
      // A lookup method the catalogue does not know: the field is edited
      // without a list rather than failing the whole frame.
      own_view_.reset();
      lookup_view_ = nullptr;
      BuildParts();
      return;
    }
    lookup_view_->SetExecutionMode(1);
    lookup_view_->OnRefreshDone = [this](TorvCustomMethodView*) { LoadFinished(); };
    lookup_view_->OnRefreshError = [this](TorvCustomMethodView*, const std::string&) { RefreshError(); };
    // Only a code-searchable lookup with at least one flagged parameter gets has_params_.
    // Automatic loading is then off, and the list waits for a filter, a typed code or a key that
    // seeds it.
    if (code_searchable_)
      if (TorvRecordset* params = lookup_view_->GetParamsRecordset())
        for (int32_t i = 0; i < params->FieldCount(); ++i)
          if (params->FieldDef(i)->Flags & kParamEntered) has_params_ = true;
    auto_filter_ = !has_params_;
  }
  BuildParts();
}

// Reads the field names, read-only state and form as they are now. It also runs when the method is
// unknown: lookup_view_ is then null, the code width is 0 and the code edit stays hidden.
void TCompoundLookup::BuildParts() {
  lookup_source_ = std::make_unique<TDataSource>(lookup_view_);
  code_edit_ = new TFlatEdit(this);
  code_edit_->SetParent(this);
  code_edit_->SetVisible(CodeWidth() > 0);
  code_edit_->ReadOnly = read_only_;
  // Confirming the text and leaving the edit both arrive at CodeEntered. It clears the modified
  // mark as it ends, so the second event for the same text does nothing.
  code_edit_->OnValidade = [this](TControl*) { CodeEntered(); };
  code_edit_->OnExit = [this](TControl*) { CodeEntered(); };
  if (list_box_form_) {
    list_box_ = new TFlatDBLookupListBox(this);
    list_box_->SetParent(this);
    list_box_->SetKeyField(key_field_);
    list_box_->SetListField(list_field_);
    list_box_->OnKeyChosen = [this](TFlatDBLookupListBox* l) { ChooseKey(l->KeyValue()); };
    list_box_->SetVisible(!list_field_.empty());
  } else {
    combo_ = new TFlatDBLookupComboBox(this);
    combo_->SetParent(this);
    combo_->SetKeyField(key_field_);
    combo_->SetListField(list_field_);
    combo_->ReadOnly = read_only_;
    combo_->OnKeyChosen = [this](TFlatDBLookupComboBox* c) { ChooseKey(c->KeyValue()); };
    // Typed text can only be sent to the method when the list field is one of its parameters,
    // because IncrementalSearch puts the text there.
    if (ListFieldIsParameter())
      combo_->OnFilterText = [this](TFlatDBLookupComboBox*, const std::string& text) { IncrementalSearch(text); };
    combo_->OnOwnerKey = [this](uint16_t key, TShiftState shift) { return ListKey(key, shift); };
    // The first drop-down loads the list. A refresh still pending then runs synchronously, so the
    // rows are there before the list is shown.
    combo_->OnDropDown = [this](TControl*) {
      if (read_only_) return;
      if (!loaded_) LoadList();
      RunPendingRefresh();
      combo_->DropDownWidth = std::max(drop_down_width_, combo_->Width());
    };
    combo_->SetVisible(!list_field_.empty());
  }
  if (combo_) combo_->SetListSource(lookup_source_.get());
  if (list_box_) list_box_->SetListSource(lookup_source_.get());
  if (has_params_) {
    button_ = new TFlatButtonLookup(this);
    button_->SetParent(this);
    button_->SetWidth(kButtonWidth);
    button_->OnClick = [this](TControl*) { OpenFilter(); };
  }
  LayoutParts();
}

// The flag stops a layout asked for while the bounds are being set from nesting. In the combo form
// with width 200, a button of 18 and a code of 50, the combo starts at 53 and is 129 wide.
void TCompoundLookup::LayoutParts() {
  if (laying_out_) return;
  laying_out_ = true;
  TScopeExit done([this] { laying_out_ = false; });
  const int w = Width(), h = Height();
  const int button = button_ ? kButtonWidth : 0;
  const int code = code_edit_ && code_edit_->Visible() ? CodeWidth() : 0;
  if (list_box_) {
    // The edit and the button make a line above the list.
    const int line = code || button ? kEditHeight : 0;
    if (code) code_edit_->SetBounds(0, 0, std::max(0, w - button), line);
    if (button_) button_->SetBounds(w - button, 0, button, line);
    list_box_->SetBounds(0, line, w, std::max(0, h - line));
    return;
  }
  if (button_) button_->SetBounds(w - button, 0, button, h);
  if (code) code_edit_->SetBounds(0, 0, code, h);
  const int left = code ? code + 3 : 0;
  // The field's widths count the code too, which the edit shows beside the list.
  if (!first_layout_done_ && combo_ && combo_->Left() == 0 && has_params_ && code) {
    // Done once, because the width is reduced in place and a second pass would take the code off
    // again. A width of 280 with a code of 70 becomes 280 - 73 = 207.
    first_layout_done_ = true;
    drop_down_width_ = std::max(0, drop_down_width_ - (code + 3));
  }
  if (combo_) combo_->SetBounds(left, 0, std::max(0, w - left - button), h);
}

// Zero means no code edit at all: BuildParts hides it and LayoutParts gives it no room.
int TCompoundLookup::CodeWidth() const {
  if (code_field_.empty() || !IsMethodLookup() || !lookup_view_) return 0;
  // The size the lookup method gives the code: as a parameter when it is one, else as a result.
  const TORVSymbolDef* def = nullptr;
  if (TorvRecordset* params = lookup_view_->GetParamsRecordset())
    if (const int32_t i = params->FieldIndex(code_field_); i >= 0) def = params->FieldDef(i);
  for (int32_t i = 0; !def && i < lookup_view_->ViewFieldCount(); ++i)
    if (TORVSymbolDef* d = lookup_view_->ViewFieldDef(i); d && SameText(d->Name, code_field_)) def = d;
  // Seven pixels a character up to the cap: size 10 gives 70, while size 20 would give 140 and is
  // cut to 100.
  return def ? std::min(7 * int(def->Size), kCodeMaxWidth) : 0;
}

void TCompoundLookup::resizeEvent(QResizeEvent* e) {
  TWinControl::resizeEvent(e);
  LayoutParts();
}

void TCompoundLookup::SetFocus() {
  if (code_edit_ && code_edit_->Visible()) code_edit_->SetFocus();
  else if (combo_) combo_->SetFocus();
  else if (list_box_) list_box_->SetFocus();
}

// --- loading

void TCompoundLookup::LoadList() {
  // The parameters are filled in layers, later ones overriding earlier: saved filter or field
  // rules, then values linked to the record, then the current key. loaded_ stays false when
  // nothing was executed, so a later call tries again.
  if (loaded_ || !lookup_view_) return;
  if (list_lookup_) {
    loaded_ = true;
  } else {
    ClearParams(lookup_view_);
    if (has_pending_filter_ && has_params_) {
      if (pending_version_ == ParamsVersion(lookup_view_)) {
        try {
          lookup_view_->GetParamsRecordset()->LoadFromString(pending_filter_);
        } catch (const std::exception&) {
          // A load that raised may have set some of the values already, so all of them are cleared
          // and the rules applied afresh.
          ResetParams();
        }
      } else {
        // The filter was saved for another parameter layout. It is dropped and automatic loading
        // turned off, so without a key to seed the run nothing is executed here.
        auto_filter_ = false;
      }
    } else {
      ApplyFieldRulesTo(lookup_view_);
    }
    has_pending_filter_ = false;
    CopyLinked();
    bool seeded = false;
    // With the key as a parameter, the first run asks just for the field's current value, enough
    // to show it. The refresh left pending can fetch the wider list when it is dropped down.
    if (KeyFieldIsUnlinkedParameter() && !DataFieldIsNull()) {
      try {
        lookup_view_->SetParamValueByName(key_field_, DataField()->Value());
      } catch (const std::exception&) {
        throw Exception("Campo " + data_field_ + " incompat\xEDvel com chave da lista " + spec_);
      }
      seeded = true;
      refresh_pending_ = true;
    }
    if (seeded || auto_filter_) {
      Execute(DataFieldIsNull(), true);
      loaded_ = true;
    }
  }
  if (combo_) combo_->SetListSource(lookup_source_.get());
  if (list_box_) list_box_->SetListSource(lookup_source_.get());
  SyncDisplay();
  LayoutParts();
}

void TCompoundLookup::ResetParams() {
  ClearParams(lookup_view_);
  ApplyFieldRulesTo(lookup_view_);
}

// Going idle does not simply unlock: a read-only lookup keeps its edit read-only and its button
// disabled.
void TCompoundLookup::SetBusy(bool busy) {
  busy_ = busy;
  const bool locked = busy || read_only_;
  for (TWinControl* part : {static_cast<TWinControl*>(combo_), static_cast<TWinControl*>(list_box_),
                            static_cast<TWinControl*>(code_edit_)})
    if (part) {
      if (busy) part->setCursor(Qt::BusyCursor);
      else part->unsetCursor();
    }
  if (code_edit_) code_edit_->ReadOnly = locked;
  if (button_) button_->SetEnabled(!locked);
}

// A null field opens an empty list without running the method and leaves the refresh pending.
// last_run_null_ remembers this, so the next real run closes that empty set first.
void TCompoundLookup::Execute(bool data_field_null, bool async) {
  if (!lookup_view_) return;
  if (data_field_null || last_run_null_) {
    lookup_view_->Close();
    lookup_view_->ClearRows();
  }
  last_run_null_ = data_field_null;
  if (data_field_null) {
    lookup_view_->Reopen();  // open without running the method
    refresh_pending_ = true;
    return;
  }
  // A frame handler that returns true has dealt with the data itself: the method is not run and
  // the busy state is not touched.
  if (auto* frame = dynamic_cast<TCustomMethodFrame*>(Owner()))
    if (frame->OnGetLookupData && frame->OnGetLookupData(frame, data_field_, lookup_view_)) return;
  lookup_view_->SetExecutionMode(async ? 1 : 0);
  SetBusy(async);
  last_run_failed_ = false;
  ++run_count_;
  lookup_view_->Execute();
  // A synchronous run is over by now. An asynchronous one still executing stays busy until
  // LoadFinished or RefreshError.
  if (!lookup_view_->IsExecuting()) SetBusy(false);
}

// Runs a postponed refresh and waits for it, so callers can use the rows at once. A parameter
// lookup without automatic loading runs only if a filter was applied or the last run was the empty
// one for a null field; otherwise the refresh stays pending.
void TCompoundLookup::RunPendingRefresh() {
  if (!refresh_pending_ || !lookup_view_ || list_lookup_) return;
  if (!auto_filter_ && !filter_applied_ && !last_run_null_) return;
  refresh_pending_ = false;
  CopyLinked();
  if (KeyFieldIsParameter()) lookup_view_->SetParamValueByName(key_field_, Variant::Null());
  TWaitCursor wait;
  // Execute overwrites the execution mode, so the earlier one is kept and put back after this
  // synchronous run.
  const uint8_t mode = lookup_view_->ExecutionMode();
  Execute(false, false);
  lookup_view_->SetExecutionMode(mode);
}

void TCompoundLookup::LoadFinished() {
  if (!lookup_view_ || list_lookup_) return;
  if (searching_) {
    // Cleared before the text is compared, because IncrementalSearch returns at once while it is
    // set. If "abc" was searched and "abcd" typed during the run, the second search starts here.
    searching_ = false;
    if (typed_text_ != searched_text_) {
      IncrementalSearch(typed_text_);  // typed meanwhile: search again
      return;
    }
    if (combo_) combo_->RefreshRows();
    lookup_view_->Locate(list_field_, Variant(searched_text_), 0);
    SetBusy(false);
    return;
  }
  if (run_again_) {
    // The parameters changed while this run was under way, so its rows are already out of date and
    // are not shown.
    run_again_ = false;
    // Not from inside the view's end of run: the next run starts from the event loop.
    QTimer::singleShot(0, this, [this] {
      GuardEvent([this] {
        // Another run may have started before the event loop got here, so the view is asked again.
        // With this object as the timer's context, the call is dropped if the control is destroyed
        // first.
        if (lookup_view_ && !lookup_view_->IsExecuting()) Execute(DataFieldIsNull(), true);
      });
    });
    return;
  }
  if (combo_) combo_->RefreshRows();
  if (list_box_) list_box_->RefreshRows();
  SyncDisplay();
  SetBusy(false);
  // The key that seeded this run must not narrow the next one.
  if (KeyFieldIsUnlinkedParameter()) lookup_view_->SetParamValueByName(key_field_, Variant::Null());
  TDataSet* ds = data_source_ ? data_source_->DataSet() : nullptr;
  // A key missing from the list is cleared only in a record already being edited or inserted;
  // looking at records never changes them.
  if (ds && (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert))
    ClearStaleDataField();
}

void TCompoundLookup::RefreshError() {
  // The rows of a failed run say nothing of which keys exist.
  last_run_failed_ = true;
  // A search or a queued rerun is abandoned with the failed run, so that the next typed text can
  // start a new search. Execute resets the failure mark when it starts another run.
  searching_ = false;
  run_again_ = false;
  SetBusy(false);
  if (combo_) combo_->RefreshRows();
}

void TCompoundLookup::ClearStaleDataField() {
  // Only a complete answer to the lookup's own question tells that a key is
  // gone: not the first rows of a capped run, not rows narrowed by a search
  // or a filter, not the rows left by a failed run.
  const bool capped = lookup_view_->RowLimit > 0 && lookup_view_->RecordCount() >= lookup_view_->RowLimit;
  if (capped || search_state_ || lookup_view_->Filtered() || last_run_failed_ || !lookup_view_->Active()) return;
  TField* f = DataField();
  if (!f || f->IsNull()) return;
  if (lookup_view_->Locate(key_field_, f->Value(), 0)) return;
  // Keeps FieldChanged from answering this write with another run or lookup.
  writing_ = true;
  TScopeExit done([this] { writing_ = false; });
  f->SetValue(Variant::Null());
}

// --- incremental search

void TCompoundLookup::IncrementalSearch(const std::string& text) {
  typed_text_ = text;
  if (searching_ || !lookup_view_) return;  // the end of the running search looks again
  if (static_cast<int>(text.size()) >= kSearchMinChars) {
    if (TorvRecordset* rows = lookup_view_->GetViewRecordset()) {
      // The rows are copied before the search replaces them, so that emptying the text can bring
      // them back without another run.
      kept_rows_ = TorvRecordset::CreateOnStream(new TMemoryStream, false);
      kept_rows_->Assign(rows, false, true);
    }
    searched_text_ = text;
    lookup_view_->RowLimit = kSearchRowLimit;
    // Typing "ab" sends "%ab%", with the wildcards on both sides.
    lookup_view_->SetParamValueByName(list_field_, Variant("%" + text + "%"));
    search_state_ = true;
    searching_ = true;
    // Otherwise the next drop-down would call LoadList, which clears the parameters and with them
    // the search text.
    loaded_ = true;
    Execute(false, true);
  } else if (text.empty()) {
    search_state_ = false;
    TField* f = DataField();
    // The copy comes back only if it holds the field's current key; otherwise the rows now in the
    // view stay.
    if (kept_rows_ && f && !f->IsNull()) {
      const int32_t key = kept_rows_->FieldIndex(key_field_);
      bool found = false;
      for (int32_t r = 0; key >= 0 && r < kept_rows_->RecordCount() && !found; ++r) {
        kept_rows_->SetRecNo(r);
        // Compared as text, so an integer 5 matches a "5" held in a field of another type.
        found = VarToStr(kept_rows_->FieldValueByIndex(key)) == VarToStr(f->Value());
      }
      if (found) {
        lookup_view_->GetViewRecordset()->Assign(kept_rows_.get(), false, true);
        kept_rows_.reset();
        lookup_view_->ResyncAfterFetch();
      }
    }
    // searching_ is false here, so this takes the ordinary end of a run and refreshes the controls
    // although no run took place.
    LoadFinished();
  }
}

// --- choosing

void TCompoundLookup::ChooseKey(const Variant& key) {
  // Nothing happens without a data set or when read-only. An empty data set gets a new record,
  // another one is put into edit, and one already being written is used as it is.
  TDataSet* ds = data_source_ ? data_source_->DataSet() : nullptr;
  if (!ds || read_only_) return;
  if (!IsWriteState(ds->State())) {
    if (ds->IsEmpty()) ds->Append();
    else ds->Edit();
  }
  {
    // Covers both the key and the linked results, so the change messages they cause do not start
    // further lookups.
    writing_ = true;
    TScopeExit done([this] { writing_ = false; });
    if (TField* f = ds->FindField(data_field_)) f->SetValue(key);
    CopyLinkedResults(key);
  }
  // The lookup let its own write go by: the row taken by the filter dialog
  // shows only now.
  SyncDisplay();
}

// Fills the record's other fields from the chosen row, matching them by name. A null key or one
// not among the rows copies nothing, so the linked fields keep their values. The view is left on
// the located row.
void TCompoundLookup::CopyLinkedResults(const Variant& key) {
  TDataSet* ds = data_source_ ? data_source_->DataSet() : nullptr;
  if (!ds || !lookup_view_ || list_lookup_ || key.IsNull() || !lookup_view_->Active() ||
      !lookup_view_->Locate(key_field_, key, 0))
    return;
  for (int32_t i = 0; i < lookup_view_->ViewFieldCount(); ++i) {
    TORVSymbolDef* def = lookup_view_->ViewFieldDef(i);
    if (!def || !(def->Flags & kLinked) || SameText(def->Name, key_field_) || SameText(def->Name, data_field_))
      continue;
    TField* from = lookup_view_->FindField(def->Name);
    TField* to = ds->FindField(def->Name);
    // Equal values are skipped, so a record that already agrees is not put into edit.
    if (!from || !to || to->Value() == from->Value()) continue;
    if (!IsWriteState(ds->State())) ds->Edit();
    to->SetValue(from->Value());
  }
}

// Takes the key from the field, not from the list, so it also undoes a display that ran ahead of
// the data. The code is blank when the key is null or not among the rows, and looking it up moves
// the view's current row.
void TCompoundLookup::SyncDisplay() {
  TField* f = DataField();
  const Variant key = f && !f->IsNull() ? f->Value() : Variant::Null();
  if (combo_) combo_->SetKeyValue(key);
  if (list_box_) list_box_->SetKeyValue(key);
  if (code_edit_ && code_edit_->Visible() && lookup_view_ && lookup_view_->Active()) {
    std::string code;
    if (!key.IsNull() && lookup_view_->Locate(key_field_, key, 0))
      if (TField* c = lookup_view_->FindField(code_field_)) code = c->AsString();
    code_edit_->SetText(code);
  }
}

void TCompoundLookup::FieldChanged(TField* field) {
  if (writing_ || !field) return;
  if (IsMethodLookup() && lookup_view_) {
    const std::string& name = field->FieldName();
    if (lookup_view_->GetParamsRecordset()) {
      if (KeyFieldIsParameter() && name == key_field_ && !field->IsNull() &&
          !(lookup_view_->Active() && lookup_view_->Locate(key_field_, field->Value(), 0))) {
        // A key the rows do not hold: the list is asked for it.
        lookup_view_->SetParamValueByName(key_field_, field->Value());
        // Passes false although other parameters may be empty: the field just received a value, so
        // a real run is wanted.
        Execute(false, true);
      } else if (linked_ && !SameText(name, data_field_)) {
        LinkedDataChanged();
      }
    }
    // The list was opened empty while the field was null and now has a value to show. The
    // executing test avoids a second run when the branch above has just started one.
    if (SameText(name, data_field_) && !field->IsNull() && !lookup_view_->IsExecuting() && last_run_null_)
      Execute(false, true);
    if (name == data_field_) {
      writing_ = true;
      TScopeExit done([this] { writing_ = false; });
      CopyLinkedResults(field->Value());
    }
  } else if (!SameText(field->FieldName(), data_field_)) {
    // The rows of a list lookup are fixed: only its own field changes what it
    // shows (a frame tells every lookup of every field's change).
    return;
  }
  SyncDisplay();
}

// Passes on whether a parameter value changed, which lets LinkedDataChanged avoid needless runs.
// linked_ stays set once a link was found, until another spec is set.
bool TCompoundLookup::CopyLinked() {
  if (!IsMethodLookup() || !lookup_view_) return false;
  const TLinkedCopy copy = CopyLinkedParams(lookup_view_, data_source_ ? data_source_->DataSet() : nullptr);
  if (copy.Found) {
    linked_ = true;
    linked_names_ = copy.Names;
  }
  return copy.Changed;
}

// A key linked to the record gets its value from there, so it must be neither seeded nor cleared
// by the lookup. Names are compared without regard to case: "id" among the linked names covers a
// key field "ID".
bool TCompoundLookup::KeyFieldIsUnlinkedParameter() const {
  if (!KeyFieldIsParameter()) return false;
  return std::none_of(linked_names_.begin(), linked_names_.end(),
                      [&](const std::string& n) { return SameText(n, key_field_); });
}

void TCompoundLookup::LinkedDataChanged() {
  if (!IsMethodLookup() || !lookup_view_ || !lookup_view_->GetParamsRecordset() || !linked_) return;
  // Most changes in the record do not touch a linked value; the rows are then still right and are
  // kept.
  if (!CopyLinked()) return;
  if (has_params_ && !auto_filter_) {
    // Rows of other parameters would mislead: empty until the user asks again.
    lookup_view_->Close();
    lookup_view_->ClearRows();
    lookup_view_->Reopen();
    if (combo_) combo_->RefreshRows();
    if (list_box_) list_box_->RefreshRows();
    return;
  }
  if (lookup_view_->IsExecuting()) {
    run_again_ = true;  // the end of this load runs it with the new values
    return;
  }
  Execute(DataFieldIsNull(), true);
}

// --- typed code and keys

void TCompoundLookup::CodeEntered() {
  // Runs on every way out, including the early returns, so the same text is not handled twice.
  TScopeExit reset([this] { code_edit_->SetModified(false); });
  if (!IsMethodLookup() || !lookup_view_ || !code_edit_->Modified()) return;
  const std::string code = code_edit_->Text();
  TDataSet* ds = data_source_ ? data_source_->DataSet() : nullptr;
  // An emptied code clears the field only if the record is already being written; it does not
  // start an edit.
  if (code.empty()) {
    if (ds && IsWriteState(ds->State()))
      if (TField* f = DataField()) {
        writing_ = true;
        TScopeExit done([this] { writing_ = false; });
        f->SetValue(Variant::Null());
      }
    return;
  }
  // Brings the rows up to date first, so the code is looked for in the current list.
  RunPendingRefresh();
  const Variant wanted(code);
  // The code is not among the rows, so the method is asked for it. The reset drops filter values
  // that could hide it, and it also clears the linked values, so these are copied again before the
  // code is set.
  if (has_params_ && IsParameterOf(lookup_view_, code_field_) &&
      !(lookup_view_->Active() && lookup_view_->Locate(code_field_, wanted, 0))) {
    lookup_view_->Close();
    ResetParams();
    CopyLinked();
    lookup_view_->SetParamValueByName(code_field_, wanted);
  }
  // The answer is needed on the next lines, so the run is synchronous even if the list normally
  // loads in the background.
  if (lookup_view_->IsExecuting() || !lookup_view_->Active()) {
    TWaitCursor wait;
    const uint8_t mode = lookup_view_->ExecutionMode();
    Execute(false, false);
    lookup_view_->SetExecutionMode(mode);
  }
  if (lookup_view_->Active() && lookup_view_->Locate(code_field_, wanted, 0)) {
    if (TField* key = lookup_view_->FindField(key_field_)) ChooseKey(key->Value());
    SyncDisplay();
    return;
  }
  // Unknown code: the field keeps its value. The edit shows the code of the view's current row, or
  // nothing for a null field, and is selected so that typing replaces it.
  QApplication::beep();
  std::string shown;
  if (!DataFieldIsNull() && lookup_view_->Active())
    if (TField* c = lookup_view_->FindField(code_field_)) shown = c->AsString();
  code_edit_->SetText(shown);
  code_edit_->SelectAll();
}

// Returning true tells the combo that the key was used up; false leaves it to the combo's own
// handling.
bool TCompoundLookup::ListKey(uint16_t key, TShiftState shift) {
  if (key == VK_END && shift == ssAlt && has_params_) {
    OpenFilter();
    return true;
  }
  if (key == VK_DELETE && shift == 0) {
    if (data_source_) data_source_->Edit();
    TDataSet* ds = data_source_ ? data_source_->DataSet() : nullptr;
    // The state is tested after asking for the edit, because the data set may not have entered
    // one.
    if (ds && IsWriteState(ds->State()))
      if (TField* f = DataField()) f->SetValue(Variant::Null());
    SyncDisplay();
    return true;
  }
  // With no rows there is nothing to drop down, so Down opens the filter dialog instead; Alt+Down
  // does so even when there are rows.
  if (key == VK_DOWN && IsMethodLookup() && has_params_ &&
      (!lookup_view_->Active() || lookup_view_->IsEmpty() || shift == ssAlt)) {
    OpenFilter();
    return true;
  }
  return false;
}

// --- the filter dialog

bool TCompoundLookup::FilterOpen() { return LookupFilterDialogOpen(); }

void TCompoundLookup::ReloadFrameLookups(bool deep) {
  // An open filter dialog works on this same view, so the rows are not reloaded under it.
  if (!deep || !lookup_view_ || list_lookup_ || filter_) return;
  refresh_pending_ = true;
  if (!loaded_) LoadList();
  else RunPendingRefresh();
}

void TCompoundLookup::OpenFilter() {
  if (!lookup_view_ || !IsMethodLookup() || filter_ || read_only_) return;
  filter_ = new TMethodFilter(this);
  filter_->OnFilterClosed = [this](TMethodFilter* f) { FilterClosed(f); };
  filter_->OnCloseNotify = [this](TMethodFilter* f) { FilterClosed(f); };
  LookupFilterDialogOpen() = true;
  // Opened from inside another filter's page: shown in place of that page.
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (auto* outer = dynamic_cast<TMethodFilter*>(w)) {
      filter_->SetParentFilter(outer);
      break;
    }
  const QPoint below = mapToGlobal(QPoint(button_ ? button_->Left() : 0, Height()));
  // The dialog gets the lookup's own view, so its result is already in place when it closes. It
  // opens below the control and is at least 300 wide: a control of 120 gets 300, one of 400 keeps
  // 400.
  filter_->FilterDropDown(below.x(), below.y(), std::max(Width(), kFilterMinWidth), auto_filter_, lookup_view_,
                          KeyFieldIsParameter() ? key_field_ : std::string(), "Filtrar", false);
}

void TCompoundLookup::FilterClosed(TMethodFilter* filter) {
  // Both dialog callbacks lead here. The first call clears filter_, so a second one for the same
  // dialog stops at this test.
  if (filter != filter_) return;
  filter_ = nullptr;
  LookupFilterDialogOpen() = false;
  filter->OnFilterClosed = nullptr;
  filter->OnCloseNotify = nullptr;
  // The call comes from inside the dialog, so its deletion waits for the event loop and its
  // answers can still be read below.
  filter->deleteLater();
  // A cancelled dialog or an empty result leaves the field and the loading settings unchanged.
  if (!filter->Done() || !lookup_view_ || !lookup_view_->Active() || lookup_view_->IsEmpty()) return;
  loaded_ = true;
  auto_filter_ = filter->GetAutoFilter();
  // Lets RunPendingRefresh run the list again with these parameters even when automatic loading is
  // off.
  filter_applied_ = true;
  if (combo_) combo_->RefreshRows();
  if (list_box_) list_box_->RefreshRows();
  // A list box has no drop-down to offer, so it takes the current row at once. A combo does so
  // only if a row was picked in the dialog, and otherwise drops its list.
  if (list_box_ || filter->GetSelected()) {
    if (TField* key = lookup_view_->FindField(key_field_)) ChooseKey(key->Value());
  } else if (combo_) {
    combo_->SetDroppedDown(true);  // the rows to choose from
  }
}

// --- saved filters

std::string TCompoundLookup::FilterKey(const std::string& reg_key) const {
  return (reg_key.empty() ? std::string("SOFTWARE\\KESTRAN\\METHODFRAME") : reg_key) + "\\FILTERS\\" + data_field_;
}

void TCompoundLookup::SaveFilter(const std::string& reg_key) {
  if (!has_params_) return;
  TRegistry r;
  r.OpenKey(FilterKey(reg_key), true);  // raises when the hive cannot be changed
  r.WriteString("AutoFilter", auto_filter_ ? "1" : "0");
  TorvRecordset* params = lookup_view_ ? lookup_view_->GetParamsRecordset() : nullptr;
  if (!params) return;
  std::string data;
  params->SaveToString(data);
  r.WriteString("FilterData", data);
  r.WriteString("FilterDataVersion", std::to_string(ParamsVersion(lookup_view_)));
}

// Stored values are applied only if automatic loading was on when they were saved. That setting is
// only ever turned on here: a stored "0" leaves auto_filter_ as it was.
void TCompoundLookup::LoadFilter(const std::string& reg_key) {
  TRegistry r;
  if (!r.OpenKey(FilterKey(reg_key), false)) return;
  bool a = r.ReadString("AutoFilter") == "1";
  const std::string data = r.ReadString("FilterData");
  if (!data.empty() && a) {
    const int version = StrToIntDef(r.ReadString("FilterDataVersion"), -1);
    has_pending_filter_ = false;
    TorvRecordset* params = lookup_view_ ? lookup_view_->GetParamsRecordset() : nullptr;
    if (params) {
      if (version == ParamsVersion(lookup_view_)) {
        try {
          params->LoadFromString(data);
          refresh_pending_ = true;
        } catch (const std::exception&) {
          // Unreadable data is replaced by the field rules and switched off in the registry, so it
          // is not tried again next time. For this session automatic loading still comes on, with
          // the rules as parameters.
          ResetParams();
          refresh_pending_ = true;
          r.WriteString("AutoFilter", "0");
        }
      } else {
        a = false;  // saved for other parameters: not applied
      }
    } else {
      // There are no parameters to load into yet, so the text and its version are kept for
      // LoadList, which makes the same version check.
      has_pending_filter_ = true;
      pending_filter_ = data;
      pending_version_ = version;
    }
  }
  if (a) auto_filter_ = true;
}

// --- messages of the frame

void TCompoundLookup::WndProc(TMessage& m) {
  switch (m.Msg) {
    case FM_FIELDCHANGED: FieldChanged(reinterpret_cast<TField*>(m.WParam)); return;
    case FM_RECORDCHANGED: SyncDisplay(); return;
    case FM_RECORDCHANGED2: LinkedDataChanged(); return;
    case FM_LOADLIST: LoadList(); return;
    // Only marks the rows as out of date; the run waits until the list is dropped down or a code
    // is typed.
    case FM_REFRESHLIST: refresh_pending_ = true; return;
    // WParam carries the base registry key as a C string, or 0 for the default one.
    case FM_SAVEREGISTRY: SaveFilter(m.WParam ? reinterpret_cast<const char*>(m.WParam) : ""); return;
    case FM_LOADREGISTRY: LoadFilter(m.WParam ? reinterpret_cast<const char*>(m.WParam) : ""); return;
    default: break;
  }
  TWinControl::WndProc(m);
}

// --- the frame's factory

TControl* NewLookupEditor(TWinControl* parent, const TEditorField& field, bool list_box) {
  auto* l = new TCompoundLookup(parent);
  l->SetDataSource(field.DataSource);
  l->SetDataField(field.Name);
  l->SetReadOnly(field.ReadOnly);
  l->SetListBoxForm(list_box);
  // Editors of other kinds never get has_params_, and so have neither the filter button nor the
  // search by typed text.
  l->SetCodeSearchable(field.EditorKind == 5 || field.EditorKind == 7);
  if (list_box) l->SetHeight(100);
  const TFieldInfo* info = field.Info;
  // Without field information no spec is set, so the control is returned with no list or edit
  // inside.
  if (!info) return l;
  l->SetKeyField(info->LookupKeyField);
  l->SetListField(info->LookupListField);
  l->SetCodeField(info->LookupCodeField);
  // Both widths are in characters, at 7 pixels each: 30 for the list and 10 for the code give 280.
  l->SetDropDownWidth((info->ListWidth + info->CodeWidth) * 7);
  const std::string spec = IsLookupListSpec(info->LookupSpec) ? info->LookupSpec : LookupMethodOf(*info);
  // Comes last, because it builds the parts from the settings made above. The frame's view, if
  // there is one, is asked to make the lookup's view.
  l->SetLookupSpec(spec, field.Frame ? field.Frame->GetMethodView() : nullptr);
  return l;
}

// Must run before a frame asks for these two editor kinds by name; they differ only in the list
// box flag.
void RegisterLookupEditors() {
  RegisterEditorFactory("LookupComboBox", [](TWinControl* parent, const TEditorField& f) {
    return NewLookupEditor(parent, f, false);
  });
  RegisterEditorFactory("LookupListBox", [](TWinControl* parent, const TEditorField& f) {
    return NewLookupEditor(parent, f, true);
  });
}
