#include "platform/win/messages.h"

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

std::mutex g_lock;
std::set<HWND> g_windows;
std::map<std::thread::id, std::deque<Posted>> g_queues;
std::map<std::string, uint32_t, TextLess> g_registered;

void Dispatch(HWND wnd, TMessage& m) {
  TWndMethod handler;
  {
    std::lock_guard lock(g_lock);
    if (!g_windows.count(wnd)) return;
    handler = wnd->handler;
  }
  if (handler) handler(m);
}
}  // namespace

HWND AllocateHWnd(TWndMethod handler) {
  auto* w = new TWindow{std::move(handler), std::this_thread::get_id()};
  std::lock_guard lock(g_lock);
  g_windows.insert(w);
  return w;
}

void DeallocateHWnd(HWND wnd) {
  std::lock_guard lock(g_lock);
  if (!g_windows.erase(wnd)) return;
  auto q = g_queues.find(wnd->owner);
  if (q != g_queues.end()) std::erase_if(q->second, [wnd](const Posted& p) { return p.wnd == wnd; });
  delete wnd;
}

bool IsWindow(HWND wnd) {
  std::lock_guard lock(g_lock);
  return g_windows.count(wnd) != 0;
}

bool PostMessage(HWND wnd, uint32_t msg, intptr_t wparam, intptr_t lparam) {
  std::lock_guard lock(g_lock);
  if (!g_windows.count(wnd)) return false;
  g_queues[wnd->owner].push_back(Posted{wnd, TMessage{msg, wparam, lparam, 0}});
  return true;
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
      auto q = g_queues.find(std::this_thread::get_id());
      if (q == g_queues.end() || q->second.empty()) return n;
      p = q->second.front();
      q->second.pop_front();
    }
    Dispatch(p.wnd, p.msg);
    ++n;
  }
}

uint32_t RegisterWindowMessage(std::string_view name) {
  std::lock_guard lock(g_lock);
  auto [it, added] = g_registered.emplace(std::string(name), 0xC000u + static_cast<uint32_t>(g_registered.size()));
  return it->second;
}
