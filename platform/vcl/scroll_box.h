#pragma once
// A windowed control that scrolls its children: scroll bars appear when the
// children reach past the client area; scrolling moves the children.
#include <functional>

#include "platform/vcl/controls.h"

class QScrollBar;

class TScrollBox : public TWinControl {
public:
  explicit TScrollBox(TComponent* owner);
  std::string ClassName() const override { return "TScrollBox"; }

  // The client area without the scroll bars.
  TRect ClientRect() const override;
  int HorzPosition() const;
  int VertPosition() const;
  void SetHorzPosition(int v);
  void SetVertPosition(int v);
  // Range of the scrolled area (children's extent, at least the client).
  void UpdateScrollBars();
  // Scrolls so that `control` (a child) lies inside the client area.
  virtual void ScrollInView(TControl* control);
  // Scrolls the least that shows the rectangle (client coordinates).
  void ScrollRectInView(const TRect& rect);
  QScrollBar* HorzScrollBar() const { return hbar_; }
  QScrollBar* VertScrollBar() const { return vbar_; }

protected:
  // A scroll bar moved (also while its thumb is dragged).
  virtual void Scrolled(bool vertical, int delta);
  void resizeEvent(QResizeEvent* e) override;

private:
  void PlaceBars();
  QScrollBar* hbar_;
  QScrollBar* vbar_;
  int hpos_ = 0, vpos_ = 0;
  bool updating_ = false;
};
