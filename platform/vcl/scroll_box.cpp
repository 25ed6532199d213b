/*
 * Scrolls by moving the child controls themselves. hpos_ and vpos_ hold the offset already applied
 * to the children, and a bar's new value is compared with them to find how far Scrolled must shift
 * everything. UpdateScrollBars measures the children, decides which bars show and sets their
 * ranges, with updating_ holding off the bars' signals meanwhile.
 */
#include "platform/vcl/scroll_box.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <QScrollBar>

namespace {
constexpr int kBar = 16;
}

TScrollBox::TScrollBox(TComponent* owner)
    : TWinControl(owner), hbar_(new QScrollBar(Qt::Horizontal, this)), vbar_(new QScrollBar(Qt::Vertical, this)) {
  for (QScrollBar* bar : {hbar_, vbar_}) {
    // Using a bar must not take the focus from the control being edited.
    bar->setFocusPolicy(Qt::NoFocus);
    bar->setTracking(true);
    bar->hide();
  }
  QObject::connect(hbar_, &QScrollBar::valueChanged, this, [this](int v) {
    GuardEvent([&] {
      // Setting a range can change the bar's value and end up here; UpdateScrollBars compares the
      // positions itself once it is done.
      if (updating_) return;
      // Going from 10 to 30 gives 20, and a child at Top 50 moves up to 30.
      int d = v - hpos_;
      hpos_ = v;
      Scrolled(false, d);
    });
  });
  QObject::connect(vbar_, &QScrollBar::valueChanged, this, [this](int v) {
    GuardEvent([&] {
      if (updating_) return;
      int d = v - vpos_;
      vpos_ = v;
      Scrolled(true, d);
    });
  });
}

TRect TScrollBox::ClientRect() const {
  TRect r{0, 0, Width(), Height()};
  // isVisibleTo tells whether the bar would show along with the box, so the result also holds
  // while the box is still hidden.
  if (vbar_->isVisibleTo(this)) r.Right -= kBar;
  if (hbar_->isVisibleTo(this)) r.Bottom -= kBar;
  return r;
}

int TScrollBox::HorzPosition() const { return hpos_; }
int TScrollBox::VertPosition() const { return vpos_; }
// The bar limits the value to its range, and its valueChanged signal does the moving.
void TScrollBox::SetHorzPosition(int v) { hbar_->setValue(v); }
void TScrollBox::SetVertPosition(int v) { vbar_->setValue(v); }

void TScrollBox::Scrolled(bool vertical, int delta) {
  if (delta == 0) return;
  // Every child goes by `delta` from where it was before the scroll, also one
  // that another child's move already placed (a hosted editor follows its
  // placeholder): it must not move twice.
  std::vector<std::pair<TControl*, TRect>> before;
  for (int i = 0; i < ControlCount(); ++i) before.emplace_back(Control(i), Control(i)->BoundsRect());
  for (auto& [c, r] : before) {
    if (vertical)
      c->SetBounds(r.Left, r.Top - delta, r.Width(), r.Height());
    else
      c->SetBounds(r.Left - delta, r.Top, r.Width(), r.Height());
  }
}

void TScrollBox::UpdateScrollBars() {
  if (updating_) return;
  updating_ = true;
  int right = 0, bottom = 0;
  for (int i = 0; i < ControlCount(); ++i) {
    TControl* c = Control(i);
    if (!c->Visible()) continue;
    // Children stand at their scrolled places, so the offset is added back to get the full extent:
    // Left 30, width 20 and offset 20 reach to 70.
    right = std::max(right, c->Left() + c->Width() + hpos_);
    bottom = std::max(bottom, c->Top() + c->Height() + vpos_);
  }
  // Bars take room from each other: settle which ones show.
  bool hshow = false, vshow = false;
  // The second pass sees the room taken in the first. In a box of 100 by 100 with content of 90 by
  // 120, the first pass shows just the vertical bar; that leaves a width of 84, so the second
  // shows the horizontal one too.
  for (int pass = 0; pass < 2; ++pass) {
    int w = Width() - (vshow ? kBar : 0), h = Height() - (hshow ? kBar : 0);
    hshow = right > w;
    vshow = bottom > h;
  }
  hbar_->setVisible(hshow);
  vbar_->setVisible(vshow);
  // Must follow setVisible, since ClientRect subtracts the bars that show. Content 120 high in a
  // client height of 84 gives a range of 0 to 36.
  TRect r = ClientRect();
  hbar_->setRange(0, std::max(0, right - r.Width()));
  hbar_->setPageStep(std::max(1, r.Width()));
  vbar_->setRange(0, std::max(0, bottom - r.Height()));
  vbar_->setPageStep(std::max(1, r.Height()));
  PlaceBars();
  updating_ = false;
  // A range that shrank below the position moves the children back.
  if (hbar_->value() != hpos_) {
    // With position 30 and a range cut to 0 to 10, this is -20 and the children move right by 20.
    int d = hbar_->value() - hpos_;
    hpos_ = hbar_->value();
    Scrolled(false, d);
  }
  if (vbar_->value() != vpos_) {
    int d = vbar_->value() - vpos_;
    vpos_ = vbar_->value();
    Scrolled(true, d);
  }
}

void TScrollBox::PlaceBars() {
  bool h = hbar_->isVisibleTo(this), v = vbar_->isVisibleTo(this);
  // Each bar stops short of the corner when both show.
  hbar_->setGeometry(0, Height() - kBar, Width() - (v ? kBar : 0), kBar);
  vbar_->setGeometry(Width() - kBar, 0, kBar, Height() - (h ? kBar : 0));
  // Keeps the bars above children that reach under them.
  hbar_->raise();
  vbar_->raise();
}

void TScrollBox::ScrollInView(TControl* control) {
  if (!control || control->Parent() != this) return;
  ScrollRectInView({control->Left(), control->Top(), control->Left() + control->Width(),
                    control->Top() + control->Height()});
  // In a box inside another box (a nested frame), every scrolling ancestor
  // brings the control into view, as focusing a control does.
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (auto* outer = dynamic_cast<TScrollBox*>(w)) {
      // Mapped afresh for each box, because the scrolling done further in has already moved the
      // control.
      const QPoint at = control->mapTo(outer, QPoint(0, 0));
      outer->ScrollRectInView({at.x(), at.y(), at.x() + control->Width(), at.y() + control->Height()});
    }
}

void TScrollBox::ScrollRectInView(const TRect& rect) {
  // Children's coordinates are relative to the visible area, so a rectangle's distance from its
  // edge is the amount to scroll. When the far edge sticks out, the smaller distance wins, so that
  // the near edge stays in view: in a height of 100, a rectangle from 50 to 200 scrolls by 50, not
  // 100.
  TRect r = ClientRect();
  if (rect.Top < r.Top) SetVertPosition(vpos_ + rect.Top - r.Top);
  else if (rect.Bottom > r.Bottom) SetVertPosition(vpos_ + std::min(rect.Bottom - r.Bottom, rect.Top - r.Top));
  if (rect.Left < r.Left) SetHorzPosition(hpos_ + rect.Left - r.Left);
  else if (rect.Right > r.Right) SetHorzPosition(hpos_ + std::min(rect.Right - r.Right, rect.Left - r.Left));
}

void TScrollBox::resizeEvent(QResizeEvent* e) {
  TWinControl::resizeEvent(e);
  // A new size changes which bars are needed and how far they reach.
  UpdateScrollBars();
}
