#pragma once
// Timers of the controls, on a clock that tests replace.
//
// With the real clock a TTimer runs on Qt's timers of the thread's event loop.
// With a TManualClock installed, time stands still until the test advances
// it: Advance fires every due timer in order of due time (a timer due several
// times fires once per interval passed), and the platform's tick count and
// Now() read the manual time while it is installed.
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/rtl/datetime.h"

class QTimer;
class TManualClock;

class TTimer {
public:
  TTimer();
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  uint32_t Interval() const { return interval_; }
  void SetInterval(uint32_t ms);  // 0 stops the timer
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);  // (re)starts counting from now
  std::function<void(TTimer* sender)> OnTimer;

private:
  friend class TManualClock;
  void Restart();
  void Fire();
  uint32_t interval_ = 1000;
  bool enabled_ = true;
  QTimer* qt_timer_ = nullptr;
  uint64_t due_ = 0;  // manual clock only
};

class TManualClock {
public:
  // Installs itself as the clock of every timer, the tick count and Now();
  // `start` is the date-time its milliseconds count from.
  explicit TManualClock(uint32_t start_ticks = 1000, TDateTime start = TDateTime(45000.0));
  ~TManualClock();  // restores the real clock
  TManualClock(const TManualClock&) = delete;
  TManualClock& operator=(const TManualClock&) = delete;

  uint64_t Ticks() const { return ticks_; }
  void Advance(uint32_t ms);

private:
  friend class TTimer;
  void Add(TTimer* t);
  void Remove(TTimer* t);
  uint64_t ticks_;
  uint64_t start_ticks_;
  TDateTime start_;
  std::vector<TTimer*> timers_;
};
