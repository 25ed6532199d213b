#pragma once
// Lets worker threads hand calls to the thread that loaded the library: a hidden
// window whose null message (0) runs the pending synchronised calls. Each
// synchroniser chains to the one that was current before it and restores it
// (with the previous wake-up routine) when destroyed.
#include "platform/rtl/synchronize.h"
#include "platform/win/messages.h"

class TLibrarySynchronizer {
public:
  TLibrarySynchronizer();
  ~TLibrarySynchronizer();
  TLibrarySynchronizer(const TLibrarySynchronizer&) = delete;
  TLibrarySynchronizer& operator=(const TLibrarySynchronizer&) = delete;

  HWND Window() const { return window_; }
  TLibrarySynchronizer* Previous() const { return previous_; }
  static TLibrarySynchronizer* Current();

private:
  static void Wake();
  HWND window_;
  TWakeMainThread previous_wake_;
  TLibrarySynchronizer* previous_;
};

// Start-up: a library (not a program) creates its synchroniser on the loading thread.
void InitLibrarySynchronizer();
void DoneLibrarySynchronizer();
