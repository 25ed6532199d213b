/*
 * Chooses the side of an anchor rectangle on which a popup opens and derives the shadow window,
 * pointer tip and popup rectangle from it. A second function finds the screen area that can bound
 * this choice. Positions are in screen coordinates, except the popup rectangle, which is relative
 * to the shadow window.
 */
#include "client/common/controls/DropShadowPlace.h"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>

TShadowPlacement PlaceShadow(const TRect& a, const TRect& w, int pw, int ph) {
  constexpr int M = kShadowMargin, P = kShadowPadding;
  TShadowPlacement r;
  // Tries below, right, above, then left; the pointer sits on the edge facing the anchor. Above is
  // taken once the popup is at least as wide as a.Left.
  if (a.Bottom + ph < w.Bottom) r.Side = psTop;
  else if (a.Right + pw < w.Right) r.Side = psLeft;
  else if (pw >= a.Left) r.Side = psBottom;
  else r.Side = psRight;
  bool vertical_pointer = r.Side == psTop || r.Side == psBottom;
  int width = pw + 2 * M + 2 * P + (vertical_pointer ? 0 : kPointerDepth);
  int height = ph + 2 * M + 2 * P + (vertical_pointer ? kPointerDepth : 0);
  int left, top;
  if (vertical_pointer) {
    int tip_x = std::min(std::max((a.Left + a.Right) / 2, w.Left + 25), w.Right - 20);
    left = std::min(std::max(tip_x - width / 2, w.Left - M) + 3, w.Right - width);
    // The overlap of 10 equals the margin: with a.Bottom = 300 the window starts at 290 and the
    // tip lands on 300.
    top = r.Side == psTop ? a.Bottom - 10 : a.Top - height + 10;
    r.Tip = {tip_x, r.Side == psTop ? top + M : top + height - M - 1};
  } else {
    int tip_y = std::min(std::max((a.Top + a.Bottom) / 2, w.Top + 25), w.Bottom - 20);
    top = std::min(std::max(tip_y - height / 2 + 3, w.Top - 10), w.Bottom - height + M);
    left = r.Side == psLeft ? a.Right - 10 : a.Left - width + 10;
    r.Tip = {r.Side == psLeft ? left + M : left + width - M - 1, tip_y};
  }
  r.Window = {left, top, left + width, top + height};
  int px = M + P + (r.Side == psLeft ? kPointerDepth : 0);
  int py = M + P + (r.Side == psTop ? kPointerDepth : 0);
  r.Popup = {px, py, px + pw, py + ph};
  return r;
}

TRect WorkAreaFor(const TRect& anchor) {
  // An empty QRect intersects nothing, so a zero-size anchor is widened to one pixel.
  QRect a(anchor.Left, anchor.Top, std::max(1, anchor.Width()), std::max(1, anchor.Height()));
  for (QScreen* s : QGuiApplication::screens()) {
    QRect g = s->availableGeometry();
    if (g.intersects(a)) return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
  }
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return {0, 0, 1024, 768};
  QRect g = s->availableGeometry();
  return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}
