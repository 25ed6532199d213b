/*
 * Runs client calls one at a time on named worker threads and brings their results back to the GUI
 * thread. Enqueue builds a task and wakes the worker; Execute takes entries from the front,
 * RunCurrent performs the exchange, and TaskDone, run through Synchronize, passes the task to its
 * owner's completion. lock_ guards the queue, the state and the task's owner, so a drop and a
 * delivery cannot both claim the same task. Workers are listed by name with a user count, so a
 * GetWorker call needs a matching ReleaseWorker.
 */
#include "client/common/calls/orvexecute.h"

#include <chrono>
#include <vector>

#include "client/common/calls/ActivityMon.h"
#include "client/common/calls/orvclient.h"
#include "platform/rtl/synchronize.h"
#include "platform/vcl/forms.h"
#include "platform/win/debug_output.h"
#include "platform/win/messages.h"
#include "server/common/base/orvLog.h"

// The accented letters are written as single-byte hex escapes, independent of this source's
// encoding. Such an escape swallows any hex digit right after it, so mind the next letter when
// changing a text.
const char* const SRequestCancelled = "A requisi\xE7\xE3o foi cancelada.";
const char* const SQueueFull = "N\xE3o \xE9 poss\xEDvel enfileirar mais tarefas, pois n\xE3o h\xE1 mais espa\xE7o";

namespace {

constexpr int32_t kStopWaitMs = 60000;
constexpr auto kIdleWait = std::chrono::milliseconds(5000);

struct TWorkerList {
  std::mutex lock;
  std::vector<std::shared_ptr<TorvExecuteThread>> workers;
  bool stopped = false;
};

TWorkerList& Workers() {
  static TWorkerList* list = new TWorkerList;  // lives as long as the process
  return *list;
}

}  // namespace

TTask::~TTask() {
  // Ending the activity here covers every way a task goes: delivered, dropped, cleared at stop or
  // refused by a full queue.
  if (ActivityId >= 0) EndActivity(ActivityId);
}

void UpdateActivityProgress(int32_t ActivityId, int32_t Percent) {
  // Small steps are not worth a repaint of every screen's status.
  if (ActivityId >= 0) AdvanceActivityProgress(ActivityId, Percent, 10);
}

// --- the worker ---------------------------------------------------------------------------

TorvExecuteThread::TorvExecuteThread(std::string Name) : Name(std::move(Name)) {}

TorvExecuteThread::~TorvExecuteThread() {
  // Destroying a joinable std::thread terminates the process. A join is no option, because the
  // thread itself may hold the last reference and would then join itself.
  if (thread_.joinable()) thread_.detach();
}

void TorvExecuteThread::Start() {
  // The thread keeps its worker alive, so a worker left to end on its own
  // frees itself when it does.
  thread_ = std::thread([self = shared_from_this()] { self->Execute(); });
}

int32_t TorvExecuteThread::Count() {
  std::lock_guard guard(lock_);
  // Counts dropped entries still waiting their turn, but not the running task.
  return int32_t(queue_.size());
}

void TorvExecuteThread::Enqueue(const std::string& Text, TorvClientRecordset* Owner, const std::string& Server,
                                int32_t DefinitionsVersion, TTaskCompleted OnCompleted,
                                std::unique_ptr<TorvRecordset> Result, std::unique_ptr<TorvRecordset> Params,
                                uint8_t Mode, const TorvRequestInfo& Request, std::unique_ptr<TorvTagBag> Tags) {
  // Must come before the guard below: DropTasksOf locks lock_ itself, and a std::mutex cannot be
  // locked twice by one thread.
  DropTasksOf(Owner);
  auto task = std::make_unique<TTask>();
  task->ActivityId = BeginActivity(Text);
  task->Owner = Owner;
  task->Server = Server;
  task->DefinitionsVersion = DefinitionsVersion;
  task->OnCompleted = std::move(OnCompleted);
  task->Result = std::move(Result);
  task->Params = std::move(Params);
  task->Mode = Mode;
  task->Request = Request;
  task->Tags = std::move(Tags);
  {
    std::lock_guard guard(lock_);
    // Entry 100 is still accepted; with 100 queued the next is refused. Dropped entries count
    // until the worker reaches them. The throw destroys the new task, which ends its activity.
    if (queue_.size() >= size_t(MAX_QUEUE)) throw Exception(SQueueFull);
    queue_.push_back(TEntry{ekRun, std::move(task), false});
    work_ = true;
  }
  wake_.notify_all();
}

void TorvExecuteThread::DropTasksOf(TorvClientRecordset* Owner) {
  std::lock_guard guard(lock_);
  // A dropped call is no longer in flight for its owner: its completion will
  // not come to say so.
  auto drop = [Owner](TTask* task) {
    if (!task || !Owner || task->Owner != Owner) return false;
    // With two calls in flight, dropping one leaves InFlight at 1 and Executing set; dropping the
    // second clears both.
    if (Owner->InFlight > 0) --Owner->InFlight;
    if (Owner->InFlight == 0) Owner->Executing = false;
    task->Owner = nullptr;
    task->OnCompleted = nullptr;
    return true;
  };
  // The running exchange is not interrupted. The changed state makes TaskDone discard its result,
  // while current_ stays allocated because RunCurrent is still using it.
  if ((state_ == ekRun || state_ == ekCompleting) && drop(current_.get())) state_ = ekDropped;
  for (auto& e : queue_)
    if (e.Kind == ekRun && drop(e.Task.get())) e.Kind = ekDropped;
}

void TorvExecuteThread::CancelTask(int32_t RequestId) {
  std::lock_guard guard(lock_);
  if (current_ && state_ == ekRun && current_->Request.RequestId == RequestId) {
    // The running call is the server's to end; it is asked synchronously.
    Variant row;
    CallMethodToRow("orvsystem.tasks.cancel", {}, {Variant(RequestId)}, row, "");
    return;
  }
  for (auto& e : queue_)
    if (e.Kind != ekIdle && e.Task && e.Task->Request.RequestId == RequestId) {
      // Only a mark: Execute copies it to current_cancelled_ when the entry's turn comes, and
      // TaskProgress then raises the error.
      e.Cancelled = true;
      return;
    }
}

void TorvExecuteThread::ClearQueue() {
  std::lock_guard guard(lock_);
  queue_.clear();
}

void TorvExecuteThread::Execute() {
  try {
    while (!terminated_) {
      {
        std::unique_lock guard(lock_);
        wake_.wait_for(guard, kIdleWait, [this] { return work_ || stop_; });
        if (stop_) break;
        if (!work_) continue;
        // Cleared before the queue is drained, so a call enqueued meanwhile sets it again. At
        // worst that costs one pass over an empty queue.
        work_ = false;
      }
      while (!terminated_) {
        {
          std::lock_guard guard(lock_);
          if (queue_.empty()) break;
          TEntry entry = std::move(queue_.front());
          queue_.pop_front();
          // Dropped entries leave the queue here without being run.
          if (entry.Kind != ekRun) continue;
          state_ = entry.Kind;
          current_ = std::move(entry.Task);
          current_cancelled_ = entry.Cancelled;
        }
        RunCurrent();
      }
    }
  } catch (...) {
    OutputDroppedException("TorvExecuteThread.Execute");
  }
  // Calls still queued at the stop are destroyed without running their completion.
  ClearQueue();
  {
    std::lock_guard guard(lock_);
    current_.reset();
    state_ = ekIdle;
  }
  std::lock_guard guard(done_lock_);
  // Set last, since Stop takes it as the sign that the thread can be joined without a long wait.
  done_ = true;
  done_cv_.notify_all();
}

void TorvExecuteThread::RunCurrent() {
  // Only this thread replaces current_, so the pointer stays valid without the lock; a drop merely
  // clears the task's owner and completion.
  TTask* task = current_.get();
  PerformRequest(task->Server, task->Tags.get(), task->Request, task->Mode, task->Params.get(),
                 task->Result.get(), task->ErrorText,
                 [this](void* Sender, int32_t Percent, bool&) { TaskProgress(Percent, Sender != nullptr); },
                 task->DefinitionsVersion);
  {
    std::lock_guard guard(lock_);
    // A task dropped during the exchange keeps ekDropped here, and TaskDone then returns at once.
    if (state_ == ekRun) state_ = ekCompleting;
  }
  // Tells ReleaseWorker that this thread is waiting for the GUI thread. A completion that releases
  // its own worker would otherwise wait for a thread that is waiting for it.
  ++InSync;
  try {
    Synchronize([this] { TaskDone(); });
  } catch (...) {
    OutputDroppedException("TorvExecuteThread result delivery");
  }
  --InSync;
  std::lock_guard guard(lock_);
  // Only after Synchronize, as TaskDone reads both the state and current_.
  state_ = ekIdle;
  current_.reset();
}

void TorvExecuteThread::TaskProgress(int32_t Percent, bool FromReader) {
  // The exception leaves through PerformRequest, which turns it into the task's ErrorText, so the
  // owner receives the cancellation as a failed call.
  if (current_cancelled_ && (FromReader || Percent == 0)) throw Exception(SRequestCancelled);
  UpdateActivityProgress(current_->ActivityId, Percent);
}

void TorvExecuteThread::TaskDone() {
  TTask* task;
  TorvClientRecordset* owner;
  TTaskCompleted completed;
  {
    std::lock_guard guard(lock_);
    if (state_ != ekCompleting || terminated_) return;
    task = current_.get();
    owner = task->Owner;
    // Copied so that the completion runs outside lock_: it may enqueue or drop calls on this same
    // worker, which need that lock.
    completed = task->OnCompleted;
    // Delivered: the owner's next call must not take it for one still in flight.
    task->Owner = nullptr;
    task->OnCompleted = nullptr;
  }
  // A task cancelled while queued failed before it reached the server; its
  // owner still hears of it, so that its call ends.
  if (!completed || !owner) return;
  std::string error;
  try {
    completed(owner, task);
    return;
  } catch (const Exception& e) {
    error = e.Message();
  } catch (const std::exception& e) {
    error = e.what();
  }
  // The user learns of it through the host's message handler; the worker goes on.
  WriteLog(0, "Erro: " + error, "ORVCLIENT");
  MessageBoxA(ActiveWindowHandle(), error.c_str(), "Erro", MB_ICONERROR);
}

void TorvExecuteThread::Stop(bool Wait, int32_t TimeoutMs) {
  terminated_ = true;
  {
    std::lock_guard guard(lock_);
    // Set under lock_ so that the worker cannot miss the wake-up between testing its condition and
    // going to sleep.
    stop_ = true;
  }
  wake_.notify_all();
  bool ended = false;
  if (Wait)
    ended = WaitForCondition(
        [this] {
          std::lock_guard guard(done_lock_);
          return done_;
        },
        TimeoutMs);
  // False once an earlier Stop has joined or detached the thread, which makes a repeated Stop
  // harmless.
  if (!thread_.joinable()) return;
  if (ended) thread_.join();
  else thread_.detach();  // it ends on its own and frees itself then
}

// --- the worker list ------------------------------------------------------------------------

TorvExecuteThread* GetWorker(const std::string& Name) {
  auto& list = Workers();
  std::lock_guard guard(list.lock);
  if (list.stopped) throw Exception("Async execution not avaliable");
  for (auto& w : list.workers)
    if (w->Name == Name) {
      ++w->UserCount;
      return w.get();
    }
  // Has to be owned by a shared_ptr before Start, which calls shared_from_this.
  auto worker = std::make_shared<TorvExecuteThread>(Name);
  worker->UserCount = 1;
  worker->Start();
  list.workers.push_back(worker);
  return worker.get();
}

void ReleaseWorker(const std::string& Name, bool Wait) {
  std::shared_ptr<TorvExecuteThread> removed;
  {
    auto& list = Workers();
    std::lock_guard guard(list.lock);
    for (auto it = list.workers.begin(); it != list.workers.end(); ++it) {
      if ((*it)->Name != Name) continue;
      if (--(*it)->UserCount <= 0) {
        // Taken off the list under the lock but stopped after it is released, since the wait can
        // last a minute and processes messages that may need the list. A GetWorker of the same
        // name meanwhile starts a new worker.
        removed = *it;
        list.workers.erase(it);
      }
      break;
    }
  }
  if (!removed) return;
  if (Wait && removed->InSync == 0) removed->Stop(true, kStopWaitMs);
  else removed->Stop(false, 0);
}

void CancelAsyncTask(int32_t RequestId) {
  auto& list = Workers();
  std::lock_guard guard(list.lock);
  for (auto& w : list.workers) w->CancelTask(RequestId);
}

bool WaitForCondition(const std::function<bool()>& Done, int32_t TimeoutMs) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const bool main = std::this_thread::get_id() == MainThreadId();
  while (!Done()) {
    // A negative TimeoutMs waits without limit. On expiry the condition is tested once more, so a
    // result that came during the last sleep still counts.
    if (TimeoutMs >= 0 && clock::now() - start > std::chrono::milliseconds(TimeoutMs)) return Done();
    if (main) {
      // Calls handed to this thread (completions among them) run meanwhile.
      CheckSynchronize();
      ProcessMessages();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void ExecuteThreadsStart() {
  auto& list = Workers();
  std::lock_guard guard(list.lock);
  list.stopped = false;
}

void ExecuteThreadsStop() {
  std::vector<std::shared_ptr<TorvExecuteThread>> workers;
  {
    auto& list = Workers();
    std::lock_guard guard(list.lock);
    list.stopped = true;
    // The swap leaves the shared list empty and keeps the workers alive here while they are
    // stopped without the list's lock.
    workers.swap(list.workers);
  }
  for (auto& w : workers) w->Stop(w->InSync == 0, kStopWaitMs);
}
