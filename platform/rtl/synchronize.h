#pragma once
// Calls that worker threads hand to the main thread (the thread that loaded the
// library). A worker queues its call, wakes the main thread through the
// installed wake-up routine and waits until the main thread has run it.
#include <functional>
#include <thread>

using TThreadProc = std::function<void()>;
using TWakeMainThread = void (*)();

// Runs `proc` on the main thread: at once when called there, else queued until
// the main thread calls CheckSynchronize. An exception of `proc` is raised again
// in the caller.
void Synchronize(TThreadProc proc);
// On the main thread: runs the queued calls; true when any ran.
bool CheckSynchronize();
void SetMainThreadId(std::thread::id id);
std::thread::id MainThreadId();
// The routine a queued call uses to wake the main thread (may be null).
TWakeMainThread WakeMainThread();
void SetWakeMainThread(TWakeMainThread wake);
// Frees the queue when the library unloads (no worker may be waiting then).
void ReleaseSynchronize();
