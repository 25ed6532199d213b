/*
 * Edits the current cell of a TPalGrid in place, as plain text, text with a button, a pick list or
 * a check box. UpdateContents asks the grid for the cell's style and read-only answer, and the
 * key, paint and mouse code then branches on the stored style. Results travel back through the
 * grid: SetCellText for a chosen list value, ToggleCheck for a check cell, OnEditButtonClick for
 * the button, GridKeyDown for navigation. Keys and mouse share the list's state, which DropDown
 * opens and CloseUp ends.
 */
#include "client/common/palctrls/PalInplaceEdit.h"

#include <algorithm>

#include <QApplication>
#include <QMouseEvent>
#include <QStyle>

#include "client/common/paint/std_painter.h"
#include "client/common/palctrls/ColorPalette.h"
#include "platform/rtl/text.h"

namespace {
constexpr int kGlyph = 13;

bool Inside(const TRect& r, int x, int y) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; }

// Shrinks `r` to `size` pixels high, centred, when it is at least size by size.
TRect CentredSquareBand(TRect r, int size) {
  // A rectangle too small in either direction comes back unchanged. With size 13, Top 1 and Bottom
  // 18 become 3 and 16; Left and Right stay as they were.
  if (r.Width() >= size && r.Height() >= size) {
    r.Top += (r.Height() - size) / 2;
    r.Bottom = r.Top + size;
  }
  return r;
}
}  // namespace

TPalInplaceEdit::TPalInplaceEdit(TPalGrid* grid)
    : TInplaceEdit(grid), grid_(grid),
      button_width_(QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2) {
  // Moves must arrive with no button held too, since mouseMoveEvent picks the cursor shape from
  // them.
  setMouseTracking(true);
}

TPalInplaceEdit::~TPalInplaceEdit() { BeginDestroy(); }

// The area that reacts to clicks, in client coordinates. A check cell gets a centred box: at 60 by
// 20 it is {19, 1, 37, 18}. Without a button the result is empty, so Inside fails for every point.
TRect TPalInplaceEdit::ButtonRect() const {
  const int w = Width(), h = Height();
  if (edit_style_ == esCheck) {
    const int left = (w - h - 2) / 2;
    return {left, 1, left + h - 2, 1 + h - 3};
  }
  if (!HasButton()) return {};
  return {w - button_width_, 0, w, h};
}

// Insets the editor within its cell, with 2 more pixels at the sides in the first scrollable
// column and on the right in the last. A cell {100, 20, 180, 40} in the first of several such
// columns gives {105, 23, 178, 38}. Very narrow cells end at size 0 instead of a negative one.
void TPalInplaceEdit::Move(const TRect& cell) {
  TRect r{cell.Left + 3, cell.Top + 3, cell.Right, cell.Bottom - 2};
  if (grid_->Col() == grid_->FixedCols()) {
    r.Left += 2;
    r.Right -= 2;
  }
  if (grid_->Col() == grid_->ColCount() - 1) r.Right -= 2;
  SetBounds(r.Left, r.Top, std::max(0, r.Width()), std::max(0, r.Height()));
}

void TPalInplaceEdit::UpdateContents() {
  bool read_only = false;
  const TEditStyle style = grid_->CellEditStyle(grid_->Col(), grid_->Row(), &read_only);
  if (style != edit_style_) {
    // Closed while edit_style_ still holds the old style; the open list's choice is dropped, not
    // written to the cell. The list object itself is kept for later pick-list cells.
    CloseUp(false);
    edit_style_ = style;
    if (style == esPickList && !pick_list_) {
      pick_list_ = new TPopupListbox(this);
      pick_list_->SetItemHeight(11);
      pick_list_->OnCloseUp = [this](TPopupListbox*, bool accept) { CloseUp(accept); };
    }
    Invalidate();
  }
  TInplaceEdit::UpdateContents();
  ReadOnly = read_only || !(grid_->Options() & dgeEditing);
  SetColor(style == esCheck ? ColorToPaletteRGB(grid_->SelectionEffect().Color) : clWindow);
}

// ---- list

void TPalInplaceEdit::DropDown() {
  if (edit_style_ != esPickList || !pick_list_) return;
  // Told before the visibility test, so the handler also hears of a request made while the list is
  // open.
  if (grid_->OnEditDropDown) grid_->OnEditDropDown(grid_);
  if (list_visible_) return;
  pick_list_->SetColor(Color());
  pick_list_->SetFont(Font());
  TStringList items;
  if (grid_->OnGetListItems) grid_->OnGetListItems(grid_, items);
  // Items go in before the steps that depend on them: selecting the current text and fitting the
  // width.
  pick_list_->SetStrings(items);
  const int rows = std::min(items.Count(), kMaxListRows);
  pick_list_->SetBounds(0, 0, Width(), pick_list_->HeightForRows(rows));
  pick_list_->SelectText(Text());
  pick_list_->FitWidestItem();
  const TPoint at = ClientToScreen({0, 0});
  const TRect editor{at.X, at.Y, at.X + Width(), at.Y + Height()};
  pick_list_->ShowAt({at.X, DropDownTop(editor, pick_list_->Height(), ScreenBottom(this, false))});
  list_visible_ = true;
  Invalidate();
}

// Ends the list and, if accepted, writes the selected item to the cell. A second call returns at
// once because list_visible_ is already false, so the several paths leading here may overlap.
void TPalInplaceEdit::CloseUp(bool accept) {
  if (!list_visible_ || !pick_list_) return;
  if (QWidget* grabber = QWidget::mouseGrabber(); grabber && grabber != this) grabber->releaseMouse();
  // Selection, text and data are read before the list closes, and the grid is told only
  // afterwards, so its handlers run with the list already marked closed.
  const int index = pick_list_->ItemIndex();
  const std::string value = index >= 0 ? pick_list_->Items()[size_t(index)] : std::string();
  void* data = pick_list_->Objects(index);
  pick_list_->CloseList();
  list_visible_ = false;
  tracking_ = false;
  Invalidate();
  if (accept && index >= 0 && !ReadOnly && grid_->CanEditCurrent()) {
    grid_->SetCellText(value);
    grid_->ListClicked(value, data);
  }
}

// ---- keys

bool TPalInplaceEdit::WantsKey(uint16_t key, TShiftState shift) const {
  if (key == VK_RETURN || key == VK_ESCAPE || key == VK_UP || key == VK_DOWN) return true;
  return TInplaceEdit::WantsKey(key, shift);
}

// Returns true when the key is used up. Ctrl+Down is left out so that KeyDown can pass it to the
// grid as navigation; Down with another shift state, or none, opens the list.
bool TPalInplaceEdit::DropDownKey(uint16_t key, TShiftState shift) {
  if ((key == VK_RETURN || key == VK_ESCAPE) && list_visible_ && !(shift & ssAlt)) {
    CloseUp(key == VK_RETURN);
    return true;
  }
  if (key == VK_DOWN && !list_visible_ && shift != ssCtrl) {
    DropDown();
    return true;
  }
  return false;
}

// Calls the base class by name: this class's own KeyDown and KeyPress would send the input to the
// open list instead of the text.
void TPalInplaceEdit::TypeChar(char ch) {
  if (ch == '\b') {
    uint16_t key = VK_BACK;
    TInplaceEdit::KeyDown(key, 0);
  } else {
    TInplaceEdit::KeyPress(ch);
  }
}

// The order of the tests matters: an open list gets its keys before the grid can navigate with
// them. Setting key to 0 marks it as handled.
void TPalInplaceEdit::KeyDown(uint16_t& key, TShiftState shift) {
  if (edit_style_ == esCheck && key == VK_SPACE) {
    if (!ReadOnly) grid_->ToggleCheck();
    key = 0;
    return;
  }
  if (edit_style_ == esPickList) {
    if (DropDownKey(key, shift)) {
      key = 0;
      return;
    }
    if (list_visible_) {
      pick_list_->SendKeyDown(key, shift);
      key = 0;
      return;
    }
  }
  if (key == VK_DOWN && edit_style_ == esEllipsis && shift == 0) {
    if (grid_->OnEditButtonClick) grid_->OnEditButtonClick(grid_);
    key = 0;
    return;
  }
  // Tab goes through the grid, which leaves it to the form: the focus moves on.
  if (key == VK_TAB) {
    grid_->GridKeyDown(key, shift);
    return;
  }
  // The four arrow codes are consecutive (left, up, right, down). Without Ctrl alone or
  // dgeArrowKeyActive they stay with the text.
  const bool arrow = key >= VK_LEFT && key <= VK_DOWN;
  if (key == VK_RETURN || (arrow && (shift == ssCtrl || (grid_->Options() & dgeArrowKeyActive)))) {
    grid_->GridKeyDown(key, shift);
    key = 0;
    return;
  }
  // Swallows what is left, so keys can't edit the number behind the check box as text.
  if (edit_style_ == esCheck) {
    key = 0;
    return;
  }
  TInplaceEdit::KeyDown(key, shift);
}

void TPalInplaceEdit::KeyPress(char& ch) {
  if (edit_style_ == esCheck) {
    ch = 0;
    return;
  }
  if (list_visible_ && pick_list_) {
    pick_list_->SendChar(ch);
    ch = 0;
    return;
  }
  TInplaceEdit::KeyPress(ch);
}

// ---- painting

void TPalInplaceEdit::PaintWindow(TCanvas& canvas) {
  const TRect client = ClientRect();
  canvas.FillRect(client, Color() == clNone ? clWindow : Color());
  if (edit_style_ == esCheck) {
    const TRect box = CentredSquareBand({client.Left + 1, client.Top + 1, client.Right - 1, client.Bottom - 1}, kGlyph);
    // Text that isn't a number draws as 0, and larger values are held at 2: "7" draws like "2".
    const int value = StrToIntDef(Text(), 0);
    DrawCheckBoxGlyph(canvas, box, std::clamp(value, 0, 2));
    canvas.Brush() = {clWindowFrame, bsSolid};
    canvas.FrameRect(client);
    return;
  }
  TRect text{client.Left + 2, client.Top + 2, client.Right - 2, client.Bottom};
  if (HasButton()) {
    const TRect b = ButtonRect();
    TRect face = CentredSquareBand({b.Left + 2, b.Top + 2, b.Right - 2, b.Bottom - 2}, kGlyph);
    canvas.FillRect(face, pressed_ ? clBtnShadow : clBtnFace);
    const bool active = pick_list_ || edit_style_ == esEllipsis;
    const int cx = face.Left + face.Width() / 2 + (pressed_ ? 1 : 0);
    const int cy = face.Top + face.Height() / 2 - 1 + (pressed_ ? 1 : 0);
    // Draws a downward triangle from four one-pixel rows, 7, 5, 3 and 1 pixels wide.
    for (int i = 0; i < 4; ++i)
      canvas.FillRect({cx - 3 + i, cy + i, cx + 4 - i, cy + i + 1}, active ? clBtnText : clGrayText);
    text.Right = b.Left;
  }
  PaintText(canvas, text);
}

// ---- mouse

void TPalInplaceEdit::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  const bool on_button = (HasButton() || edit_style_ == esCheck) && Inside(ButtonRect(), p.x(), p.y());
  if (e->button() == Qt::LeftButton && (on_button || (edit_style_ == esCheck))) {
    // With the list open, a press on the button only closes it and doesn't open it again.
    if (list_visible_) {
      CloseUp(false);
    } else if (on_button) {
      tracking_ = true;
      pressed_ = true;
      if (edit_style_ == esPickList) DropDown();
    }
    Invalidate();
    // Presses on the button stop here and don't reach the base class's text handling.
    if (!HasButton() || on_button) return;
  }
  TInplaceEdit::mousePressEvent(e);
}

void TPalInplaceEdit::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  const QPoint global = e->globalPosition().toPoint();
  const bool on_button = Inside(ButtonRect(), p.x(), p.y());
  setCursor(on_button || edit_style_ == esCheck ? Qt::ArrowCursor : Qt::IBeamCursor);
  if (list_drag_) {
    pick_list_->TrackTo({global.x(), global.y()});
    return;
  }
  if (!tracking_) return;
  if (list_visible_ && pick_list_ && pick_list_->ItemAtScreen({global.x(), global.y()}) >= 0) {
    // The press carries on in the list: the item under the pointer follows it.
    tracking_ = false;
    pressed_ = false;
    list_drag_ = true;
    pick_list_->TrackTo({global.x(), global.y()});
    Invalidate();
    return;
  }
  // The button pops up when the pointer leaves it and sinks again on return, while tracking_
  // lasts.
  if (pressed_ != on_button) {
    pressed_ = on_button;
    Invalidate();
  }
}

void TPalInplaceEdit::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  if (list_drag_) {
    list_drag_ = false;
    const QPoint global = e->globalPosition().toPoint();
    pick_list_->MouseRelease({global.x(), global.y()});
    return;
  }
  // Taken before pressed_ is cleared. Only a release over the button counts as a click, so
  // dragging off it cancels.
  const bool was_pressed = pressed_ && Inside(ButtonRect(), p.x(), p.y());
  tracking_ = false;
  if (pressed_) {
    pressed_ = false;
    Invalidate();
  }
  if (e->button() == Qt::LeftButton && was_pressed) {
    if (edit_style_ == esEllipsis && grid_->OnEditButtonClick) grid_->OnEditButtonClick(grid_);
    if (edit_style_ == esCheck && !ReadOnly) grid_->ToggleCheck();
  }
  TInplaceEdit::mouseReleaseEvent(e);
}

void TPalInplaceEdit::mouseDoubleClickEvent(QMouseEvent* e) {
  if (edit_style_ == esCheck && e->button() == Qt::LeftButton) {
    // Qt sends a double click in place of the second press; treating it as a press lets two quick
    // clicks toggle twice.
    mousePressEvent(e);
    return;
  }
  const QPoint p = e->position().toPoint();
  if (HasButton() && Inside(ButtonRect(), p.x(), p.y())) return;  // a double click on the button is none
  TInplaceEdit::mouseDoubleClickEvent(e);
}

void TPalInplaceEdit::focusOutEvent(QFocusEvent* e) {
  // Losing the focus drops the list's selection without changing the cell.
  CloseUp(false);
  TInplaceEdit::focusOutEvent(e);
}

void TPalInplaceEdit::hideEvent(QHideEvent* e) {
  CloseUp(false);
  TInplaceEdit::hideEvent(e);
}
