/*
 * Routes control painting through one process-wide bitmap and lets controls fill themselves with
 * the background of an ancestor. A paint event goes to PaintTo, then PaintThroughSharedBuffer,
 * which calls the virtual PaintWindow on either the bitmap or the device. TBackground's
 * PaintWindow draws its own background, from a cache if a render size is set, and descendants
 * fetch their part of it through the DrawAncestorBackground helpers, which map between the two
 * controls by screen position. Because that part depends on position, moves are passed down the
 * tree as WM_MOVE and trigger repaints.
 */
#include "client/common/paint/buffered_control.h"

#include <algorithm>

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

namespace {
TSharedPaintBuffer g_buffer;
bool g_composition = false;

TPoint ScreenClientOrigin(IControl* c) {
  TRect r;
  c->GetScreenClientRect(r);
  return {r.Left, r.Top};
}

// The nearest ancestor (not the control itself) that offers a background.
ComPtr<IBackgroundProvider> BackgroundAncestor(IControl* control, ComPtr<IControl>* which = nullptr) {
  // The walk starts at the parent, so a background control finds the one beneath it rather than
  // itself. `which` is written only on success.
  if (!control) return nullptr;
  ComPtr<IControl> p;
  control->GetParent(p);
  while (p) {
    if (auto b = Supports<IBackgroundProvider>(p)) {
      if (which) *which = p;
      return b;
    }
    ComPtr<IControl> next;
    p->GetParent(next);
    p = next;
  }
  return nullptr;
}
}  // namespace

void AcquireSharedPaintBuffer(TSharedPaintBuffer*& ref) {
  if (g_buffer.Users++ == 0) {
    // Fallback size for when there is no primary screen.
    QSize size(1024, 768);
    if (QScreen* s = QGuiApplication::primaryScreen()) size = s->size();
    g_buffer.Image = QImage(size, QImage::Format_ARGB32_Premultiplied);
  }
  ref = &g_buffer;
  g_buffer.SavedState = g_buffer.Users;
}

void ReleaseSharedPaintBuffer(TSharedPaintBuffer*& ref) {
  // The reference is nulled on release, so a second release through it does not lower the count
  // again.
  if (!ref) return;
  if (--g_buffer.Users == 0) g_buffer.Image = QImage();
  ref = nullptr;
}

bool DesktopCompositionEnabled() { return g_composition; }
void SetDesktopCompositionEnabled(bool enabled) { g_composition = enabled; }

// --- TBufferedWinControl ---------------------------------------------------------

TBufferedWinControl::TBufferedWinControl(TComponent* owner) : TWinControl(owner) {
  AcquireSharedPaintBuffer(buffer_);
  icontrol_ = ComPtr<IControl>(new TControlAdapter(this));
  // Qt then does not erase the area before a paint event, so PaintWindow must cover it.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

TBufferedWinControl::~TBufferedWinControl() {
  BeginDestroy();
  ReleaseSharedPaintBuffer(buffer_);
}

bool TBufferedWinControl::GetInterface(const TGUID& iid, void** obj) {
  if (iid == IControl::IID && icontrol_) {
    // The caller receives a counted reference and has to release it.
    icontrol_->AddRef();
    *obj = icontrol_.get();
    return true;
  }
  return TWinControl::GetInterface(iid, obj);
}

void TBufferedWinControl::PaintWindow(TCanvas& canvas) {
  if (Color() != clNone) canvas.FillRect(ClientRect(), Color());
}

void PaintThroughSharedBuffer(TSharedPaintBuffer* buffer, bool buffered, QPaintDevice* device, const TRect& u,
                              const std::function<void(TCanvas&)>& paint) {
  // A rectangle that exceeds the bitmap in either dimension is painted directly, since the bitmap
  // could not hold it.
  bool direct = !buffered || DesktopCompositionEnabled() || !buffer || u.Width() > buffer->Image.width() ||
                u.Height() > buffer->Image.height();
  if (direct) {
    TCanvas canvas(device);
    canvas.IntersectClipRect(u);
    paint(canvas);
    return;
  }
  {
    TCanvas canvas(&buffer->Image);
    // Shifts client coordinates so that the corner of `u` lands on pixel (0,0). For u =
    // (40,30)-(140,80), `paint` still draws at (40,30), and the 100x50 result is copied back
    // there. The bitmap keeps pixels from earlier paints, so `paint` must cover all of `u`.
    canvas.SetViewportOrg(-u.Left, -u.Top);
    canvas.IntersectClipRect(u);
    paint(canvas);
  }
  QPainter window(device);
  window.drawImage(QPoint(u.Left, u.Top), buffer->Image, QRect(0, 0, u.Width(), u.Height()));
}

void TBufferedWinControl::PaintTo(QPaintDevice* device, const TRect& u) {
  PaintThroughSharedBuffer(buffer_, double_buffered_, device, u, [this](TCanvas& canvas) { PaintWindow(canvas); });
}

void TBufferedWinControl::paintEvent(QPaintEvent* e) {
  QRect r = e->rect();
  // QRect::right() is left + width - 1, while TRect edges are exclusive, so the edges are computed
  // from the size: left 5 and width 10 give 15, not 14.
  PaintTo(this, {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
}

void TBufferedWinControl::resizeEvent(QResizeEvent* e) {
  TWinControl::resizeEvent(e);
  update();
}

void TBufferedWinControl::moveEvent(QMoveEvent* e) {
  TWinControl::moveEvent(e);
  Moved();
}

// After a move a different part of the ancestor's background lies under the control, so its old
// pixels no longer match.
void TBufferedWinControl::Moved() {
  if (HasBackgroundAncestor(this)) update();
}

void TBufferedWinControl::WndProc(TMessage& message) {
  // Sent by NotifyChildrenMoved when an ancestor moved; the control's place in its parent is
  // unchanged, so Qt raises no move event for it.
  if (message.Msg == WM_MOVE) {
    Moved();
    return;
  }
  TWinControl::WndProc(message);
}

// --- TBackground -----------------------------------------------------------------

TBackground::TBackground(TComponent* owner) : TBufferedWinControl(owner) {}

TBackground::~TBackground() { BeginDestroy(); }

bool TBackground::GetInterface(const TGUID& iid, void** obj) {
  if (iid == IBackgroundProvider::IID) {
    *obj = static_cast<IBackgroundProvider*>(this);
    return true;
  }
  return TBufferedWinControl::GetInterface(iid, obj);
}

HRESULT TBackground::QueryInterface(const TGUID& iid, void** obj) {
  if (!obj) return E_POINTER;
  *obj = nullptr;
  if (iid == IID_IInterface) {
    *obj = static_cast<IBackgroundProvider*>(this);
    return S_OK;
  }
  return GetInterface(iid, obj) ? S_OK : E_NOINTERFACE;
}

// Zero, or a negative value clamped to it, means that dimension follows the control's size.
void TBackground::SetRenderSize(int width, int height) {
  render_width_ = std::max(0, width);
  render_height_ = std::max(0, height);
}

bool TBackground::IsBackgroundCached() {
  if (DesktopCompositionEnabled()) return false;
  return render_width_ > 0 || render_height_ > 0;
}

// This version ignores the size; PaintCanvas can use Canvas() only during this call.
void TBackground::PaintBackground(TCanvas* dc, int, int) {
  canvas_ = dc;
  PaintCanvas();
  canvas_ = nullptr;
}

void TBackground::PaintBackgroundSized(TCanvas* dc, int width, int height) {
  ++renders_;
  PaintBackground(dc, render_width_ > 0 ? render_width_ : width, render_height_ > 0 ? render_height_ : height);
}

// Callers must place the origin differently for the two cases. When cached, the part `rect` is
// drawn at the canvas origin; otherwise `rect` is ignored and the whole background is drawn from
// its own corner.
void TBackground::PaintBackgroundTo(TCanvas* dc, const TRect& rect) {
  if (!dc) return;
  if (IsBackgroundCached()) {
    UpdateBackgroundCache(false);
    dc->Painter().drawImage(QPoint(0, 0), cache_->Image(), QRect(rect.Left, rect.Top, rect.Width(), rect.Height()));
    return;
  }
  TRect c = ClientRect();
  PaintBackgroundSized(dc, c.Right, c.Bottom);
}

void TBackground::UpdateBackgroundCache(bool force) {
  if (!IsBackgroundCached()) return;
  int w = render_width_ > 0 ? render_width_ : Width();
  int h = render_height_ > 0 ? render_height_ : Height();
  // A bitmap large enough in both dimensions is reused. With a 200x100 cache, a clean request for
  // 150x80 returns at once, while 250x80 allocates a new bitmap and renders even when not dirty.
  if (cache_ && cache_->Width() >= w && cache_->Height() >= h) {
    if (!force && !cache_dirty_) return;
  } else {
    cache_ = std::make_unique<TBitmap>(std::max(1, w), std::max(1, h));
  }
  PaintBackgroundSized(&cache_->Canvas(), w, h);
  cache_->ReleaseCanvas();
  cache_dirty_ = false;
}

void TBackground::PaintWindow(TCanvas& canvas) { PaintBackgroundTo(&canvas, ClientRect()); }

void TBackground::resizeEvent(QResizeEvent* e) {
  // The last size starts at -1, so the first resize counts as a change.
  if (Width() != last_width_ || Height() != last_height_) {
    last_width_ = Width();
    last_height_ = Height();
    if (!IsBackgroundCached()) cache_dirty_ = true;
  }
  TBufferedWinControl::resizeEvent(e);
}

void TBackground::Moved() {
  TBufferedWinControl::Moved();
  if (!IsTranslucent()) return;
  if (HasBackgroundAncestor(this)) {
    // Re-rendered before the children are notified, because they take their background from this
    // cache.
    UpdateBackgroundCache(true);
    update();
  }
  NotifyChildrenMoved();
}

void TBackground::NotifyChildrenMoved() {
  // The position is packed as in Windows, left in the low 16 bits and top in the next 16: (10,20)
  // gives 1310730. A child that is itself a TBackground passes the message on to its own children.
  for (int i = 0; i < ControlCount(); ++i)
    if (auto* w = dynamic_cast<TWinControl*>(Control(i)); w && w->HandleAllocated())
      w->Perform(WM_MOVE, 0, (w->Left() & 0xFFFF) | (static_cast<intptr_t>(w->Top() & 0xFFFF) << 16));
}

// --- helpers ---------------------------------------------------------------------

bool HasBackgroundAncestor(IControl* control) { return BackgroundAncestor(control) != nullptr; }

bool HasBackgroundAncestor(TControl* control) {
  if (!control) return false;
  for (TControl* p = control->Parent(); p; p = p->Parent())
    if (ComponentInterface<IBackgroundProvider>(p)) return true;
  return false;
}

bool IsBackgroundAncestorTranslucent(IControl* control) {
  auto b = BackgroundAncestor(control);
  return b && b->IsTranslucent();
}

bool IsBackgroundAncestorTranslucent(TControl* control) {
  if (!control) return false;
  ComPtr<IControl> c = ControlInterfaceOf(control);
  return IsBackgroundAncestorTranslucent(c.get());
}

bool DrawAncestorBackgroundAt(IControl* control, TCanvas* dc, const TRect& s) {
  if (!control || !dc) return false;
  ComPtr<IControl> ancestor;
  ComPtr<IBackgroundProvider> p = BackgroundAncestor(control, &ancestor);
  if (!p) return false;
  TPoint own = ScreenClientOrigin(control);
  TPoint at = ScreenClientOrigin(ancestor.get());
  TPoint origin = dc->ViewportOrg();
  if (p->IsBackgroundCached()) {
    // Example: control at screen (110,220), ancestor at (100,200), `s` from (120,230) to
    // (150,260), canvas origin (0,0). The origin moves to (10,10) and the cache part
    // (20,30)-(50,60) is drawn there.
    dc->SetViewportOrg(origin.X + s.Left - own.X, origin.Y + s.Top - own.Y);
    p->PaintBackgroundTo(dc, {s.Left - at.X, s.Top - at.Y, s.Right - at.X, s.Bottom - at.Y});
    dc->SetViewportOrg(origin.X, origin.Y);
    return true;
  }
  int saved = dc->SaveDC();
  // The clip is in the control's coordinates, so it must be set before the origin moves. With the
  // same numbers it is (10,10)-(40,40), and the origin becomes (-10,-20), the ancestor's corner as
  // seen from the control.
  dc->IntersectClipRect({s.Left - own.X, s.Top - own.Y, s.Right - own.X, s.Bottom - own.Y});
  dc->SetViewportOrg(origin.X + at.X - own.X, origin.Y + at.Y - own.Y);
  p->PaintBackgroundTo(dc, {0, 0, s.Right - at.X, s.Bottom - at.Y});
  dc->RestoreDC(saved);
  return true;
}

bool DrawAncestorBackground(IControl* control, TCanvas* dc) {
  if (!control) return false;
  TRect s;
  control->GetScreenClientRect(s);
  return DrawAncestorBackgroundAt(control, dc, s);
}

bool DrawParentBackground(TControl* control, TCanvas* dc) {
  if (!control) return false;
  // The temporary adapter lets a plain TControl use the IControl path and lives only for this
  // call.
  ComPtr<IControl> c(new TControlAdapter(control));
  return DrawAncestorBackground(c.get(), dc);
}
