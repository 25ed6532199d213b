#pragma once
// What the window system under the client can do.
#include <cstdint>
#include <functional>
#include <memory>

// Whether the see-through parts of a window (shadows, rounded callouts) are
// blended with what lies beneath it. On X11 that takes a compositing manager;
// without one those parts show black, and such windows fall back to an
// opaque shape.
bool SeeThroughWindowsBlend();

class QWidget;
// Gives the keyboard to the shown window `window` when no window holds it:
// on X11 the input focus fell back to nothing, the pointer's place or the
// root window, as it does when the focused window goes and no window
// manager (or one that leaves the focus to the pointer) gives it to another.
// Elsewhere the window system does that itself.
void TakeKeyboardWhenNoWindowHoldsIt(QWidget* window);

// Keeps the keyboard with `window` for the next few times it falls to no
// window (TakeKeyboardWhenNoWindowHoldsIt each time), until another window
// takes it: a window manager whose focus follows the pointer may hand the
// focus to the bare desktop when a window of the program goes, before or
// after the program gave it back. Asked again, it starts anew.
void KeepKeyboardWith(QWidget* window);

// The window system's own clock, the one it stamps the keys it sends with
// (QKeyEvent::timestamp, in milliseconds; it wraps): on X11 the X server's
// time. Asked through a window of the program, it answers among that
// window's events, so a key sent before the answer was pressed before it.
class TWindowSystemClock {
public:
  virtual ~TWindowSystemClock() = default;
  // Null where the keys carry no time of that clock (offscreen, where keys
  // are made by the program itself): a key is pressed when it is handled.
  static std::unique_ptr<TWindowSystemClock> Of(QWidget* window);
  // Asks the time; Answered gets it once the answer comes back.
  virtual void Ask() = 0;
  std::function<void(uint32_t time)> Answered;
};
