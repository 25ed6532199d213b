#pragma once
// Hidden windows and their message queues: a window belongs to the thread that
// allocated it; messages posted to it (from any thread) wait in that thread's
// queue until the thread processes its messages. Sent messages run at once.
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>

struct TMessage {
  uint32_t Msg;
  intptr_t WParam;
  intptr_t LParam;
  intptr_t Result;
};

using TWndMethod = std::function<void(TMessage&)>;
struct TWindow;
using HWND = TWindow*;

// A hidden window whose messages go to `handler`; with no handler, every message
// gets the default answer (0).
HWND AllocateHWnd(TWndMethod handler);
// Destroys the window; messages still queued for it are dropped.
void DeallocateHWnd(HWND wnd);
// Queues a message for the window's thread; false when the window does not exist.
bool PostMessage(HWND wnd, uint32_t msg, intptr_t wparam = 0, intptr_t lparam = 0);
// Runs the window's handler on the calling thread and returns its result.
intptr_t SendMessage(HWND wnd, uint32_t msg, intptr_t wparam = 0, intptr_t lparam = 0);
// Delivers the messages queued for the calling thread's windows; returns how many.
int ProcessMessages();
// The message number of `name` (0xC000 to 0xFFFE), the same in every process;
// names are compared without regard to case.
uint32_t RegisterWindowMessage(std::string_view name);
// Called after a message was queued (on the posting thread) with the thread
// that owns the queue; a thread whose loop waits elsewhere (an event loop of a
// user-interface toolkit) installs one to be woken. Null removes it.
using TPostWakeUp = void (*)(std::thread::id owner);
void SetPostWakeUp(TPostWakeUp wake);
// Drops the messages `msg` queued for `wnd` (all of them when msg is 0);
// answers how many were dropped.
int RemovePostedMessages(HWND wnd, uint32_t msg);
