/*
 * Draws the hint balloon, the hint pop-up and the glyph buttons, all fed by one table of shared,
 * use-counted images. Buttons take a use of their glyph when built and give it back when
 * destroyed, so the two calls must stay paired. Hint text passes through DrawHtmlText twice, first
 * to measure and later to paint, and both passes need the same insets. Animated buttons turn hot
 * on a mouse move and cool down from a timer that polls the cursor.
 */
#include "client/common/controls/hint_controls.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "client/common/controls/HtmlRenderer.h"
#include "client/common/core/module_resources.h"
#include "client/common/paint/std_painter.h"

// --- shared glyphs -------------------------------------------------------------------

namespace {
// Image can be null while Uses is above zero, when no painter image could be created.
struct TSharedGlyph {
  const char* Name;
  ComPtr<IPainterImage> Image;
  int Uses = 0;  // GUI thread only
};

TSharedGlyph& Glyph(TFrameGlyph glyph) {
  // Rows are indexed by the enum's value, so they must keep the order of TFrameGlyph: Hint is 2
  // and finds FRAME_HINT. A new glyph needs a row at its own position and a larger
  // kFrameGlyphCount.
  static TSharedGlyph glyphs[kFrameGlyphCount] = {{"FRAME_LOOKUP", {}, 0}, {"FRAME_EXECUTE", {}, 0},     {"FRAME_HINT", {}, 0},
                                                  {"FRAME_CLOSE", {}, 0},  {"FRAME_CLOSE_BLACK", {}, 0}, {"FRAME_ADD", {}, 0},
                                                  {"FRAME_ADD_BLACK", {}, 0}};
  return glyphs[static_cast<int>(glyph)];
}

// A measuring canvas for controls asked for a size outside their painting.
TCanvas& MeasureCanvas() {
  // Declared before the canvas that points at it: function statics are destroyed in reverse order,
  // so the image outlives the canvas.
  static QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
  static TCanvas canvas(static_cast<QPaintDevice*>(&image));
  return canvas;
}

int ScreenWidth() {
  QScreen* s = QGuiApplication::primaryScreen();
  // Without a primary screen 1024 is assumed, which makes hints wrap at 774.
  return s ? s->geometry().width() : 1024;
}
}  // namespace

ComPtr<IPainterImage> AcquireFrameGlyph(TFrameGlyph glyph) {
  TSharedGlyph& g = Glyph(glyph);
  if (g.Uses == 0) {
    g.Image = CreatePainterImage();
    if (g.Image) g.Image->LoadFromResource(ClientModuleInstance(), g.Name);
  }
  // Counted even when the image is null, so each acquire needs its release whatever it returned.
  // Loading is tried again only after the count has dropped to zero.
  ++g.Uses;
  return g.Image;
}

void ReleaseFrameGlyph(TFrameGlyph glyph) {
  TSharedGlyph& g = Glyph(glyph);
  // A surplus release is ignored instead of driving the count below zero.
  if (g.Uses == 0) return;
  if (--g.Uses == 0) g.Image = nullptr;
}

int FrameGlyphUseCount(TFrameGlyph glyph) { return Glyph(glyph).Uses; }

ComPtr<IPainterImage> FrameGlyphImage(TFrameGlyph glyph) { return Glyph(glyph).Image; }

// --- hint label ---------------------------------------------------------------------

THintLabel::THintLabel(TComponent* owner) : TGraphicControl(owner) {}

int THintLabel::GetHeight(const TRect& rect) {
  TRect r{3, 1, rect.Width() - 3, rect.Height() - 1};
  DrawHtmlText(MeasureCanvas(), Caption(), font_, true, r);
  // The 13 covers the 10 pixels of tail, the 1 pixel insets above and below the text, and 1 to
  // spare. Text measured at 14 gives 27; paintEvent then has a body of 17 and a text rectangle 15
  // high.
  return r.Height() + 13;
}

void THintLabel::paintEvent(QPaintEvent*) {
  TCanvas canvas(static_cast<QPaintDevice*>(this));
  TRect r = ClientRect();
  r.Bottom -= 10;
  const int L = r.Left, T = r.Top, Rt = r.Right, B = r.Bottom;
  canvas.FillRect(r, clInfoBk);
  canvas.Pen().Style = psClear;
  canvas.Brush() = {clInfoBk, bsSolid};
  // Fills the tail without a pen, as an outline here would draw a line between tail and body.
  canvas.Polygon({{L, B}, {L, B + 10}, {L + 10, B}, {L, B}});
  canvas.Pen() = {clBtnFace, psSolid, 1};
  // The outline starts and ends at the tail's tip and skips the body's bottom edge from L to L +
  // 10, leaving the tail open to the balloon. The other corners are cut by 2 pixels.
  canvas.Polyline({{L, B + 10},
                   {L + 10, B},
                   {Rt - 3, B},
                   {Rt - 1, B - 2},
                   {Rt - 1, T + 2},
                   {Rt - 3, T},
                   {L + 2, T},
                   {L, T + 2},
                   {L, B + 10}});
  // Side insets must match those in GetHeight, or the text could wrap into more lines than were
  // measured.
  r = {L + 3, T + 1, Rt - 3, B - 1};
  canvas.Brush().Style = bsClear;
  DrawHtmlText(canvas, Caption(), font_, false, r);
}

// --- hint button --------------------------------------------------------------------

THintButton::THintButton(TComponent* owner) : TGraphicControl(owner) { AcquireFrameGlyph(TFrameGlyph::Hint); }

THintButton::~THintButton() { ReleaseFrameGlyph(TFrameGlyph::Hint); }

void THintButton::paintEvent(QPaintEvent*) {
  TCanvas canvas(static_cast<QPaintDevice*>(this));
  int top = (Height() - 8) / 2;
  // The button's own use keeps the shared image loaded, so it is looked up here instead of stored.
  // A height of 20 puts the glyph at rows 6 to 13.
  if (ComPtr<IPainterImage> image = FrameGlyphImage(TFrameGlyph::Hint)) image->Draw(&canvas, {0, top, 8, top + 8});
}

// --- hint window ----------------------------------------------------------------------

THTMLHintWindow::THTMLHintWindow() {
  // A click on the hint closes it: unlike a drop-down's shadow, it takes the mouse.
  setWindowFlag(Qt::WindowTransparentForInput, false);
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
  OnPaintContent = [this](QPainter& p, const QRect& popup) { PaintText(p, popup); };
}

void THTMLHintWindow::Show(int x, int y, const std::string& text) {
  SetColor(RGB(255, 255, 255));
  text_ = text;
  // Needs text_ already set, and must run before Popup so that the window opens at the new text's
  // size.
  AdjustClientSize();
  SetAnchorRect({x, y, x + 1, y + 1});
  if (QWidget* active = QApplication::activeWindow(); active && active->window() != window()) {
    // Owned by the active window for stacking only; the frame owns the object.
    if (!windowHandle()) create();
    // windowHandle() is null until the native window exists, hence the create() before it.
    if (windowHandle() && active->windowHandle()) windowHandle()->setTransientParent(active->windowHandle());
  }
  SetMaxAlpha(255);
  Popup();
}

void THTMLHintWindow::AdjustClientSize() {
  TRect r{0, 0, ScreenWidth() - 250, 0};
  DrawHtmlText(MeasureCanvas(), text_, font_, true, r);
  // Adds a 5 pixel margin on each side: text measured at 300 x 40 gives a pop-up of 310 x 50, and
  // PaintText takes the margin off again.
  r = {r.Left - 5, r.Top - 5, r.Right + 5, r.Bottom + 5};
  popup_width_ = r.Width();
  popup_height_ = r.Height();
  SetPopupWidth(popup_width_);
  SetPopupHeight(popup_height_);
}

void THTMLHintWindow::PaintText(QPainter& painter, const QRect& popup) {
  TCanvas canvas(&painter);
  // Moves the origin to the pop-up's corner so the text rectangle can start at 5, 5; it is put
  // back afterwards because the painter belongs to the caller.
  TPoint old = canvas.SetViewportOrg(popup.left(), popup.top());
  canvas.Font() = font_;
  TRect r{5, 5, popup_width_ - 5, popup_height_ - 5};
  DrawHtmlText(canvas, text_, font_, false, r);
  canvas.SetViewportOrg(old.X, old.Y);
}

void THTMLHintWindow::mousePressEvent(QMouseEvent*) {
  GuardEvent([this] { CloseUp(); });
}

// --- flat buttons ---------------------------------------------------------------------

TFlatButton::TFlatButton(TComponent* owner) : TGraphicControl(owner) {}

void TFlatButton::paintEvent(QPaintEvent*) {
  TCanvas canvas(static_cast<QPaintDevice*>(this));
  StdPainter::PaintFlatButton(this, &canvas, ClientRect(), image_.get());
}

TFlatButtonLookup::TFlatButtonLookup(TComponent* owner) : TFlatButton(owner) {
  image_ = AcquireFrameGlyph(TFrameGlyph::Lookup);
}

TFlatButtonLookup::~TFlatButtonLookup() {
  // Members outlive the destructor's body, so without this line the button would still hold the
  // image when the last release drops the table's reference.
  image_ = nullptr;
  ReleaseFrameGlyph(TFrameGlyph::Lookup);
}

TFlatButtonExecute::TFlatButtonExecute(TComponent* owner) : TFlatButton(owner) {
  image_ = AcquireFrameGlyph(TFrameGlyph::Execute);
}

TFlatButtonExecute::~TFlatButtonExecute() {
  image_ = nullptr;
  ReleaseFrameGlyph(TFrameGlyph::Execute);
}

// --- animated buttons -----------------------------------------------------------------

TPoint ScreenCursorPos() {
  QPoint p = QCursor::pos();
  return TPoint{p.x(), p.y()};
}

bool ScreenPointOver(TControl* control, TPoint screen) {
  TPoint origin = control->ClientToScreen({0, 0});
  const int x = screen.X - origin.X, y = screen.Y - origin.Y;
  // Right and bottom edges are exclusive: a control 18 wide takes x from 0 to 17. Only the
  // rectangle counts, not whether another window covers it.
  return x >= 0 && y >= 0 && x < control->Width() && y < control->Height();
}

TAnimatedButton::TAnimatedButton(TComponent* owner) : TGraphicControl(owner), timer_(std::make_unique<TTimer>()) {
  // Without tracking, Qt sends moves only while a button is held down, and hovering would not
  // light the glyph.
  setMouseTracking(true);
  timer_->SetEnabled(false);
  timer_->SetInterval(100);
  timer_->OnTimer = [this](TTimer*) { Poll(); };
  CursorPos = ScreenCursorPos;
}

TAnimatedButton::~TAnimatedButton() = default;

void TAnimatedButton::mouseMoveEvent(QMouseEvent* e) {
  TGraphicControl::mouseMoveEvent(e);
  hot_ = true;
  repaint();
  timer_->SetEnabled(true);
}

void TAnimatedButton::Poll() {
  // While the cursor stays over the button the timer keeps running; the first tick that finds it
  // elsewhere restores the normal glyph and stops the polling.
  if (ScreenPointOver(this, CursorPos())) return;
  hot_ = false;
  repaint();
  timer_->SetEnabled(false);
}

void TAnimatedButton::paintEvent(QPaintEvent*) {
  TCanvas canvas(static_cast<QPaintDevice*>(this));
  if (Color() != clNone) canvas.FillRect(ClientRect(), Color());
  IPainterImage* image = hot_ ? hot_image_.get() : image_.get();
  if (image) image->Draw(&canvas, GetGlyphRect());
}

TCloseButton::TCloseButton(TComponent* owner) : TAnimatedButton(owner) {
  image_ = AcquireFrameGlyph(TFrameGlyph::Close);
  hot_image_ = AcquireFrameGlyph(TFrameGlyph::CloseBlack);
}

TCloseButton::~TCloseButton() {
  // Both references go before either release, for the same reason as in the flat buttons.
  image_ = hot_image_ = nullptr;
  ReleaseFrameGlyph(TFrameGlyph::Close);
  ReleaseFrameGlyph(TFrameGlyph::CloseBlack);
}

TAddButton::TAddButton(TComponent* owner) : TAnimatedButton(owner) {
  image_ = AcquireFrameGlyph(TFrameGlyph::Add);
  hot_image_ = AcquireFrameGlyph(TFrameGlyph::AddBlack);
  SetBounds(0, 0, 18, 17);
}

TAddButton::~TAddButton() {
  image_ = hot_image_ = nullptr;
  ReleaseFrameGlyph(TFrameGlyph::Add);
  ReleaseFrameGlyph(TFrameGlyph::AddBlack);
}
