/*
 * Keeps the process-wide list of activities and calls the registered monitors when one changes.
 * Begin, update, advance and end work under the activity list's lock and call Notify before
 * releasing it, so monitors see changes in the order they were made. TActivityDisplay stands
 * apart: it turns a copied list into status text.
 */
#include "client/common/calls/ActivityMon.h"

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

#include "platform/rtl/text.h"

namespace {
// Keys compare as the sorted string list does: as text, so "10" < "9".
struct TActivityList {
  // Recursive because handlers run while it is held: one that calls GetActivities on the same
  // thread would deadlock on a plain mutex.
  std::recursive_mutex lock;
  std::map<std::string, TActivity> items;
  int32_t next_number = 0;
};
struct TMonitorList {
  std::recursive_mutex lock;
  std::vector<TActivityMonitor*> monitors;
};
constinit std::atomic<TActivityList*> g_activities{nullptr};
constinit std::atomic<TMonitorList*> g_monitors{nullptr};

// Made on first use; workers may make the first call at the same time, so the
// first one published wins and the others drop theirs.
template <class T>
T& MadeOnce(std::atomic<T*>& slot) {
  T* p = slot.load(std::memory_order_acquire);
  if (p) return *p;
  T* made = new T;
  // On failure the exchange stores the winner's pointer in p, which is what the last line returns.
  if (slot.compare_exchange_strong(p, made, std::memory_order_acq_rel)) return *made;
  delete made;
  return *p;
}
TActivityList& Activities() { return MadeOnce(g_activities); }
TMonitorList& Monitors() { return MadeOnce(g_monitors); }

// Called with the activity list's lock held (it is taken before the monitors').
void Notify(const TActivity& a) {
  auto& m = Monitors();
  // Held through the handlers, so a monitor being destroyed on another thread waits here until its
  // call is over.
  std::lock_guard lock(m.lock);
  for (auto* mon : m.monitors)
    if (mon->OnActivity) mon->OnActivity(mon, a);
}
}  // namespace

TActivityMonitor::TActivityMonitor(void* owner) : owner_(owner) {
  auto& m = Monitors();
  std::lock_guard lock(m.lock);
  m.monitors.push_back(this);
}

TActivityMonitor::~TActivityMonitor() {
  // Reads the pointer directly, since Monitors() would make a new list for a monitor that outlives
  // DoneActivityMon.
  TMonitorList* m = g_monitors.load(std::memory_order_acquire);
  if (!m) return;
  std::lock_guard lock(m->lock);
  std::erase(m->monitors, this);
}

int32_t BeginActivity(const std::string& description) {
  auto& l = Activities();
  TActivity a;
  a.Description = description;
  a.StartTime = Now();  // the clock is read before the lock: calls of other threads wait less
  std::lock_guard lock(l.lock);
  int32_t number = l.next_number++;
  auto& stored = l.items[IntToStr(number)] = std::move(a);
  Notify(stored);
  return number;
}

void EndActivity(int32_t number) {
  auto& l = Activities();
  const std::string key = IntToStr(number);
  std::lock_guard lock(l.lock);
  auto it = l.items.find(key);
  if (it == l.items.end()) return;
  // Monitors get the record with Finished set while it is still in the list; it is erased only
  // afterwards.
  it->second.Finished = 1;
  Notify(it->second);
  l.items.erase(it);
}

void UpdateActivity(int32_t number, const TActivity& activity) {
  auto& l = Activities();
  std::lock_guard lock(l.lock);
  auto it = l.items.find(IntToStr(number));
  if (it != l.items.end()) it->second = activity;
  Notify(activity);
}

bool AdvanceActivityProgress(int32_t number, int32_t Percent, int32_t MinStep) {
  auto& l = Activities();
  const std::string key = IntToStr(number);
  std::lock_guard lock(l.lock);
  auto it = l.items.find(key);
  // With 10 stored and MinStep 5, 15 is turned down and 16 is taken; from 100 up the step no
  // longer matters.
  if (it == l.items.end() || (Percent - it->second.Progress <= MinStep && Percent < 100)) return false;
  it->second.Progress = Percent;
  Notify(it->second);
  return true;
}

bool GetActivity(int32_t number, TActivity& activity) {
  auto& l = Activities();
  std::lock_guard lock(l.lock);
  auto it = l.items.find(IntToStr(number));
  if (it == l.items.end()) return false;
  activity = it->second;
  return true;
}

std::vector<TActivity> GetActivities() {
  auto& l = Activities();
  std::lock_guard lock(l.lock);
  std::vector<TActivity> out;
  for (const auto& [key, a] : l.items) out.push_back(a);
  return out;
}

TActivityDisplay::TStatus TActivityDisplay::Update(const std::vector<TActivity>& activities) {
  int32_t count = 0;
  int64_t sum = 0;
  for (const auto& a : activities)
    if (a.Finished == 0) {
      ++count;
      sum += a.Progress;
    }
  TStatus s;
  if (count == 0) {
    s.Changed = true;
    return s;
  }
  auto average = static_cast<int32_t>(std::nearbyint(static_cast<double>(sum) / count));
  // Progress of 10 and 15 averages 12.5, rounded to 12, and shows if the last value was below 12.
  // A third activity at 0 brings it to 8, which leaves the status alone. An average of 0 is shown
  // and lets the count rise afresh.
  if (last_progress_ < average || average == 0) {
    last_progress_ = average;
    s.Changed = true;
    s.Text = "Processando " + IntToStr(count) + " tarefa" + (count > 1 ? "s" : "") + "...";
    s.Percent = average;
  }
  return s;
}

void InitActivityMon() {
  Monitors();
  Activities();
}

void DoneActivityMon() {
  // The pointer is cleared before the delete, so monitors destroyed later find null and return. No
  // other thread may still be using the lists, as their locks are not taken here.
  delete g_monitors.exchange(nullptr);
  delete g_activities.exchange(nullptr);
}
