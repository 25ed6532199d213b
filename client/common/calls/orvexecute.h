#pragma once
// Queued execution: named worker threads that run client calls one after the
// other and deliver each result on the GUI thread. Workers are shared by name;
// the last user stops one. A running call is cancelled on the server
// ("orvsystem.tasks.cancel"); a queued one is flagged and fails when its turn
// comes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/common/protocol/orvpack.h"
#include "server/common/recordset/orvRecordset.h"

class TorvClientRecordset;
class TTask;

using TTaskCompleted = std::function<void(TorvClientRecordset* Owner, TTask* Task)>;

extern const char* const SRequestCancelled;  // "A requisição foi cancelada."
extern const char* const SQueueFull;

class TTask {
public:
  ~TTask();
  int32_t ActivityId = -1;
  TorvClientRecordset* Owner = nullptr;
  TorvRequestInfo Request;
  uint8_t Mode = 0;
  std::unique_ptr<TorvRecordset> Params;
  std::unique_ptr<TorvRecordset> Result;
  std::string Server;
  std::string ErrorText;
  std::unique_ptr<TorvTagBag> Tags;
  int32_t DefinitionsVersion = 2;
  TTaskCompleted OnCompleted;
};

// Moves an activity's shown progress when the call advanced by more than 10
// points or reached 100.
void UpdateActivityProgress(int32_t ActivityId, int32_t Percent);

class TorvExecuteThread : public std::enable_shared_from_this<TorvExecuteThread> {
public:
  static constexpr int32_t MAX_QUEUE = 100;
  enum : uint8_t { ekIdle = 0, ekRun = 1, ekCompleting = 3, ekDropped = 4, ekEmpty = 5 };

  explicit TorvExecuteThread(std::string Name);
  ~TorvExecuteThread();

  // Queues a call (the owner's earlier queued or running one is dropped first);
  // raises when 100 entries are queued.
  void Enqueue(const std::string& Text, TorvClientRecordset* Owner, const std::string& Server,
               int32_t DefinitionsVersion, TTaskCompleted OnCompleted, std::unique_ptr<TorvRecordset> Result,
               std::unique_ptr<TorvRecordset> Params, uint8_t Mode, const TorvRequestInfo& Request,
               std::unique_ptr<TorvTagBag> Tags);
  void CancelTask(int32_t RequestId);
  void DropTasksOf(TorvClientRecordset* Owner);

  const std::string Name;
  int32_t UserCount = 0;
  std::atomic<int32_t> InSync{0};
  int32_t Count();

  // Internal: used by the worker list.
  void Start();
  // Asks the thread to stop; Wait: wait (processing messages on the GUI thread)
  // up to TimeoutMs for it to end. A thread that does not end in time is left
  // to end on its own and frees itself then.
  void Stop(bool Wait, int32_t TimeoutMs);

private:
  struct TEntry {
    uint8_t Kind = ekRun;
    std::unique_ptr<TTask> Task;
    bool Cancelled = false;
  };
  void Execute();
  void RunCurrent();
  void TaskProgress(int32_t Percent, bool FromReader);
  void TaskDone();
  void ClearQueue();

  std::mutex lock_;
  std::condition_variable wake_;
  bool work_ = false;
  bool stop_ = false;
  std::atomic<bool> terminated_{false};
  std::deque<TEntry> queue_;
  uint8_t state_ = ekIdle;
  std::unique_ptr<TTask> current_;
  std::atomic<bool> current_cancelled_{false};
  std::thread thread_;
  std::mutex done_lock_;
  std::condition_variable done_cv_;
  bool done_ = false;
};

// The worker of that name, made and started when absent; one more user.
TorvExecuteThread* GetWorker(const std::string& Name);
// One user less; the last stops the worker (waiting when Wait and it is not
// inside its completion step).
void ReleaseWorker(const std::string& Name, bool Wait);
// Cancels the task with that request id on every worker.
void CancelAsyncTask(int32_t RequestId);
// On the GUI thread: waits while processing the calls handed to it.
bool WaitForCondition(const std::function<bool()>& Done, int32_t TimeoutMs);

// Module start-up and stop of the worker list.
void ExecuteThreadsStart();
void ExecuteThreadsStop();
