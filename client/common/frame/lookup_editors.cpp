/*
 * Lets the user pick a key from the rows of a list data set, through a combo that filters as one
 * types or through a plain list box. Both controls copy the data set into rows_, where Keys and
 * Texts run in parallel with the displayed items, and hold the choice in key_value_. In the combo,
 * typing starts a timer whose tick applies the filter, reads the rows again and opens the list;
 * taking a row ends the filter and then raises OnKeyChosen. The combo's busy_ flag keeps changes
 * made by the code from being handled as the user's.
 */
#include "client/common/frame/lookup_editors.h"

#include <QApplication>
#include <QListWidget>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <memory>

#include "client/common/paint/buffered_control.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/text.h"
#include "platform/vcl/db/db.h"
#include "platform/vcl/forms.h"

namespace {

// The first of the names joined by ";".
std::string FirstName(const std::string& names) {
  const size_t semi = names.find(';');
  return Trim(semi == std::string::npos ? names : names.substr(0, semi));
}

bool SameKey(const Variant& a, const Variant& b) {
  // A null or empty key matches nothing, not even another null, so such a key selects no row.
  if (VarIsNull(a) || VarIsEmpty(a) || VarIsNull(b) || VarIsEmpty(b)) return false;
  return VarToStr(a) == VarToStr(b);
}

}  // namespace

int TLookupRows::IndexOfKey(const Variant& key) const {
  for (size_t i = 0; i < Keys.size(); ++i)
    if (SameKey(Keys[i], key)) return static_cast<int>(i);
  return -1;
}

TLookupRows ReadLookupRows(TDataSet* data, const std::string& key_field, const std::string& list_field) {
  TLookupRows rows;
  if (!data || !data->Active()) return rows;
  TField* key = data->FindField(key_field);
  TField* text = list_field.empty() ? nullptr : data->FindField(list_field);
  if (!key) return rows;
  // Reading moves the data set's cursor: its previous position is lost and it ends on the first
  // row. Without a list field the key's own text is shown.
  for (data->First(); !data->Eof(); data->Next()) {
    rows.Keys.push_back(key->Value());
    rows.Texts.push_back(text ? text->AsString() : key->AsString());
  }
  data->First();
  return rows;
}

void ApplyLookupTextFilter(TDataSet* data, const std::string& field, const std::string& text) {
  auto* view = dynamic_cast<TorvCustomMethodView*>(data);
  if (!view || !view->Active()) return;
  if (text.empty() || field.empty()) {
    view->ApplyFilter(TorvRecordset::TRowPredicate{}, false);
    return;
  }
  struct TTest {
    std::string Wanted;
    std::string Field;
    TorvRecordset* Bound = nullptr;
    int32_t Index = -1;
  };
  // The predicate outlives this call, so its state is held by a shared pointer and shared by its
  // copies.
  auto test = std::make_shared<TTest>(TTest{AnsiLowerCase(text), field});
  view->ApplyFilter(
      [test](TorvRecordset* rs) {
        // The field index is looked up once per recordset, not once per row, and again when
        // another recordset is passed. If the field is missing, every row is rejected.
        if (test->Bound != rs) {
          test->Bound = rs;
          test->Index = rs->FieldIndex(test->Field);
        }
        if (test->Index < 0) return false;
        return AnsiLowerCase(rs->FieldText(test->Index)).find(test->Wanted) != std::string::npos;
      },
      true);
}

// --- the combo

int TFlatDBLookupComboBox::DropDownRowsFor(int screen_height, int text_height) {
  if (text_height <= 0) return 8;
  // The list may fill about half the screen, with 1.2 text heights per row: 1080 high with text of
  // 15 gives 540 / 18 = 30 rows.
  return std::max(1, static_cast<int>(std::lround(screen_height / 2.0 / (text_height * 1.2))));
}

int TFlatDBLookupComboBox::DropDownRows() {
  static const int rows = [] {
    QScreen* s = QGuiApplication::primaryScreen();
    const int h = s ? s->geometry().height() : 768;
    return DropDownRowsFor(h, QFontMetrics(TFont().ToQFont()).boundingRect("Ag").height());
  }();
  return rows;
}

TFlatDBLookupComboBox::TFlatDBLookupComboBox(TComponent* owner) : TFlatComboBox(owner) {
  SetStyle(csDropDown);
  DropDownCount = DropDownRows();
  filter_timer_.SetEnabled(false);
  filter_timer_.SetInterval(kFilterDelay);
  filter_timer_.SetEnabled(false);
  filter_timer_.OnTimer = [this](TTimer*) { FilterTick(); };
}

// The timer's handler holds `this`, so it is stopped before the members go.
TFlatDBLookupComboBox::~TFlatDBLookupComboBox() { filter_timer_.SetEnabled(false); }

void TFlatDBLookupComboBox::SetListSource(TDataSource* source) {
  list_source_ = source;
  RefreshRows();
}

// Rows already read keep their old texts; call RefreshRows or SetListSource afterwards to show the
// new field.
void TFlatDBLookupComboBox::SetListField(const std::string& names) { list_field_ = FirstName(names); }

bool TFlatDBLookupComboBox::ListIsMethodView() const {
  return list_source_ && dynamic_cast<TorvMethodView*>(list_source_->DataSet());
}

void TFlatDBLookupComboBox::RefreshRows() {
  rows_ = ReadLookupRows(list_source_ ? list_source_->DataSet() : nullptr, key_field_, list_field_);
  ShowRows();
}

void TFlatDBLookupComboBox::ShowRows() {
  busy_ = true;
  // The text is saved first because replacing the items can disturb what the user has typed.
  const std::string typed = Text();
  SetItems(rows_.Texts);
  const int at = rows_.IndexOfKey(key_value_);
  if (filtered_) SetText(typed);  // the typed text stays while it filters
  else SetItemIndex(at);
  busy_ = false;
}

// A key without a row clears the selection but is still remembered, so a later RefreshRows can
// select it. OnKeyChosen is not raised here.
void TFlatDBLookupComboBox::SetKeyValue(const Variant& key) {
  key_value_ = key;
  busy_ = true;
  SetItemIndex(rows_.IndexOfKey(key));
  busy_ = false;
}

void TFlatDBLookupComboBox::ApplyFilter(const std::string& text) {
  busy_ = true;
  if (OnFilterText) {
    OnFilterText(this, text);
  } else {
    filtered_ = !text.empty() && !list_field_.empty();
    ApplyLookupTextFilter(list_source_ ? list_source_->DataSet() : nullptr, list_field_, filtered_ ? text : "");
  }
  // busy_ is a plain flag, not a counter: ShowRows, reached through RefreshRows, sets and clears
  // it again itself.
  busy_ = false;
  RefreshRows();
}

void TFlatDBLookupComboBox::Change() {
  TFlatComboBox::Change();
  if (busy_) return;
  if (ListIsMethodView()) filter_timer_.SetEnabled(true);  // restarts the pause
}

void TFlatDBLookupComboBox::FilterTick() {
  // Stopped first so that one pause in typing gives one filter run.
  filter_timer_.SetEnabled(false);
  ApplyFilter(Text());
  if (!DroppedDown()) SetDroppedDown(true);
}

void TFlatDBLookupComboBox::Select() {
  TFlatComboBox::Select();
  // Moving through the open list only highlights; a closed combo takes the row.
  if (!busy_ && !DroppedDown()) TakeItem(ItemIndex());
}

void TFlatDBLookupComboBox::CloseUp() {
  TFlatComboBox::CloseUp();
  // Closing on the row already chosen raises no second OnKeyChosen. With a null key_value_ any
  // highlighted row counts as new.
  if (!busy_ && ItemIndex() >= 0 && !SameKey(rows_.Keys[ItemIndex()], key_value_)) TakeItem(ItemIndex());
}

void TFlatDBLookupComboBox::TakeItem(int index) {
  if (index < 0 || index >= static_cast<int>(rows_.Keys.size())) return;
  // The key is stored before the filter is dropped, because `index` refers to the filtered rows:
  // row 0 there may be row 7 of the whole list. From here on the row is found by key.
  key_value_ = rows_.Keys[index];
  if (filtered_) {
    // The row taken ends the filter: the whole list comes back.
    filter_timer_.SetEnabled(false);
    ApplyFilter("");
    SetKeyValue(key_value_);
  }
  if (OnKeyChosen) OnKeyChosen(this);
}

bool TFlatDBLookupComboBox::WantsKey(uint16_t key, TShiftState shift) const {
  // Claims the keys that KeyDown handles itself: Delete and End for the owner's handler, and Tab
  // while the list is open.
  if (OnOwnerKey && (key == VK_DELETE || key == VK_END)) return true;
  if (key == VK_TAB && DroppedDown()) return true;
  return TFlatComboBox::WantsKey(key, shift);
}

void TFlatDBLookupComboBox::KeyDown(uint16_t& key, TShiftState shift) {
  if (OnOwnerKey && key && OnOwnerKey(key, shift)) {
    key = 0;
    return;
  }
  if (key == VK_TAB && DroppedDown()) {
    // Tab takes the highlighted row, as Enter does, and moves on.
    if (filter_timer_.Enabled()) FilterTick();
    uint16_t enter = VK_RETURN;
    TComboBox::KeyDown(enter, {});
    key = 0;
    if (TCustomForm* form = ParentForm()) form->SelectNext(this, !(shift & ssShift), true);
    return;
  }
  TFlatComboBox::KeyDown(key, shift);
}

void TFlatDBLookupComboBox::focusOutEvent(QFocusEvent* e) {
  // The list window itself never takes the focus away from the combo, even
  // where the window system activates it when it shows.
  if (ListWindow() && QApplication::activeWindow() == ListWindow()) return;
  // Stopped before the focus goes, or a late tick would reopen the list of a combo the user has
  // left.
  filter_timer_.SetEnabled(false);
  TFlatComboBox::focusOutEvent(e);
  // Typed text alone is no choice: leaving without taking a row restores the whole list and the
  // row of the current key.
  if (filtered_ && !DroppedDown()) {
    ApplyFilter("");
    SetKeyValue(key_value_);
  }
}

// --- the list

TFlatDBLookupListBox::TFlatDBLookupListBox(TComponent* owner) : TCustomListBox(owner) {
  // The key is tracked in this handler, so assigning another OnClick would stop key_value_ and
  // OnKeyChosen from following the clicks.
  OnClick = [this](TControl*) {
    const int i = ItemIndex();
    if (i < 0 || i >= static_cast<int>(rows_.Keys.size())) return;
    key_value_ = rows_.Keys[i];
    if (OnKeyChosen) OnKeyChosen(this);
  };
}

TColor TFlatDBLookupListBox::FrameColor() const {
  auto* self = const_cast<TFlatDBLookupListBox*>(this);
  const bool styled = HasBackgroundAncestor(self) || (Parent() && Parent()->Color() != clBtnFace);
  return styled ? TColor(0xB99D7F) : clBtnShadow;
}

void TFlatDBLookupListBox::paintEvent(QPaintEvent*) {
  TCanvas canvas(this);
  canvas.Brush().Color = FrameColor();
  canvas.FrameRect(TRect{0, 0, Width(), Height()});
}

void TFlatDBLookupListBox::resizeEvent(QResizeEvent* e) {
  TCustomListBox::resizeEvent(e);
  // The list paints inside the border; the frame is this control's own.
  List()->setFrameShape(QFrame::NoFrame);
  // The sizes are held at 0 or more, as a control narrower than its two borders would otherwise
  // give a negative width.
  List()->setGeometry(kBorder, kBorder, std::max(0, Width() - 2 * kBorder), std::max(0, Height() - 2 * kBorder));
}

void TFlatDBLookupListBox::SetListSource(TDataSource* source) {
  list_source_ = source;
  RefreshRows();
}

void TFlatDBLookupListBox::SetListField(const std::string& names) { list_field_ = FirstName(names); }

void TFlatDBLookupListBox::RefreshRows() {
  rows_ = ReadLookupRows(list_source_ ? list_source_->DataSet() : nullptr, key_field_, list_field_);
  SetItems(rows_.Texts);
  // The selection is restored by key, since the same row may have moved in the new list.
  SetItemIndex(rows_.IndexOfKey(key_value_));
}

void TFlatDBLookupListBox::SetKeyValue(const Variant& key) {
  key_value_ = key;
  SetItemIndex(rows_.IndexOfKey(key));
}
