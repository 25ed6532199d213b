/*
 * Shows the rows of a data set as a drop-down combo or a plain list and reports the key of the row
 * a user takes. ReadLookupRows copies the data set into parallel keys and texts, and the controls
 * then work on that copy, so a changed data set shows only after RefreshRows. In the combo, typed
 * text passes through a timer to ApplyFilter, which narrows the data set and reads the rows again;
 * taking a row stores its key and calls OnKeyChosen. The combo's busy_ flag marks changes made by
 * the code itself, so they are not taken for a user's choice. SetListSource reads the rows at once
 * while SetListField only stores a name, so the field has to be set first.
 */
#include "client/common/lookups/lookup_editors.h"

#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QListWidget>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <memory>

#include "client/common/controls/flat_editors.h"
#include "client/common/paint/buffered_control.h"
#include "client/common/paint/std_painter.h"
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

// Null and empty keys match nothing, not even each other, so a null field value selects no row.
// The rest compare as text, so the integer 5 and the string "5" are the same key.
bool SameKey(const Variant& a, const Variant& b) {
  if (VarIsNull(a) || VarIsEmpty(a) || VarIsNull(b) || VarIsEmpty(b)) return false;
  return VarToStr(a) == VarToStr(b);
}

}  // namespace

// With duplicate keys the first row wins. The -1 for a missing key is passed on as an item index,
// where it means no selection.
int TLookupRows::IndexOfKey(const Variant& key) const {
  for (size_t i = 0; i < Keys.size(); ++i)
    if (SameKey(Keys[i], key)) return static_cast<int>(i);
  return -1;
}

// Walks the data set's own cursor and leaves it on the first row, so a caller that needs its
// position has to restore it. Both arrays grow together, which lets one index serve for key and
// text. Without the key field there are no rows; without the text field the key's own text is
// shown.
TLookupRows ReadLookupRows(TDataSet* data, const std::string& key_field, const std::string& list_field) {
  TLookupRows rows;
  if (!data || !data->Active()) return rows;
  TField* key = data->FindField(key_field);
  TField* text = list_field.empty() ? nullptr : data->FindField(list_field);
  if (!key) return rows;
  for (data->First(); !data->Eof(); data->Next()) {
    rows.Keys.push_back(key->Value());
    rows.Texts.push_back(text ? text->AsString() : key->AsString());
  }
  data->First();
  return rows;
}

// Works on open method views only; other data sets keep their rows. The match is "contains",
// ignoring case: "ork" keeps "New York". An empty text or field name removes the filter.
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
  // The state is held by a shared pointer, so copies of the predicate share one resolved field
  // index. It is looked up once per record set instead of once per row, and again when another
  // record set is passed in.
  auto test = std::make_shared<TTest>(TTest{AnsiLowerCase(text), field});
  view->ApplyFilter(
      [test](TorvRecordset* rs) {
        if (test->Bound != rs) {
          test->Bound = rs;
          test->Index = rs->FieldIndex(test->Field);
        }
        // A record set without the field shows no rows at all.
        if (test->Index < 0) return false;
        return AnsiLowerCase(rs->FieldText(test->Index)).find(test->Wanted) != std::string::npos;
      },
      true);
}

// --- the combo

int TFlatDBLookupComboBox::DropDownRowsFor(int screen_height, int text_height) {
  if (text_height <= 0) return 8;
  // Rows that fill half the screen, a row being 1.2 times the text height: 768 pixels and a text
  // of 16 give 384 / 19.2 = 20 rows. At least one row is returned.
  return std::max(1, static_cast<int>(std::lround(screen_height / 2.0 / (text_height * 1.2))));
}

int TFlatDBLookupComboBox::DropDownRows() {
  // Measured on the first call and kept for the life of the program, so a later change of screen
  // or font is not followed.
  static const int rows = [] {
    QScreen* s = QGuiApplication::primaryScreen();
    const int h = s ? s->geometry().height() : 768;
    return DropDownRowsFor(h, QFontMetrics(TFont().ToQFont()).boundingRect("Ag").height());
  }();
  return rows;
}

// The combo's own edit: what is typed filters the list; the list's keys
// (Up, Down, Enter, Esc) go on to the combo, and Tab leaves the combo.
class TLookupFilterEdit : public TFlatEdit {
public:
  explicit TLookupFilterEdit(TFlatDBLookupComboBox* combo) : TFlatEdit(combo), combo_(combo) {
    SetBorderStyle(bsNone);
    SetTabStop(false);
    SetVisible(false);
    SetParent(combo);
    OnChange = [this](TControl*) { combo_->EditChanged(); };
  }

protected:
  // Enter and Esc are claimed only while the list is open; with it closed they stay available to
  // the form. Tab and the arrows are claimed in both states because KeyDown handles them for the
  // combo.
  bool WantsKey(uint16_t key, TShiftState shift) const override {
    if (key == VK_TAB || key == VK_UP || key == VK_DOWN) return true;
    if (key == VK_RETURN || key == VK_ESCAPE) return combo_->DroppedDown();
    return TFlatEdit::WantsKey(key, shift);
  }
  void KeyDown(uint16_t& key, TShiftState shift) override {
    switch (key) {
      case VK_TAB:
        key = 0;
        combo_->TabOut(!(shift & ssShift));
        return;
      case VK_RETURN:
        if (!combo_->DroppedDown()) return;  // the form's own Enter
        key = 0;
        combo_->CloseUpList(true);
        return;
      case VK_ESCAPE:
        if (!combo_->DroppedDown()) return;
        key = 0;
        combo_->CloseUpList(false);
        return;
      // A modifier pressed alone stops here, or holding Shift for a capital letter would already
      // drop the list.
      case VK_SHIFT:
      case VK_CONTROL:
      case VK_MENU: return;
      default: break;
    }
    // The lookup's own keys first; Delete edits the text while there is some.
    const bool owner_key = key != VK_DELETE || Text().empty();
    if (owner_key && combo_->OnOwnerKey && combo_->OnOwnerKey(key, shift)) {
      key = 0;
      return;
    }
    // The list opens before an arrow is passed on, so the arrow moves a highlight. With the list
    // closed, Select would take the row at once.
    if (!combo_->DroppedDown() && !combo_->ReadOnly) combo_->SetDroppedDown(true);
    if (key == VK_UP || key == VK_DOWN) {
      // The base class is named on purpose: the combo's own KeyDown would offer the same key to
      // OnOwnerKey a second time.
      combo_->TFlatComboBox::KeyDown(key, shift);
      key = 0;
      return;
    }
    TFlatEdit::KeyDown(key, shift);
  }
  void mousePressEvent(QMouseEvent* e) override {
    TFlatEdit::mousePressEvent(e);
    SetSelStart(static_cast<int>(Text().size()));  // the caret goes to the end
    SetSelLength(0);
  }
  void focusInEvent(QFocusEvent* e) override {
    TFlatEdit::focusInEvent(e);
    // Back from the list's window, the text typed stays.
    if (e->reason() != Qt::ActiveWindowFocusReason) combo_->EditEntered();
  }
  void focusOutEvent(QFocusEvent* e) override {
    TFlatEdit::focusOutEvent(e);
    combo_->EditLeft(e->reason());
  }

private:
  TFlatDBLookupComboBox* combo_;
};

TFlatDBLookupComboBox::TFlatDBLookupComboBox(TComponent* owner) : TFlatComboBox(owner) {
  SetStyle(csDropDownList);
  DropDownCount = DropDownRows();
  setMouseTracking(true);
  filter_timer_.SetEnabled(false);
  filter_timer_.SetInterval(kFilterDelay);
  filter_timer_.OnTimer = [this](TTimer*) { FilterTick(); };
  filter_edit_ = new TLookupFilterEdit(this);
  PlaceFilterEdit();
}

// The timer's handler holds a pointer to this combo, so it is stopped before the members go away.
TFlatDBLookupComboBox::~TFlatDBLookupComboBox() { filter_timer_.SetEnabled(false); }

TFlatEdit* TFlatDBLookupComboBox::FilterEdit() const { return filter_edit_; }

void TFlatDBLookupComboBox::SetListSource(TDataSource* source) {
  list_source_ = source;
  RefreshRows();
}

// Of "NAME;CODE" only NAME is used. The rows are not read again here.
void TFlatDBLookupComboBox::SetListField(const std::string& names) { list_field_ = FirstName(names); }

bool TFlatDBLookupComboBox::ListIsMethodView() const {
  return list_source_ && dynamic_cast<TorvMethodView*>(list_source_->DataSet());
}

// The typed search compares beginnings of text, so it is limited to string fields that are stored
// or looked up.
bool TFlatDBLookupComboBox::ListFieldIsText() const {
  TDataSet* data = list_source_ ? list_source_->DataSet() : nullptr;
  TField* f = data && !list_field_.empty() ? data->FindField(list_field_) : nullptr;
  return f && f->DataType() == TFieldType::ftString &&
         (f->FieldKind() == TFieldKind::fkData || f->FieldKind() == TFieldKind::fkLookup);
}

void TFlatDBLookupComboBox::RefreshRows() {
  rows_ = ReadLookupRows(list_source_ ? list_source_->DataSet() : nullptr, key_field_, list_field_);
  ShowRows();
}

// The selection is found again by key, since row numbers change with each filter. When the chosen
// row is filtered out, both the selection and the highlight become -1, which FilterTick tests.
// busy_ is a plain flag, not a counter: a nested use clears it for the outer one too.
void TFlatDBLookupComboBox::ShowRows() {
  busy_ = true;
  SetItems(rows_.Texts);
  SetItemIndex(rows_.IndexOfKey(key_value_));
  SetListHot(ItemIndex());
  busy_ = false;
}

// A key that is not among the rows clears the selection but is still kept, so a later RefreshRows
// can select it. OnKeyChosen is not called for a key set from code.
void TFlatDBLookupComboBox::SetKeyValue(const Variant& key) {
  key_value_ = key;
  busy_ = true;
  SetItemIndex(rows_.IndexOfKey(key));
  busy_ = false;
}

void TFlatDBLookupComboBox::ApplyFilter(const std::string& text) {
  busy_ = true;
  // A handler replaces the local filter entirely, and filtered_ is then left as it was. In both
  // cases the rows are read again afterwards.
  if (OnFilterText) {
    OnFilterText(this, text);
  } else {
    filtered_ = !text.empty() && !list_field_.empty();
    ApplyLookupTextFilter(list_source_ ? list_source_->DataSet() : nullptr, list_field_, filtered_ ? text : "");
  }
  busy_ = false;
  RefreshRows();
}

void TFlatDBLookupComboBox::EditChanged() {
  if (busy_) return;
  // Typing filters method views only; with other lists the timer is not started.
  if (!ListIsMethodView()) return;
  filter_timer_.SetEnabled(false);
  filter_timer_.SetEnabled(true);  // each key restarts the pause
}

void TFlatDBLookupComboBox::FilterTick() {
  // Stopped first, so one pause gives one filter run. TabOut also calls this directly to apply
  // text whose pause has not yet ended.
  filter_timer_.SetEnabled(false);
  ApplyFilter(filter_edit_->Text());
  if (!DroppedDown() && !ReadOnly) SetDroppedDown(true);
  // The rows the text found: the first is highlighted (unless the chosen row
  // is among them), so Enter or Tab takes it, as a typed search does.
  if (DroppedDown() && filtered_ && ListHot() < 0 && !rows_.Keys.empty()) SetListHot(0);
}

void TFlatDBLookupComboBox::Select() {
  TFlatComboBox::Select();
  // Moving through the open list only highlights; a closed combo takes the row.
  if (!busy_ && !DroppedDown()) TakeItem(ItemIndex());
}

void TFlatDBLookupComboBox::DropDown() {
  TFlatComboBox::DropDown();
  search_text_.clear();
}

void TFlatDBLookupComboBox::CloseUp() {
  TFlatComboBox::CloseUp();
  tracking_ = list_pressed_ = false;
  search_text_.clear();
  // Closing on the row already chosen reports nothing, so OnKeyChosen is not called twice for one
  // key. A null key equals nothing, so such a row is taken each time.
  if (!busy_ && ItemIndex() >= 0 && !SameKey(rows_.Keys[ItemIndex()], key_value_)) TakeItem(ItemIndex());
  Invalidate();
}

void TFlatDBLookupComboBox::CloseUpList(bool accept) {
  if (!DroppedDown()) return;
  tracking_ = list_pressed_ = false;
  // The text typed found no row to take: a beep says nothing was chosen.
  if (accept && filtered_ && ListHot() < 0) QApplication::beep();
  // Only an accepted row brings the focus back. EditLeft closes the list with false while the
  // focus is on its way elsewhere, and must not pull it back.
  if (accept && CanFocus()) SetFocus();
  CloseList(accept && !ReadOnly);
}

void TFlatDBLookupComboBox::CancelMode() {
  tracking_ = list_pressed_ = false;
  TFlatComboBox::CancelMode();
}

void TFlatDBLookupComboBox::TakeItem(int index) {
  if (ReadOnly || index < 0 || index >= static_cast<int>(rows_.Keys.size())) return;
  // The key is saved before the filter goes, because the index counts filtered rows only: row 0 of
  // the filtered list may be row 7 of the whole one.
  key_value_ = rows_.Keys[index];
  if (filtered_) {
    // The row taken ends the filter: the whole list comes back.
    filter_timer_.SetEnabled(false);
    ApplyFilter("");
    SetKeyValue(key_value_);
  }
  if (filter_edit_->Visible()) {
    // The edit shows the row taken, ready to be typed over.
    busy_ = true;
    // Set under busy_, or EditChanged would start the timer and filter the list by the text of the
    // row just taken.
    filter_edit_->SetText(Text());
    filter_edit_->SelectAll();
    busy_ = false;
  }
  // Called last, so the handler finds the new key and the whole list in place.
  if (OnKeyChosen) OnKeyChosen(this);
}

// Collects typed characters and highlights the first row that begins with them, ignoring case.
// With "Berlin", "Bern" and "Bonn", "ber" stays on row 0 and "bern" moves to row 1. Text that no
// row begins with leaves the highlight where it was.
void TFlatDBLookupComboBox::ProcessSearchKey(char key) {
  if (key == VK_BACK) {
    if (!search_text_.empty()) search_text_.pop_back();
  } else if (key == VK_ESCAPE) {
    // The cast keeps characters above 127 from counting as negative, and so as control characters,
    // where char is signed.
    search_text_.clear();
  } else if (static_cast<unsigned char>(key) < 32) {
    return;
  } else {
    search_text_ += key;
  }
  if (DroppedDown() && !ReadOnly && !search_text_.empty() && ListFieldIsText()) {
    const std::string wanted = AnsiLowerCase(search_text_);
    for (size_t i = 0; i < rows_.Texts.size(); ++i)
      if (AnsiLowerCase(rows_.Texts[i]).compare(0, wanted.size(), wanted) == 0) {
        SetListHot(static_cast<int>(i));
        break;
      }
  }
  Invalidate();
}

void TFlatDBLookupComboBox::TabOut(bool forward) {
  if (DroppedDown()) {
    // Tab takes the highlighted row, as Enter does, and moves on.
    if (filter_timer_.Enabled()) FilterTick();
    // Any waiting text has been applied by now, so the row taken fits what was typed last.
    CloseUpList(true);
  }
  if (TCustomForm* form = ParentForm()) form->SelectNext(this, forward, true);
}

// Delete and End are claimed only when an owner handler is set, so that they reach KeyDown. Tab is
// claimed only over an open list; otherwise it moves the focus as usual.
bool TFlatDBLookupComboBox::WantsKey(uint16_t key, TShiftState shift) const {
  if (OnOwnerKey && (key == VK_DELETE || key == VK_END)) return true;
  if (key == VK_TAB && DroppedDown()) return true;
  return TFlatComboBox::WantsKey(key, shift);
}

void TFlatDBLookupComboBox::KeyDown(uint16_t& key, TShiftState shift) {
  // The owner's handler comes first, even over an open list. A key it takes is zeroed so that
  // nothing later acts on it.
  if (OnOwnerKey && key && OnOwnerKey(key, shift)) {
    key = 0;
    return;
  }
  if (DroppedDown()) {
    switch (key) {
      case VK_TAB:
        key = 0;
        TabOut(!(shift & ssShift));
        return;
      case VK_RETURN:
      case VK_ESCAPE:
        CloseUpList(key == VK_RETURN);
        key = 0;
        return;
      case VK_BACK:
        ProcessSearchKey(static_cast<char>(VK_BACK));
        key = 0;
        return;
      default: break;
    }
  }
  TFlatComboBox::KeyDown(key, shift);
}

void TFlatDBLookupComboBox::KeyPress(char& ch) {
  if (!DroppedDown()) {
    TFlatComboBox::KeyPress(ch);
    return;
  }
  ProcessSearchKey(ch);
  // Zeroed because the character has gone into the search text.
  ch = 0;
}

void TFlatDBLookupComboBox::SetFocus() {
  if (filter_edit_->Visible()) filter_edit_->SetFocus();
  else TFlatComboBox::SetFocus();
}

void TFlatDBLookupComboBox::PlaceFilterEdit() {
  // Inset by 3 pixels on each side and kept clear of the button: a width of 120 with a button of
  // 17 leaves 120 - 6 - 17 = 97. A combo too narrow for that gets a width of 0, not a negative
  // one.
  filter_edit_->SetBounds(3, 3, std::max(0, Width() - 6 - ButtonWidth()), std::max(0, Height() - 6));
}

void TFlatDBLookupComboBox::ShowFilterEdit() {
  if (ReadOnly || !Enabled() || filter_edit_->Visible()) return;
  PlaceFilterEdit();
  filter_edit_->Show();
  filter_edit_->SetFocus();
}

// The edit starts empty, so the first key begins a new filter instead of adding to the chosen
// row's text. busy_ keeps this clearing from starting the timer.
void TFlatDBLookupComboBox::EditEntered() {
  busy_ = true;
  filter_edit_->SetText("");
  busy_ = false;
  Invalidate();
}

bool TFlatDBLookupComboBox::FocusWentToTheList(Qt::FocusReason reason) const {
  // The list window never takes the focus away from the combo, even where
  // the window system activates it when it shows.
  return reason == Qt::ActiveWindowFocusReason && DroppedDown() && QApplication::activeWindow() == ListWindow();
}

void TFlatDBLookupComboBox::EditLeft(Qt::FocusReason reason) {
  if (FocusWentToTheList(reason)) return;
  filter_timer_.SetEnabled(false);
  // Read before the list closes, since afterwards there is no open list for the cursor to be over.
  const bool over_list = ListContains(QCursor::pos());
  CloseUpList(false);
  if (ListIsMethodView() && filtered_) ApplyFilter("");
  // Text typed without taking a row is dropped, and the last chosen key is selected again in the
  // whole list.
  SetKeyValue(key_value_);
  filter_edit_->Hide();
  if (!over_list) tracking_ = list_pressed_ = false;
  Invalidate();
}

void TFlatDBLookupComboBox::focusInEvent(QFocusEvent* e) {
  TFlatComboBox::focusInEvent(e);
  // A click decides for itself (the button drops the list without the edit).
  if (!keep_edit_hidden_ && !DroppedDown() && e->reason() != Qt::MouseFocusReason) ShowFilterEdit();
  Invalidate();
}

void TFlatDBLookupComboBox::focusOutEvent(QFocusEvent* e) {
  if (FocusWentToTheList(e->reason())) return;
  if (busy_) {
    TFlatComboBox::focusOutEvent(e);
    return;
  }
  filter_timer_.SetEnabled(false);
  TFlatComboBox::focusOutEvent(e);
  // A visible edit means the focus only moved inside the combo, from ShowFilterEdit, so the filter
  // has to stay.
  if (filtered_ && !DroppedDown() && !filter_edit_->Visible()) {
    ApplyFilter("");
    SetKeyValue(key_value_);
  }
}

void TFlatDBLookupComboBox::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  if (e->position().x() < Width() - ButtonWidth()) {
    // The text part: an open list closes, else the typing starts.
    if (DroppedDown()) CloseUpList(false);
    else if (CanFocus()) {
      if (!Focused() && !filter_edit_->Focused()) SetFocus();
      ShowFilterEdit();
    }
    return;
  }
  // The button: the list is searched by the keys typed into the combo, not filtered.
  keep_edit_hidden_ = true;
  // The base version is called because the combo's own SetFocus would go to the edit when it is
  // visible. keep_edit_hidden_ is set around it so that focusInEvent does not show the edit again.
  if (CanFocus()) TFlatComboBox::SetFocus();
  keep_edit_hidden_ = false;
  filter_edit_->Hide();
  filter_timer_.SetEnabled(false);
  if (ListIsMethodView() && filtered_) ApplyFilter("");
  if (!list_source_ || !list_source_->DataSet() || !list_source_->DataSet()->Active() || ReadOnly) return;
  if (DroppedDown()) {
    CloseUpList(false);
  } else {
    // tracking_ marks a press that began on the button, and list_pressed_ takes over once the drag
    // reaches the list. Releasing over the list then takes the row, while a plain click on the
    // button leaves the list open.
    tracking_ = true;
    SetDroppedDown(true);
  }
}

void TFlatDBLookupComboBox::mouseMoveEvent(QMouseEvent* e) {
  const QPoint global = e->globalPosition().toPoint();
  if (tracking_ && DroppedDown()) {
    // Dragged from the button into the list: the list goes on with the press.
    if (ListContains(global)) {
      tracking_ = false;
      list_pressed_ = true;
      TrackListAt(global);
    }
  } else if (list_pressed_ && DroppedDown()) {
    TrackListAt(global);
  } else if (!tracking_) {
    const QPoint at = e->position().toPoint();
    SetButtonHot(rect().contains(at) && at.x() >= Width() - ButtonWidth());
  }
  TFlatComboBox::mouseMoveEvent(e);
}

void TFlatDBLookupComboBox::mouseReleaseEvent(QMouseEvent* e) {
  tracking_ = false;
  if (list_pressed_) {
    list_pressed_ = false;
    // Released over a row of the list: the row is taken.
    if (ListContains(e->globalPosition().toPoint())) CloseUpList(true);
  }
  TFlatComboBox::mouseReleaseEvent(e);
}

void TFlatDBLookupComboBox::leaveEvent(QEvent* e) {
  SetButtonHot(false);
  TFlatComboBox::leaveEvent(e);
}

void TFlatDBLookupComboBox::SetButtonHot(bool hot) {
  // Mouse moves call this constantly, so it repaints only on a change.
  if (hot == button_hot_) return;
  button_hot_ = hot;
  Invalidate();
}

void TFlatDBLookupComboBox::resizeEvent(QResizeEvent* e) {
  TFlatComboBox::resizeEvent(e);
  PlaceFilterEdit();
  Invalidate();
}

void TFlatDBLookupComboBox::PaintWindow(TCanvas& canvas) {
  const TRect c = ClientRect();
  const int bw = ButtonWidth();
  StdPainter::PaintComboBackground(this, &canvas, Enabled(), true, c);
  // The painters know a pressed button only: the hot one looks pressed too.
  StdPainter::PaintComboButton(this, &canvas, Enabled(), DroppedDown() || button_hot_,
                               {c.Right - bw, c.Top, c.Right, c.Bottom});
  // While a search is typed, its text stands in place of the chosen row's, so the user can see
  // what has been collected.
  StdPainter::PaintComboText(this, &canvas, Enabled(), true, taLeftJustify, search_text_.empty() ? Text() : search_text_,
                             {c.Left, c.Top, c.Right - bw, c.Bottom});
  StdPainter::PaintComboBorder(this, &canvas, c);
}

// --- the list

TFlatDBLookupListBox::TFlatDBLookupListBox(TComponent* owner) : TCustomListBox(owner) {
  // Unlike the combo, a click on the row already chosen is reported again.
  OnClick = [this](TControl*) {
    const int i = ItemIndex();
    if (i < 0 || i >= static_cast<int>(rows_.Keys.size())) return;
    key_value_ = rows_.Keys[i];
    if (OnKeyChosen) OnKeyChosen(this);
  };
}

// The styled colour is used when an ancestor paints a background or the parent's colour differs
// from clBtnFace; otherwise the plain shadow colour is used.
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
  // The inner list leaves kBorder free on each side, or it would cover the frame drawn by
  // paintEvent. The sizes stop at 0 for a very small control.
  List()->setGeometry(kBorder, kBorder, std::max(0, Width() - 2 * kBorder), std::max(0, Height() - 2 * kBorder));
}

void TFlatDBLookupListBox::SetListSource(TDataSource* source) {
  list_source_ = source;
  RefreshRows();
}

void TFlatDBLookupListBox::SetListField(const std::string& names) { list_field_ = FirstName(names); }

// The chosen key outlives the rows, so the selection returns when its row does. Without a source
// the list becomes empty.
void TFlatDBLookupListBox::RefreshRows() {
  rows_ = ReadLookupRows(list_source_ ? list_source_->DataSet() : nullptr, key_field_, list_field_);
  SetItems(rows_.Texts);
  SetItemIndex(rows_.IndexOfKey(key_value_));
}

void TFlatDBLookupListBox::SetKeyValue(const Variant& key) {
  key_value_ = key;
  SetItemIndex(rows_.IndexOfKey(key));
}
