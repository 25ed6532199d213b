/*
 * Synchronize queues a shared record of the call and sleeps on one condition variable, while
 * CheckSynchronize takes the whole queue, runs it unlocked and notifies the waiters after the
 * batch. The thread whose call first creates the state counts as the main thread until
 * SetMainThreadId changes it.
 */
#include "platform/rtl/synchronize.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

namespace {
struct TSyncCall {
  TThreadProc proc;
  // Stored before done is set under the lock, so a worker that sees done also sees the error.
  std::exception_ptr error;
  bool done = false;
};

// Created on first use (libraries start before static initialisers run) and
// freed by ReleaseSynchronize when the library unloads.
struct TSyncState {
  std::mutex lock;
  std::condition_variable done;
  std::deque<std::shared_ptr<TSyncCall>> queue;
  std::thread::id main = std::this_thread::get_id();
};
constinit std::mutex g_state_lock;
constinit TSyncState* g_state = nullptr;
TSyncState& S() {
  std::lock_guard lock(g_state_lock);
  if (!g_state) g_state = new TSyncState;
  return *g_state;
}
constinit std::atomic<TWakeMainThread> g_wake{nullptr};
}  // namespace

void SetMainThreadId(std::thread::id id) {
  std::lock_guard lock(S().lock);
  S().main = id;
}

std::thread::id MainThreadId() {
  std::lock_guard lock(S().lock);
  return S().main;
}

TWakeMainThread WakeMainThread() { return g_wake.load(); }
void SetWakeMainThread(TWakeMainThread wake) { g_wake = wake; }

void Synchronize(TThreadProc proc) {
  if (std::this_thread::get_id() == MainThreadId()) {
    proc();
    return;
  }
  auto call = std::make_shared<TSyncCall>();
  call->proc = std::move(proc);
  {
    std::lock_guard lock(S().lock);
    S().queue.push_back(call);
  }
  if (auto wake = g_wake.load()) wake();
  std::unique_lock lock(S().lock);
  // All workers share the condition variable, so each checks its own flag; a call already finished
  // does not wait.
  S().done.wait(lock, [&] { return call->done; });
  if (call->error) std::rethrow_exception(call->error);
}

bool CheckSynchronize() {
  if (std::this_thread::get_id() != MainThreadId()) return false;
  std::deque<std::shared_ptr<TSyncCall>> calls;
  {
    std::lock_guard lock(S().lock);
    // Emptying the queue first lets a proc call Synchronize or MainThreadId without deadlock;
    // calls queued meanwhile wait for the next round.
    calls.swap(S().queue);
  }
  for (auto& c : calls) {
    try {
      c->proc();
    } catch (...) {
      c->error = std::current_exception();
    }
    std::lock_guard lock(S().lock);
    c->done = true;
  }
  S().done.notify_all();
  return !calls.empty();
}

void ReleaseSynchronize() {
  std::lock_guard lock(g_state_lock);
  delete g_state;
  g_state = nullptr;
}
