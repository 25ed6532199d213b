#pragma once
// What the window system under the client can do.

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
