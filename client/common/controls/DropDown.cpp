/*
 * Shows a form as a drop-down beside an anchor rectangle, on top of a shadow window that draws the
 * callout and its pointer. DropDown places both windows and starts the shadow's fade; the fade's
 * callbacks make the form visible step by step and finally activate it. Meanwhile an
 * application-wide event filter closes the form on outside clicks, Escape or the loss of its
 * owner, and hands the owner's keys to the form's focused control. Every way of closing meets in
 * CloseUp, which also ends the event loops of modal callers. The list of open forms lets a new
 * drop-down close the others of the same parent.
 */
#include "client/common/controls/DropDown.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "client/common/documents/dmbase.h"
#include "platform/rtl/synchronize.h"
#include "platform/vcl/canvas.h"
#include "platform/vcl/window_system.h"

namespace {
std::vector<TDropDownForm*>& OpenList() {
  static std::vector<TDropDownForm*> list;
  return list;
}

QColor WithAlpha(TColor c, int alpha) {
  QColor q = ToQColor(c);
  q.setAlpha(alpha);
  return q;
}

void ShowWithoutActivation(QWidget* w) {
  w->setAttribute(Qt::WA_ShowWithoutActivating);
  w->show();
  w->raise();
}
}  // namespace

// --- shadow -----------------------------------------------------------------------

TDropShadow::TDropShadow() : color_(DarkenColor(clWhite, 5)) {
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                 Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

TDropShadow::~TDropShadow() = default;

// Takes over the form's present size as the popup size, so sizes of the caller's own have to be
// set after this call, as DropDown does. Null leaves the last size in place.
void TDropShadow::SetPopupForm(QWidget* form) {
  popup_form_ = form;
  if (form) {
    popup_width_ = form->width();
    popup_height_ = form->height();
  }
}

void TDropShadow::SetColor(TColor c) {
  color_ = c;
  cache_ = QImage();
}

void TDropShadow::Place() {
  placement_ = PlaceShadow(anchor_, WorkAreaFor(anchor_), popup_width_, popup_height_);
  const TRect& w = placement_.Window;
  // The picture depends on the window's size; one drawn for another size is dropped and drawn
  // again on demand by Picture.
  if (cache_.size() != QSize(w.Width(), w.Height())) cache_ = QImage();
  setGeometry(w.Left, w.Top, w.Width(), w.Height());
  // Without blending the see-through margin would show black: the window is
  // only its callout.
  blends_ = SeeThroughWindowsBlend();
  if (blends_)
    clearMask();
  else
    setMask(CalloutRegion());
  // The popup rectangle is relative to the shadow window, hence the added corner: a window at 100
  // with Popup.Left 30 puts the form at 130 on the screen.
  if (popup_form_)
    popup_form_->setGeometry(w.Left + placement_.Popup.Left, w.Top + placement_.Popup.Top, popup_width_,
                             popup_height_);
}

const QImage& TDropShadow::Picture() {
  if (cache_.isNull()) Render();
  return cache_;
}

// Builds the outline in window coordinates. The body gives up kPointerDepth on the side of the
// pointer, and a triangle with a base of 30 pixels fills that gap up to the tip; without a side it
// stays a plain box.
QPainterPath TDropShadow::Callout() const {
  constexpr int M = kShadowMargin;
  const TRect& wr = placement_.Window;
  QRectF body(M, M, wr.Width() - 2 * M - 1, wr.Height() - 2 * M - 1);
  QPolygonF pointer;
  QPointF tip(placement_.Tip.X - wr.Left, placement_.Tip.Y - wr.Top);
  switch (placement_.Side) {
    case psTop:
      body.setTop(body.top() + kPointerDepth);
      pointer << QPointF(tip.x() - 15, body.top()) << tip << QPointF(tip.x() + 15, body.top());
      break;
    case psBottom:
      body.setBottom(body.bottom() - kPointerDepth);
      pointer << QPointF(tip.x() - 15, body.bottom()) << tip << QPointF(tip.x() + 15, body.bottom());
      break;
    case psLeft:
      body.setLeft(body.left() + kPointerDepth);
      pointer << QPointF(body.left(), tip.y() - 15) << tip << QPointF(body.left(), tip.y() + 15);
      break;
    case psRight:
      body.setRight(body.right() - kPointerDepth);
      pointer << QPointF(body.right(), tip.y() - 15) << tip << QPointF(body.right(), tip.y() + 15);
      break;
    default: break;
  }
  QPainterPath callout;
  callout.addRoundedRect(body, 1, 1);
  if (!pointer.isEmpty()) {
    QPainterPath tri;
    tri.addPolygon(pointer);
    tri.closeSubpath();
    // Uniting the shapes removes the line between them, so the border runs around the pointer and
    // not across its base.
    callout = callout.united(tri);
  }
  return callout;
}

QRegion TDropShadow::CalloutRegion() const {
  // The outline's pen reaches half a pixel outside the path.
  QPainterPathStroker outline;
  outline.setWidth(2);
  const QPainterPath callout = Callout();
  return QRegion(callout.united(outline.createStroke(callout)).toFillPolygon().toPolygon(), Qt::WindingFill);
}

void TDropShadow::Render() {
  constexpr int M = kShadowMargin, P = kShadowPadding;
  const TRect& wr = placement_.Window;
  const TRect& pr = placement_.Popup;
  // At least one pixel each way: an image of size zero would be null, which cannot be painted on
  // and would make Picture render again at each call.
  cache_ = QImage(std::max(1, wr.Width()), std::max(1, wr.Height()), QImage::Format_ARGB32_Premultiplied);
  cache_.fill(Qt::transparent);
  QPainter p(&cache_);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF popup(pr.Left, pr.Top, pr.Width(), pr.Height());
  if (popup_form_) {
    // The form covers its own rectangle: nothing is drawn under it.
    QPainterPath outside;
    outside.addRect(cache_.rect());
    QPainterPath inner;
    inner.addRect(popup);
    p.setClipPath(outside.subtracted(inner));
  }
  // Shadow: ten rounded rectangles, each a little darker towards the middle
  // (only where it blends: the window is cut to the callout otherwise).
  p.setPen(Qt::NoPen);
  if (blends_) {
    QRectF grown = popup.adjusted(-(M + P), -(M + P), M + P, M + P);
    // The rectangles lie on top of each other, so their faint alphas add up inwards. The halving
    // is in whole numbers: i = 7 is inset by 7 with radius 23 and alpha 3, while i = 0 and 1 have
    // alpha 0.
    for (int i = 0; i <= 10; ++i) {
      p.setBrush(QColor(0, 0, 0, i / 2));
      p.drawRoundedRect(grown.adjusted(i, i, -i, -i), 30 - i, 30 - i);
    }
  }
  // Callout with its pointer on the side facing the anchor.
  p.setBrush(WithAlpha(color_, 255));
  p.setPen(QPen(WithAlpha(DarkenColor(color_, 10), 200), 1));
  p.drawPath(Callout());
  if (!popup_form_ && OnPaintContent) {
    p.setClipping(false);
    OnPaintContent(p, popup.toRect());
  }
}

void TDropShadow::paintEvent(QPaintEvent*) {
  GuardEvent([this] {
    QPainter p(this);
    // Source mode replaces the old pixels; filling with a transparent colour in the normal mode
    // would leave them standing.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The fade moves in steps of 50 and can pass max_alpha_, so the value is capped here.
    p.setOpacity(std::min(alpha_, max_alpha_) / 255.0);
    p.drawImage(0, 0, Picture());
  });
}

void TDropShadow::Popup() {
  alpha_ = 80;
  // Place has to come before Render, which reads the placement and blends_ from it.
  Place();
  cache_ = QImage();
  rendering_ = true;
  QElapsedTimer t;
  t.start();
  Render();
  OutputDebugString(std::to_string(t.elapsed()));
  if (!fade_) {
    fade_ = std::make_unique<TTimer>();
    fade_->SetInterval(18);
    fade_->OnTimer = [this](TTimer*) { FadeStep(); };
  }
  fade_->SetEnabled(true);
  ShowWithoutActivation(this);
}

// One tick of the fade. With max_alpha_ at 255, alpha_ runs from 80 over 130, 180 and 230,
// reported as 51, 71 and 90 percent; the fourth tick reaches 280 and ends the fade.
void TDropShadow::FadeStep() {
  alpha_ += 50;
  update();
  if (alpha_ < max_alpha_) {
    if (OnFadeProgress) OnFadeProgress(static_cast<int>(std::lround(100.0 * alpha_ / max_alpha_)));
    return;
  }
  // Stopped before the callback, so a handler that runs its own event loop gets no further ticks.
  fade_->SetEnabled(false);
  if (OnFadeDone) OnFadeDone();
  if (popup_form_ && !popup_form_->isVisible()) ShowWithoutActivation(popup_form_);
}

void TDropShadow::CloseUp() {
  // Without this a close during the fade would be followed by more ticks, which show the form
  // again.
  if (fade_) fade_->SetEnabled(false);
  rendering_ = false;
  hide();
}

// --- drop-down form ---------------------------------------------------------------

TDropDownForm::TDropDownForm(TComponent* owner) : TForm(owner) {
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
  setAttribute(Qt::WA_ShowWithoutActivating);
  SetVisible(false);
  shadow_ = std::make_unique<TDropShadow>();
  shadow_->OnFadeProgress = [this](int percent) { FadeProgress(percent); };
  shadow_->OnFadeDone = [this] { DropDownShown(); };
}

TDropDownForm::~TDropDownForm() {
  if (!Closed() && state_ != dsNone) CloseUp();
  EndWait();
  RemoveHook();
  std::erase(OpenList(), this);
}

const std::vector<TDropDownForm*>& TDropDownForm::OpenDropDowns() { return OpenList(); }

namespace {
struct TClosingPress {
  // Becomes null when the widget is destroyed, so a later widget at the same address is not
  // mistaken for it.
  QPointer<QWidget> target;
  quint64 timestamp = 0;
};
TClosingPress& LastClosingPress() {
  static TClosingPress press;
  return press;
}
}  // namespace

// Tells a control whether the press it is handling is the one that just closed a drop-down. The
// event filter sees the press before the control does, so by then the form is already closed and
// its state alone no longer shows it.
bool TDropDownForm::ClosedByPress(const QWidget* target, const QInputEvent* press) {
  const TClosingPress& last = LastClosingPress();
  return last.target && last.target == target && last.timestamp == press->timestamp();
}

void TDropDownForm::DropDownAt(TCustomForm* parent, int x, int y, int width, int height, bool modal,
                               bool no_activate_messages) {
  // A point becomes an anchor of 2 by 2 pixels: (100, 50) gives 100, 50, 102, 52.
  DropDown(parent, {x, y, x + 2, y + 2}, width, height, modal, no_activate_messages);
}

void TDropDownForm::DropDown(TCustomForm* parent, const TRect& anchor, int width, int height, bool modal,
                             bool no_activate_messages) {
  if (Dropped() || Dropping()) return;
  if (!parent) throw Exception("DropDownForm must have a parent form.");
  no_activate_messages_ = no_activate_messages;
  owner_form_ = parent;
  parent->FreeNotification(this);
  state_ = dsDropping;
  shown_once_ = false;
  owner_deactivated_ = false;
  shadow_->SetPopupForm(this);
  // A width or height of -1 keeps the form's own size, taken over by SetPopupForm above.
  if (width != -1) shadow_->SetPopupWidth(width);
  if (height != -1) shadow_->SetPopupHeight(height);
  if (width != -1 || height != -1) resize(width != -1 ? width : this->width(), height != -1 ? height : this->height());
  shadow_->SetAnchorRect(anchor);
  shadow_->Place();
  // Walks a copy because CloseUp erases from the list. Drop-downs of other parents stay open, so
  // one opened from inside this form does not close it.
  for (TDropDownForm* other : std::vector<TDropDownForm*>(OpenList()))
    if (other != this && other->owner_form_ == parent) other->CloseUp();
  OpenList().push_back(this);
  setWindowOpacity(0);
  shadow_->Popup();
  // Set while the fade is still running, since the event filter does nothing unless the form
  // counts as dropped.
  state_ = dsDropped;
  // The hook watches from the start: a click elsewhere during the fade closes too.
  InstallHook();
  if (modal) WaitWhileDropped();
}

void TDropDownForm::WaitWhileDropped() {
  if (Dropped()) WaitUntilEnded();
}

void TDropDownForm::WaitUntilEnded() {
  // The form can be destroyed while the loop runs; waits_ may be touched afterwards only if it
  // still exists.
  QPointer<TDropDownForm> self(this);
  QEventLoop loop;  // the application's end (exit, quit) ends it as every loop running
  // Calls handed to this thread (the completions of queued server calls)
  // wake it through the library synchroniser; without one they are looked
  // for now and then.
  QTimer poll;
  if (!WakeMainThread()) {
    QObject::connect(&poll, &QTimer::timeout, [] { GuardEvent([] { CheckSynchronize(); }); });
    poll.start(20);
  }
  waits_.emplace_back(&loop);
  loop.exec();
  if (self) std::erase_if(waits_, [&loop](const QPointer<QEventLoop>& w) { return !w || w == &loop; });
}

// Quits all nested waits but leaves the entries in place: each WaitUntilEnded removes its own once
// its loop has returned.
void TDropDownForm::EndWait() {
  for (QPointer<QEventLoop>& loop : waits_)
    if (loop) loop->quit();
}

void TDropDownForm::FadeProgress(int percent) {
  // Rounded to one of 255 steps: 51 percent becomes 130 / 255.
  setWindowOpacity(std::lround(percent / 100.0 * 255) / 255.0);
  if (!shown_once_) {
    shown_once_ = true;
    // The bounds are frozen while the form becomes visible: it stays where it was placed.
    const QRect placed = geometry();
    TCustomForm::SetVisible(true);
    ShowWithoutActivation(this);
    if (geometry() != placed) setGeometry(placed);
  }
}

void TDropDownForm::DropDownShown() {
  setWindowOpacity(1);
  // Reached without a progress step when the first tick already meets max_alpha_; the form then
  // still has to be shown here.
  if (!shown_once_) {
    shown_once_ = true;
    TCustomForm::SetVisible(true);
    ShowWithoutActivation(this);
  }
  // The activation state without the activation: the owner keeps its caption.
  if (!no_activate_messages_) Activate();
  state_ = dsDropped;
  DroppedDown();
}

// Follows the parent chain, so a window that has one of the form's controls as its parent counts
// as inside too. Null counts as outside.
bool TDropDownForm::IsInside(QWidget* w) const {
  for (; w; w = w->parentWidget())
    if (w == this || w == shadow_.get()) return true;
  return false;
}

void TDropDownForm::InstallHook() {
  if (hooked_) return;
  qApp->installEventFilter(this);
  hooked_ = true;
}

void TDropDownForm::RemoveHook() {
  if (!hooked_) return;
  qApp->removeEventFilter(this);
  hooked_ = false;
}

QWidget* TDropDownForm::KeyTarget() const {
  if (no_activate_messages_) return nullptr;  // it never holds the activation state: the typing stays in the owner
  // This is the child that last took the focus within the form, known even while another window is
  // the active one.
  QWidget* w = focusWidget();
  return w && w != this && IsInside(w) && w->isVisible() && w->isEnabled() ? w : nullptr;
}

// A key on its way to the owner's window goes to this form's control that
// has the focus: the window system gives the keys to the active window, and
// the owner keeps the activation.
bool TDropDownForm::PassKey(QObject* watched, QEvent* e) {
  auto* w = qobject_cast<QWidget*>(watched);
  QWidget* target = KeyTarget();
  // The IsInside test also stops recursion: the event sent below passes through this same filter
  // again, now with a target inside the form, and is let through.
  if (!w || !target || IsInside(w) || !owner_form_ || w->window() != owner_form_->window()) return false;
  const auto* ke = static_cast<QKeyEvent*>(e);
  QKeyEvent passed(ke->type(), ke->key(), ke->modifiers(), ke->nativeScanCode(), ke->nativeVirtualKey(),
                   ke->nativeModifiers(), ke->text(), ke->isAutoRepeat(), ke->count());
  QApplication::sendEvent(target, &passed);
  // Consumed even if the target ignored the key, so the owner does not act on it as well.
  return true;
}

bool TDropDownForm::eventFilter(QObject* watched, QEvent* e) {
  return GuardEventFilter([&] {
    if (!Dropped()) return false;
    switch (e->type()) {
      case QEvent::KeyPress:
        // Escape closes only an active form; otherwise it is treated like any other key.
        if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape && Active()) {
          CloseUp();
          return true;
        }
        return PassKey(watched, e);
      case QEvent::KeyRelease:
        return PassKey(watched, e);
      case QEvent::Hide:
        // The owner's window went (closed or hidden): nothing is left to drop from.
        if (owner_form_ && watched == owner_form_->window()) CloseUp();
        break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::NonClientAreaMouseButtonPress: {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && !IsInside(w)) {
          // Recorded before closing and not consumed: the press still reaches its widget, which
          // can then ask ClosedByPress.
          LastClosingPress() = {w, static_cast<QInputEvent*>(e)->timestamp()};
          CloseUp();
        }
        break;
      }
      case QEvent::WindowDeactivate:
        // Showing the drop-down can cost its owner the activation once: only a
        // second loss closes it.
        if (owner_form_ && watched == owner_form_->window()) {
          if (owner_deactivated_)
            CloseUp();
          else
            owner_deactivated_ = true;
        }
        break;
      default: break;
    }
    return false;
  });
}

void TDropDownForm::CloseUp() {
  std::erase(OpenList(), this);
  if (state_ == dsClosed) return;
  // Set before anything is hidden or deactivated, so a nested call caused by those steps returns
  // at once.
  state_ = dsClosed;
  RemoveHook();
  shadow_->CloseUp();
  if (Active()) Deactivate();
  TCustomForm::SetVisible(false);
  hide();
  if (owner_form_ && !owner_form_->Destroying() && owner_form_->isVisible()) {
    // A control of the closed form must not keep the mouse, or the owner would get no clicks.
    if (QWidget* grabber = QWidget::mouseGrabber(); grabber && IsInside(grabber)) grabber->releaseMouse();
    // The owner is activated again only if its window is still the active one, not when the user
    // has gone to another window.
    if (!no_activate_messages_ && owner_form_->window()->isActiveWindow()) owner_form_->Activate();
  }
  if (owner_form_) owner_form_->RemoveFreeNotification(this);
  owner_form_ = nullptr;
  // This only asks the loops to stop; a modal caller continues after ClosedUp has run and the
  // stack has unwound to its loop.
  EndWait();
  ClosedUp();
}

void TDropDownForm::Notification(TComponent* component, TOperation operation) {
  TForm::Notification(component, operation);
  // The owner is being freed: closing now clears owner_form_, and CloseUp checks Destroying before
  // it activates the owner.
  if (operation == opRemove && owner_form_ && component == static_cast<TComponent*>(owner_form_.data())) CloseUp();
}
