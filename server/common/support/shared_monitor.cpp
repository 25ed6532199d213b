/*
 * One mutex guards the global monitor pointer, so installing, reading and unloading cannot
 * overlap. A repeated InitSharedMon keeps the existing monitor, and DoneSharedMon clears the
 * pointer before releasing its reference.
 */
#include "server/common/support/shared_monitor.h"

#include <mutex>
#include <utility>

namespace {
std::mutex g_lock;
ISharedMon* g_monitor = nullptr;  // one counted reference, released by the unload step
}  // namespace

ComPtr<ISharedMon> SharedMon() {
  std::lock_guard lock(g_lock);
  return ComPtr<ISharedMon>(g_monitor);
}

void InitSharedMon() {
  std::lock_guard lock(g_lock);
  if (g_monitor) return;
  g_monitor = new TVoidSharedMon;
  g_monitor->AddRef();
}

void DoneSharedMon() {
  std::lock_guard lock(g_lock);
  if (auto* m = std::exchange(g_monitor, nullptr)) m->Release();
}
