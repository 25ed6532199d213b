/*
 * Draws and runs a combo box by hand: the box is one control, its dropped-down list a separate
 * top-level window made on first opening and then reused. Keys, clicks and property setters end in
 * SetDroppedDown or Choose, which change the state and then call Notify. Notify sends a CN_COMMAND
 * message that WndProc turns into DropDown, CloseUp, Select or Change, and these run the On...
 * handlers. The list keeps only its highlight and scroll position, and reads items, font and
 * chosen index from the combo box through a plain pointer.
 */
#include "platform/vcl/combo_box.h"

#include <algorithm>

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>

#include "platform/rtl/text.h"

// The dropped-down list: a frameless window that never takes the focus, so
// the keys stay with the combo box. It watches the application's mouse
// presses while shown, and one outside it and the combo box closes it.
class TComboList : public QWidget {
public:
  explicit TComboList(TCustomComboBox* combo) : combo_(combo) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // Move events are wanted with no button held, so that the highlight follows the mouse.
    setMouseTracking(true);
  }
  // The list can be destroyed while still open, when Close() has not taken the filter off.
  ~TComboList() override { qApp->removeEventFilter(this); }

  // Sizing, painting and hit-testing all rely on this one value, so they must keep using it
  // together.
  int RowHeight() const { return QFontMetrics(combo_->Font().ToQFont()).height() + 2; }
  // The rows shown at once: as many as asked, fewer when the room is short.
  int Rows() const {
    // At least one row, so an empty list still opens as a blank line.
    const int wanted = std::max(1, std::min<int>(combo_->DropDownCount, combo_->Items().size()));
    return fit_rows_ > 0 ? std::min(wanted, fit_rows_) : wanted;
  }
  int Hot() const { return hot_; }
  // An index outside the items clears the highlight and leaves the scroll position alone.
  void SetHot(int index) {
    hot_ = index >= 0 && index < static_cast<int>(combo_->Items().size()) ? index : -1;
    EnsureVisible();
    update();
  }
  // The row under a point of the list (its own coordinates), -1 outside the rows.
  void TrackAt(const QPoint& at) {
    // A point outside the rows leaves the last highlight in place instead of clearing it.
    const int i = rect().contains(at) ? RowAt(at.y()) : -1;
    if (i >= 0 && i != hot_) {
      hot_ = i;
      update();
    }
  }

  // Measures twice: first the height for the wanted rows, then the whole rows that fit the place
  // found. With 8 rows of 15 pixels it asks for 8 * 15 + 2 = 122, the 2 being the frame; if only
  // 100 are free, (100 - 2) / 15 gives 6 rows and a final height of 92.
  void Open() {
    // Forgets the limit of the previous opening; otherwise Rows() below would still be cut to it.
    fit_rows_ = 0;
    const QPoint top_left = combo_->mapToGlobal(QPoint(0, 0));
    const QRect anchor(top_left, QSize(combo_->Width(), combo_->Height()));
    const int w = combo_->DropDownWidth > 0 ? combo_->DropDownWidth : combo_->Width();
    // The list's own column: aligned to the combo's edge as asked, then placed below or above.
    const QRect column(DropDownListLeft(anchor.left(), anchor.width(), w, combo_->DropDownAlign,
                                        combo_->RightToLeftReading),
                       anchor.top(), w, anchor.height());
    QRect area(column.left(), anchor.bottom() + 1, w, Rows() * RowHeight() + 2);
    if (QScreen* s = combo_->screen()) area = PlaceDropDownList(column, area.size(), s->availableGeometry());
    fit_rows_ = std::max(1, (area.height() - 2) / RowHeight());
    hot_ = combo_->ItemIndex();
    // Scrolling starts from the top, so EnsureVisible moves only as far as the chosen item needs.
    top_ = 0;
    EnsureVisible();
    setGeometry(area.left(), area.top(), area.width(), Rows() * RowHeight() + 2);
    qApp->installEventFilter(this);
    show();
  }
  void Close() {
    qApp->removeEventFilter(this);
    hide();
  }
  // Moves the highlight without choosing anything. From no highlight, down starts at the first
  // item and up at the last; at either end it stops rather than wrapping.
  void MoveHot(int delta) {
    int n = static_cast<int>(combo_->Items().size());
    if (n == 0) return;
    hot_ = std::clamp(hot_ < 0 ? (delta > 0 ? 0 : n - 1) : hot_ + delta, 0, n - 1);
    EnsureVisible();
    update();
  }

protected:
  // The list is no control of the platform's: its events are guarded here.
  bool event(QEvent* e) override {
    return GuardEventFilter([&] {
      // A window system that activates it anyway gets the activation given
      // back: the keys and the focus stay with the combo box.
      if (e->type() == QEvent::WindowActivate && combo_->window()->isVisible())
        QApplication::setActiveWindow(combo_->window());
      return QWidget::event(e);
    });
  }
  // Closing the list here tells the combo's OnCloseUp.
  bool eventFilter(QObject* watched, QEvent* e) override {
    return GuardEventFilter([&] {
      if (!isVisible()) return false;
      if (e->type() == QEvent::MouseButtonPress) {
        auto* w = qobject_cast<QWidget*>(watched);
        bool inside = w && (w == this || isAncestorOf(w) || w == combo_ || combo_->isAncestorOf(w));
        if (!inside) combo_->CancelMode();
      } else if ((e->type() == QEvent::WindowDeactivate && watched == combo_->window()) ||
                 e->type() == QEvent::ApplicationDeactivate) {
        // The combo's window no longer active (another window was, or the
        // application lost activation): as a press elsewhere. The list's own
        // activation is not one; it gives the activation back.
        QWidget* active = QApplication::activeWindow();
        // No active window at all also closes the list, since null equals neither window.
        if (active != this && active != combo_->window()) combo_->CancelMode();
      }
      // The event is only watched, so a press that closes the list still reaches the widget it was
      // meant for.
      return false;
    });
  }
  void paintEvent(QPaintEvent*) override {
    GuardEvent([this] { Paint(); });
  }
  void Paint() {
    TCanvas canvas(static_cast<QPaintDevice*>(this));
    canvas.SetFont(combo_->Font());
    TRect all{0, 0, width(), height()};
    canvas.FillRect(all, clWindow);
    const auto& items = combo_->Items();
    int rh = RowHeight();
    // Rows start at y = 1 to leave the top pixel to the frame, the same offset RowAt takes off.
    for (int i = top_, y = 1; i < static_cast<int>(items.size()) && y < height() - 1; ++i, y += rh) {
      TRect row{1, y, width() - 1, y + rh};
      // Set for each row because the colour stays on the canvas; otherwise rows after the
      // highlighted one would keep its text colour.
      canvas.Font().SetColor(i == hot_ ? clHighlightText : clWindowText);
      if (i == hot_) canvas.FillRect(row, clHighlight);
      canvas.Brush().Style = bsClear;
      TRect text{row.Left + 2, row.Top, row.Right - 2, row.Bottom};
      canvas.DrawText(items[i], text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    // The rows left the brush clear, so style and colour are both set again before the frame is
    // drawn over the edges.
    canvas.Brush() = {clWindowFrame, bsSolid};
    canvas.FrameRect(all);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    GuardEvent([&] { TrackAt(e->position().toPoint()); });
  }
  // A press highlights the row; releasing the button over a row takes it.
  void mousePressEvent(QMouseEvent* e) override {
    GuardEvent([&] {
      if (e->button() == Qt::LeftButton) TrackAt(e->position().toPoint());
    });
  }
  // What the combo's OnSelect or OnCloseUp raises on the click is shown here.
  void mouseReleaseEvent(QMouseEvent* e) override {
    GuardEvent([&] {
      if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
      const int i = RowAt(e->position().toPoint().y());
      // Taking the item already chosen still closes the list, but sends no CBN_SELCHANGE.
      if (i >= 0) combo_->Choose(i, true);
    });
  }
  void wheelEvent(QWheelEvent* e) override {
    GuardEvent([&] {
      int n = static_cast<int>(combo_->Items().size());
      // One row per wheel event, whatever the size of the delta. With 20 items and 8 rows, top_
      // stays within 0..12; the highlight does not move and may scroll out of view.
      top_ = std::clamp(top_ + (e->angleDelta().y() > 0 ? -1 : 1), 0, std::max(0, n - Rows()));
      update();
    });
  }

private:
  // With rows of 15 pixels and top_ at 5, y = 31 gives 5 + 30 / 15 = 7. The test y >= 1 is needed
  // because -1 / 15 truncates to 0 and would make the frame's top line part of the first row.
  int RowAt(int y) const {
    int i = top_ + (y - 1) / RowHeight();
    return y >= 1 && i < static_cast<int>(combo_->Items().size()) ? i : -1;
  }
  // Scrolls by the least that shows the highlight: with 8 rows and top_ at 0, item 12 gives 12 - 8
  // + 1 = 5, so it becomes the last row shown.
  void EnsureVisible() {
    if (hot_ < 0) return;
    if (hot_ < top_) top_ = hot_;
    if (hot_ >= top_ + Rows()) top_ = hot_ - Rows() + 1;
  }
  // Not owned: the combo box owns the list and outlives it.
  TCustomComboBox* combo_;
  int hot_ = -1, top_ = 0;
  // Rows that fitted at the last opening; 0 means not measured yet, so Rows() applies no limit.
  int fit_rows_ = 0;
};

// Prefers the space below, and goes above only when the list does not fit below and there is more
// room above. QRect::bottom() is the last pixel inside, hence the + 1 when placing below. For a
// screen of rows 0..767 and an anchor at 700..720, 47 pixels are free below and 700 above, so a
// list 122 high starts at 700 - 122 = 578. The left edge and width pass through unchanged.
QRect PlaceDropDownList(const QRect& anchor, const QSize& size, const QRect& screen) {
  const int below = screen.bottom() - anchor.bottom();  // pixels from the anchor's bottom to the screen's
  const int above = anchor.top() - screen.top();
  if (size.height() <= below || below >= above)
    return QRect(anchor.left(), anchor.bottom() + 1, size.width(), std::min(size.height(), std::max(below, 0)));
  const int h = std::min(size.height(), above);
  return QRect(anchor.left(), anchor.top() - h, size.width(), h);
}

// Right-to-left reading swaps left and right but keeps the centre. For an anchor at 100, 145 wide,
// and a list 205 wide, the excess is 60: left gives 100, right 40, centre 70. A narrower list
// makes the excess negative and moves it the other way.
int DropDownListLeft(int anchor_left, int anchor_width, int list_width, TDropDownAlign align, bool right_to_left) {
  if (right_to_left && align != daCenter) align = align == daLeft ? daRight : daLeft;
  const int wider = list_width - anchor_width;
  if (align == daRight) return anchor_left - wider;
  if (align == daCenter) return anchor_left - wider / 2;
  return anchor_left;
}

TCustomComboBox::TCustomComboBox(TComponent* owner) : TWinControl(owner) {
  SetColor(clWindow);
  resize(145, 21);
}

// The list goes first, while the combo box it points to is still whole.
TCustomComboBox::~TCustomComboBox() { list_.reset(); }

// Old indexes mean nothing for new items, so the choice is dropped without notifying. Text in the
// styles that allow typing is kept.
void TCustomComboBox::SetItems(std::vector<std::string> items) {
  items_ = std::move(items);
  item_index_ = -1;
  if (style_ == csDropDownList) text_.clear();
  Invalidate();
}

// Appending leaves the chosen index valid, and the closed box shows only text_, so no repaint is
// needed.
void TCustomComboBox::AddItem(std::string_view text) { items_.emplace_back(text); }

void TCustomComboBox::ClearItems() { SetItems({}); }

// Any index outside the items becomes -1 and empties the text, in every style. No notification is
// sent; Choose is the path that tells the handlers.
void TCustomComboBox::SetItemIndex(int index) {
  if (index < -1 || index >= static_cast<int>(items_.size())) index = -1;
  item_index_ = index;
  text_ = index >= 0 ? items_[index] : std::string();
  Invalidate();
}

// The match is exact, case included, and the first of equal items wins. In csDropDownList a text
// that is not an item leaves nothing chosen.
void TCustomComboBox::SetText(std::string_view text) {
  auto it = std::find(items_.begin(), items_.end(), text);
  int found = it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
  if (style_ == csDropDownList) {
    SetItemIndex(found);
    return;
  }
  text_ = text;
  item_index_ = found;
  Invalidate();
}

void TCustomComboBox::SetStyle(TComboBoxStyle style) {
  style_ = style;
  if (style == csDropDownList && item_index_ < 0) text_.clear();
  Invalidate();
}

bool TCustomComboBox::DroppedDown() const { return list_ && list_->isVisible(); }

QWidget* TCustomComboBox::ListWindow() const { return list_.get(); }

// Does nothing when already in the asked state, so a handler that closes the list again during
// CBN_CLOSEUP does not loop.
void TCustomComboBox::SetDroppedDown(bool v) {
  if (v == DroppedDown()) return;
  if (v) {
    Notify(CBN_DROPDOWN);  // handlers may still fill the items
    if (!list_) list_ = std::make_unique<TComboList>(this);
    list_->Open();
  } else {
    // Hidden before the notification, so OnCloseUp already sees DroppedDown() as false.
    list_->Close();
    Notify(CBN_CLOSEUP);
  }
  Invalidate();
}

int TCustomComboBox::ListHot() const { return DroppedDown() ? list_->Hot() : -1; }

void TCustomComboBox::SetListHot(int index) {
  if (DroppedDown()) list_->SetHot(index);
}

bool TCustomComboBox::ListContains(const QPoint& global) const {
  return DroppedDown() && list_->rect().contains(list_->mapFromGlobal(global));
}

void TCustomComboBox::TrackListAt(const QPoint& global) {
  if (DroppedDown()) list_->TrackAt(list_->mapFromGlobal(global));
}

// On accepting, Choose notifies the selection before the closing; otherwise the highlight is
// dropped and the chosen item stays.
void TCustomComboBox::CloseList(bool accept) {
  if (!DroppedDown()) return;
  if (accept && list_->Hot() >= 0) Choose(list_->Hot(), true);
  else SetDroppedDown(false);
}

void TCustomComboBox::CancelMode() { SetDroppedDown(false); }

// Index and text are set before the notification, so handlers read the new choice. An invalid or
// unchanged index notifies nothing, yet the list still closes when asked.
void TCustomComboBox::Choose(int index, bool close) {
  if (index >= 0 && index < static_cast<int>(items_.size()) && (index != item_index_ || text_ != items_[index])) {
    item_index_ = index;
    text_ = items_[index];
    Invalidate();
    Notify(CBN_SELCHANGE);
  }
  if (close) SetDroppedDown(false);
}

// The code travels in the high word, so code 1 is sent as 0x10000. It is widened before the shift
// because a 16-bit value would be shifted as an int and could run into the sign bit.
void TCustomComboBox::Notify(uint16_t code) { Perform(CN_COMMAND, static_cast<intptr_t>(uintptr_t{code} << 16), 0); }

void TCustomComboBox::WndProc(TMessage& message) {
  if (message.Msg == CN_COMMAND) {
    switch (CommandCode(message)) {
      case CBN_DROPDOWN: DropDown(); break;
      case CBN_CLOSEUP: CloseUp(); break;
      case CBN_SELCHANGE: Select(); break;
      case CBN_EDITCHANGE: Change(); break;
      default: break;
    }
    return;
  }
  if (message.Msg == WM_ERASEBKGND) {
    if (auto* canvas = reinterpret_cast<TCanvas*>(message.WParam))
      canvas->FillRect(ClientRect(), Enabled() ? Color() : clBtnFace);
    // Reports the background as done, even when no canvas came with the message.
    message.Result = 1;
    return;
  }
  TWinControl::WndProc(message);
}

void TCustomComboBox::Change() {
  if (OnChange) OnChange(this);
}

// With OnSelect assigned, choosing an item does not raise OnChange; typing still does.
void TCustomComboBox::Select() {
  if (OnSelect) OnSelect(this);
  else Change();
}

void TCustomComboBox::DropDown() {
  if (OnDropDown) OnDropDown(this);
}

void TCustomComboBox::CloseUp() {
  if (OnCloseUp) OnCloseUp(this);
}

// Return and Escape are claimed only while the list is down, matching the cases KeyDown consumes.
bool TCustomComboBox::WantsKey(uint16_t key, TShiftState) const {
  if (key == VK_UP || key == VK_DOWN) return true;
  return DroppedDown() && (key == VK_RETURN || key == VK_ESCAPE);
}

// A key that was used is set to 0 at the end; the early returns leave it for others.
void TCustomComboBox::KeyDown(uint16_t& key, TShiftState shift) {
  const bool dropped = DroppedDown();
  switch (key) {
    case VK_F1 + 3:  // F4
      SetDroppedDown(!dropped);
      break;
    case VK_UP:
    case VK_DOWN:
      // With Alt the arrows open or close the list. In an open list they move only the highlight;
      // in a closed one they choose at once, starting at item 0 when nothing is chosen and
      // stopping at the ends.
      if (shift & ssAlt) SetDroppedDown(!dropped);
      else if (dropped) list_->MoveHot(key == VK_DOWN ? 1 : -1);
      else if (!items_.empty())
        Choose(std::clamp(item_index_ < 0 ? 0 : item_index_ + (key == VK_DOWN ? 1 : -1), 0,
                          static_cast<int>(items_.size()) - 1),
               false);
      break;
    case VK_RETURN:
      if (!dropped) return;
      CloseList(true);
      break;
    case VK_ESCAPE:
      if (!dropped) return;
      SetDroppedDown(false);
      break;
    case VK_BACK:
      if (style_ != csDropDown || text_.empty()) return;
      text_.pop_back();
      // Edited text no longer stands for the chosen item.
      item_index_ = -1;
      Invalidate();
      Notify(CBN_EDITCHANGE);
      break;
    default: return;
  }
  key = 0;
}

void TCustomComboBox::KeyPress(char& ch) {
  // Control characters are left alone. The cast matters where char is signed: codes from 128 up
  // would be negative and rejected here.
  if (static_cast<unsigned char>(ch) < 32) return;
  if (style_ == csDropDownList) {
    // The next item after the chosen one that starts with the letter.
    const int n = static_cast<int>(items_.size());
    // With 5 items and item 3 chosen, the search visits 4, 0, 1, 2 and then 3 itself, so repeating
    // a letter cycles through its matches. With nothing chosen it starts at 0.
    for (int step = 1; step <= n; ++step) {
      int i = ((item_index_ < 0 ? -1 : item_index_) + step) % n;
      if (!items_[i].empty() && AnsiUpperCase(items_[i].substr(0, 1)) == AnsiUpperCase(std::string(1, ch))) {
        Choose(i, false);
        break;
      }
    }
  } else if (MaxLength <= 0 || static_cast<int>(text_.size()) < MaxLength) {
    text_ += ch;
    item_index_ = -1;
    Invalidate();
    Notify(CBN_EDITCHANGE);
  }
  // Consumed even when no item matched or MaxLength was reached.
  ch = 0;
}

void TCustomComboBox::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // Focus is taken before the list opens, because losing it closes the list.
  if (CanFocus() && !Focused()) SetFocus();
  // In csDropDownList the whole box acts as the button; in the other styles only the strip at the
  // right does.
  if (style_ == csDropDownList || e->position().x() >= Width() - ButtonWidth()) SetDroppedDown(!DroppedDown());
}

void TCustomComboBox::focusOutEvent(QFocusEvent* e) {
  TWinControl::focusOutEvent(e);
  if (DroppedDown()) SetDroppedDown(false);
  Invalidate();
}

void TCustomComboBox::paintEvent(QPaintEvent*) {
  TCanvas canvas(static_cast<QPaintDevice*>(this));
  TMessage erase{WM_ERASEBKGND, reinterpret_cast<intptr_t>(&canvas), 0, 0};
  // The background must come first: PaintWindow draws the frame, button and text over it on the
  // same canvas.
  WndProc(erase);
  PaintWindow(canvas);
}

void TCustomComboBox::PaintWindow(TCanvas& canvas) {
  TRect c = ClientRect();
  canvas.Brush() = {clBtnShadow, bsSolid};
  canvas.FrameRect(c);
  TRect button{c.Right - ButtonWidth(), c.Top + 1, c.Right - 1, c.Bottom - 1};
  canvas.FillRect(button, DroppedDown() ? clBtnShadow : clBtnFace);
  int cx = (button.Left + button.Right) / 2, cy = (button.Top + button.Bottom) / 2;
  canvas.Brush() = {Enabled() ? clBtnText : clGrayText, bsSolid};
  // The outline takes the brush's colour, so the arrow looks like one solid shape.
  canvas.Pen().Color = canvas.Brush().Color;
  canvas.Polygon({{cx - 3, cy - 1}, {cx + 3, cy - 1}, {cx, cy + 2}});
  TRect text{c.Left + 3, c.Top + 1, button.Left - 1, c.Bottom - 1};
  // The canvas holds its own copy of the font, so the colour changes below do not touch the
  // control's font.
  canvas.SetFont(font_);
  if (!Enabled()) canvas.Font().SetColor(clGrayText);
  // While the list is down the highlight is shown there, not in the box.
  if (Focused() && style_ == csDropDownList && !DroppedDown()) {
    canvas.FillRect(text, clHighlight);
    canvas.Font().SetColor(clHighlightText);
  }
  canvas.Brush().Style = bsClear;
  canvas.DrawText(text_, text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}
