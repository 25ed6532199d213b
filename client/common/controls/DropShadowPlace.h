#pragma once
// Where a drop-down and its shadow go: beside an anchor rectangle on the
// screen, inside a work area, with the pointer of the callout on the side
// facing the anchor.
#include "platform/vcl/controls.h"

enum TPointerSide : int { psNoPointer = 0, psTop = 1, psLeft = 2, psRight = 3, psBottom = 4 };

struct TShadowPlacement {
  int Side = psNoPointer;
  TPoint Tip;     // the pointer's tip, screen
  TRect Window;   // the shadow window, screen
  TRect Popup;    // the popup inside the shadow window
};

constexpr int kShadowMargin = 10, kShadowPadding = 5, kPointerDepth = 15;

TShadowPlacement PlaceShadow(const TRect& anchor, const TRect& work_area, int width, int height);
// The work area of the first screen whose work area meets `anchor`; the
// primary screen's when none does.
TRect WorkAreaFor(const TRect& anchor);
