#pragma once
// What the window system under the client can do.

// Whether the see-through parts of a window (shadows, rounded callouts) are
// blended with what lies beneath it. On X11 that takes a compositing manager;
// without one those parts show black, and such windows fall back to an
// opaque shape.
bool SeeThroughWindowsBlend();
