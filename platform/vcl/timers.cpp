/*
 * Runs a timer either on a QTimer of its own or on the installed manual clock, with Restart
 * choosing by whether g_clock is set. Under the manual clock a running timer sits in the clock's
 * list with a due tick, and Advance walks that list. Both paths fire through GuardEvent.
 */
#include "platform/vcl/timers.h"

#include <algorithm>

#include <QTimer>

#include "platform/vcl/controls.h"
#include "platform/win/tick_count.h"

namespace {
constinit TManualClock* g_clock = nullptr;

uint32_t ManualTicks() { return g_clock ? static_cast<uint32_t>(g_clock->Ticks()) : 0; }
}  // namespace

// --- TTimer ----------------------------------------------------------------------

TTimer::TTimer() { Restart(); }

TTimer::~TTimer() {
  if (g_clock) g_clock->Remove(this);
  delete qt_timer_;
}

void TTimer::SetInterval(uint32_t ms) {
  if (ms == interval_) return;
  interval_ = ms;
  Restart();
}

void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Restart();
}

void TTimer::Restart() {
  bool run = enabled_ && interval_ > 0;
  if (g_clock) {
    // Taken off first, so a restart never lists the timer twice.
    g_clock->Remove(this);
    if (run) {
      due_ = g_clock->Ticks() + interval_;
      g_clock->Add(this);
    }
    return;
  }
  if (!run) {
    if (qt_timer_) qt_timer_->stop();
    return;
  }
  if (!qt_timer_) {
    qt_timer_ = new QTimer;
    QObject::connect(qt_timer_, &QTimer::timeout, [this] { GuardEvent([this] { Fire(); }); });
  }
  qt_timer_->start(static_cast<int>(interval_));
}

void TTimer::Fire() {
  if (OnTimer) OnTimer(this);
}

// --- TManualClock ------------------------------------------------------------------

TManualClock::TManualClock(uint32_t start_ticks, TDateTime start)
    : ticks_(start_ticks), start_ticks_(start_ticks), start_(start) {
  g_clock = this;
  SetTickCountSource(&ManualTicks);
  SetNowOverride([]() -> TDateTime {
    // Elapsed milliseconds become a fraction of a day: 43200000 adds 0.5.
    return TDateTime(g_clock ? g_clock->start_.Value + static_cast<double>(g_clock->ticks_ - g_clock->start_ticks_) / 86400000.0 : 0.0);
  });
}

TManualClock::~TManualClock() {
  SetTickCountSource(nullptr);
  SetNowOverride(nullptr);
  // Cleared before the restarts below, which makes Restart take the QTimer branch.
  g_clock = nullptr;
  // Timers still alive go back to the real clock.
  auto timers = timers_;
  timers_.clear();
  for (auto* t : timers) t->Restart();
}

void TManualClock::Add(TTimer* t) { timers_.push_back(t); }
void TManualClock::Remove(TTimer* t) { std::erase(timers_, t); }

// From tick 1000, a 300 ms timer due at 1300 and advanced by 1000 fires at 1300, 1600 and 1900;
// the clock then rests at 2000.
void TManualClock::Advance(uint32_t ms) {
  uint64_t end = ticks_ + ms;
  for (;;) {
    TTimer* next = nullptr;
    for (auto* t : timers_)
      if (t->due_ <= end && (!next || t->due_ < next->due_)) next = t;
    if (!next) break;
    ticks_ = next->due_;
    // Moved on before the call: a restart in the handler overrides it, and the timer is not
    // touched afterwards.
    next->due_ += next->interval_;
    GuardEvent([&] { next->Fire(); });  // may stop, restart or free timers
  }
  ticks_ = end;
}
