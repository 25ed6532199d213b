/*
 * Lays a panel over a control while work is going on, showing a still picture of that control, a
 * turning ring of dots and, if asked, a cancel link. The picture is taken at construction and
 * again when the panel's size no longer matches it. Event filters on the target and its parent
 * keep a covering panel in place, and a timer advances the frame and repaints the ring. TBusySign
 * ties such a panel and the wait cursor to a scope.
 */
#include "client/common/controls/StatusPanel.h"

#include <cmath>
#include <numbers>

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPaintEvent>

#include "client/common/documents/dmbase.h"
#include "client/common/paint/link_list.h"
#include "platform/vcl/easing.h"

TStatusPanel::TStatusPanel(TComponent* owner, TControl* target, bool no_snapshot, bool light, bool animate,
                           bool cover_target, bool show_cancel)
    : TWinControl(owner), target_(target), no_snapshot_(no_snapshot), light_(light), animate_(animate),
      cover_target_(cover_target), show_cancel_(show_cancel) {
  SetTabStop(false);
  // Taken before the panel has a parent, at the target's size, so a covering panel's first resize
  // finds a picture that already fits.
  if (!no_snapshot_) TakeSnapshot();
  if (cover_target_) SetBounds(target_->Left(), target_->Top(), target_->Width(), target_->Height());
  if (animate_) {
    timer_ = std::make_unique<TTimer>();
    timer_->SetInterval(15);
    // ControlEvent switches the timer on when the panel is shown.
    timer_->OnTimer = [this](TTimer*) { Tick(); };
  }
  auto* link = new TLinkButton(this);
  link->SetName("Cancelar");
  link->SetCaption("Cancelar");
  link->SetBounds(0, 0, 60, 25);
  link->SetAutoSize(true);
  link->SetParent(this);
  link->SetVisible(show_cancel_);
  link->OnClick = [this](TControl*) {
    if (OnCancel && show_cancel_) OnCancel(this);
  };
  cancel_ = link;
  SetVisible(false);
  // A target without a parent gets the panel as its own child, if it can hold children;
  // FollowTarget then uses coordinates from 0,0.
  TWinControl* parent = target_->Parent() ? target_->Parent() : dynamic_cast<TWinControl*>(target_);
  SetParent(parent);
  if (parent) {
    watched_parent_ = parent;
    parent->installEventFilter(this);
  }
  // The parent aligns its children after its own resize is seen: the
  // target's moves and resizes tell the rest.
  if (target_ != parent) {
    watched_target_ = target_;
    target_->installEventFilter(this);
  }
  raise();
  PlaceCancel();
  if (cover_target_) SetVisible(true);
}

TStatusPanel::~TStatusPanel() {
  // Set first, so that an event arriving during teardown no longer moves the panel.
  BeginDestroy();
  if (watched_parent_) watched_parent_->removeEventFilter(this);
  if (watched_target_) watched_target_->removeEventFilter(this);
}

TRect TStatusPanel::SpinnerRect() const {
  int x = (Width() - 50) / 2, y = (Height() - 50) / 2;
  return {x, y, x + 50, y + 50};
}

void TStatusPanel::TakeSnapshot() {
  // A target without area leaves the earlier picture as it was.
  if (!target_ || target_->Width() <= 0 || target_->Height() <= 0) return;
  QImage image(target_->Width(), target_->Height(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // The overlay is never part of a picture of the controls it covers.
  bool was_visible = isVisible();
  // Makes paintEvent draw nothing while the target is being painted.
  snapshotting_ = true;
  if (was_visible) QWidget::setVisible(false);
  if (auto* w = dynamic_cast<TWinControl*>(target_)) PaintControlToDC(w, reinterpret_cast<intptr_t>(static_cast<QPaintDevice*>(&image)), false, false);
  else target_->render(&image);
  if (was_visible) QWidget::setVisible(true);
  snapshotting_ = false;
  if (!light_) {
    QPainter p(&image);
    p.fillRect(image.rect(), QColor(0, 0, 0, 50));
  }
  picture_ = image;
}

// Each dot runs the same lap of 100 frames but lags by 2*i*i, so at frame 100 the five stand at 0,
// 98, 92, 82 and 68. The easing bunches and spreads them as they go round.
std::vector<TSpinnerDot> TStatusPanel::SpinnerDots(const TRect& rect, int frame) {
  // Inset by the largest dot radius, so dots stay inside the area Tick repaints.
  TRect r{rect.Left + 5, rect.Top + 5, rect.Right - 5, rect.Bottom - 5};
  double radius = r.Width() / 2.0;
  std::vector<TSpinnerDot> dots;
  for (int i = 0; i < 5; ++i) {
    int t = (frame - 2 * i * i) % 100;
    // Starts at -90 degrees, the top of the ring, and covers a full turn.
    double angle = EaseInOutCubic(t, 100, -90, 360) * std::numbers::pi / 180;
    int u = t >= 50 ? 100 - t : t;
    // The radius is 5 at the top, shrinks to 2 halfway round (5 minus half of 6) and grows back.
    double dot = 5 - EaseInOutCubic(u, 100, 0, 6);
    dots.push_back({r.Left + radius + radius * std::cos(angle), r.Top + radius + radius * std::sin(angle), dot});
  }
  return dots;
}

void TStatusPanel::DrawSpinner(QPainter& p, const TRect& r, int frame, bool light) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  QColor c = light ? ToQColor(0xEAC46A) : QColor(Qt::white);
  c.setAlpha(200);
  p.setBrush(c);
  for (const TSpinnerDot& d : SpinnerDots(r, frame)) p.drawEllipse(QPointF(d.X, d.Y), d.Radius, d.Radius);
  p.restore();
}

void TStatusPanel::Tick() {
  ++frame_;
  TRect s = SpinnerRect();
  // Only the ring changes between frames, so the rest is not repainted.
  update(s.Left, s.Top, s.Width(), s.Height());
}

void TStatusPanel::paintEvent(QPaintEvent* e) {
  if (snapshotting_) return;
  QPainter p(this);
  // Copies just the exposed part, one to one, which relies on the picture having the panel's size.
  if (!picture_.isNull()) p.drawImage(e->rect(), picture_, e->rect());
  if (animate_) DrawSpinner(p, SpinnerRect(), frame_, light_);
}

void TStatusPanel::PlaceCancel() {
  // A resize can arrive during construction, before the link exists.
  if (!cancel_) return;
  TRect s = SpinnerRect();
  cancel_->SetBounds((Width() - cancel_->Width()) / 2, s.Bottom + 5, cancel_->Width(), cancel_->Height());
}

bool TStatusPanel::ControlEvent(QEvent* e) {
  if (e->type() == QEvent::Resize) {
    if (!no_snapshot_ && (picture_.isNull() || picture_.size() != size())) TakeSnapshot();
    PlaceCancel();
    update();
  } else if (e->type() == QEvent::Show && animate_ && timer_) {
    timer_->SetEnabled(true);
  }
  return TWinControl::ControlEvent(e);
}

bool TStatusPanel::eventFilter(QObject* watched, QEvent* e) {
  return GuardEventFilter([&] {
    // A move matters only for the target; when the parent moves, its children go with it.
    bool resized = e->type() == QEvent::Resize || (watched == watched_target_ && e->type() == QEvent::Move);
    if ((watched == watched_parent_ || watched == watched_target_) && resized && cover_target_ && !Destroying())
      FollowTarget();
    return false;
  });
}

void TStatusPanel::FollowTarget() {
  // Beside the target both share the parent's coordinates; inside it the panel starts at 0,0.
  if (target_ && target_ != Parent()) SetBounds(target_->Left(), target_->Top(), target_->Width(), target_->Height());
  else if (target_) SetBounds(0, 0, target_->Width(), target_->Height());
}

TBusySign::TBusySign(TComponent* owner, TControl* covered) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (covered) {
    // A dimmed snapshot with the animation, covering the control, without a cancel link.
    overlay_ = new TStatusPanel(owner, covered, false, false, true, true, false);
    // Paints at once, since the work that follows may keep the event loop from running.
    overlay_->repaint();
  }
}

TBusySign::~TBusySign() {
  delete overlay_;
  // Qt stacks override cursors, so nested signs each take back only their own.
  QApplication::restoreOverrideCursor();
}
