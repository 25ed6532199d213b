// The data grid's cell editor: edit styles, drop-down lists, completion of
// lookup values and the search-field switch.
#include "client/common/grids/kxGridInplaceEdit.h"

#include <algorithm>

#include <QMouseEvent>
#include <QStyle>

#include "client/common/grids/kxDBGrids.h"
#include "client/common/views/orvMethodView.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/text.h"
#include "platform/vcl/forms.h"

namespace {
// Function key codes run in sequence from VK_F1, so F3 is two above it: 0x70 + 2 = 0x72.
constexpr uint16_t VK_F3 = VK_F1 + 2;

// Copies the lookup key values of the lookup data set's current record into
// the key fields of the grid's record; nothing when a key field cannot change.
void CommitLookupKey(TField* lookup_field, const Variant& located) {
  TDataSet* ds = lookup_field->DataSet();
  const std::vector<std::string> keys = SplitNameList(lookup_field->KeyFields);
  std::vector<TField*> targets;
  for (const std::string& k : keys) {
    TField* f = ds->FindField(k);
    // Every key field is checked before any is written, so a key of several fields is not left
    // half changed when one of them is read-only.
    if (!f || f->ReadOnly || !ds->CanModify()) return;
    targets.push_back(f);
  }
  if (targets.empty()) return;
  ds->Edit();
  if (targets.size() == 1) {
    // A one-field key may arrive as a plain value or as an array of one; both end up as the plain
    // value in the field.
    targets[0]->SetValue(located.Type() == VarType::Array ? located.AsArray().front() : located);
    return;
  }
  const std::vector<Variant> values = located.AsArray();
  for (size_t i = 0; i < targets.size() && i < values.size(); ++i) targets[i]->SetValue(values[i]);
}

// Returns the bare value for one key field and an array in name order for several: "A" gives 7,
// "A;B" gives [7, 3]. CommitLookupKey unpacks the same two shapes, so the two must change
// together.
Variant KeyOf(TDataSet* ds, const std::string& key_fields) {
  const std::vector<std::string> names = SplitNameList(key_fields);
  if (names.size() == 1) return ds->FieldByName(names[0])->Value();
  std::vector<Variant> values;
  for (const std::string& n : names) values.push_back(ds->FieldByName(n)->Value());
  return Variant(values);
}
}  // namespace

// ---------------------------------------------------------------- lookup list

std::vector<std::string> TDBEnhLookupListBox::ListFields() const { return SplitNameList(ListField); }

// Takes a snapshot of the lookup records: keys_ and the lines are filled in the same pass, so a
// line's index is also its key's index. ListField and KeyField must be set before the call,
// because both are read here. A null source, a closed data set or an empty KeyField leaves the
// list empty.
void TDBEnhLookupListBox::SetListSource(TDataSource* source) {
  source_ = source;
  keys_.clear();
  std::vector<std::string> lines;
  TDataSet* ds = source ? source->DataSet() : nullptr;
  if (ds && ds->Active() && !KeyField.empty()) {
    std::vector<TField*> shown;
    for (const std::string& n : ListFields()) shown.push_back(ds->FieldByName(n));
    const TBookmark keep = ds->GetBookmark();
    ds->DisableControls();
    // The walk moves the data set's cursor, so the record is restored before the controls are
    // enabled again, even when reading a field throws.
    TScopeExit back([&] {
      if (!keep.empty()) ds->GotoBookmark(keep);
      ds->EnableControls();
    });
    for (ds->First(); !ds->Eof(); ds->Next()) {
      std::string line;
      // Two spaces part the fields, as in "12  Blue". While the line is still empty no gap is
      // added, so an empty code does not indent the result.
      for (TField* f : shown) line += (line.empty() ? "" : "  ") + f->Text();
      lines.push_back(line);
      keys_.push_back(KeyOf(ds, KeyField));
    }
  }
  SetTexts(lines);
}

// The index is checked against keys_, so no selection (-1) gives Null instead of reading outside
// the vector.
Variant TDBEnhLookupListBox::KeyValue() const {
  const int i = ItemIndex();
  return i >= 0 && size_t(i) < keys_.size() ? keys_[size_t(i)] : Variant::Null();
}

void TDBEnhLookupListBox::SetKeyValue(const Variant& value) {
  int found = -1;
  // Keys are compared as text, so a number 7 finds a key stored as "7". The first match wins, and
  // a clear value selects nothing.
  for (size_t i = 0; i < keys_.size() && found < 0; ++i)
    if (!value.IsClear() && VarToStr(keys_[i]) == VarToStr(value)) found = static_cast<int>(i);
  SetItemIndex(found);
}

// ---------------------------------------------------------------- editor

TKXGridInplaceEdit::TKXGridInplaceEdit(TCustomKXGrid* grid) : TInplaceEdit(grid) {
  button_width_ = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // Without tracking, Qt reports moves only while a button is held, and mouseMoveEvent could not
  // change the cursor over the button.
  setMouseTracking(true);
}

// The lists are owned: they go first, while the editor is whole.
TKXGridInplaceEdit::~TKXGridInplaceEdit() { BeginDestroy(); }

TCustomKXGrid* TKXGridInplaceEdit::KXGrid() const { return static_cast<TCustomKXGrid*>(Grid()); }

TPopupListbox* TKXGridInplaceEdit::ActiveList() const {
  return edit_style_ == kesDataList ? data_list_ : edit_style_ == kesPickList ? pick_list_ : nullptr;
}

// Callers test for a width above 0 to learn whether there is a button. With a width of 100 and a
// button of 16 it covers x 84 to 99, or 0 to 15 in a right-to-left grid.
TRect TKXGridInplaceEdit::ButtonRect() const {
  if (edit_style_ == kesSimple) return {};
  TCustomKXGrid* grid = KXGrid();
  const bool rtl = grid->RightToLeft();
  return rtl ? TRect{0, 0, button_width_, Height()} : TRect{Width() - button_width_, 0, Width(), Height()};
}

// Each list is made the first time its style is needed and then kept for later cells. Its
// OnCloseUp leads back to CloseUp, so a close started by the list and one started by the editor
// take the same path.
void TKXGridInplaceEdit::SetEditStyle(TKXGridEditStyle style) {
  if (style == edit_style_) return;
  edit_style_ = style;
  auto wire = [this](TPopupListbox* list) {
    list->OnCloseUp = [this](TPopupListbox* l, bool accept) { ListCloseUp(l, accept); };
    list->Hide();
  };
  if (style == kesDataList && !data_list_) {
    data_list_ = new TDBEnhLookupListBox(this);
    wire(data_list_);
  } else if (style == kesPickList && !pick_list_) {
    pick_list_ = new TPopupListbox(this);
    pick_list_->SetItemHeight(11);
    wire(pick_list_);
  }
  Invalidate();
}

// Derives the edit style from the selected column: an explicit ButtonStyle decides alone, while
// cbsAuto looks at the field's kind, the pick list and the data type. A column without a field
// stays a plain edit under cbsAuto.
void TKXGridInplaceEdit::UpdateContents() {
  TCustomKXGrid* grid = KXGrid();
  TColumn* column = grid->ColumnOf(grid->SelectedIndex());
  TKXGridEditStyle style = kesSimple;
  if (column) {
    TField* f = column->Field();
    switch (column->ButtonStyle()) {
      case cbsEllipsis: style = kesEllipsis; break;
      case cbsNone: style = kesSimple; break;
      case cbsAuto:
        if (!f) break;
        if (f->FieldKind() == TFieldKind::fkLookup) {
          TDataSet* ds = f->DataSet();
          const std::vector<std::string> keys = SplitNameList(f->KeyFields);
          // The list is offered only when all key fields exist and can be written, the same test
          // CommitLookupKey makes; otherwise a choice would be dropped silently.
          bool key_ok = !keys.empty();
          for (const std::string& k : keys) {
            TField* kf = ds->FindField(k);
            key_ok = key_ok && kf && !kf->ReadOnly && ds->CanModify();
          }
          // The column's read-only state counts here only when it was assigned to the column
          // itself.
          const bool column_ro = (column->AssignedValues() & cvReadOnly) && column->ReadOnly();
          if (key_ok && !column_ro && !grid->ReadOnly() && grid->DataLink()->Active()) style = kesDataList;
        } else if (column->HasPickList() && column->PickList().Count() > 0 && !column->ReadOnly()) {
          style = kesPickList;
        } else if (f->DataType() == TFieldType::ftDataSet) {
          style = kesEllipsis;
        }
        break;
    }
  }
  SetEditStyle(style);
  // A binary field takes no typed text: its editor only offers its button.
  TField* f = column ? column->Field() : nullptr;
  ReadOnly = column && (column->ReadOnly() || (f && IsBinaryField(f)));
  TInplaceEdit::UpdateContents();
  if (column) Font() = column->Font();
}

void TKXGridInplaceEdit::Move(const TRect& cell) {
  TCustomKXGrid* grid = KXGrid();
  // A cell {0, 0, 100, 20} gives {3, 3, 100, 18}. In the first scrolling column that becomes {5,
  // 3, 98, 18}, and a column that is also the last loses two more pixels on the right.
  TRect r{cell.Left + 3, cell.Top + 3, cell.Right, cell.Bottom - 2};
  // The text sits where the cell draws it: inside the grid's lines.
  if (grid->Col() == grid->FixedCols()) {
    r.Left += 2;
    r.Right -= 2;
  }
  if (grid->Col() == grid->ColCount() - 1) r.Right -= 2;
  // In a very narrow or low cell the insets can cross over. Clamping gives a size of zero instead
  // of a negative one.
  r.Right = std::max(r.Left, r.Right);
  r.Bottom = std::max(r.Top, r.Bottom);
  TInplaceEdit::Move(r);
}

void TKXGridInplaceEdit::PaintWindow(TCanvas& canvas) {
  const TRect client = ClientRect();
  canvas.FillRect(client, Color() == clNone ? clWindow : Color());
  TRect text = client;
  const TRect button = ButtonRect();
  if (button.Width() > 0) {
    // A button starting at 0 sits on the left, so the text begins after it; otherwise the text
    // ends where the button starts.
    if (button.Left == 0) text.Left = button.Right;
    else text.Right = button.Left;
  }
  PaintText(canvas, text);
  if (button.Width() <= 0) return;
  canvas.FillRect(button, clBtnFace);
  canvas.FillRect({button.Left, button.Top, button.Right, button.Top + 1}, clBtnHighlight);
  canvas.FillRect({button.Left, button.Top, button.Left + 1, button.Bottom}, clBtnHighlight);
  canvas.FillRect({button.Right - 1, button.Top, button.Right, button.Bottom}, clBtnShadow);
  canvas.FillRect({button.Left, button.Bottom - 1, button.Right, button.Bottom}, clBtnShadow);
  // The glyph moves one pixel right and down while the button is held, which makes it look pushed
  // in.
  const int shift = pressed_ ? 1 : 0;
  const int cx = (button.Left + button.Right) / 2 + shift, cy = (button.Top + button.Bottom) / 2 + shift;
  if (edit_style_ == kesEllipsis) {
    // With a button width of 16 each dot is 2 pixels square, and the dots start at cx - 5, cx - 1
    // and cx + 3, leaving gaps of 2. The lower limit of 1 keeps the dots visible on a narrow
    // button.
    const int side = std::max(1, button_width_ / 8);
    for (int i = -1; i <= 1; ++i) {
      const int x = cx + i * 2 * side - side / 2;
      canvas.FillRect({x, cy - side / 2, x + side, cy - side / 2 + side}, clBlack);
    }
  } else {
    const TColor arrow = ActiveList() ? clBlack : clGrayText;
    canvas.Brush() = {arrow, bsSolid};
    canvas.Pen().Color = arrow;
    canvas.Polygon({{cx - 3, cy - 1}, {cx + 3, cy - 1}, {cx, cy + 2}});
  }
}

// ---- lists

void TKXGridInplaceEdit::SetListFields() {
  TField* f = KXGrid()->SelectedField();
  TColumn* column = KXGrid()->ColumnOf(KXGrid()->SelectedIndex());
  if (!f || !column || !data_list_) return;
  // A ColumnCode "COD" with result field "NAME" gives "COD;NAME"; without a code it is "NAME"
  // alone. SwitchSearchField relies on the code coming first and the result second.
  data_list_->ListField =
      column->ColumnCode.empty() ? f->LookupResultField : column->ColumnCode + ";" + f->LookupResultField;
}

// Fills, sizes and places the list of the current style, then shows it. It does nothing when the
// list is already open, the style has no list, or no column or field is selected.
void TKXGridInplaceEdit::DropDown() {
  TPopupListbox* list = ActiveList();
  if (list_visible_ || !list) return;
  TCustomKXGrid* grid = KXGrid();
  TColumn* column = grid->ColumnOf(grid->SelectedIndex());
  TField* f = grid->SelectedField();
  if (!column || !f) return;
  list->SetBounds(0, 0, Width(), list->Height());
  // The font is set before the sizes are worked out, because the lookup list's width is measured
  // with it.
  list->SetFont(Font());
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  if (list == data_list_) {
    data_list_->RowCount = static_cast<int>(column->DropDownRows());
    lookup_source_.SetDataSet(f->LookupDataSet);
    data_list_->KeyField = f->LookupKeyFields;
    int width = column->Width() + bar;
    SetListFields();
    if (!column->ColumnCode.empty() && f->LookupDataSet) {
      TField* code = f->LookupDataSet->FindField(column->ColumnCode);
      TField* result = f->LookupDataSet->FindField(f->LookupResultField);
      QFontMetrics m(data_list_->Font().ToQFont());
      if (code && result)
        width = code->DisplayWidth() + result->DisplayWidth() * (m.maxWidth() / 2) + bar + 1;
    }
    // The list is at least as wide as the column plus a scroll bar: a column of 100 and a bar of
    // 16 give 116 or more.
    if (width - bar < column->Width()) width = column->Width() + bar;
    data_list_->SetListSource(&lookup_source_);
    // Three records with RowCount 7 show three rows. An empty lookup still gets the height of one
    // row.
    const int rows = std::min(data_list_->Count(), std::max(1, data_list_->RowCount));
    data_list_->SetBounds(0, 0, width, data_list_->HeightForRows(std::max(rows, 1)));
    Variant key;
    // The record's present key picks the line to highlight. This has to follow SetListSource,
    // which loads the keys that SetKeyValue searches.
    if (TDataSet* ds = f->DataSet(); ds && !f->KeyFields.empty()) key = KeyOf(ds, f->KeyFields);
    data_list_->SetKeyValue(key);
  } else {
    pick_list_->SetStrings(column->PickList());
    const int rows = std::min(pick_list_->Count(), static_cast<int>(column->DropDownRows()));
    // Five lines with an item height of 11 make 5 * 11 + 4 = 59 pixels.
    pick_list_->SetBounds(0, 0, Width(), rows * pick_list_->ItemHeight() + 4);
    if (f->IsNull())
      pick_list_->SetItemIndex(-1);
    else
      pick_list_->SelectText(f->Text());
    pick_list_->FitWidestItem();
  }
  // Under the editor, or above it when it would pass the work area's bottom.
  const TPoint at = ClientToScreen({0, 0});
  const TRect editor{at.X, at.Y, at.X + Width(), at.Y + Height()};
  if (list == data_list_) {
    // QRect::right() is the last pixel inside, so adding 1 gives the edge just past it. An editor
    // at 900 on a screen ending at 1000 cuts a list of 150 to 100.
    const int screen_right = screen() ? screen()->geometry().right() + 1 : editor.Left + list->Width();
    if (editor.Left + list->Width() > screen_right)
      list->SetBounds(0, 0, std::max(1, screen_right - editor.Left), list->Height());
  }
  const int top = DropDownTop(editor, list->Height(), ScreenBottom(this, true));
  list->ShowAt({editor.Left, top});
  list_visible_ = true;
  Invalidate();
}

// Closes the open list and, when accepted, writes the choice: a lookup choice goes into the key
// fields, a pick-list choice into the editor's text. Without an open list it returns at once, so
// it can be called on every loss of focus.
void TKXGridInplaceEdit::CloseUp(bool accept) {
  TPopupListbox* list = ActiveList();
  if (!list_visible_ || !list) return;
  if (QWidget* grabber = QWidget::mouseGrabber(); grabber && grabber != this) grabber->releaseMouse();
  // The choice is read first, since SetListSource(nullptr) below empties the keys and lines it
  // comes from.
  const Variant value = list == data_list_ ? data_list_->KeyValue() : Variant::Null();
  const int picked = list == pick_list_ ? pick_list_->ItemIndex() : -1;
  const std::string picked_text = picked >= 0 ? pick_list_->Items()[size_t(picked)] : std::string();
  list->CloseList();
  list_visible_ = false;
  if (list == data_list_) {
    data_list_->SetListSource(nullptr);
    lookup_source_.SetDataSet(nullptr);
  }
  Invalidate();
  if (!accept) return;
  TCustomKXGrid* grid = KXGrid();
  TField* f = grid->SelectedField();
  if (!f) return;
  if (list == data_list_) {
    if (!value.IsClear()) {
      CommitLookupKey(f, value);
      // The key fields have changed, so the editor is refreshed to show the result that belongs to
      // the new key.
      UpdateContents();
    }
  } else if (picked >= 0 && grid->CanEditModify()) {
    SetText(picked_text);
    SetModified(true);
    SelectAll();
    grid->UpdateText();
  }
}

void TKXGridInplaceEdit::ListCloseUp(TPopupListbox*, bool accept) { CloseUp(accept); }

// Takes the key from the lookup data set's current record, so that data set must still stand on
// the record the last search matched. Pick-list cells pass through here unharmed, as their field
// is not a lookup.
void TKXGridInplaceEdit::ApplyLookupMatch() {
  TField* f = KXGrid()->SelectedField();
  if (!f || f->FieldKind() != TFieldKind::fkLookup || !lookup_matched_ || !f->LookupDataSet) return;
  CommitLookupKey(f, KeyOf(f->LookupDataSet, f->LookupKeyFields));
}

void TKXGridInplaceEdit::SwitchSearchField() {
  TCustomKXGrid* grid = KXGrid();
  TField* f = grid->SelectedField();
  TColumn* column = grid->ColumnOf(grid->SelectedIndex());
  if (!data_list_ || !f || !column) return;
  SetListFields();
  const std::vector<std::string> fields = data_list_->ListFields();
  // Switching needs both a code and a result; a list with the result alone has nothing to switch
  // to.
  if (fields.size() != 2) return;
  // With "COD;NAME" the index goes from 0 to 1 and SearchColumn becomes "NAME"; the next F3 goes
  // back to "COD".
  data_list_->ListFieldIndex = data_list_->ListFieldIndex == 0 ? 1 : 0;
  column->SearchColumn = fields[size_t(data_list_->ListFieldIndex)];
  const std::string caption = column->Title()->Caption();
  std::string name = column->SearchColumn;
  TDataSet* lookup = f->LookupDataSet;
  // Sorting needs the field's real name, so it comes before the name is replaced by the display
  // label for the message.
  if (auto* view = dynamic_cast<TorvCustomMethodView*>(lookup)) view->Sort({name}, true);
  if (lookup) name = lookup->FieldByName(name)->DisplayLabel();
  const std::string text = "Procurando por campo " + name + " na coluna " + caption;
  MessageBoxA(ActiveWindowHandle(), text.c_str(), Application().Title().c_str(), MB_OK);
}

// ---- keys

void TKXGridInplaceEdit::EditorKeyDown(uint16_t key, TShiftState shift) { KeyDown(key, shift); }

// A key is set to 0 once it has been used. The order of the tests matters: F3 comes first, then an
// open list gets its keys, and only what is left reaches the ellipsis, Tab and base handling.
void TKXGridInplaceEdit::KeyDown(uint16_t& key, TShiftState shift) {
  if (key == VK_F3) {
    SwitchSearchField();
    key = 0;
    return;
  }
  if (edit_style_ == kesPickList || edit_style_ == kesDataList) {
    if ((key == VK_RETURN || key == VK_ESCAPE) && list_visible_ && !(shift & ssAlt)) {
      CloseUp(key == VK_RETURN);
      key = 0;
      return;
    }
    if (key == VK_DOWN && !list_visible_) {
      DropDown();
      key = 0;
      return;
    }
    // All other keys go to the open list, Tab included, so Tab commits a completed value only
    // while the list is closed.
    if (list_visible_ && ActiveList()) {
      ActiveList()->SendKeyDown(key, shift);
      key = 0;
      return;
    }
  }
  if (edit_style_ == kesEllipsis && key == VK_RETURN && (shift & ssCtrl)) {
    KXGrid()->EditButtonClick();
    key = 0;
    return;
  }
  // The match is committed before the base class sees Tab, because ApplyLookupMatch works on the
  // selected field and the selection may move afterwards.
  if (key == VK_TAB && edit_style_ != kesSimple) ApplyLookupMatch();
  TInplaceEdit::KeyDown(key, shift);
}

void TKXGridInplaceEdit::KeyPress(char& ch) {
  // The cast matters where char is signed: an accented byte such as 0xE7 would be -25 there and
  // pass for a control character.
  if (list_visible_ && ActiveList() && static_cast<unsigned char>(ch) >= 32) {
    ActiveList()->SendChar(ch);
    ch = 0;
    return;
  }
  const bool printable = static_cast<unsigned char>(ch) >= 32;
  if (printable && !ReadOnly && !KXGrid()->CanEditAcceptKey(ch)) {
    KXGrid()->Beep();
    ch = 0;
    return;
  }
  if (edit_style_ != kesSimple && printable && !ReadOnly) {
    // The grid is asked for permission only at the first change; once the text is modified,
    // further keys skip the question.
    if (!Modified() && !KXGrid()->CanEditModify()) {
      ch = 0;
      return;
    }
    // The search is the text before the caret plus the new character. After "B" was completed to
    // "Blue" with "lue" selected, typing "l" searches for "Bl", not "Bluel".
    const std::string search = Text().substr(0, size_t(SelStart())) + ch;
    TStringList values;
    KXGrid()->EditLookupValue(search, values);
    lookup_matched_ = values.Count() == 1;
    if (lookup_matched_) {
      const std::string value = values[0];
      SetText(value);
      SetModified(true);
      SetSelStart(static_cast<int>(search.size()));
      // The completed tail is selected so that the next key replaces it: "Blue" found by "B"
      // selects 4 - 1 = 3 characters. The minimum keeps the length from going negative when the
      // value is shorter than the search.
      SetSelLength(static_cast<int>(value.size()) - static_cast<int>(std::min(search.size(), value.size())));
      ch = 0;
      // A value typed to its end is committed at once; a partly typed one waits for Tab.
      if (value == search) ApplyLookupMatch();
      return;
    }
  }
  TInplaceEdit::KeyPress(ch);
}

// ---- mouse

void TKXGridInplaceEdit::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  const TRect b = ButtonRect();
  if (e->button() == Qt::LeftButton && b.Width() > 0 && p.x() >= b.Left && p.x() < b.Right) {
    // The ellipsis button only goes down here; its click is raised on release, so sliding off the
    // button first cancels it.
    if (edit_style_ == kesEllipsis) {
      pressed_ = true;
      Invalidate();
      return;
    }
    if (list_visible_) {
      CloseUp(false);
    } else {
      // Tracking lets one gesture open the list, drag onto a line and release there to pick it.
      tracking_ = true;
      pressed_ = true;
      DropDown();
    }
    if (CanFocus()) SetFocus();
    return;
  }
  TInplaceEdit::mousePressEvent(e);
}

void TKXGridInplaceEdit::mouseMoveEvent(QMouseEvent* e) {
  const TRect b = ButtonRect();
  const QPoint p = e->position().toPoint();
  setCursor(b.Width() > 0 && p.x() >= b.Left && p.x() < b.Right ? Qt::ArrowCursor : Qt::IBeamCursor);
  if (tracking_ && list_visible_ && ActiveList()) {
    // The list has its own position on the screen, so it is given screen coordinates and not the
    // editor's.
    const QPoint g = e->globalPosition().toPoint();
    ActiveList()->TrackTo({g.x(), g.y()});
  }
  TInplaceEdit::mouseMoveEvent(e);
}

void TKXGridInplaceEdit::mouseReleaseEvent(QMouseEvent* e) {
  // Both flags are cleared before any return, so no path leaves the button drawn as pressed.
  const bool was_pressed = std::exchange(pressed_, false);
  const bool was_tracking = std::exchange(tracking_, false);
  const QPoint p = e->position().toPoint();
  const TRect b = ButtonRect();
  Invalidate();
  if (was_pressed && edit_style_ == kesEllipsis && p.x() >= b.Left && p.x() < b.Right) {
    KXGrid()->EditButtonClick();
    return;
  }
  if (was_tracking && list_visible_ && ActiveList()) {
    const QPoint g = e->globalPosition().toPoint();
    // A release over the list picks; on the button the list stays open.
    if (ActiveList()->ItemAtScreen({g.x(), g.y()}) >= 0) ActiveList()->MouseRelease({g.x(), g.y()});
    return;
  }
  TInplaceEdit::mouseReleaseEvent(e);
}

void TKXGridInplaceEdit::mouseDoubleClickEvent(QMouseEvent* e) {
  const TRect b = ButtonRect();
  const QPoint p = e->position().toPoint();
  // Qt sends the second press of a fast pair as a double click. On the button it is swallowed, so
  // the text part does not react to it.
  if (b.Width() > 0 && p.x() >= b.Left && p.x() < b.Right) return;
  TInplaceEdit::mouseDoubleClickEvent(e);
}

void TKXGridInplaceEdit::focusOutEvent(QFocusEvent* e) {
  CloseUp(false);
  TInplaceEdit::focusOutEvent(e);
}
