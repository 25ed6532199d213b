/*
 * Keeps the process's live windows and one message queue per owning thread, all guarded by g_lock.
 * PostMessage appends to the owner's queue and then wakes it; ProcessMessages empties the calling
 * thread's queue through Dispatch, which SendMessage calls directly. A handle is looked up in the
 * set of windows before it is dereferenced, and handlers run with the lock released.
 */
#include "platform/win/messages.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/rtl/text.h"

struct TWindow {
  TWndMethod handler;
  std::thread::id owner;
};

namespace {
struct Posted {
  HWND wnd;
  TMessage msg;
};

// Created with the first window (libraries allocate theirs before static
// initialisers have run) and freed with the last one.
struct TState {
  std::set<HWND> windows;
  std::map<std::thread::id, std::deque<Posted>> queues;
};
constinit std::mutex g_lock;
constinit TState* g_state = nullptr;
constinit std::atomic<TPostWakeUp> g_wake{nullptr};
// Call with g_lock held. It creates the state when there is none, so callers that only look test
// g_state first.
TState& S() {
  if (!g_state) g_state = new TState;
  return *g_state;
}

void Dispatch(HWND wnd, TMessage& m) {
  TWndMethod handler;
  {
    std::lock_guard lock(g_lock);
    if (!g_state || !S().windows.count(wnd)) return;
    // Copied so that the handler can run unlocked: it may post messages or deallocate its own
    // window, which would otherwise deadlock or destroy the function being run.
    handler = wnd->handler;
  }
  if (handler) handler(m);
}
}  // namespace

HWND AllocateHWnd(TWndMethod handler) {
  auto* w = new TWindow{std::move(handler), std::this_thread::get_id()};
  std::lock_guard lock(g_lock);
  S().windows.insert(w);
  return w;
}

void DeallocateHWnd(HWND wnd) {
  std::lock_guard lock(g_lock);
  if (!g_state || !S().windows.erase(wnd)) return;
  auto q = S().queues.find(wnd->owner);
  // Posts go only to the owner's queue, so this one search leaves no entry pointing at the freed
  // window.
  if (q != S().queues.end()) std::erase_if(q->second, [wnd](const Posted& p) { return p.wnd == wnd; });
  delete wnd;
  if (S().windows.empty()) {
    delete g_state;  // message numbers stay unique per name only while windows exist
    g_state = nullptr;
  }
}

bool PostMessage(HWND wnd, uint32_t msg, intptr_t wparam, intptr_t lparam) {
  std::thread::id owner;
  {
    std::lock_guard lock(g_lock);
    if (!g_state || !S().windows.count(wnd)) return false;
    owner = wnd->owner;
    S().queues[owner].push_back(Posted{wnd, TMessage{msg, wparam, lparam, 0}});
  }
  // Called after queueing, so the woken thread finds the message, and outside the lock, so the
  // callback may use these functions.
  if (auto wake = g_wake.load()) wake(owner);
  return true;
}

void SetPostWakeUp(TPostWakeUp wake) { g_wake = wake; }

int RemovePostedMessages(HWND wnd, uint32_t msg) {
  std::lock_guard lock(g_lock);
  if (!g_state || !S().windows.count(wnd)) return 0;
  auto q = S().queues.find(wnd->owner);
  if (q == S().queues.end()) return 0;
  return static_cast<int>(std::erase_if(
      q->second, [&](const Posted& p) { return p.wnd == wnd && (msg == 0 || p.msg.Msg == msg); }));
}

intptr_t SendMessage(HWND wnd, uint32_t msg, intptr_t wparam, intptr_t lparam) {
  TMessage m{msg, wparam, lparam, 0};
  Dispatch(wnd, m);
  return m.Result;
}

int ProcessMessages() {
  int n = 0;
  for (;;) {
    Posted p;
    {
      std::lock_guard lock(g_lock);
      if (!g_state) return n;
      // Looked up again each round, as a handler may have freed the last window and the state with
      // it. Messages it posts to this thread are delivered in this same call.
      auto q = S().queues.find(std::this_thread::get_id());
      if (q == S().queues.end() || q->second.empty()) return n;
      p = q->second.front();
      q->second.pop_front();
    }
    Dispatch(p.wnd, p.msg);
    ++n;
  }
}

uint32_t RegisterWindowMessage(std::string_view name) {
  // Derived from the name alone, so every process and library agrees on it.
  uint32_t h = 2166136261u;
  for (char c : name) {
    h ^= static_cast<unsigned char>(AnsiUpperChar(c));
    h *= 16777619u;
  }
  // The remainder is 0 to 0x3FFE, which keeps the sum within 0xC000 to 0xFFFE; h = 0x4000 gives
  // 0xC001. Different names can share a number.
  return 0xC000u + h % 0x3FFFu;
}
