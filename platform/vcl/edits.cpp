/*
 * Keeps, edits and paints one line of text. Input handlers either move the caret through SetCaret,
 * which derives the selection from caret and anchor, or replace the selection through SetSelText,
 * which enforces the typing limit and ends in Change. Positions are byte offsets into `text_`,
 * shared by editing, hit testing and painting. PaintText also updates `scroll_`, which PosAt needs
 * to map a click back to an offset.
 */
#include "platform/vcl/edits.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>

TCustomEdit::TCustomEdit(TComponent* owner) : TWinControl(owner) {
  SetColor(clWindow);
  setCursor(Qt::IBeamCursor);
}

void TCustomEdit::SetText(std::string_view text) {
  std::string t(text);
  // Setting the same text again keeps caret and selection and fires no OnChange.
  if (t == text_) return;
  text_ = std::move(t);
  // Old offsets could lie past the end of the new text, so they go to zero before OnChange can
  // run.
  caret_ = anchor_ = sel_start_ = sel_length_ = 0;
  scroll_ = 0;
  Change();
}

// The anchor is the fixed end of the selection: with it at 5, an extending move to 2 gives start 2
// and length 3. Positions are clamped, so KeyDown may ask for -1.
void TCustomEdit::SetCaret(int pos, bool extend) {
  caret_ = std::clamp(pos, 0, static_cast<int>(text_.size()));
  if (!extend) anchor_ = caret_;
  sel_start_ = std::min(caret_, anchor_);
  sel_length_ = std::abs(caret_ - anchor_);
  Invalidate();
}

void TCustomEdit::SetSelStart(int pos) { SetCaret(pos, false); }

void TCustomEdit::SetSelLength(int len) {
  anchor_ = sel_start_;
  SetCaret(sel_start_ + std::max(0, len), true);
}

void TCustomEdit::SelectAll() {
  anchor_ = 0;
  SetCaret(static_cast<int>(text_.size()), true);
}

void TCustomEdit::SetSelText(std::string_view text) {
  std::string t(text);
  const int limit = TypingLimit();
  // Selected bytes are about to go, so they count as free: limit 10, 8 bytes of text and 3
  // selected leave room for 5. SetText applies no limit, so room can be negative, hence the clamp
  // below.
  int room = limit > 0 ? limit - (static_cast<int>(text_.size()) - sel_length_) : static_cast<int>(t.size());
  if (room < static_cast<int>(t.size())) {
    t.resize(std::max(0, room));
    Beep();
  }
  text_.replace(sel_start_, sel_length_, t);
  // Caret and `modified_` are settled before Change, so an OnChange handler sees the finished
  // state.
  SetCaret(sel_start_ + static_cast<int>(t.size()), false);
  modified_ = true;
  Change();
}

void TCustomEdit::SetBorderStyle(TBorderStyle v) {
  border_style_ = v;
  Invalidate();
}

void TCustomEdit::Change() {
  Invalidate();
  if (OnChange) OnChange(this);
}

void TCustomEdit::PasteFromClipboard() {
  if (ReadOnly) return;
  std::string t = FromQString(QGuiApplication::clipboard()->text());
  t.erase(std::remove_if(t.begin(), t.end(), [](char c) { return c == '\r' || c == '\n'; }), t.end());
  SetSelText(t);
}

std::string TCustomEdit::ShownText() const {
  // One mask character per byte keeps offsets into the shown text equal to offsets into `text_`.
  return PasswordChar ? std::string(text_.size(), PasswordChar) : text_;
}

void TCustomEdit::CopyToClipboard() {
  if (sel_length_ > 0 && !PasswordChar) QGuiApplication::clipboard()->setText(ToQString(SelText()));
}

void TCustomEdit::CutToClipboard() {
  CopyToClipboard();
  // Tests the mask again because CopyToClipboard skips masked text silently; without this, the
  // text would be deleted uncopied.
  if (!ReadOnly && sel_length_ > 0 && !PasswordChar) SetSelText("");
}

bool TCustomEdit::WantsKey(uint16_t key, TShiftState) const { return key == VK_LEFT || key == VK_RIGHT; }

void TCustomEdit::KeyDown(uint16_t& key, TShiftState shift) {
  bool extend = shift & ssShift;
  int len = static_cast<int>(text_.size());
  switch (key) {
    case VK_LEFT: SetCaret(caret_ - 1, extend); break;
    case VK_RIGHT: SetCaret(caret_ + 1, extend); break;
    case VK_HOME: SetCaret(0, extend); break;
    case VK_END: SetCaret(len, extend); break;
    case VK_BACK:
      if (ReadOnly) break;
      // With nothing selected, selects the byte before the caret so that this deletion too runs
      // through SetSelText.
      if (sel_length_ == 0 && caret_ > 0) SetCaret(caret_ - 1, true);
      if (sel_length_ > 0) SetSelText("");
      break;
    case VK_DELETE:
      if (ReadOnly) break;
      if (shift & ssShift) {
        CutToClipboard();
        break;
      }
      if (sel_length_ == 0 && caret_ < len) SetCaret(caret_ + 1, true);
      if (sel_length_ > 0) SetSelText("");
      break;
    case VK_INSERT:
      if (shift & ssShift) PasteFromClipboard();
      else if (shift & ssCtrl) CopyToClipboard();
      else return;
      break;
    default:
      if ((shift & ssCtrl) && key == 'A') SelectAll();
      else if ((shift & ssCtrl) && key == 'C') CopyToClipboard();
      else if ((shift & ssCtrl) && key == 'X') CutToClipboard();
      else if ((shift & ssCtrl) && key == 'V') PasteFromClipboard();
      else return;
  }
  key = 0;
}

void TCustomEdit::Beep() {
  if (OnBeep) OnBeep(this);
  else QApplication::beep();
}

void TCustomEdit::KeyPress(char& ch) {
  // Without the cast, bytes from 128 up would be negative where char is signed, and be dropped as
  // control characters.
  if (static_cast<unsigned char>(ch) < 32 || ReadOnly) return;
  const int limit = TypingLimit();
  if (limit > 0 && static_cast<int>(text_.size()) - sel_length_ >= limit) {
    Beep();
    ch = 0;
    return;
  }
  SetSelText(std::string(1, ch));
  ch = 0;
}

int TCustomEdit::PosAt(int x) {
  QFontMetrics fm(font_.ToQFont());
  const std::string shown = ShownText();
  int left = LeftMargin() + 2 - scroll_;
  for (int i = 0; i < static_cast<int>(shown.size()); ++i) {
    int a = fm.horizontalAdvance(ToQString(shown.substr(0, i)));
    int b = fm.horizontalAdvance(ToQString(shown.substr(0, i + 1)));
    // Rounds to the nearer edge: for a character spanning 10 to 18 from `left`, 13 lands before
    // it, 14 after.
    if (x < left + (a + b) / 2) return i;
  }
  return static_cast<int>(text_.size());
}

void TCustomEdit::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // Focus comes first: a SelectAll run by focusInEvent would otherwise override the caret position
  // just clicked.
  if (CanFocus() && !Focused()) SetFocus();
  SetCaret(PosAt(e->position().toPoint().x()), (e->modifiers() & Qt::ShiftModifier) != 0);
}

void TCustomEdit::focusInEvent(QFocusEvent* e) {
  TWinControl::focusInEvent(e);
  // Entered by the keyboard, the text is selected to be typed over; the
  // keyboard coming back after a box finds what was typed as it was.
  if (e->reason() != Qt::MouseFocusReason && !FocusCameBack()) SelectAll();
  if (OnEnter) OnEnter(this);
  Invalidate();
}

void TCustomEdit::focusOutEvent(QFocusEvent* e) {
  TWinControl::focusOutEvent(e);
  if (OnExit) OnExit(this);
  Invalidate();
}

void TCustomEdit::PaintText(TCanvas& canvas, const TRect& r) {
  canvas.SetFont(font_);
  if (!Enabled()) canvas.Font().SetColor(clGrayText);
  QFontMetrics fm(font_.ToQFont());
  const std::string shown = ShownText();
  int caret_x = fm.horizontalAdvance(ToQString(shown.substr(0, caret_)));
  int room = std::max(1, r.Width() - 2);
  // Scrolls just enough to show the caret: with room 100, a caret at 130 gives scroll 30; a later
  // caret at 20 brings it to 20.
  if (caret_x - scroll_ > room) scroll_ = caret_x - room;
  if (caret_x < scroll_) scroll_ = caret_x;
  int x = r.Left - scroll_;
  int y = r.Top + std::max(0, (r.Height() - fm.height()) / 2);
  int saved = canvas.SaveDC();
  canvas.IntersectClipRect(r);
  canvas.Brush().Style = bsClear;
  canvas.TextOut(x, y, shown);
  // The selected part is drawn a second time over the plain text, at its measured offset.
  if (Focused() && sel_length_ > 0) {
    int a = fm.horizontalAdvance(ToQString(shown.substr(0, sel_start_)));
    int b = fm.horizontalAdvance(ToQString(shown.substr(0, sel_start_ + sel_length_)));
    canvas.FillRect({x + a, y, x + b, y + fm.height()}, clHighlight);
    canvas.Font().SetColor(clHighlightText);
    canvas.TextOut(x + a, y, shown.substr(sel_start_, sel_length_));
  }
  if (Focused()) canvas.FillRect({x + caret_x, y, x + caret_x + 1, y + fm.height()}, clWindowText);
  canvas.RestoreDC(saved);
}

void TCustomEdit::PaintWindow(TCanvas& canvas) {
  TRect c = ClientRect();
  canvas.FillRect(c, Enabled() ? Color() : clBtnFace);
  if (border_style_ == bsSingle) {
    canvas.Brush() = {clBtnShadow, bsSolid};
    canvas.FrameRect(c);
  }
  PaintText(canvas, {c.Left + LeftMargin() + 2, c.Top + 1, c.Right - RightMargin() - 2, c.Bottom - 1});
}

void TCustomEdit::paintEvent(QPaintEvent*) {
  TCanvas canvas(static_cast<QPaintDevice*>(this));
  PaintWindow(canvas);
}
