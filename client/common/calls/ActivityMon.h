#pragma once
// Background work of the client registered as activities in one process-wide
// list; activity monitors are told of every change, on the calling thread,
// in the order they were created. Activity numbers are never reused.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/datetime.h"

struct TActivity {
  uint8_t Finished = 0;  // 1 once ended
  std::string Description;
  TDateTime StartTime;
  int32_t Progress = 0;
};

class TActivityMonitor {
public:
  explicit TActivityMonitor(void* owner = nullptr);
  ~TActivityMonitor();
  TActivityMonitor(const TActivityMonitor&) = delete;
  TActivityMonitor& operator=(const TActivityMonitor&) = delete;

  std::function<void(TActivityMonitor* sender, const TActivity& activity)> OnActivity;
  void* Owner() const { return owner_; }

private:
  void* owner_;
};

int32_t BeginActivity(const std::string& description);
// Ends and removes it; a number no activity has changes nothing.
void EndActivity(int32_t number);
// Replaces the stored record when found; notifies in any case.
void UpdateActivity(int32_t number, const TActivity& activity);
// Moves the stored record's progress to Percent when that is more than MinStep
// past it or reaches 100, and notifies; false when nothing changed.
bool AdvanceActivityProgress(int32_t number, int32_t Percent, int32_t MinStep);
// False (and `activity` unchanged) when no activity has that number.
bool GetActivity(int32_t number, TActivity& activity);
// Copies of all records, in key order (the number as decimal text).
std::vector<TActivity> GetActivities();

// What a screen shows for the running activities: count and average progress
// (halves to even), shown only when it rose above the last shown value or is
// 0; nothing running clears the status.
class TActivityDisplay {
public:
  struct TStatus {
    bool Changed = false;  // false: leave the status as it is
    std::string Text;      // empty clears
    int32_t Percent = 0;
  };
  TStatus Update(const std::vector<TActivity>& activities);
  int32_t LastProgress() const { return last_progress_; }

private:
  int32_t last_progress_ = 0;
};

// Module start and stop: the monitor list and the activity list.
void InitActivityMon();
void DoneActivityMon();
