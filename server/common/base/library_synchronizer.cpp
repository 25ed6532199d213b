/*
 * Runs calls synchronised by other threads on the thread that initialised the library: the wake-up
 * routine posts message 0 to the current synchroniser's window, whose handler runs them through
 * CheckSynchronize.
 */
#include "server/common/base/library_synchronizer.h"

#include <atomic>
#include <memory>

#include "platform/rtl/text.h"
#include "server/common/base/host_bindings.h"

namespace {
constinit std::atomic<TLibrarySynchronizer*> g_current{nullptr};
constinit TLibrarySynchronizer* g_library_synchronizer = nullptr;  // freed by the unload step
}  // namespace

TLibrarySynchronizer* TLibrarySynchronizer::Current() { return g_current.load(); }

void TLibrarySynchronizer::Wake() {
  if (auto* s = g_current.load()) PostMessage(s->window_, 0);
}

TLibrarySynchronizer::TLibrarySynchronizer()
    : window_(AllocateHWnd([](TMessage& m) {
        if (m.Msg == 0) CheckSynchronize();
      })),
      previous_wake_(WakeMainThread()),
      previous_(g_current.load()) {
  SetWakeMainThread(&TLibrarySynchronizer::Wake);
  g_current = this;
}

TLibrarySynchronizer::~TLibrarySynchronizer() {
  // Puts back what the constructor saved, whatever is current now, so synchronisers must be
  // destroyed newest first. The window goes last, once new wake-ups no longer find it.
  SetWakeMainThread(previous_wake_);
  g_current = previous_;
  DeallocateHWnd(window_);
}

void InitLibrarySynchronizer() {
  std::string name = ModuleFileName();
  // The length test keeps size() - 4 from wrapping around on a shorter name.
  if (name.size() >= 4 && SameText(name.substr(name.size() - 4), ".exe")) return;
  SetMainThreadId(std::this_thread::get_id());
  if (!g_library_synchronizer) g_library_synchronizer = new TLibrarySynchronizer;
}

void DoneLibrarySynchronizer() {
  delete g_library_synchronizer;
  g_library_synchronizer = nullptr;
  ReleaseSynchronize();
}
