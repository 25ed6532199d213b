/*
 * Edits a field that holds a set of keys by ticking rows of a lookup list, either in a grid placed
 * on the form or in a drop-down with tags and a filter edit. Keys are read from a text such as
 * (1,2) or from a record stored in a blob, matched against the list's rows and turned into ticks;
 * a changed tick goes back the same way. The loading_ flag keeps reading and writing from setting
 * each other off. The popup wraps one grid for the ticks, adds a second for filtered rows, and
 * lends either to a single drop-down form shared by all popups.
 */
#include "client/common/lookups/checklist_editors.h"

#include <QApplication>
#include <QFocusEvent>
#include <QStyle>
#include <QMouseEvent>
#include <algorithm>

#include "client/common/controls/DropDown.h"
#include "client/common/controls/flat_editors.h"
#include "client/common/frame/field_info.h"
#include "client/common/frame/frame_editors.h"
#include "client/common/frame/linked_params.h"
#include "client/common/frame/lookup_lists.h"
#include "client/common/gridex/GridPanels.h"
#include "client/common/gridex/GridValueKeys.h"
#include "client/common/paint/std_painter.h"
#include "client/common/views/orvFieldRules.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/text.h"
#include "platform/vcl/canvas.h"
#include "platform/vcl/timers.h"
#include "platform/win/debug_output.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvRecordset.h"

namespace {

constexpr int kMinColumnWidth = 50;
constexpr int kPopupMinHeight = 19;
constexpr int kDropDownHeight = 100;
// The wait starts again at each change of the filter text, so the rows are filtered once the
// typing has paused this long.
constexpr uint32_t kFilterDelayMs = 250;

// The texts hold single-byte accented letters. A hex escape takes in every hex digit that follows
// it, so a letter from a to f right after one would have to go into a separate literal.
const char kIncompatibleRecord[] = "Tipo de registro incompat\xEDvel com DBCheckListBox. Esperado ";
const char kIncompatibleField[] = "Campo incompat\xEDvel com TDBFlatCheckListBox";
const char kCannotCreate[] = "N\xE3o \xE9 poss\xEDvel criar DBCheckListBox";

bool IsTextField(const TField* f) {
  return f->DataType() == TFieldType::ftString || f->DataType() == TFieldType::ftMemo;
}

// The master's field definition of a field (null when it has none).
TORVSymbolDef* MasterDef(TorvCustomMethodView* master, const std::string& name) {
  TorvRecordset* rs = master ? master->GetRecordset() : nullptr;
  const int32_t i = rs ? rs->FieldIndex(name) : -1;
  return i >= 0 ? rs->FieldDef(i) : nullptr;
}

// An empty record of the field's record type.
std::unique_ptr<TorvRecordset> NewFieldRecord(TorvCustomMethodView* master, const std::string& name) {
  // Nested definitions win over the record type's name. When the master defines neither, the
  // recordset comes back with no layout assigned here.
  auto rows = TorvRecordset::CreateOnStream(new TMemoryStream, false);
  if (TORVSymbolDef* d = MasterDef(master, name)) {
    if (TORVSymbolDefs* nested = d->NestedDefinitions())
      rows->AssignDefinitionsCopy(*nested);
    else if (!d->RecordType.empty())
      rows->SetStructureName(d->RecordType);
  }
  return rows;
}

// An empty required type is refused as well. CheckListArrayType returns one for a key type it has
// no array for, including the 0 that KeyTypeLetter gives when the key field is not found.
void CheckRecordType(const std::string& required, const std::string& actual) {
  if (required.empty() || !SameText(required, actual))
    throw Exception(kIncompatibleRecord + required + ", encontrado " + actual);
}

void DropTrailingComma(std::string& s) {
  if (!s.empty() && s.back() == ',') s.pop_back();
}

// The popup's filter edit: the list keys go to the popup first.
class TFilterEdit : public TFlatEdit {
public:
  using TFlatEdit::TFlatEdit;
  // The handler takes a key by setting it to 0; KeyDown then keeps it from the edit itself.
  std::function<void(uint16_t& key)> OnKey;

protected:
  void KeyDown(uint16_t& key, TShiftState shift) override {
    if (OnKey) OnKey(key);
    if (key) TFlatEdit::KeyDown(key, shift);
  }
  // The four keys named here are the ones EditKeyDown acts on. A key added there has to be added
  // here too, unless the base class already wants it.
  bool WantsKey(uint16_t key, TShiftState shift) const override {
    return key == VK_RETURN || key == VK_ESCAPE || key == VK_UP || key == VK_DOWN || TFlatEdit::WantsKey(key, shift);
  }
};

// The drop-down all popup check lists share: tells the list shown when it
// closed, however it closed (Escape, a click elsewhere).
class TCheckListDropDown : public TDropDownForm {
public:
  using TDropDownForm::TDropDownForm;
  std::function<void()> OnClosedUp;
  const void* ClosedUpOwner = nullptr;  // whose list OnClosedUp returns

protected:
  void ClosedUp() override {
    // The handler is called through a local copy, so it stays alive even if the call replaces or
    // clears OnClosedUp.
    if (auto closed = OnClosedUp) closed();
  }
};

}  // namespace

// --- key texts -------------------------------------------------------------------------------

std::vector<std::string> SplitCheckListText(const std::string& text) {
  // The first and last characters are taken as the brackets without being looked at, so "()" and
  // anything shorter give no items. For example, ('A','B''C') gives A and B'C, and (1, 2) gives 1
  // and 2.
  std::vector<std::string> items;
  if (text.size() <= 2) return items;
  const std::string body = text.substr(1, text.size() - 2);
  size_t i = 0;
  // The test is <= so that a comma at the very end still yields its empty item: (1,) gives 1 and
  // an empty text. The break below ends the loop after the last item.
  while (i <= body.size()) {
    while (i < body.size() && body[i] == ' ') ++i;
    std::string item;
    if (i < body.size() && (body[i] == '\'' || body[i] == '"')) {
      const char q = body[i++];
      while (i < body.size()) {
        if (body[i] == q) {
          // A doubled quote stands for one quote inside the item, and a single one ends it. An
          // item whose closing quote is missing runs to the end of the text, commas included.
          if (i + 1 < body.size() && body[i + 1] == q) {
            item += q;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += body[i++];
      }
      while (i < body.size() && body[i] != ',') ++i;
    } else {
      // find returns npos for the last item, which min cuts down to the length of the body.
      // Trailing spaces are trimmed from unquoted items only; inside quotes they belong to the
      // key.
      const size_t end = std::min(body.find(',', i), body.size());
      item = body.substr(i, end - i);
      while (!item.empty() && item.back() == ' ') item.pop_back();
      i = end;
    }
    items.push_back(std::move(item));
    if (i >= body.size()) break;
    ++i;  // the comma
  }
  return items;
}

// SplitCheckListText undoes this quoting: the key a'b is written as 'a''b' and read back as a'b.
// An unquoted key is written as it is, so a comma inside it would split it in two.
std::string CheckListKeyText(const std::string& key, bool quoted) {
  return quoted ? "'" + StringReplaceAll(key, "'", "''") + "'" : key;
}

// The decimals matter for numeric keys only: with 0 the keys are stored as an integer array, with
// 2 as a float array. An empty result means that no array type fits, and CheckRecordType turns it
// into an exception.
std::string CheckListArrayType(char type_letter, int decimals) {
  switch (type_letter) {
    case 'A': return "orvsystem.internaltypes.stringarray";
    case 'D': return "orvsystem.internaltypes.datearray";
    case 'N':
    case '+': return decimals > 0 ? "orvsystem.internaltypes.floatarray" : "orvsystem.internaltypes.integerarray";
    default: return {};
  }
}

// --- TDBFlatCheckListBox ---------------------------------------------------------------------

TDBFlatCheckListBox::TDBFlatCheckListBox(TComponent* owner)
    : TDBGridEx(owner), field_link_(std::make_unique<TFieldDataLink>()), list_source_(std::make_unique<TDataSource>()) {
  SetColor(clWhite);
  SetOptions((Options() | dgeMultiSelect | dgeHideSelection) &
             ~(dgeTitles | dgeEditing | dgeProportionalColResize | dgeFooter));
  // While loading_ is set, the change comes from this control's own writing or reading, and
  // reading the field again would disturb the ticks halfway through.
  field_link_->OnDataChange = [this](TFieldDataLink*) {
    if (!loading_) SelectFromField();
  };
  field_link_->OnUpdateData = [this](TFieldDataLink*) { WriteSelection(); };
}

TDBFlatCheckListBox::~TDBFlatCheckListBox() {
  if (list_view_) list_view_->OnRefreshDone = nullptr;
  field_link_->SetDataSource(nullptr);
  SetDataSource(nullptr);
}

TDataSource* TDBFlatCheckListBox::FieldDataSource() const { return field_link_->DataSource(); }
void TDBFlatCheckListBox::SetFieldDataSource(TDataSource* value) { field_link_->SetDataSource(value); }
const std::string& TDBFlatCheckListBox::DataField() const { return field_link_->FieldName(); }
void TDBFlatCheckListBox::SetDataField(const std::string& value) { field_link_->SetFieldName(value); }

bool TDBFlatCheckListBox::HideSelection() const { return Options() & dgeHideSelection; }
void TDBFlatCheckListBox::SetHideSelection(bool value) {
  SetOptions(value ? Options() | dgeHideSelection : Options() & ~dgeHideSelection);
}

void TDBFlatCheckListBox::SetListView(TorvCustomMethodView* view) {
  // The handler goes first because list_view_ may point to own_view_, which the next line
  // destroys. A view passed in is not owned here.
  if (list_view_) list_view_->OnRefreshDone = nullptr;
  own_view_.reset();
  list_view_ = view;
  if (view) view->OnRefreshDone = [this](TorvCustomMethodView* v) { ListRefreshed(v); };
  failed_ = false;
}

TField* TDBFlatCheckListBox::EditedField() const { return field_link_->Field(); }

TorvCustomMethodView* TDBFlatCheckListBox::MasterView() const {
  // The result is null when the field's dataset is not a method view. Keys kept as a record in a
  // blob can then be neither read nor written, while text fields still work.
  return dynamic_cast<TorvCustomMethodView*>(field_link_->DataSet());
}

std::string TDBFlatCheckListBox::KeyFieldName() const { return IsLookupListSpec(LookupTrans) ? "KEY" : KeyField; }

// Returns 0 when there is no recordset or no such key field, and then leaves decimals untouched;
// callers therefore start it at 0.
char TDBFlatCheckListBox::KeyTypeLetter(int* decimals) const {
  TorvRecordset* rs = list_view_ ? list_view_->GetRecordset() : nullptr;
  const int32_t i = rs ? rs->FieldIndex(KeyFieldName()) : -1;
  if (i < 0) return 0;
  if (decimals) *decimals = rs->FieldDef(i)->Decimals;
  return rs->FieldDef(i)->TypeLetter;
}

// Tells whether a key without a row is really gone from the list or may just not have been
// fetched. SelectFromField and SelectedKeys decide by it whether such keys are dropped or kept.
// With a RowLimit of 500, 499 rows count as complete and 500 do not, since the run may have
// stopped there.
bool TDBFlatCheckListBox::ListComplete() const {
  if (!list_view_ || !list_view_->Active() || failed_ || list_view_->Executing) return false;
  if (list_view_->Filtered()) return false;
  if (TorvRecordset* rs = list_view_->GetRecordset(); rs && rs->Filtered()) return false;  // a value filter
  if (auto* mv = dynamic_cast<TorvMethodView*>(list_view_); mv && mv->IsExecuting()) return false;
  // A run cut at its row limit may hold only part of the rows.
  return list_view_->RowLimit <= 0 || list_view_->RecordCount() < list_view_->RowLimit;
}

// The two answers serve different ends: the returned value is remembered in params_bound_, so that
// RefreshList knows to bind again, while changed tells it that the present ticks belong to rows
// fetched with other parameters.
bool TDBFlatCheckListBox::BindParams(bool& changed) {
  changed = false;
  const TLinkedCopy copy = CopyLinkedParams(dynamic_cast<TorvMethodView*>(list_view_), field_link_->DataSet());
  changed = copy.Changed;
  return copy.Found;
}

void TDBFlatCheckListBox::LoadList() {
  if (!IsLookupListSpec(LookupTrans)) {
    if (!list_view_) {
      TorvCustomMethodView* master = MasterView();
      // A master view is asked first to make the list's view, and such a view is not held in
      // own_view_. Only the fallback made below belongs to this control.
      TorvMethodView* made = master && FieldDataSource() ? master->NewMethodView(LookupTrans) : nullptr;
      if (!made) {
        own_view_ = std::make_unique<TorvMethodView>();
        own_view_->SetTransaction(LookupTrans);
        made = own_view_.get();
      }
      list_view_ = made;
    }
    list_view_->SetExecutionMode(AsyncLists ? 1 : 0);
    list_view_->OnRefreshDone = [this](TorvCustomMethodView* v) { ListRefreshed(v); };
    list_view_->OnRefreshError = [this](TorvCustomMethodView*, const std::string&) { failed_ = true; };
    ApplyFieldRulesTo(list_view_);
    if (FieldDataSource()) {
      bool changed = false;
      params_bound_ = BindParams(changed);
      // A hidden list puts off its query here, after the parameters are bound. VisibleChanged sees
      // LoadPending and comes back to finish the load.
      if (!Visible() && DelayLoad) {
        LoadPending = true;
        return;
      }
    }
    // LoadPending makes an already open view run again; without it an active list keeps its rows
    // and only the ticks are read anew.
    if (LoadPending || !list_view_->Active()) {
      failed_ = false;
      if (list_view_->Active()) list_view_->Close();
      list_view_->Open();
      // A view without a method shows the rows it was given.
      if (!list_view_->GetTransaction().empty()) list_view_->Execute();
      // OnRefreshError may have set failed_ during Execute, so the flag is added to and not
      // overwritten.
      failed_ = failed_ || list_view_->HasLastError();
      LoadPending = false;
    }
    if (list_source_->DataSet() != list_view_ || DataSource() != list_source_.get()) AttachList();
  } else {
    if (!list_view_) {
      own_view_ = std::make_unique<TorvMethodView>();
      list_view_ = own_view_.get();
    }
    if (list_view_->RecordCount() == 0 || !list_view_->Active()) {
      FillLookupListView(*static_cast<TorvMethodView*>(list_view_), LookupListItems(LookupTrans));
      failed_ = false;
    }
    if (list_source_->DataSet() != list_view_ || DataSource() != list_source_.get()) AttachList();
  }
  // In asynchronous mode the rows may not be there yet. ListRefreshed then reads the field again
  // when the run ends.
  SelectFromField();
}

void TDBFlatCheckListBox::AttachList() {
  // Changing columns can resize the grid, and the flag keeps resizeEvent from laying out
  // half-built columns. Layout itself does not test the flag, so the call at the end still runs.
  layouting_ = true;
  TScopeExit done([this] { layouting_ = false; });
  list_source_->SetDataSet(list_view_);
  SetDataSource(list_source_.get());
  TKXGridColumns& cols = Columns();
  cols.BeginUpdate();
  if (cols.State() != TKXGridColumnsState::csCustomized) cols.RebuildColumns();
  cols.SetState(TKXGridColumnsState::csCustomized);
  for (int i = 0; i < cols.Count(); ++i) cols[i]->SetVisible(false);
  // Reuses the column of the field or adds one, makes it visible at 50 pixels or more and moves it
  // to the wanted place. With both a code and a name they land at 0 and 1; without a code the name
  // takes 0. The index is capped so that it stays inside the column list.
  auto show = [&](const std::string& name, int index) {
    if (name.empty()) return;
    int at = cols.IndexOfFieldName(name);
    TColumn* c = at >= 0 ? cols[at] : cols.Add();
    if (at < 0) c->SetFieldName(name);
    c->SetVisible(true);
    c->SetWidth(std::max(c->Width(), kMinColumnWidth));
    c->SetIndex(std::min(index, cols.Count() - 1));
  };
  // A list literal shows its texts only.
  const bool literal = IsLookupListSpec(LookupTrans);
  // The conditional yields a temporary in both cases, and binding it to the reference keeps it
  // alive to the end of the method.
  const std::string& code = literal ? std::string() : DisplayCode;
  const std::string name = literal ? "VALUE" : DisplayField;
  show(code, 0);
  show(name, code.empty() ? 0 : 1);
  cols.EndUpdate();
  if (TDBGridSelectionPanel* panel = SelectionPanel()) panel->SetDisplayFieldName(code.empty() ? name : code);
  Layout();
}

void TDBFlatCheckListBox::RefreshList() {
  auto* mv = dynamic_cast<TorvMethodView*>(list_view_);
  if (!mv || mv->GetTransaction().empty() || IsLookupListSpec(LookupTrans)) return;  // nothing to run
  if (params_bound_) {
    bool changed = false;
    BindParams(changed);
    // The master now gives other parameters, so the ticked rows belong to a list that is about to
    // be replaced.
    if (changed) SelectedRows().Clear();
  }
  // A run under way is not interrupted. The flag makes ListRefreshed execute once more with the
  // parameters just bound, and several requests during one run come down to a single extra run.
  if (mv->Executing || mv->IsExecuting()) {
    reload_after_refresh_ = true;
    return;
  }
  LoadPending = true;
  TField* f = EditedField();
  // A hidden list stays pending unless AlwaysLoad is set and the field has a value. The popup sets
  // AlwaysLoad because its tags need the rows even while the list is closed.
  if (!Visible() && !(AlwaysLoad && f && !f->IsNull())) return;
  failed_ = false;
  if (!mv->Active()) mv->Open();
  mv->Execute();
  failed_ = failed_ || mv->HasLastError();
  LoadPending = false;
}

void TDBFlatCheckListBox::ListRefreshed(TorvCustomMethodView* view) {
  if (reload_after_refresh_) {
    // Cleared before Execute, since a synchronous run may come back into this method before the
    // call returns; with the flag still set it would start yet another run.
    reload_after_refresh_ = false;
    view->Execute();
    return;
  }
  failed_ = view->HasLastError();
  if (view->Active()) {
    view->First();
    SelectFromField();
  }
}

// Gives the text of a key the type of the list's key field, so that it can be matched with the
// rows. Text that does not convert is kept as text and not lost.
Variant TDBFlatCheckListBox::KeyFromText(const std::string& text, char t, int decimals) {
  // An empty text is a key of its own only in a text list; for the other types it stands for null.
  if (text.empty() && t != 'A') return Variant::Null();
  switch (t) {
    case 'N':
    case '+':
      // With no decimals a whole number is tried first, so "12" becomes an integer. What fails as
      // an integer goes on to the float test, and what fails that too stays text.
      if (decimals == 0)
        if (auto v = TryStrToInt64(text)) return Variant(*v);
      if (auto v = TryStrToFloat(text)) return Variant(*v);
      return Variant(text);
    case 'D': {
      TDateTime d;
      return TryStrToDateTime(text, d) ? Variant(d) : Variant(text);
    }
    default: return Variant(text);
  }
}

// Ticks the rows whose key is wanted and sets the others aside in missing_. The texts follow the
// order of the rows, not of the keys: for rows A, B, C and the keys C, A, X the codes become "A,C"
// and missing_ holds X. Rows that share a wanted key are all ticked. It moves the recordset's
// position, so SelectFromField keeps and restores the row around it.
void TDBFlatCheckListBox::TickKeys(const std::vector<Variant>& keys) {
  codes_text_.clear();
  names_text_.clear();
  missing_.clear();
  TorvRecordset* rs = list_view_->GetRecordset();
  TFieldValueSet wanted(keys);
  std::vector<TBookmark> ticks;
  std::unordered_set<std::string> found;
  if (rs && wanted.Bind(rs, KeyFieldName())) {
    TFieldKeyReader key;
    key.Bind(rs, KeyFieldName());
    const int32_t code = DisplayCode.empty() ? -1 : rs->FieldIndex(DisplayCode);
    const int32_t name = DisplayField.empty() ? -1 : rs->FieldIndex(DisplayField);
    std::string k;
    for (int32_t row = 0; row < rs->RecordCount(); ++row) {
      rs->SetRecNo(row);
      if (!wanted.Contains(rs)) continue;
      k.clear();
      key.Append(k, rs);
      // The key text built here is compared with the one ValuesKey builds below; both have to come
      // out equal for equal values, or a ticked key would also be listed as missing.
      found.insert(k);
      ticks.push_back(list_view_->BookmarkOfRow(row));
      if (code >= 0) codes_text_.append(rs->FieldText(code)).append(",");
      if (name >= 0) names_text_.append(rs->FieldText(name)).append(",");
    }
  }
  for (const Variant& v : keys)
    if (!found.count(ValuesKey({v}))) missing_.push_back(v);
  // Assigning the ticks can lead to SelectionChanged. The caller holds loading_ at this point, so
  // the field just read is not written back.
  SelectedRows().Assign(std::move(ticks));
  DropTrailingComma(codes_text_);
  DropTrailingComma(names_text_);
}

// Turns the field's content into a list of keys and hands it to TickKeys. A blob other than a memo
// is read as a record with one key per row, a text or memo field as a bracketed list, and anything
// else raises an exception. Without a field, a list or a data source it does nothing.
void TDBFlatCheckListBox::SelectFromField() {
  if (loading_ || !FieldDataSource() || !list_view_ || DataField().empty()) return;
  TField* f = EditedField();
  if (!f) return;
  loading_ = true;
  // The guard is also released when a check below throws; otherwise the control would stop
  // following its field.
  TScopeExit done([this] { loading_ = false; });
  std::vector<Variant> keys;
  if (f->IsBlob() && f->DataType() != TFieldType::ftMemo && MasterView()) {
    auto rows = NewFieldRecord(MasterView(), DataField());
    // With the master closed or empty there is no record to read, so rows stays empty.
    if (TDataSet* master = field_link_->DataSet(); master->Active() && !master->IsEmpty()) {
      auto blob = master->CreateBlobStream(f, TBlobStreamMode::bmRead);
      if (blob && blob->Size() > 0) {
        blob->SetPosition(0);
        rows->LoadFromStream(blob.get(), MasterView()->GetDynamic());
      }
    }
    if (list_view_->Active()) {
      int decimals = 0;
      const char t = KeyTypeLetter(&decimals);
      CheckRecordType(CheckListArrayType(t, decimals), rows->StructureName());
      for (int32_t i = 0; i < rows->RecordCount(); ++i) {
        rows->SetRecNo(i);
        if (rows->FieldCount() == 0 || rows->IsFieldNull(0)) {
          keys.push_back(Variant::Null());
          continue;
        }
        const char et = rows->FieldDef(0)->TypeLetter;
        // An empty text in the record counts as the null key. WriteSelection does the reverse and
        // stores empty text keys as null.
        if (et == 'A' || et == 'I' || et == 'R') {
          const std::string text = VarToStr(rows->FieldValueByIndex(0));
          keys.push_back(text.empty() ? Variant::Null() : Variant(text));
        } else {
          keys.push_back(rows->FieldValueByIndex(0));
        }
      }
    }
  } else if (IsTextField(f)) {
    int decimals = 0;
    const char t = KeyTypeLetter(&decimals);
    for (const std::string& item : SplitCheckListText(f->AsString())) keys.push_back(KeyFromText(item, t, decimals));
  } else {
    throw Exception(kIncompatibleField);
  }
  const bool compared = list_view_->Active() && DataSource() == list_source_.get();
  if (compared) {
    // The matching walks through the rows. The user's row is found again before the scope ends and
    // the controls are enabled, so the grid does not follow the walk.
    TBookmark keep = list_view_->GetBookmark();
    list_view_->DisableControls();
    TScopeExit enable([this] { list_view_->EnableControls(); });
    TickKeys(keys);
    if (!keep.empty() && list_view_->BookmarkValid(keep)) list_view_->GotoBookmark(keep);
  } else {
    // Nothing to tick yet: the field's keys are kept as they are.
    missing_ = keys;
  }
  if (OnRefreshed) OnRefreshed(this);
  // Keys no row holds are dropped only when the list shows every row.
  if (compared && !missing_.empty() && field_link_->Editing() && ListComplete()) {
    // WriteSelection runs here with loading_ still set, so the change it makes does not start
    // another reading. The field is already being edited, which is why no Edit call is needed.
    missing_.clear();
    WriteSelection();
  }
  if (OnSelectionChanged) OnSelectionChanged(this);
}

void TDBFlatCheckListBox::SelectionChanged() {
  // MouseDown compares this counter before and after the base class call to learn whether the
  // change has already been reported.
  ++selection_changes_;
  TDBGridEx::SelectionChanged();
  // The tags follow every change of the ticks, made by the user or read from the field.
  if (TDBGridSelectionPanel* panel = SelectionPanel()) panel->GridChanged();
  if (!loading_) UpdateFieldFromSelection();
}

// Puts the record into edit mode, marks the field as modified and lets the link ask for the data.
// If Edit refuses, the field stays as it was, yet OnSelectionChanged is still raised. The summary
// texts are not rebuilt here: only TickKeys does that, so code that needs them fresh calls
// SelectFromField.
void TDBFlatCheckListBox::UpdateFieldFromSelection() {
  if (DataField().empty() || !FieldDataSource()) return;
  {
    // The inner block ends the guard before OnSelectionChanged, so a handler that touches the
    // field is followed again.
    loading_ = true;
    TScopeExit done([this] { loading_ = false; });
    if (field_link_->Edit()) {
      field_link_->Modified();
      field_link_->UpdateRecord();
    }
  }
  if (OnSelectionChanged) OnSelectionChanged(this);
}

// Collects the keys by visiting each ticked row, skipping bookmarks that are no longer valid, and
// then returns to the row the list stood on. If the field held 1, 2 and 9, the partial list shows
// only 1 to 5 and the user unticks 2, the result is 1 and 9.
std::vector<Variant> TDBFlatCheckListBox::SelectedKeys() {
  std::vector<Variant> keys;
  TField* key = list_view_ ? list_view_->FindField(KeyFieldName()) : nullptr;
  if (!key) return keys;
  TBookmarkList& rows = SelectedRows();
  TBookmark keep = list_view_->GetBookmark();
  list_view_->DisableControls();
  TScopeExit enable([this] { list_view_->EnableControls(); });
  for (int i = 0; i < rows.Count(); ++i) {
    if (!list_view_->BookmarkValid(rows.Items(i))) continue;
    list_view_->GotoBookmark(rows.Items(i));
    keys.push_back(key->Value());
  }
  if (!keep.empty() && list_view_->BookmarkValid(keep)) list_view_->GotoBookmark(keep);
  // While the list is partial the field's other keys stay.
  if (!ListComplete()) keys.insert(keys.end(), missing_.begin(), missing_.end());
  return keys;
}

std::string TDBFlatCheckListBox::GetKeyList() {
  const int kt = KeyTypeLetter();
  // Keys of an unknown type are quoted like text, which SplitCheckListText reads back just the
  // same.
  const bool quoted = kt == 'A' || kt == 0;
  std::string out;
  for (const Variant& v : SelectedKeys()) {
    if (!out.empty()) out += ",";
    out += CheckListKeyText(VarToStr(v), quoted);
  }
  return out;
}

// The counterpart of SelectFromField. Text fields get "(1,2)" or "('A','B')", and with nothing
// ticked they are cleared instead of getting an empty pair of brackets. Other blobs get a record
// with one row for each key.
void TDBFlatCheckListBox::WriteSelection() {
  if (DataField().empty() || !FieldDataSource()) return;
  TField* f = EditedField();
  if (!f) return;
  if (!f->IsBlob() || f->DataType() == TFieldType::ftMemo) {
    const std::string keys = GetKeyList();
    if (keys.empty())
      f->Clear();
    else
      f->SetAsString("(" + keys + ")");
    return;
  }
  TorvCustomMethodView* master = MasterView();
  if (!master) throw Exception(kCannotCreate);
  auto rows = NewFieldRecord(master, DataField());
  int decimals = 0;
  const char t = KeyTypeLetter(&decimals);
  // Checked before anything is written, so a mismatch between the list's key type and the field's
  // record type raises an exception and leaves the blob alone.
  CheckRecordType(CheckListArrayType(t, decimals), rows->StructureName());
  rows->Clear();
  const bool text = rows->FieldCount() > 0 && rows->FieldDef(0)->TypeLetter == 'A';
  for (const Variant& v : SelectedKeys()) {
    Variant value = v;
    if (text && !v.IsNull() && VarToStr(v).empty()) value = Variant::Null();
    rows->AppendRecord({value});
  }
  std::string out;
  if (master->GetTypedRecordsets())
    rows->SaveToStringWithDefinitions(out);
  else
    out = rows->SaveToString();
  // With no ticks no bytes are written, whatever saving an empty recordset returned.
  if (rows->RecordCount() == 0) out.clear();
  auto blob = field_link_->DataSet()->CreateBlobStream(f, TBlobStreamMode::bmWrite);
  if (blob && !out.empty()) blob->WriteBuffer(out.data(), int32_t(out.size()));
}

std::string TDBFlatCheckListBox::GetSummaryText(bool force) {
  std::string result = DisplayCode;
  if (!list_view_ || DataSource() != list_source_.get()) return result;
  const int ticked = SelectedRows().Count();
  // When every row is ticked the texts are left out unless force is set. With two of five rows
  // ticked the result is "[A,C]", taken from the codes if there are any and otherwise from the
  // names.
  const bool partial = list_view_->RecordCount() > ticked || force;
  if (!codes_text_.empty() && partial) return "[" + codes_text_ + "]";
  if (!names_text_.empty() && partial) return "[" + names_text_ + "]";
  if (DataField().empty() && ticked > 0) return "(" + GetKeyList() + ")";
  return {};
}

void TDBFlatCheckListBox::ToggleCurrentRow() {
  TBookmarkList& rows = SelectedRows();
  rows.SetCurrentRowSelected(!rows.CurrentRowSelected());
}

void TDBFlatCheckListBox::WndProc(TMessage& m) {
  switch (m.Msg) {
    case FM_LOADLIST: LoadList(); return;
    case FM_RECORDCHANGED2: RefreshList(); return;
    case FM_FIELDCHANGED: {
      auto* field = reinterpret_cast<TField*>(m.WParam);
      // A null field or the control's own field means that its value changed, so the ticks are
      // read again. Another field may feed the list's parameters, so the list itself is refreshed.
      if (!field || field == EditedField())
        SelectFromField();
      else
        RefreshList();
      return;
    }
    case FM_REFRESHLIST:
      // Set first because LoadList would otherwise leave an active view's rows as they are.
      LoadPending = true;
      LoadList();
      return;
    default: TDBGridEx::WndProc(m);
  }
}

void TDBFlatCheckListBox::VisibleChanged() {
  TDBGridEx::VisibleChanged();
  // Catches up on a load that LoadList or RefreshList put off while the control was hidden.
  if (Visible() && LoadPending) LoadList();
}

void TDBFlatCheckListBox::DoExit() {
  if (field_link_->IsModified()) field_link_->UpdateRecord();
  TDBGridEx::DoExit();
}

// Gives the last visible column the width the others leave. With a client width of 300, one other
// column of 80 and neither scroll bar nor indicator, it gets 300 - 81 = 219, and it never gets
// less than 50.
void TDBFlatCheckListBox::Layout() {
  if (Columns().Count() == 0) return;
  // The earlier value is restored, not false, because AttachList calls this with its own guard
  // still on.
  const bool was = layouting_;
  layouting_ = true;
  TScopeExit done([this, was] { layouting_ = was; });
  int last = -1, used = 0;
  for (int i = 0; i < Columns().Count(); ++i)
    if (Columns()[i]->Visible()) last = i;
  if (last < 0) return;
  for (int i = 0; i < last; ++i)
    if (Columns()[i]->Visible()) used += Columns()[i]->Width() + 1;
  const int scroll = VisibleRowCount() < RowCount() - FixedRows()
                         ? QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 3
                         : 0;
  Columns()[last]->SetWidth(
      std::max(ClientRect().Width() - used - scroll - (IndicatorOffset() ? ColWidths(0) : 0), kMinColumnWidth));
}

void TDBFlatCheckListBox::resizeEvent(QResizeEvent* e) {
  TDBGridEx::resizeEvent(e);
  if (!layouting_) Layout();
}

void TDBFlatCheckListBox::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  // A plain click drops the ticks without telling: the field follows here.
  const int changes = selection_changes_, before = SelectedRows().Count();
  TDBGridEx::MouseDown(button, shift, x, y);
  // An unchanged counter with a different number of ticks means that the base class dropped them
  // silently. If it did report the change, the field has already been handled and is not written
  // twice.
  if (changes == selection_changes_ && before != SelectedRows().Count()) SelectionChanged();
}

void TDBFlatCheckListBox::KeyDown(uint16_t& key, TShiftState shift) {
  // Noted before the base class sees the key, since it may change it; the toggle then acts on the
  // state the base class leaves.
  const bool space = key == VK_SPACE;
  TDBGridEx::KeyDown(key, shift);
  if (space) ToggleCurrentRow();
}

// --- TDBPopupCheckListBox --------------------------------------------------------------------

TDropDownForm*& TDBPopupCheckListBox::SharedDropDown() {
  // Returned by reference so that ShowList can fill the pointer on first use and the destructor
  // can set it back to null after deleting the form.
  static TDropDownForm* form = nullptr;
  return form;
}

// The cast relies on the shared form being a TCheckListDropDown, which is what ShowList creates.
static TCheckListDropDown* SharedCheckListDropDown(TDropDownForm* form) {
  return static_cast<TCheckListDropDown*>(form);
}

TDBPopupCheckListBox::TDBPopupCheckListBox(TComponent* owner)
    : TWinControl(owner), timer_(std::make_unique<TTimer>()) {
  SetTabStop(true);
  setFocusPolicy(Qt::StrongFocus);
  SetHeight(kPopupMinHeight);
  list_ = new TDBFlatCheckListBox(this);
  // The list is hidden most of the time, but the tags show its ticked rows, so it has to load
  // while hidden.
  list_->DelayLoad = false;
  list_->AlwaysLoad = true;
  list_->SetBorderStyle(bsNone);
  list_->SetVisible(false);
  static_cast<TWinControl*>(list_)->SetParent(this);
  list_->OnRefreshed = [this](TDBFlatCheckListBox*) { ItemsChanged(); };
  panel_ = new TDBGridSelectionPanel(this);
  panel_->SetParent(this);
  panel_->SetGrid(list_);
  list_->SetSelectionPanel(panel_);
  panel_->OnPaintBkg = [this](TDBGridSelectionPanel* p, TCanvas& canvas) {
    StdPainter::PaintComboBackground(p, &canvas, Enabled(), true, p->ClientRect());
  };
  panel_->OnMouseDown = [this](TDBGridSelectionPanel*, TMouseButton, TShiftState, int, int) {
    edit_->SetVisible(true);
    if (edit_->CanFocus()) edit_->SetFocus();
  };
  // A change of the tags may need more or fewer lines, and LayoutPanel adapts the control's height
  // to them.
  panel_->OnChange = [this](TDBGridSelectionPanel*) { LayoutPanel(); };
  auto* edit = new TFilterEdit(this);
  edit->OnKey = [this](uint16_t& key) { EditKeyDown(key); };
  edit_ = edit;
  edit_->SetParent(this);
  edit_->SetVisible(false);
  edit_->OnChange = [this](TControl*) {
    timer_->SetEnabled(false);
    timer_->SetInterval(kFilterDelayMs);
    timer_->SetEnabled(true);
  };
  edit_->OnExit = [this](TControl*) {
    // A click on the control itself hands the focus straight back to the
    // edit: the edit is not left, and the click decides about the list.
    if (QApplication::focusWidget() == this) return;
    edit_->SetText("");
    CloseList();
  };
  timer_->SetEnabled(false);
  timer_->SetInterval(kFilterDelayMs);
  timer_->OnTimer = [this](TTimer*) { FilterTick(); };
  LayoutPanel();
}

TDBPopupCheckListBox::~TDBPopupCheckListBox() {
  timer_->OnTimer = nullptr;
  if (TDropDownForm*& form = SharedDropDown(); form && shown_ && shown_->Parent() == form) {
    // The list shown comes back first: the form would free it with itself,
    // and the lists are this control's to free.
    SharedCheckListDropDown(form)->OnClosedUp = nullptr;
    ReturnList();
    delete form;
    form = nullptr;
  } else if (form && SharedCheckListDropDown(form)->ClosedUpOwner == this) {
    // Another popup may have taken over the shared form since. The handler is removed only while
    // it is still this control's, because it captures this.
    SharedCheckListDropDown(form)->OnClosedUp = nullptr;
    SharedCheckListDropDown(form)->ClosedUpOwner = nullptr;
  }
  if (filter_list_) filter_list_->SetListView(nullptr);
}

void TDBPopupCheckListBox::SetAsyncLists(bool value) {
  async_lists_ = value;
  list_->AsyncLists = value;
}

// The form being open is not enough, as it may be showing another popup's list; this control's
// list must be inside it as well.
bool TDBPopupCheckListBox::DroppedDown() const {
  TDropDownForm* form = SharedDropDown();
  return form && shown_ && shown_->Parent() == form && !form->Closed();
}

void TDBPopupCheckListBox::ItemsChanged() {
  LayoutPanel();
  Invalidate();
}

// The panel is placed first because the arrangement of its tags depends on its width, and only
// then is the height they need known. A needed height of 40 makes the control 42 high, while 10
// gives the minimum of 19. The panel is then placed again at the new height, and the filter edit
// goes into the space the tags leave.
void TDBPopupCheckListBox::LayoutPanel() {
  // SetHeight below can come back here through resizeEvent, and the flag stops that second round.
  if (sizing_) return;
  sizing_ = true;
  TScopeExit done([this] { sizing_ = false; });
  const int bw = StdPainter::GetComboButtonWidth(this);
  panel_->SetBounds(1, 1, std::max(Width() - bw - 2, 0), std::max(Height() - 2, 0));
  panel_->Arrange();
  const int h = std::max(panel_->NeededHeight() + 2, kPopupMinHeight);
  if (h != Height()) SetHeight(h);
  panel_->SetBounds(1, 1, std::max(Width() - bw - 2, 0), std::max(Height() - 2, 0));
  const TRect free = panel_->GetFreeRect();
  edit_->SetBounds(1 + free.Left, 1 + free.Top, std::max(free.Width(), 20), std::max(free.Height(), 15));
}

void TDBPopupCheckListBox::resizeEvent(QResizeEvent* e) {
  TWinControl::resizeEvent(e);
  LayoutPanel();
}

void TDBPopupCheckListBox::ShowList() {
  // Closing comes before the handler is replaced, so that a popup whose list is in the shared form
  // gets it back through its own handler. The loop runs over a copy because closing may change the
  // set of open drop-downs.
  for (TDropDownForm* open : std::vector<TDropDownForm*>(TDropDownForm::OpenDropDowns())) open->CloseUp();
  TDBFlatCheckListBox* list = shown_ ? shown_ : list_;
  TDropDownForm*& form = SharedDropDown();
  if (!form) form = new TCheckListDropDown(nullptr);
  SharedCheckListDropDown(form)->OnClosedUp = [this] { ReturnList(); };
  SharedCheckListDropDown(form)->ClosedUpOwner = this;
  // The list is moved into the form, not copied, so it has to return through ReturnList before the
  // form is used for another list or deleted.
  static_cast<TWinControl*>(list)->SetParent(form);
  list->SetAlign(alClient);
  list->SetVisible(true);
  if (list->LoadPending) list->LoadList();
  shown_ = list;
  // Anchored to the whole control, the drop-down (as wide) comes under it,
  // not centred on its left corner.
  const TPoint at = ClientToScreen({0, 0});
  // The typing goes on in the filter edit: the drop-down never takes the activation.
  form->DropDown(ParentForm(), {at.X, at.Y, at.X + Width(), at.Y + Height()}, Width(), kDropDownHeight, false, true);
  Invalidate();
}

void TDBPopupCheckListBox::CloseList() {
  TDropDownForm* form = SharedDropDown();
  if (!form || !shown_ || shown_->Parent() != form) return;
  form->CloseUp();
  // Closing normally brings the list back through OnClosedUp already, and this call then finds
  // nothing to do. It covers a form that closed without running the handler.
  ReturnList();
}

// The checks make repeated calls harmless: once the list is back, shown_ is null and later calls
// return at once.
void TDBPopupCheckListBox::ReturnList() {
  TDropDownForm* form = SharedDropDown();
  if (!form || !shown_ || shown_->Parent() != form) return;
  // The list comes back to the control, hidden.
  static_cast<TWinControl*>(shown_)->SetParent(this);
  shown_->SetAlign(alNone);
  shown_->SetVisible(false);
  shown_ = nullptr;
  Invalidate();
}

// Fills a second grid with a copy of the main list's rows and makes it the one ShowList will show.
// If the main list has no recordset after loading, it returns early and shown_ keeps its value.
// Each call takes a fresh copy, so it has to run before ApplyFilter.
void TDBPopupCheckListBox::PrepareFilterList() {
  TorvCustomMethodView* main = list_->ListView();
  if (!main || !main->Active()) {
    list_->LoadList();
    main = list_->ListView();
  }
  if (!main || !main->GetRecordset()) return;
  if (!filter_list_) {
    filter_list_ = new TDBFlatCheckListBox(this);
    filter_list_->SetVisible(false);
    static_cast<TWinControl*>(filter_list_)->SetParent(this);
    filter_list_->SetHideSelection(false);
    // One current row is all this grid has to offer: TakeFilterRow takes it over into the main
    // list, where the ticks are kept. The grid has no field of its own, so nothing done in it
    // writes to the record.
    filter_list_->SetOptions(filter_list_->Options() & ~(TDBGridEx::dgeMultiSelect | TDBGridEx::dgeProportionalColResize));
    filter_view_ = std::make_unique<TorvMethodView>();
    filter_source_ = std::make_unique<TDataSource>(filter_view_.get());
  }
  filter_list_->SetBounds(list_->Left(), list_->Top(), list_->Width(), list_->Height());
  filter_list_->KeyField = list_->KeyField;
  filter_list_->DisplayField = list_->DisplayField;
  filter_list_->DisplayCode = list_->DisplayCode;
  filter_list_->LookupTrans = list_->LookupTrans;
  // The filter works on a copy of the rows the main list holds, so the
  // main list's ticks and position stay as they are.
  std::string rows;
  main->GetRecordset()->SaveToStringWithDefinitions(rows);
  auto copy = TorvRecordset::CreateOnStream(new TMemoryStream, false);
  copy->LoadFromString(rows);
  filter_view_->Close();
  filter_view_->AssignRecordset(std::move(copy));
  filter_view_->Open();
  filter_list_->SetDataSource(filter_source_.get());
  TKXGridColumns& cols = filter_list_->Columns();
  cols.BeginUpdate();
  // Copies of the main list's columns only: setting the customized state on
  // the emptied list would first add a column for every field again.
  cols.Clear();
  for (int i = 0; i < list_->Columns().Count(); ++i) {
    TColumn* from = list_->Columns()[i];
    TColumn* to = cols.Add();
    to->SetFieldName(from->FieldName());
    to->SetWidth(from->Width());
    to->SetVisible(from->Visible());
  }
  cols.EndUpdate();
  shown_ = filter_list_;
}

// Keeps the rows whose name or code contains the text, whatever the case: "ar" finds both "Bar"
// and "ARC". Columns that are not set or not found are left out, and an empty text switches the
// filter off and shows every row.
void TDBPopupCheckListBox::ApplyFilter(const std::string& text) {
  if (!filter_view_) return;
  std::vector<int32_t> fields;
  TorvRecordset* rs = filter_view_->GetRecordset();
  const bool literal = IsLookupListSpec(list_->LookupTrans);
  for (const std::string& name : literal ? std::vector<std::string>{"VALUE"}
                                         : std::vector<std::string>{list_->DisplayField, list_->DisplayCode})
    if (int32_t i = rs && !name.empty() ? rs->FieldIndex(name) : -1; i >= 0) fields.push_back(i);
  const std::string needle = AnsiLowerCase(text);
  // A typed test on each row's values: whatever the text holds (quotes,
  // commas, operators) is only ever text to look for.
  auto contains = [fields, needle](TorvRecordset* row) {
    for (int32_t i : fields)
      if (AnsiLowerCase(VarToStr(row->FieldValueByIndex(i))).find(needle) != std::string::npos) return true;
    return false;
  };
  filter_view_->ApplyFilter(contains, !text.empty() && !fields.empty());
  filter_view_->First();
}

void TDBPopupCheckListBox::FilterTick() {
  // The timer fires once for each pause; the next change of the text starts it again.
  timer_->SetEnabled(false);
  const std::string text = edit_->Text();
  // Read once, before anything opens or closes, because both later steps depend on the state at
  // the start. The rows are copied and filtered before the list is shown, so the unfiltered copy
  // does not appear first.
  const bool dropped = DroppedDown();
  if (!dropped && !text.empty()) PrepareFilterList();
  ApplyFilter(text);
  if (!dropped && !text.empty()) ShowList();
  if (text.empty()) CloseList();
}

// Looks up the filter row's key in the main list and ticks that row in addition to those already
// ticked. With no matching row it returns early and leaves the text and the list open for more
// typing.
void TDBPopupCheckListBox::TakeFilterRow() {
  if (!filter_view_ || !filter_view_->Active() || filter_view_->IsEmpty()) return;
  const std::string key = IsLookupListSpec(list_->LookupTrans) ? "KEY" : list_->KeyField;
  TField* from = filter_view_->FindField(key);
  TorvCustomMethodView* main = list_->ListView();
  if (!from || !main) return;
  if (main->Locate(key, from->Value(), 0)) {
    list_->SelectedRows().SetCurrentRowSelected(true);  // written into the field at once
    list_->SelectFromField();                            // the tags and the summary follow the field
    ItemsChanged();
  }
  edit_->SetText("");
  CloseList();
}

void TDBPopupCheckListBox::EditKeyDown(uint16_t& key) {
  switch (key) {
    case VK_RETURN:
      TakeFilterRow();
      // Each key handled here is set to 0, which tells TFilterEdit not to pass it on to the edit.
      key = 0;
      break;
    case VK_ESCAPE:
      CloseList();
      key = 0;
      edit_->SetText("");
      // Clearing the text may have started the timer through OnChange, so it is stopped after that
      // and the filter is lifted directly.
      timer_->SetEnabled(false);
      ApplyFilter("");
      CloseList();
      break;
    case VK_UP:
      // The focus stays in the edit, so the arrows move the dataset behind the list shown. While
      // the list is closed, Up does nothing.
      if (TDataSet* rows = DroppedDown() ? shown_->DataLink()->DataSet() : nullptr) rows->Prior();
      key = 0;
      break;
    case VK_DOWN:
      if (!DroppedDown()) {
        // Down opens the list at once without waiting for the timer. With an empty text it offers
        // every row.
        PrepareFilterList();
        ApplyFilter(edit_->Text());
        ShowList();
      } else if (TDataSet* rows = shown_->DataLink()->DataSet()) {
        rows->Next();
      }
      key = 0;
      break;
    default: break;
  }
}

void TDBPopupCheckListBox::WndProc(TMessage& m) {
  switch (m.Msg) {
    case FM_FIELDCHANGED:
    case FM_LOADLIST:
    // Messages about the field and the master concern the main list only. The filter grid gets its
    // rows from a new copy the next time PrepareFilterList runs.
    case FM_RECORDCHANGED2: m.Result = list_->Perform(m.Msg, m.WParam, m.LParam); return;
    case FM_REFRESHLIST:
      list_->LoadPending = true;
      list_->LoadList();
      return;
    default: TWinControl::WndProc(m);
  }
}

void TDBPopupCheckListBox::paintEvent(QPaintEvent*) {
  // Qt does not support exceptions that leave an event handler, so a failed painting is reported
  // as debug output and dropped.
  try {
    TCanvas canvas(this);
    const TRect c = ClientRect();
    const int bw = StdPainter::GetComboButtonWidth(this);
    StdPainter::PaintComboBackground(this, &canvas, Enabled(), true, c);
    StdPainter::PaintComboButton(this, &canvas, Enabled(), DroppedDown(), {c.Right - bw, c.Top, c.Right, c.Bottom});
    StdPainter::PaintComboBorder(this, &canvas, c);
  } catch (...) {
    OutputDroppedException("Check list combo paint");
  }
}

void TDBPopupCheckListBox::mousePressEvent(QMouseEvent* e) {
  TWinControl::mousePressEvent(e);
  edit_->SetVisible(true);
  if (edit_->CanFocus()) edit_->SetFocus();
  // The press that lands on the button may already have closed the open list. Without this test
  // the same click would open it again at once.
  const bool closed_by_this_press = TDropDownForm::ClosedByPress(this, e);
  // Left of the button a press shows the list; the button opens it too (the
  // tags and the filter edit cover the rest, so it is all a mouse can reach)
  // and closes it when it is open.
  const bool on_button = e->position().x() >= Width() - StdPainter::GetComboButtonWidth(this);
  // Taken here: passed on to the form, the press would close the drop-down again.
  e->accept();
  if (on_button && (e->button() != Qt::LeftButton || closed_by_this_press || DroppedDown())) return;
  // A click shows the full list with its ticks, even if the filter list was the last one chosen.
  shown_ = list_;
  ShowList();
}

void TDBPopupCheckListBox::focusInEvent(QFocusEvent* e) {
  TWinControl::focusInEvent(e);
  // The control hands the focus on to its edit, or to the tag panel when the edit cannot take it.
  edit_->SetVisible(true);
  if (edit_->CanFocus())
    edit_->SetFocus();
  else if (panel_->CanFocus())
    panel_->SetFocus();
}

// --- the frame's kinds -----------------------------------------------------------------------

namespace {

template <class TList>
void BindToField(TList* c, const TEditorField& f) {
  c->SetDataSource(f.DataSource);
  c->SetDataField(f.Name);
}

}  // namespace

void RegisterCheckListEditors() {
  auto lookup = [](const TEditorField& f, auto set) {
    // Without field information the control is still created and bound, but its lookup properties
    // stay as they were.
    if (!f.Info) return;
    const TFieldInfo& i = *f.Info;
    // The lookup spec is also taken when there is no method path, even if it is not a list
    // literal.
    const bool literal = IsLookupListSpec(i.LookupSpec) || i.LookupMethodPath.empty();
    set(literal ? i.LookupSpec : i.LookupMethodPath, i.LookupKeyField, i.LookupListField, i.LookupCodeField);
  };
  // The lambda holds lookup by value because the factory is called long after this function has
  // returned.
  RegisterEditorFactory("CheckList", [lookup](TWinControl* parent, const TEditorField& f) -> TControl* {
    auto* list = new TDBFlatCheckListBox(parent);
    static_cast<TWinControl*>(list)->SetParent(parent);
    lookup(f, [list](const std::string& path, const std::string& key, const std::string& name,
                     const std::string& code) {
      list->LookupTrans = path;
      list->KeyField = key;
      list->DisplayField = name;
      list->DisplayCode = code;
    });
    // SetDataSource on this control sets the source of the grid's rows, so the edited field is
    // bound through SetFieldDataSource. Nothing is loaded here; the rows come when a message such
    // as FM_LOADLIST reaches the control.
    list->SetFieldDataSource(f.DataSource);
    list->SetDataField(f.Name);
    list->SetReadOnly(f.ReadOnly);
    list->SetHeight(90);
    return list;
  });
  RegisterEditorFactory("CheckListPopup", [lookup](TWinControl* parent, const TEditorField& f) -> TControl* {
    auto* popup = new TDBPopupCheckListBox(parent);
    popup->SetParent(parent);
    lookup(f, [popup](const std::string& path, const std::string& key, const std::string& name,
                      const std::string& code) {
      popup->SetLookupTrans(path);
      popup->SetKeyField(key);
      popup->SetDisplayField(name);
      popup->SetDisplayCode(code);
    });
    BindToField(popup, f);
    // As high as its tags need: the frame places the next row under it.
    popup->setProperty("orvOwnHeight", true);
    return popup;
  });
}
