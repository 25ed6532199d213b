/*
 * Draws the edit and the check box with StdPainter and redirects a few of their keys. The edit
 * composes its face in an off-screen bitmap through PaintTo, copies it to the window and lays the
 * placeholder over it. Enter goes to OnValidade instead of the base class. On the check box, Space
 * and Click both lead to Toggle, which changes the state and then paints its frames synchronously
 * from the three values paintEvent reads: previous_, state_ and progress_.
 */
#include "client/common/controls/flat_editors.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <chrono>
#include <thread>

#include "client/common/paint/buffered_control.h"
#include "platform/rtl/text.h"

// --- TFlatEdit -----------------------------------------------------------------------

TFlatEdit::TFlatEdit(TComponent* owner) : TEdit(owner) {
  // Tells the host's input hooks to leave the letter case of this editor alone.
  setProperty("QVN_FREECASE", 0);
}

void TFlatEdit::SetPlaceholderText(std::string_view text) {
  placeholder_ = text;
  Invalidate();
}

// Case is raised on the QString, before conversion to bytes, so accented letters change too. Line
// breaks are removed without a space in their place: "ab\r\ncd" goes in as "ABCD".
void TFlatEdit::PasteFromClipboard() {
  if (ReadOnly) return;
  std::string t = FromQString(QGuiApplication::clipboard()->text().toUpper());
  std::erase_if(t, [](char c) { return c == '\r' || c == '\n'; });
  SetSelText(t);
  SetModified(true);
}

void TFlatEdit::KeyDown(uint16_t& key, TShiftState shift) {
  // The key is zeroed before the handler runs, so it stays swallowed even if the handler throws.
  if (key == VK_RETURN) {
    key = 0;
    if (OnValidade) OnValidade(this);
    return;
  }
  TEdit::KeyDown(key, shift);
}

void TFlatEdit::KeyPress(char& ch) {
  if (ch == '\r' || ch == '\n') {
    ch = 0;
    if (OnValidade) OnValidade(this);
    return;
  }
  TEdit::KeyPress(ch);
}

void TFlatEdit::PaintWindow(TCanvas& canvas) { PaintTo(canvas); }

void TFlatEdit::PaintTo(TCanvas& canvas) {
  TRect c = ClientRect();
  StdPainter::PaintEditBackground(this, &canvas, c);
  PaintText(canvas, {c.Left + LeftMargin() + 2, c.Top + RightMargin() - 1, c.Right - 2, c.Bottom});
  // The border comes last so that neither face nor text can cover it.
  if (BorderStyle() == bsSingle) StdPainter::PaintEditBorder(this, &canvas, c);
}

void TFlatEdit::paintEvent(QPaintEvent*) {
  // Drawn into a private bitmap of the client size, then the border once
  // more on the window and the placeholder while the edit is empty.
  TBitmap bitmap(std::max(1, Width()), std::max(1, Height()));
  PaintTo(bitmap.Canvas());
  bitmap.ReleaseCanvas();
  TCanvas canvas(static_cast<QPaintDevice*>(this));
  canvas.Draw(0, 0, bitmap);
  TRect c = ClientRect();
  if (BorderStyle() == bsSingle) StdPainter::PaintEditBorder(this, &canvas, c);
  // Drawn on the window rather than in PaintTo, which keeps the placeholder out of other canvases.
  // DT_NOPREFIX shows an ampersand literally.
  if (Text().empty() && !placeholder_.empty()) {
    canvas.SetFont(Font());
    canvas.Font().SetColor(clBtnShadow);
    canvas.Brush().Style = bsClear;
    TRect r{c.Left + 3, c.Top, c.Right - 3, c.Bottom};
    canvas.DrawText(placeholder_, r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  }
}

void TFlatEdit::resizeEvent(QResizeEvent* e) {
  TEdit::resizeEvent(e);
  Invalidate();
}

// --- TFlatCheckBox -------------------------------------------------------------------

TFlatCheckBox::TFlatCheckBox(TComponent* owner) : TWinControl(owner) { SetTabStop(true); }

void TFlatCheckBox::SetState(int32_t v) {
  state_ = v;
  Invalidate();
}

void TFlatCheckBox::SetAlignment(TAlignment v) {
  alignment_ = v;
  Invalidate();
}

void TFlatCheckBox::SetAllowGrayed(bool v) {
  allow_grayed_ = v;
  Invalidate();
}

void TFlatCheckBox::SetLabeless(bool v) {
  labeless_ = v;
  Invalidate();
}

// With grey allowed the cycle is unchecked, grey, checked, unchecked; without it, a grey box still
// goes to checked.
void TFlatCheckBox::Toggle() {
  previous_ = state_;
  progress_ = 0;
  switch (state_) {
    case cbUnchecked: state_ = allow_grayed_ ? cbGrayed : cbChecked; break;
    case cbChecked: state_ = cbUnchecked; break;
    default: state_ = cbChecked; break;
  }
  frames_ = 0;
  // Blocks the GUI thread for three waits of 15 ms, 45 ms in all. repaint() draws at once, whereas
  // Invalidate would leave the frames to an event loop that is not running here. progress_ rests
  // at 75 afterwards.
  for (int p : {0, 25, 50, 75}) {
    if (p) std::this_thread::sleep_for(std::chrono::milliseconds(15));
    progress_ = p;
    if (isVisible()) repaint();
    ++frames_;
  }
}

void TFlatCheckBox::Click() {
  // Toggling first lets the base class's click handling find the new state.
  Toggle();
  TWinControl::Click();
}

void TFlatCheckBox::KeyDown(uint16_t& key, TShiftState shift) {
  if (key == VK_SPACE) {
    key = 0;
    Click();
    return;
  }
  TWinControl::KeyDown(key, shift);
}

void TFlatCheckBox::paintEvent(QPaintEvent*) {
  TCanvas canvas(static_cast<QPaintDevice*>(this));
  if (!DrawParentBackground(this, &canvas) && Color() != clNone) canvas.FillRect(ClientRect(), Color());
  StdPainter::PaintCheckBox(this, &canvas, ClientRect(), previous_, state_, progress_, labeless_);
}

void TFlatCheckBox::mousePressEvent(QMouseEvent* e) {
  if (CanFocus()) SetFocus();
  TWinControl::mousePressEvent(e);
}

void TFlatCheckBox::mouseReleaseEvent(QMouseEvent* e) { TWinControl::mouseReleaseEvent(e); }

void TFlatCheckBox::focusInEvent(QFocusEvent* e) {
  TWinControl::focusInEvent(e);
  Invalidate();
}

void TFlatCheckBox::focusOutEvent(QFocusEvent* e) {
  TWinControl::focusOutEvent(e);
  Invalidate();
}

void TFlatCheckBox::moveEvent(QMoveEvent* e) {
  TWinControl::moveEvent(e);
  // The box shows its parent's background, so a move changes what belongs behind it.
  if (HasBackgroundAncestor(this)) Invalidate();
}
